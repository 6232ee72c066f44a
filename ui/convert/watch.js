/* The Convert page's part of the watched folders: the line that says which folders are
   watched and how many files wait, and the rows of the files they bring ("watch_files"),
   which convert without a click: the core has started their batch itself. */
import { t, locale } from "../frame/i18n.js";
import { $, state, files, invoke, baseName } from "../frame/frame.js";
import { newEntry } from "./model.js";
import { appendRows } from "./list.js";

function folderNames(folders) {
  var names = folders.map(function (f) { return baseName(String(f.path || "")) || String(f.path || ""); });
  try {
    return new Intl.ListFormat(locale(), { style: "long", type: "conjunction" }).format(names);
  } catch (e) {
    return names.join(", ");
  }
}

function renderWatchLine() {
  var w = state.watch;
  var folders = w && Array.isArray(w.folders) ? w.folders : [];
  var line = $("watchLine");
  if (!w || w.on !== true || folders.length === 0) {
    line.classList.add("hidden");
    return;
  }
  var text;
  if (w.owner !== true) {
    text = t("Another Tonefold is watching these folders.");
  } else {
    var n = Number(w.waiting) || 0;
    text = n > 0
      ? t("Watching {folders}. {n} file waiting.", "Watching {folders}. {n} files waiting.", n, { folders: folderNames(folders), n: n })
      : t("Watching {folders}.", { folders: folderNames(folders) });
  }
  $("watchTxt").textContent = text;
  line.title = folders.map(function (f) { return String(f.path || ""); }).join("\n");
  line.classList.remove("hidden");
}

// The "watch" event and the watch command's answer.
export function watchStatus(p) {
  if (!p || typeof p !== "object") return;
  state.watch = p;
  renderWatchLine();
}

// Files a watched folder brought: each a row, waiting for its turn (or failed, with the
// reason). They are not part of the remembered queue: the watch remembers them itself.
export function watchFiles(p) {
  var records = p && Array.isArray(p.files) ? p.files : [];
  var added = [];
  records.forEach(function (rec) {
    if (!rec || typeof rec !== "object") return;
    var id = Number(rec.id);
    if (!id || files.has(id)) return;
    var e = newEntry(rec, id);
    e.watched = true;
    if (e.status === "ready") e.status = "wait";
    files.set(id, e);
    added.push(id);
  });
  appendRows(added);
}

export function bindWatch() {
  invoke("watch", {}).then(watchStatus).catch(function () {});
}
