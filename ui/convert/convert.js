/* The Convert page, bound: adding files (adding.js, reading.js), the queue's model
   (model.js), its list and rows (list.js, row.js), the batch (batch.js) and the remembered
   queue (remember.js). Here: the rows' buttons, the track choice, the folder order and the
   clear buttons. */
import { $, files, invoke, beforeClose, focusables } from "../frame/frame.js";
import { renderRow, removeRow, removeRows, setByFolder, isByFolder, bindList } from "./list.js";
import { pickAndAdd } from "./adding.js";
import { pressGo } from "./batch.js";
import { bindReading } from "./reading.js";
import { queueChanged, queueRemoved, queueCleared, sendQueueNow } from "./remember.js";
import { bindSplit } from "./split.js";

/* ---------- The rows' buttons and track choice ---------- */
function onQueueClick(ev) {
  var b = ev.target.closest("button");
  if (!b || !$("queue").contains(b)) return;
  var keys = ["rm", "cancel", "open", "play", "retry"];
  for (var i = 0; i < keys.length; i++) {
    var v = b.dataset[keys[i]];
    if (v === undefined) continue;
    var e = files.get(Number(v));
    if (!e) return;
    switch (keys[i]) {
      case "rm":
        // The focus moves to the next row (or the one before); with none left, to "Add files".
        removeRow(e, $("addBtn"));
        queueRemoved([e]);
        break;
      case "cancel":
        invoke("cancel", { ids: [e.id] }).catch(function () {});
        break;
      case "open":
        if (e.out) invoke("open_path", { path: e.out, select: true }).catch(function () {});
        break;
      case "play":
        if (e.out) invoke("open_path", { path: e.out, select: false, play: true }).catch(function () {});
        break;
      case "retry":
        e.status = "ready";
        e.error = "";
        renderRow(e);
        queueChanged(e);
        break;
    }
    return;
  }
}

function onQueueChange(ev) {
  var s = ev.target.closest("select[data-track]");
  if (!s) return;
  var e = files.get(Number(s.dataset.track));
  if (!e) return;
  e.track = Number(s.value) || 0;
  renderRow(e);
  queueChanged(e);
}

// `pred` chooses the rows to clear, or null for all of them.
function clearWhere(pred) {
  if (pred === null) {
    removeRows(null);
    queueCleared();
  } else {
    var gone = [];
    removeRows(function (e) {
      if (!pred(e)) return false;
      gone.push(e);
      return true;
    });
    queueRemoved(gone);
  }
  // The pressed button may now be hidden: the focus goes on to the queue or to "Add files".
  var active = document.activeElement;
  if (!active || active === document.body || active.getClientRects().length === 0) {
    ((files.size > 0 && focusables($("queue"))[0]) || $("addBtn")).focus();
  }
}

export function bindConvert() {
  $("addBtn").addEventListener("click", function () { pickAndAdd(false); });
  $("addFolderBtn").addEventListener("click", function () { pickAndAdd(true); });
  $("goBtn").addEventListener("click", pressGo);
  $("queue").addEventListener("click", onQueueClick);
  $("queue").addEventListener("change", onQueueChange);
  bindSplit();
  $("clearDoneBtn").addEventListener("click", function () { clearWhere(function (e) { return e.status === "done"; }); });
  $("clearAllBtn").addEventListener("click", function () { clearWhere(null); });
  $("byFolderBtn").addEventListener("click", function () { setByFolder(!isByFolder()); });
  bindList();
  bindReading();
  beforeClose(sendQueueNow);
  // The window hands over dropped paths itself; the page only keeps WebKit from opening the file.
  document.addEventListener("dragover", function (ev) { ev.preventDefault(); });
  document.addEventListener("drop", function (ev) { ev.preventDefault(); });
}
