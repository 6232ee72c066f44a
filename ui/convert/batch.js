/* The batch: Convert (and Stop all), each file's events from the core, the batch's end and
   its summary. A long queue goes to the core in parts: a small first part starts the batch at
   once (`convert` with `more`), the rest follow in parts of up to `limit("part")` items
   (`convert_more`), so the first file starts within moments of the click whatever the
   queue's length, and no message carries 100,000 items. */
import { t, fmtNumber } from "../frame/i18n.js";
import { files, running, setRunning, invoke, errText, isNum, toast, announce } from "../frame/frame.js";
import { recount, limit } from "./model.js";
import { viewOrder, redrawRows, renderQueueHead, scheduleRow } from "./list.js";
import { queueChanged } from "./remember.js";

const FIRST_PART = 500;
let convertCall = null; // set while a convert request is on its way
let sending = null; // the parts still to send to the running batch: { batch, rest, stopped }

function itemOf(e) {
  var item = { id: e.id, path: e.path, track: e.track || 0, duration: isNum(e.duration) && e.duration > 0 ? e.duration : 0 };
  // A file read without parts is converted whole, without the core looking for a sheet again.
  if (Array.isArray(e.parts) && e.parts.length > 1) item.split = e.split === true || (e.split !== false && e.parts_from === "cue");
  else if (!e.pending) item.split = false;
  return item;
}

function stopAll() {
  var ids = [];
  // Files not sent to the batch yet are not sent: they are cancelled here.
  var unsent = new Set();
  if (sending) {
    sending.stopped = true;
    sending.rest.slice(sending.next).forEach(function (e) { if (e.status === "wait") unsent.add(e.id); });
  }
  files.forEach(function (e) { if ((e.status === "wait" || e.status === "work") && !unsent.has(e.id)) ids.push(e.id); });
  unsent.forEach(function (id) { fileEvent({ type: "cancelled", id: id }); });
  for (var i = 0; i < ids.length; i += limit("part")) {
    invoke("cancel", { ids: ids.slice(i, i + limit("part")) }).catch(function () {});
  }
}

export async function pressGo() {
  if (convertCall) return;
  if (running) { stopAll(); return; }
  var sent = [];
  viewOrder().forEach(function (id) {
    var e = files.get(id);
    if (e && (e.status === "ready" || e.status === "cancelled")) sent.push(e);
  });
  if (sent.length === 0) return;
  var parted = sent.length > FIRST_PART;
  var first = parted ? sent.slice(0, FIRST_PART) : sent;
  // The core may report on the batch before its answer to convert arrives: the call records
  // which files already heard from it and whether the batch has already ended.
  var call = { touched: new Set(), ended: false };
  convertCall = call;
  var answer;
  try {
    answer = await invoke("convert", parted ? { items: first.map(itemOf), more: true } : { items: first.map(itemOf) });
  } catch (err) {
    convertCall = null;
    var m = errText(err);
    toast(m === "engine" ? t("The converter engine isn't ready yet.") : m, "err");
    return;
  } finally {
    convertCall = null;
  }
  var batch = answer && typeof answer === "object" ? Number(answer.batch) : NaN;
  // A core that takes no further parts converts the first one; the rest stay ready.
  if (parted && !Number.isInteger(batch)) sent = first;
  setRunning(true);
  sent.forEach(function (e) {
    if (call.touched.has(e.id)) return;
    if (e.status === "cancelled") queueChanged(e);
    e.status = "wait";
    e.pct = 0;
    e.shownPct = 0;
    e.speed = "";
    e.error = "";
    recount(e);
  });
  redrawRows();
  if (call.ended) batchDone();
  if (parted && Number.isInteger(batch) && sent.length > first.length) {
    sendParts({ batch: batch, rest: sent.slice(first.length), next: 0, stopped: false });
  }
}

// The rest of a batch, part after part (`next`: the first file not sent yet); Stop all sends
// the last part empty.
async function sendParts(s) {
  sending = s;
  var size = limit("part");
  for (var i = 0; i < s.rest.length; i += size) {
    var items = s.stopped ? [] : s.rest.slice(i, i + size).map(itemOf);
    var last = s.stopped || i + size >= s.rest.length;
    s.next = s.stopped ? i : Math.min(s.rest.length, i + size);
    try {
      await invoke("convert_more", { batch: s.batch, items: items, more: !last });
    } catch (err) {
      // The part did not reach the batch: its files and those after it are ready again.
      toast(errText(err), "err");
      s.rest.slice(i).forEach(function (e) {
        if (e.status !== "wait") return;
        e.status = "ready";
        recount(e);
        scheduleRow(e, false);
      });
      break;
    }
    if (last) break;
  }
  if (sending === s) sending = null;
}

// What the queue says once a batch has ended, counted over every listed file (earlier
// batches included): { text, kind } for the summary toast, or null when nothing in it has
// finished. The window also words its desktop notification with it.
export function batchSummary() {
  var ok = 0, bad = 0, current = 0, side = 0, trashed = 0, written = 0;
  files.forEach(function (e) {
    if (e.status === "done" && e.outcome === "up_to_date") current++;
    else if (e.status === "done") { ok++; written += e.outputs || 1; }
    else if (e.status === "error") bad++;
    if (e.status === "done") {
      side += e.sideFiles || 0;
      if (e.source === "trashed") trashed++;
    }
  });
  var n = function (v) { return fmtNumber(v, 0, true); };
  var text, kind = bad > 0 ? "err" : "ok";
  if (bad > 0 && current > 0) {
    text = t("Finished: {done} converted, {current} already up to date, {failed} failed.",
      { done: n(ok), current: n(current), failed: n(bad) });
  } else if (bad > 0) {
    text = t("Finished: {done} converted, {failed} failed.", { done: n(ok), failed: n(bad) });
  } else if (current > 0 && ok > 0) {
    text = t("{done} converted, {current} already up to date.", { done: n(ok), current: n(current) });
  } else if (current > 0) {
    text = t("Everything was up to date — {n} file already converted.", "Everything was up to date — {n} files already converted.", current, { n: n(current) });
  } else if (ok > 0) {
    text = t("All done — {n} file converted.", "All done — {n} files converted.", ok, { n: n(ok) });
  } else {
    return null;
  }
  // Further whole sentences, each about one thing the run did besides converting.
  if (written > ok) text += " " + t("{n} file written in all, as files were split into tracks.", "{n} files written in all, as files were split into tracks.", written, { n: n(written) });
  if (side > 0) text += " " + t("{n} cover image or lyrics file copied.", "{n} cover images and lyrics files copied.", side, { n: n(side) });
  if (trashed > 0) text += " " + t("{n} source moved to the trash.", "{n} sources moved to the trash.", trashed, { n: n(trashed) });
  return { text: text, kind: kind };
}

export function batchDone() {
  if (convertCall) { convertCall.ended = true; return; }
  setRunning(false);
  sending = null;
  var summary = batchSummary();
  if (summary) toast(summary.text, summary.kind);
  renderQueueHead();
}

// A converting file's progress is said at 25, 50 and 75 %, each once, so that a screen
// reader is not flooded with ticks (the bar itself is not live).
function sayProgress(e) {
  if (e.phase === "measure" || !isNum(e.pct)) return;
  var quarter = Math.min(3, Math.floor(e.pct / 25));
  if (quarter <= (e.saidQuarter || 0)) return;
  e.saidQuarter = quarter;
  announce(t("{name}: {percent}%.", { name: e.name || "", percent: fmtNumber(quarter * 25, 0) }));
}

// "start", "progress", "done", "error" and "cancelled" for one file.
export function fileEvent(p) {
  var id = Number(p.id);
  if (!id) return;
  var e = files.get(id);
  if (!e) return;
  if (convertCall) convertCall.touched.add(id);
  var progressOnly = false;
  switch (p.type) {
    case "start":
      e.status = "work";
      e.outcome = "";
      e.note = "";
      e.pct = 0;
      e.shownPct = 0;
      e.speed = "";
      e.out = p.out;
      e.phase = "";
      e.loudness = null;
      e.details = "";
      e.saidQuarter = 0;
      announce(t("Converting {name}.", { name: e.name || "" }));
      break;
    case "progress":
      // A row already converting only has its bar and its numbers to redraw.
      progressOnly = e.status === "work";
      e.status = "work";
      e.phase = p.phase === "measure" ? "measure" : "";
      // A progress without a number shows 0% and leaves the bar where it was.
      if (isNum(p.pct)) { e.pct = p.pct; e.shownPct = p.pct; } else e.shownPct = 0;
      sayProgress(e);
      e.speed = typeof p.speed === "string" ? p.speed : "";
      break;
    case "done":
      e.status = "done";
      e.pct = 100;
      e.out = p.out;
      e.outSize = p.size;
      e.phase = "";
      e.loudness = p.loudness && typeof p.loudness === "object" ? p.loudness : null;
      e.outcome = typeof p.outcome === "string" ? p.outcome : "";
      e.source = typeof p.source === "string" ? p.source : "";
      e.sideFiles = Number.isInteger(p.side_files) && p.side_files > 0 ? p.side_files : 0;
      e.outputs = Number.isInteger(p.parts) && p.parts > 0 ? p.parts : 1; // a split file wrote several
      e.note = typeof p.note === "string" ? p.note : "";
      announce(t("{name} done.", { name: e.name || "" }));
      break;
    case "error":
      e.status = "error";
      e.error = p.error;
      e.details = typeof p.details === "string" ? p.details : "";
      announce(t("{name} could not be converted: {error}", { name: e.name || "", error: e.error || "" }));
      break;
    case "cancelled":
      e.status = "cancelled";
      break;
  }
  scheduleRow(e, progressOnly);
  // Waiting and converting rows are remembered as ready, and a converted row leaves the core's
  // queue before its "done" is sent: only these two change what is remembered.
  if (p.type === "error" || p.type === "cancelled") queueChanged(e);
}
