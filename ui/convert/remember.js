/* The remembered queue. The core keeps the rows that are not converted yet (queue.json) and
   brings them back at the next start. The page tells it what changed (`queue_change`: rows
   added, changed, removed, or all cleared) a moment after a change: a burst of changes makes
   one message, each list at most `limit("change")` rows, so a queue of 100,000 rows costs
   no more to keep than one of ten. A core without queue_change is sent the whole queue
   (`save_queue`, its first 10,000 rows) instead. The core drops the rows of files it has
   converted and writes on a thread of its own. Nothing is sent before the remembered rows are
   back: that would forget them.

   At start, once the engine is ready, `restore_queue` reads the remembered rows' files again
   and streams them like an add (reading.js), each record with the row it was (`queued`);
   a core without restore_queue is asked with `get_queue` and a listed `probe_files`. */
import { state, files, invoke } from "../frame/frame.js";
import { newEntry, limit } from "./model.js";
import { appendRows, renderQueue } from "./list.js";
import { PROBE_LIMIT, readFiles } from "./reading.js";

const SAVE_DELAY = 300; // ms after a change
const SAVE_DELAY_MAX = 3000; // for the whole queue: 1 ms more per row, up to this
const WHOLE_LIMIT = 10000; // the most rows save_queue takes
let saveTimer = 0;
let restoring = true; // until the remembered rows are back (or there were none)
let restoreStarted = false;
let wholeOnly = false; // the core has no queue_change

// What is to be sent: applied in this order by the core.
let cleared = false;
const removed = new Set();
const changed = new Map(); // id -> row
const added = new Map(); // id -> row, in the order added

// The row the core keeps for an entry, or null for one it does not keep: converted, brought
// by a watched folder, or without a path.
function rowOf(e) {
  if (e.status === "done" || e.watched || typeof e.path !== "string" || !e.path) return null;
  var row = { id: e.id, path: e.path, track: e.track || 0, status: e.status };
  if (typeof e.split === "boolean") row.split = e.split;
  if (e.status === "error" && e.error) row.error = String(e.error);
  return row;
}

export function queueAdded(entries) {
  entries.forEach(function (e) {
    var row = rowOf(e);
    if (row) added.set(e.id, row);
  });
  later();
}

export function queueChanged(e) {
  var row = rowOf(e);
  if (added.has(e.id)) {
    if (row) added.set(e.id, row); else added.delete(e.id);
  } else if (row) changed.set(e.id, row);
  later();
}

// Converted rows and those of a watched folder are not the core's to forget.
export function queueRemoved(entries) {
  entries.forEach(function (e) {
    if (added.delete(e.id) || e.status === "done" || e.watched) return;
    changed.delete(e.id);
    removed.add(e.id);
  });
  later();
}

export function queueCleared() {
  cleared = true;
  removed.clear();
  changed.clear();
  added.clear();
  later();
}

function later() {
  if (restoring || saveTimer) return;
  var wait = wholeOnly ? Math.min(SAVE_DELAY_MAX, Math.max(SAVE_DELAY, files.size)) : SAVE_DELAY;
  saveTimer = setTimeout(sendQueue, wait);
}

function wholeQueue() {
  var rows = [];
  files.forEach(function (e) {
    var row = rows.length < WHOLE_LIMIT ? rowOf(e) : null;
    if (row) rows.push(row);
  });
  return rows;
}

function parts(list) {
  var size = limit("change"), out = [];
  for (var i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// The changes as queue_change messages, in the order the core applies them.
function changeMessages() {
  var out = [];
  if (cleared) out.push({ clear: true });
  parts(Array.from(removed)).forEach(function (p) { out.push({ remove: p }); });
  parts(Array.from(changed.values())).forEach(function (p) { out.push({ set: p }); });
  parts(Array.from(added.values())).forEach(function (p) { out.push({ add: p }); });
  cleared = false;
  removed.clear();
  changed.clear();
  added.clear();
  return out;
}

async function sendQueue() {
  clearTimeout(saveTimer);
  saveTimer = 0;
  if (wholeOnly) {
    invoke("save_queue", { rows: wholeQueue() }).catch(function () {});
    return;
  }
  var messages = changeMessages();
  for (var i = 0; i < messages.length; i++) {
    try {
      await invoke("queue_change", messages[i]);
    } catch (err) {
      // A core that does not take changes is sent the whole queue from now on.
      wholeOnly = true;
      invoke("save_queue", { rows: wholeQueue() }).catch(function () {});
      return;
    }
  }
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

// The remembered rows ahead of any added while they were read, in their old order.
function restoredFirst(back) {
  if (back.length === 0) return;
  var first = files.keys().next().value;
  if (first === back[0].id) return;
  var mine = new Set(back.map(function (e) { return e.id; }));
  var others = [];
  files.forEach(function (e) { if (!mine.has(e.id)) others.push(e); });
  files.clear();
  back.forEach(function (e) { files.set(e.id, e); });
  others.forEach(function (e) { files.set(e.id, e); });
  renderQueue();
}

// Brings the remembered rows back, once, when the engine is ready. Rows already in the queue
// under the same path are not doubled.
export async function restoreQueue() {
  if (restoreStarted || !state.engine_ready) return;
  restoreStarted = true;
  var back = [];
  var have = new Set();
  files.forEach(function (e) { have.add(e.path); });
  var take = function (recs) {
    var ids = [];
    recs.forEach(function (rec) {
      if (!rec || typeof rec !== "object" || !Number(rec.id) || files.has(Number(rec.id)) || have.has(rec.path)) return;
      var q = rec.queued && typeof rec.queued === "object" ? rec.queued : {};
      var e = restoredEntry(rec, q);
      files.set(e.id, e);
      back.push(e);
      ids.push(e.id);
    });
    appendRows(ids);
  };
  var read = await readFiles("restore_queue", {}, take);
  if (read.unknown) {
    if (!(await restoreListed(take))) {
      restoreStarted = false;
      return;
    }
  } else if (read.failed) {
    // The core could not read them now (its error is shown): the rows stay remembered, and
    // nothing is sent that would forget them.
    restoreStarted = false;
    return;
  }
  restoredFirst(back);
  restoring = false;
  // Rows added while the remembered ones were read join them now.
  var mine = new Set(back.map(function (e) { return e.id; }));
  var others = [];
  files.forEach(function (e) { if (!mine.has(e.id)) others.push(e); });
  queueAdded(others);
}

// The remembered rows asked for and read as listed files, PROBE_LIMIT a call, for a core
// without restore_queue. False when they could not be read now.
async function restoreListed(take) {
  var saved = [];
  try {
    var r = await invoke("get_queue", {});
    if (Array.isArray(r)) saved = r;
  } catch (e) { /* nothing remembered */ }
  saved = saved.filter(function (row) {
    return row && typeof row === "object" && typeof row.path === "string" && row.path;
  });
  for (var i = 0; i < saved.length; i += PROBE_LIMIT) {
    var part = saved.slice(i, i + PROBE_LIMIT);
    var k = 0;
    var got = [];
    var read = await readFiles("probe_files", { paths: part.map(function (row) { return row.path; }), listed: true }, function (recs) {
      recs.forEach(function (rec) {
        if (!rec || typeof rec !== "object" || !Number(rec.id) || k >= part.length) return;
        if (rec.path !== part[k].path) return; // not one of the rows (another name under that text)
        got.push(Object.assign({}, rec, { queued: part[k] }));
        k++;
      });
    });
    if (read.failed || read.count === 0) return false;
    take(got);
  }
  return true;
}
