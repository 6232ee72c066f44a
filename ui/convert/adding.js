/* Adding files: the file and folder dialogs, drops on the window and the start-up "add"
   event. The core reads each path and streams the records (reading.js); each batch of them
   joins the end of the queue as it comes, so the first rows show while the rest is read. */
import { t, fmtNumber } from "../frame/i18n.js";
import { $, state, files, invoke, errText, toast, go, announce } from "../frame/frame.js";
import { setMotion } from "../frame/motion.js";
import { newEntry, limit } from "./model.js";
import { appendRows } from "./list.js";
import { readFiles, stopRead, leftOutText, tooDeepText, queueFullText } from "./reading.js";
import { queueAdded } from "./remember.js";

// What a screen reader hears once files are in the queue.
function addedText(added, bad, stopped) {
  var values = { n: fmtNumber(added, 0), bad: fmtNumber(bad, 0) };
  if (stopped) return t("Reading stopped: {n} file added.", "Reading stopped: {n} files added.", added, values);
  if (bad === 0) return t("{n} file added.", "{n} files added.", added, values);
  return t("{n} file added, {bad} cannot be read.", "{n} files added, {bad} cannot be read.", added, values);
}

export async function addPaths(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  if (!state.engine_ready) {
    toast(t("The converter engine is still being set up — one moment."), "err");
    return;
  }
  var most = limit("paths"), room = limit("queue");
  // Paths are compared exactly: on Linux a.mp4 and A.mp4 are two different files. Only rows
  // queued before are compared: two files of one read may show as the same text (names
  // that are not UTF-8).
  var have = new Set();
  files.forEach(function (e) { have.add(e.path); });
  var added = 0, bad = 0, full = 0;
  var take = function (records, read) {
    var ids = [], entries = [];
    for (var i = 0; i < records.length; i++) {
      var rec = records[i];
      if (!rec || typeof rec !== "object") continue;
      var id = Number(rec.id);
      if (!id || files.has(id) || have.has(rec.path)) continue;
      // A full queue takes no more: the read stops, and what it left is counted.
      if (files.size >= room) { full++; continue; }
      var e = newEntry(rec, id);
      files.set(id, e);
      ids.push(id);
      entries.push(e);
      if (rec.error) bad++; else added++;
    }
    appendRows(ids);
    queueAdded(entries);
    if (full > 0) stopRead(read, read.ticket);
  };
  var read = await readFiles("probe_files", { paths: paths.slice(0, most) }, take);
  if (read.count === 0 && !read.failed && !read.stopped) toast(t("No video or audio files were found there."), "err");
  else if (bad > 0 && added === 0 && !read.stopped) toast(t("These files have no sound that can be converted."), "err");
  else if (added > 0 || read.stopped) announce(addedText(added, bad, read.stopped && full === 0));
  // Paths past the most one call takes were not even looked at: they count as left out too.
  var leftOut = read.leftOut + Math.max(0, paths.length - most);
  if (leftOut > 0) toast(leftOutText(leftOut, read.atLeast, read.limit), "err");
  if (read.tooDeep > 0) toast(tooDeepText(read.tooDeep, read.tooDeepAtLeast, read.depthLimit), "err");
  if (full > 0) toast(queueFullText(full, room), "err");
}

export async function pickAndAdd(folder) {
  var paths = [];
  try {
    var r = await invoke("pick_files", { folder: folder });
    if (Array.isArray(r)) paths = r;
  } catch (e) {
    toast(errText(e), "err");
  }
  await addPaths(paths);
}

// Files dragged over the window, from the bridge's "drag" channel.
export function onDrag(d) {
  if (!d || typeof d !== "object") return;
  var zone = $("drop");
  if (d.state === "enter") {
    go("home");
    zone.classList.add("over");
    setMotion("drag", true);
  } else if (d.state === "leave") {
    zone.classList.remove("over");
    setMotion("drag", false);
  } else if (d.state === "drop") {
    zone.classList.remove("over");
    setMotion("drag", false);
    addPaths(Array.isArray(d.paths) ? d.paths : []);
  }
}
