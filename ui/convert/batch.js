/* The batch: the Convert button (Convert, or Stop all while a batch runs), the per-file events
   and the summary when the batch has ended. */
import { t } from "../frame/i18n.js";
import { invoke, errText } from "../frame/core.js";
import { $, files, running, setRunning } from "../frame/state.js";
import { isNum } from "../frame/text.js";
import { toast } from "../frame/toasts.js";
import { renderQueue, renderQueueHead, scheduleRow } from "./queue.js";

let convertCall = null; // set while a convert request is on its way

export async function pressGo() {
  if (convertCall) return;
  if (running) {
    var ids = [];
    files.forEach(function (e) { if (e.status === "wait" || e.status === "work") ids.push(e.id); });
    if (ids.length) invoke("cancel", { ids: ids }).catch(function () {});
    return;
  }
  var sent = [];
  files.forEach(function (e) { if (e.status === "ready" || e.status === "cancelled") sent.push(e); });
  if (sent.length === 0) return;
  var items = sent.map(function (e) {
    return { id: e.id, path: e.path, track: e.track || 0, duration: isNum(e.duration) && e.duration > 0 ? e.duration : 0 };
  });
  // The core may report on the batch before its answer to convert arrives: the call records
  // which files already heard from it and whether the batch has already ended.
  var call = { touched: new Set(), ended: false };
  convertCall = call;
  try {
    await invoke("convert", { items: items });
  } catch (err) {
    convertCall = null;
    var m = errText(err);
    toast(m === "engine" ? t("The converter engine isn't ready yet.") : m, "err");
    return;
  } finally {
    convertCall = null;
  }
  setRunning(true);
  sent.forEach(function (e) {
    if (call.touched.has(e.id)) return;
    e.status = "wait";
    e.pct = 0;
    e.shownPct = 0;
    e.speed = "";
    e.error = "";
  });
  renderQueue();
  if (call.ended) batchDone();
}

// What the queue says once a batch has ended, counted over every listed file (earlier
// batches included): { text, kind } for the summary toast, or null when nothing in it has
// finished. The window also words its desktop notification with it.
export function batchSummary() {
  var ok = 0, bad = 0;
  files.forEach(function (e) {
    if (e.status === "done") ok++;
    else if (e.status === "error") bad++;
  });
  if (bad > 0) return { text: t("Finished: {done} converted, {failed} failed.", { done: ok, failed: bad }), kind: "err" };
  if (ok > 0) return { text: t("All done — {n} file converted.", "All done — {n} files converted.", ok, { n: ok }), kind: "ok" };
  return null;
}

export function batchDone() {
  if (convertCall) { convertCall.ended = true; return; }
  setRunning(false);
  var summary = batchSummary();
  if (summary) toast(summary.text, summary.kind);
  renderQueueHead();
}

// "start", "progress", "done", "error" and "cancelled" for one file.
export function fileEvent(p) {
  var id = Number(p.id);
  if (!id) return;
  var e = files.get(id);
  if (!e) return;
  if (convertCall) convertCall.touched.add(id);
  switch (p.type) {
    case "start":
      e.status = "work";
      e.pct = 0;
      e.shownPct = 0;
      e.speed = "";
      e.out = p.out;
      break;
    case "progress":
      e.status = "work";
      // A progress without a number shows 0% and leaves the bar where it was.
      if (isNum(p.pct)) { e.pct = p.pct; e.shownPct = p.pct; } else e.shownPct = 0;
      e.speed = typeof p.speed === "string" ? p.speed : "";
      break;
    case "done":
      e.status = "done";
      e.pct = 100;
      e.out = p.out;
      e.outSize = p.size;
      break;
    case "error":
      e.status = "error";
      e.error = p.error;
      break;
    case "cancelled":
      e.status = "cancelled";
      break;
  }
  scheduleRow(e);
}

export function bindBatch() {
  $("goBtn").addEventListener("click", pressGo);
}
