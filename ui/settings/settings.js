/* The Settings page: theme, where files are saved, sample rate, channels, even loudness, files
   at the same time, tags, the folder structure, side files, outputs that exist, the source
   after converting, lossy files kept, the app's version and updates, the converter
   engine. */
import { t } from "../frame/i18n.js";
import { $, state, invoke, applyTheme, setTheme, announce } from "../frame/frame.js";
import { markRadios, bindRadios } from "../frame/radios.js";
import { renderOutbar } from "../output/output.js";
import { renderWatched, bindWatched } from "./watched.js";

function markSeg(segId, attr, value) {
  markRadios($(segId), function (b) { return b.getAttribute(attr) === String(value); });
}

function markSwitch(id, on) {
  var sw = $(id);
  sw.classList.toggle("on", on);
  sw.setAttribute("aria-checked", on ? "true" : "false");
}

export function renderSettings() {
  $("ver").textContent = t("v{version}", { version: state.version === undefined ? "" : state.version });
  var s = state.settings || {};
  var same = s.save_mode === "same";
  $("setFolder").textContent = same ? t("Next to each source file") : String(s.folder || "");
  $("changeFolderBtn").classList.toggle("hidden", same);
  markSeg("saveMode", "data-m", s.save_mode);
  markSeg("rate", "data-r", s.sample_rate);
  markSeg("chan", "data-c", s.channels);
  markSeg("parallel", "data-p", s.parallel);
  markSeg("loud", "data-l", s.loudness === undefined ? 0 : s.loudness);
  var sw = $("tagsSw");
  sw.classList.toggle("on", s.keep_tags === true);
  sw.setAttribute("aria-checked", s.keep_tags === true ? "true" : "false");
  var folders = $("foldersSw");
  folders.classList.toggle("on", s.keep_folders === true);
  folders.setAttribute("aria-checked", s.keep_folders === true ? "true" : "false");
  markSwitch("sideSw", s.side_files === true);
  markSwitch("lossySw", s.keep_lossy === true);
  // A rule this version does not know (a later one's) shows as the default it acts as.
  markSeg("existing", "data-x", s.existing === "skip" || s.existing === "replace" ? s.existing : "rename");
  markSeg("after", "data-a", s.after === "trash" ? "trash" : "keep");
  applyTheme(s.theme || "light");
  renderWatched();
  renderOutbar();
}

async function patch(fields) {
  try {
    var s = await invoke("save_settings", { patch: fields });
    if (s && typeof s === "object") state.settings = s;
  } catch (e) {
    return;
  }
  renderSettings();
}

async function changeFolder() {
  var folder = null;
  try { folder = await invoke("choose_folder", {}); } catch (e) { folder = null; }
  if (typeof folder === "string" && folder) await patch({ folder: folder, save_mode: "folder" });
}

// While it checks, the button is marked unavailable but keeps the focus (a disabled button
// would drop it to the top of the page).
async function checkUpdates() {
  var btn = $("updCheckBtn");
  if (btn.getAttribute("aria-disabled") === "true") return;
  btn.setAttribute("aria-disabled", "true");
  btn.textContent = t("Checking…");
  try {
    var r = (await invoke("check_update", {})) || {};
    var line;
    if (r.state === "ready") line = t("Version {version} is ready — restart to install.", { version: r.ready });
    else if (r.state === "latest") line = t("You have the latest version ({version}).", { version: r.current });
    else line = t("Couldn't check right now — try again later.");
    $("updTxt").textContent = line;
    announce(line);
  } catch (e) {
    /* the line keeps its text */
  }
  btn.removeAttribute("aria-disabled");
  btn.textContent = t("Check for updates");
}

// A distribution package's build: its updates come through the system.
export function showSystemUpdates() {
  $("updTxt").textContent = t("Updates come with your system's packages.");
  $("updCheckBtn").classList.add("hidden");
}

export function engineReadyText() {
  return t("Ready — ffmpeg converter engine installed.");
}

export function setEngineLine(text, retryShown) {
  $("engineTxt").textContent = text;
  if (retryShown !== undefined) $("engineRetry").classList.toggle("hidden", !retryShown);
}

export function bindSettings() {
  ["themes", "saveMode", "rate", "chan", "parallel", "loud", "existing", "after"].forEach(function (id) {
    bindRadios($(id));
  });
  $("themes").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-t]");
    if (b) setTheme(b.dataset.t);
  });
  $("saveMode").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-m]");
    if (b) patch({ save_mode: b.dataset.m });
  });
  $("rate").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-r]");
    if (b) patch({ sample_rate: Number(b.dataset.r) });
  });
  $("chan").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-c]");
    if (b) patch({ channels: Number(b.dataset.c) });
  });
  $("parallel").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-p]");
    if (b) patch({ parallel: Number(b.dataset.p) });
  });
  $("loud").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-l]");
    if (b) patch({ loudness: Number(b.dataset.l) });
  });
  $("tagsSw").addEventListener("click", function () {
    patch({ keep_tags: !((state.settings || {}).keep_tags === true) });
  });
  $("foldersSw").addEventListener("click", function () {
    patch({ keep_folders: !((state.settings || {}).keep_folders === true) });
  });
  $("sideSw").addEventListener("click", function () {
    patch({ side_files: !((state.settings || {}).side_files === true) });
  });
  $("lossySw").addEventListener("click", function () {
    patch({ keep_lossy: !((state.settings || {}).keep_lossy === true) });
  });
  $("existing").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-x]");
    if (b) patch({ existing: b.dataset.x });
  });
  $("after").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-a]");
    if (b) patch({ after: b.dataset.a });
  });
  $("changeFolderBtn").addEventListener("click", changeFolder);
  $("openFolderBtn").addEventListener("click", function () {
    invoke("open_path", { path: String((state.settings || {}).folder || ""), select: false }).catch(function () {});
  });
  $("updCheckBtn").addEventListener("click", checkUpdates);
  bindWatched();
}
