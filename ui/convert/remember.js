/* The remembered queue. The core keeps the rows that are not converted yet (queue.json) and
   brings them back at the next start. The page sends its whole queue a moment after a change (a burst of events makes
   one message; a long queue waits longer, up to 3 s, as the window reads each message on its
   main thread); the core drops the rows of files it has converted and writes the newest rows
   on a thread of its own. Nothing is sent before the remembered rows are back: that would
   forget them. */
import { state, files, invoke } from "../frame/frame.js";
import { newEntry } from "./model.js";
import { renderQueue } from "./list.js";
import { MAX_PATHS, PROBE_LIMIT, probeWithProgress } from "./reading.js";

const SAVE_DELAY = 300; // ms, and 1 ms more per row up to SAVE_DELAY_MAX
const SAVE_DELAY_MAX = 3000;
let saveTimer = 0;
let restoring = true; // until the remembered rows are back (or there were none)
let restoreStarted = false;

function queueRows() {
  var rows = [];
  files.forEach(function (e) {
    if (e.status === "done" || e.watched || rows.length >= MAX_PATHS || typeof e.path !== "string" || !e.path) return;
    var row = { id: e.id, path: e.path, track: e.track || 0, status: e.status };
    if (typeof e.split === "boolean") row.split = e.split;
    if (e.status === "error" && e.error) row.error = String(e.error);
    rows.push(row);
  });
  return rows;
}

function sendQueue() {
  clearTimeout(saveTimer);
  saveTimer = 0;
  invoke("save_queue", { rows: queueRows() }).catch(function () {});
}

export function saveQueue() {
  if (restoring || saveTimer) return;
  saveTimer = setTimeout(sendQueue, Math.min(SAVE_DELAY_MAX, Math.max(SAVE_DELAY, files.size)));
}

// The window runs what the page sent before it closed, so a change just made is not lost.
export function sendQueueNow() {
  if (saveTimer) sendQueue();
}

// A remembered row with the file as it is read now: the track chosen before when the file
// still has it, the status it had (a row that was waiting or converting comes back ready); a
// file that went or changed so that it cannot be converted gets its reason.
function restoredEntry(rec, row) {
  var entry = newEntry(rec, Number(rec.id));
  var track = Number(row.track);
  if (Number.isInteger(track) && track >= 0 && track < entry.tracks.length) entry.track = track;
  if (typeof row.split === "boolean" && Array.isArray(entry.parts)) entry.split = row.split;
  if (!rec.error) {
    if (row.status === "cancelled") entry.status = "cancelled";
    else if (row.status === "error") {
      entry.status = "error";
      entry.error = typeof row.error === "string" ? row.error : "";
    }
  }
  return entry;
}

// Brings the remembered rows back, once, when the engine is ready: each file is read again,
// one record per row in the rows' order (probe_files with `listed`), 2000 rows per call. The
// rows come before any added meanwhile, in their old order.
export async function restoreQueue() {
  if (restoreStarted || !state.engine_ready) return;
  restoreStarted = true;
  var saved = [];
  try {
    var r = await invoke("get_queue", {});
    if (Array.isArray(r)) saved = r;
  } catch (e) { /* nothing remembered */ }
  saved = saved.filter(function (row) {
    return row && typeof row === "object" && typeof row.path === "string" && row.path;
  });
  var back = [];
  for (var i = 0; i < saved.length; i += PROBE_LIMIT) {
    var part = saved.slice(i, i + PROBE_LIMIT);
    var probed = await probeWithProgress({ paths: part.map(function (row) { return row.path; }), listed: true });
    if (probed.records.length === 0) {
      // The core could not read them now (its error is shown): the rows stay remembered, and
      // nothing is sent that would forget them.
      restoreStarted = false;
      return;
    }
    var k = 0;
    probed.records.forEach(function (rec) {
      if (!rec || typeof rec !== "object" || !Number(rec.id) || k >= part.length) return;
      if (rec.path !== part[k].path) return; // not one of the rows (another name under that text)
      back.push(restoredEntry(rec, part[k]));
      k++;
    });
  }
  restoring = false;
  if (back.length === 0) { saveQueue(); return; }
  var added = Array.from(files.values());
  var have = new Set(added.map(function (e) { return e.path; }));
  files.clear();
  back.forEach(function (e) { if (!have.has(e.path) && !files.has(e.id)) files.set(e.id, e); });
  added.forEach(function (e) { files.set(e.id, e); });
  renderQueue();
  saveQueue();
}
