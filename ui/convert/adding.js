/* Adding files: the file and folder dialogs, drops on the window and the start-up "add"
   event; the core reads each path, and the new rows join the queue. */
import { t, fmtNumber } from "../frame/i18n.js";
import { $, state, files, invoke, errText, toast, go, announce } from "../frame/frame.js";
import { setMotion } from "../frame/motion.js";
import { newEntry } from "./model.js";
import { renderQueue } from "./list.js";
import { MAX_PATHS, probeWithProgress, leftOutText, tooDeepText } from "./reading.js";
import { saveQueue } from "./remember.js";

// What a screen reader hears once files are in the queue.
function addedText(added, bad) {
  if (bad === 0) return t("{n} file added.", "{n} files added.", added, { n: fmtNumber(added, 0) });
  return t("{n} file added, {bad} cannot be read.", "{n} files added, {bad} cannot be read.", added,
    { n: fmtNumber(added, 0), bad: fmtNumber(bad, 0) });
}

export async function addPaths(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  if (!state.engine_ready) {
    toast(t("The converter engine is still being set up — one moment."), "err");
    return;
  }
  var probed = await probeWithProgress({ paths: paths.slice(0, MAX_PATHS) });
  var records = probed.records;
  var read = probed.read;

  // Paths are compared exactly: on Linux a.mp4 and A.mp4 are two different files.
  var have = new Set();
  files.forEach(function (e) { have.add(e.path); });
  var added = 0, bad = 0;
  for (var i = 0; i < records.length; i++) {
    var rec = records[i];
    if (!rec || typeof rec !== "object") continue;
    var id = Number(rec.id);
    if (!id || files.has(id) || have.has(rec.path)) continue;
    files.set(id, newEntry(rec, id));
    if (rec.error) bad++; else added++;
  }
  if (records.length === 0) toast(t("No video or audio files were found there."), "err");
  else if (bad > 0 && added === 0) toast(t("These files have no sound that can be converted."), "err");
  else if (added > 0) announce(addedText(added, bad));
  // Paths past the most one call takes were not even looked at: they count as left out too.
  var leftOut = read.leftOut + Math.max(0, paths.length - MAX_PATHS);
  if (leftOut > 0) toast(leftOutText(leftOut, read.atLeast, read.limit), "err");
  if (read.tooDeep > 0) toast(tooDeepText(read.tooDeep, read.tooDeepAtLeast, read.depthLimit), "err");
  renderQueue();
  saveQueue();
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
