/* The page's script: binds every room's controls, subscribes to the core's events, hands each
   event to the room it concerns, and starts. It talks to the core only through
   window.tonefold (frame/frame.js). Everything from the core or from a file name goes through
   esc() before it reaches markup; every text the page shows goes through t() (frame/i18n.js).

   The rooms, each a module that imports what it uses: frame/ (the bridge, state, themes,
   toasts, title bar and navigation; i18n.js, the texts), convert/ (the Convert page, its
   queue and its batch, a module each), output/ (the output bar and the format picker),
   settings/, history/ and overlay/ (the engine overlay and the update banner). Each room's styles sit beside its script. */
import {
  t, translateDocument, useCatalogue, locale, fmtNumber, pluralRule, catalogueFrom,
} from "./frame/i18n.js";
import {
  $, state, files, running, setRunning, invoke, replaceInvoke, listen, esc, fmtSize, fmtDur,
  toast, THEMES, applyTheme, setTheme, go, hasPage, bindFrame, dialogOpen, fitNavLabels, useAsk,
} from "./frame/frame.js";
import { ask, bindAsk } from "./frame/ask.js";
import {
  renderQueue, replaceRenderQueue, renderRow, flushRows, replaceFlushRows,
} from "./convert/list.js";
import { probeProgress, probeRows } from "./convert/reading.js";
import { addPaths, onDrag } from "./convert/adding.js";
import { pressGo, batchDone, batchSummary, fileEvent } from "./convert/batch.js";
import { restoreQueue } from "./convert/remember.js";
import { bindConvert } from "./convert/convert.js";
import { watchStatus, watchFiles, bindWatch } from "./convert/watch.js";
import { renderOutbar, openPicker, bindOutput } from "./output/output.js";
import {
  renderSettings, setEngineLine, engineReadyText, showSystemUpdates, bindSettings,
} from "./settings/settings.js";
import { history, loadHistory, bindHistory } from "./history/history.js";
import { engineEvent, updateEvent, bindOverlay } from "./overlay/overlay.js";
import { bindMotion, onWindowState } from "./frame/motion.js";

/* ---------- Events from the core ---------- */
function onEvent(p) {
  if (!p || typeof p !== "object") return;
  switch (p.type) {
    case "formats":
      if (Array.isArray(p.formats)) {
        state.formats = p.formats;
        renderOutbar();
      }
      break;
    case "engine":
      engineEvent(p);
      // The remembered queue is read once there is an engine to read its files with.
      if (started) restoreQueue();
      break;
    case "start": case "progress": case "done": case "error": case "cancelled":
      fileEvent(p);
      break;
    case "batch_done": batchDone(); break;
    case "update": updateEvent(p); break;
    case "probe_progress": probeProgress(p); break;
    case "probe_rows": probeRows(p); break;
    case "watch": watchStatus(p); break;
    case "watch_files": watchFiles(p); break;
    case "add":
      addPaths(Array.isArray(p.paths) ? p.paths : []).then(function () {
        if (p.auto === true && !$("goBtn").disabled) pressGo();
      });
      break;
  }
}

/* ---------- Names in the global scope ---------- */
/* What reaches the page from outside its modules: the window reads batchSummary() for its
   desktop notification, and the window's tests, the benchmarks and the preview tool
   (tools/page-preview) drive and read the page by these names in scripts of their own. Each
   name reads the module's current value. */
function expose(name, get, set) {
  Object.defineProperty(window, name, { get: get, set: set, configurable: true, enumerable: true });
}

function exposeNames() {
  expose("state", function () { return state; });
  expose("files", function () { return files; });
  // Benchmarks and the preview put the queue into a running batch's state without one.
  expose("running", function () { return running; }, setRunning);
  // The page's list, as the page's own global `history` always was: the page never
  // navigates, so the browser's history object is not needed by that name.
  expose("history", function () { return history; });
  expose("THEMES", function () { return THEMES; });
  // Benchmarks stand in for these three, to time them or to answer in the core's place;
  // every caller in the page then reaches the stand-in.
  expose("invoke", function () { return invoke; }, replaceInvoke);
  expose("renderQueue", function () { return renderQueue; }, replaceRenderQueue);
  expose("flushRows", function () { return flushRows; }, replaceFlushRows);
  // The translation functions, the very ones the rooms use (the page is shipped as one
  // script, so its modules cannot be imported on their own).
  var i18n = Object.freeze({
    t: t, translateDocument: translateDocument, useCatalogue: useCatalogue, locale: locale,
    fmtNumber: fmtNumber, pluralRule: pluralRule, catalogueFrom: catalogueFrom,
  });
  expose("i18n", function () { return i18n; });
  var functions = {
    $: $, esc: esc, fmtSize: fmtSize, fmtDur: fmtDur, toast: toast, applyTheme: applyTheme,
    setTheme: setTheme, go: go, addPaths: addPaths, renderRow: renderRow, pressGo: pressGo,
    batchSummary: batchSummary, renderOutbar: renderOutbar, openPicker: openPicker,
    renderSettings: renderSettings, loadHistory: loadHistory, onEvent: onEvent,
  };
  Object.keys(functions).forEach(function (name) {
    var fn = functions[name];
    expose(name, function () { return fn; });
  });
}

/* ---------- Keyboard shortcuts ---------- */
/* What desktop users expect; the buttons' tooltips and `tonefold --help` list them. None acts
   while the format picker or the engine overlay is open. */
const PAGE_KEYS = { "1": "home", "2": "history", "3": "settings" };

function onShortcut(ev) {
  if (!ev.ctrlKey || ev.altKey || ev.metaKey || dialogOpen()) return;
  var key = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
  // The digit keys by their place, so that layouts with other characters there work too.
  var digit = /^Digit[123]$/.test(ev.code || "") ? ev.code.slice(5) : key;
  if (PAGE_KEYS[digit] && !ev.shiftKey) {
    ev.preventDefault();
    go(PAGE_KEYS[digit]);
    document.querySelector('.nav[data-page="' + PAGE_KEYS[digit] + '"]').focus();
    return;
  }
  var press = null;
  if (key === "o") press = ev.shiftKey ? $("addFolderBtn") : $("addBtn");
  else if (key === "Enter" && !ev.shiftKey) press = $("goBtn");
  if (!press) return;
  ev.preventDefault();
  if (press !== $("goBtn")) go("home");
  if (!press.disabled) press.click();
}

/* ---------- Start-up ---------- */
let started = false; // the state from get_state is in
function bind() {
  bindFrame();
  bindAsk();
  useAsk(ask);
  bindConvert();
  bindWatch();
  bindOutput();
  bindSettings();
  bindHistory();
  bindOverlay();
  document.addEventListener("keydown", onShortcut);
  listen("tfd", onEvent);
  listen("drag", onDrag);
  listen("window", onWindowState);
  bindMotion();
}

// Asks the core for the whole state once, then shows it.
async function start() {
  var st;
  try {
    st = await invoke("get_state", {});
  } catch (e) {
    return; // the page keeps its initial, empty state
  }
  if (!st || typeof st !== "object") return;
  Object.keys(st).forEach(function (k) { state[k] = st[k]; });
  if (!state.settings || typeof state.settings !== "object") state.settings = {};
  if (!Array.isArray(state.formats)) state.formats = [];

  if (state.self_update === false) showSystemUpdates();
  if (state.update_ready) updateEvent({ type: "update", state: "ready", version: state.update_ready });
  setEngineLine(state.engine_ready ? engineReadyText() : t("Setting up…"), false);
  renderSettings();
  renderQueue();
  started = true;
  restoreQueue();

  var sp = state.start_page;
  if (sp === "formats") openPicker();
  else if (typeof sp === "string" && sp && hasPage(sp)) go(sp);
}

exposeNames();
translateDocument();
// The labels are measured once the style sheets and faces they are drawn with are in.
if (document.readyState === "complete") fitNavLabels();
else window.addEventListener("load", fitNavLabels, { once: true });
if (document.fonts) document.fonts.ready.then(fitNavLabels);
bind();
start();
