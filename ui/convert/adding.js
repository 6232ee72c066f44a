/* Adding files to the queue: the file and folder dialogs, drops on the window (the window
   hands over the paths), the start-up "add" event. The core probes each path. */
import { t } from "../frame/i18n.js";
import { invoke, errText } from "../frame/core.js";
import { $, state, files } from "../frame/state.js";
import { toast } from "../frame/toasts.js";
import { go } from "../frame/navigation.js";
import { renderQueue } from "./queue.js";

export async function addPaths(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  if (!state.engine_ready) {
    toast(t("The converter engine is still being set up — one moment."), "err");
    return;
  }
  var timer = setTimeout(function () { toast(t("Reading files…")); }, 600);
  var records = [];
  try {
    var r = await invoke("probe_files", { paths: paths });
    if (Array.isArray(r)) records = r;
  } catch (e) {
    toast(errText(e), "err");
  }
  clearTimeout(timer);

  // Paths are compared exactly: on Linux a.mp4 and A.mp4 are two different files.
  var have = new Set();
  files.forEach(function (e) { have.add(e.path); });
  var added = 0, bad = 0;
  for (var i = 0; i < records.length; i++) {
    var rec = records[i];
    if (!rec || typeof rec !== "object") continue;
    var id = Number(rec.id);
    if (!id || files.has(id) || have.has(rec.path)) continue;
    var entry = Object.assign({}, rec);
    entry.id = id;
    entry.track = 0;
    entry.pct = 0;
    entry.shownPct = 0;
    entry.speed = "";
    entry.status = rec.error ? "error" : "ready";
    if (!Array.isArray(entry.tracks)) entry.tracks = [];
    files.set(id, entry);
    if (rec.error) bad++; else added++;
  }
  if (records.length === 0) toast(t("No video or audio files were found there."), "err");
  else if (bad > 0 && added === 0) toast(t("These files have no sound that can be converted."), "err");
  renderQueue();
}

async function pickAndAdd(folder) {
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
  } else if (d.state === "leave") {
    zone.classList.remove("over");
  } else if (d.state === "drop") {
    zone.classList.remove("over");
    addPaths(Array.isArray(d.paths) ? d.paths : []);
  }
}

export function bindAdding() {
  $("addBtn").addEventListener("click", function () { pickAndAdd(false); });
  $("addFolderBtn").addEventListener("click", function () { pickAndAdd(true); });
  // The window hands over dropped paths itself; the page only keeps WebKit from opening the file.
  document.addEventListener("dragover", function (ev) { ev.preventDefault(); });
  document.addEventListener("drop", function (ev) { ev.preventDefault(); });
}
