/* The Settings page's watched folders: each folder with its "include subfolders" choice and
   a remove button; a folder is added with the folder dialog. The list is the `watch` setting;
   the core watches what it holds. */
import { t } from "../frame/i18n.js";
import { $, state, invoke, esc, errText, toast, keepFocus } from "../frame/frame.js";

function watched() {
  var list = (state.settings || {}).watch;
  return Array.isArray(list) ? list.filter(function (w) { return w && typeof w.path === "string"; }) : [];
}

export function renderWatched() {
  var list = watched();
  var html = "";
  if (list.length === 0) {
    html = '<li class="w-empty muted">' + esc(t("No folder is watched yet.")) + "</li>";
  }
  for (var i = 0; i < list.length; i++) {
    var w = list[i];
    var pathId = "wp" + i;
    html += '<li class="w-item"><span class="mono w-path" id="' + pathId + '">' + esc(w.path) + "</span>" +
      '<label class="w-sub"><input type="checkbox" data-wsub="' + i + '" aria-describedby="' + pathId + '"' +
      (w.subfolders === true ? " checked" : "") + "><span>" + esc(t("Include subfolders")) + "</span></label>" +
      '<button class="btn ghost sm" data-wrm="' + i + '" aria-describedby="' + pathId + '">' + esc(t("Remove")) + "</button></li>";
  }
  keepFocus($("watchList"), function () { $("watchList").innerHTML = html; }, function () { return $("watchAddBtn"); });
}

async function saveWatched(list) {
  try {
    var s = await invoke("save_settings", { patch: { watch: list } });
    if (s && typeof s === "object") state.settings = s;
  } catch (e) {
    toast(errText(e), "err");
  }
  renderWatched();
}

async function addWatchedFolder() {
  var folder = null;
  try { folder = await invoke("choose_folder", {}); } catch (e) { folder = null; }
  if (typeof folder !== "string" || !folder) return;
  var list = watched();
  if (list.some(function (w) { return w.path === folder; })) {
    toast(t("This folder is watched already."), "err");
    return;
  }
  await saveWatched(list.concat([{ path: folder, subfolders: false }]));
}

export function bindWatched() {
  $("watchAddBtn").addEventListener("click", addWatchedFolder);
  $("watchList").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-wrm]");
    if (!b) return;
    var at = Number(b.dataset.wrm);
    saveWatched(watched().filter(function (w, i) { return i !== at; }));
  });
  $("watchList").addEventListener("change", function (ev) {
    var box = ev.target.closest("input[data-wsub]");
    if (!box) return;
    var at = Number(box.dataset.wsub);
    saveWatched(watched().map(function (w, i) {
      return { path: w.path, subfolders: i === at ? box.checked : w.subfolders === true };
    }));
  });
}
