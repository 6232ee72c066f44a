/* The page's names in the global scope, for what reaches the page from outside its modules:
   the window reads batchSummary() for its desktop notification, and the window's tests, the
   benchmarks and the preview tool (tools/page-preview) drive and read the page by these
   names in scripts of their own. Each name reads the module's current value. */
import { $, state, files, running, setRunning } from "./frame/state.js";
import { invoke, replaceInvoke } from "./frame/core.js";
import { esc, fmtSize, fmtDur } from "./frame/text.js";
import { toast } from "./frame/toasts.js";
import { THEMES, applyTheme, setTheme } from "./frame/themes.js";
import { go } from "./frame/navigation.js";
import { addPaths } from "./convert/adding.js";
import {
  renderQueue, replaceRenderQueue, renderRow, flushRows, replaceFlushRows, sliceIds,
} from "./convert/queue.js";
import { pressGo, batchSummary } from "./convert/batch.js";
import { renderOutbar, openPicker } from "./output/output.js";
import { renderSettings } from "./settings/settings.js";
import { history, loadHistory } from "./history/history.js";
import { onEvent } from "./events.js";

function expose(name, get, set) {
  Object.defineProperty(window, name, { get: get, set: set, configurable: true, enumerable: true });
}

expose("state", function () { return state; });
expose("files", function () { return files; });
// Benchmarks and the preview put the queue into a running batch's state without one.
expose("running", function () { return running; }, setRunning);
// The page's list, as the page's own global `history` always was: the page never navigates,
// so the browser's history object is not needed by that name.
expose("history", function () { return history; });
expose("THEMES", function () { return THEMES; });
expose("sliceIds", function () { return sliceIds; });

// Benchmarks stand in for these three to time them or to answer in the core's place.
expose("invoke", function () { return invoke; }, replaceInvoke);
expose("renderQueue", function () { return renderQueue; }, replaceRenderQueue);
expose("flushRows", function () { return flushRows; }, replaceFlushRows);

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
