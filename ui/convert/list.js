/* The queue's list: the rows in the document (a long queue built in slices), one row redrawn
   at a time, event bursts folded into one pass per frame, and the list's head (the count
   line, the clear buttons and the Convert button). */
import { t } from "../frame/i18n.js";
import { $, files, running, esc, fmtDur, ICON, focusKey, focusables } from "../frame/frame.js";
import { stepWork } from "../frame/motion.js";
import { queueCounts } from "./model.js";
import { rowHtml, workText } from "./row.js";

/* ---------- The whole queue, in slices ---------- */
/* A long queue is built in slices: the first rows at once, the rest one slice per frame, so
   that adding 2000 files never blocks the page for the whole build. Rows still waiting for
   their slice are drawn from their entry when it comes, so events for them need no DOM work. */
const FIRST_SLICE = 120;
const SLICE = 200;
export let sliceIds = []; // ids whose rows are not built yet, in queue order
let slicePending = new Set();
let sliceTimer = 0;
let sliceGen = 0;

// A `let`, as is flushRows below: benchmarks time every call by standing in for it (see
// app.js).
export let renderQueue = function () {
  var q = $("queue");
  var ids = Array.from(files.keys());
  clearTimeout(sliceTimer);
  sliceTimer = 0;
  sliceGen++;
  var first = ids.slice(0, FIRST_SLICE);
  sliceIds = ids.slice(FIRST_SLICE);
  slicePending = new Set(sliceIds);
  var back = focusInQueue(q);
  q.innerHTML = first.map(function (id) { return rowHtml(files.get(id)); }).join("");
  if (sliceIds.length) nextSlice();
  var any = files.size > 0;
  q.classList.toggle("hidden", !any);
  $("drop").classList.toggle("compact", any);
  $("empty").classList.toggle("hidden", any);
  dirtyRows.clear();
  renderQueueHead();
  if (back) back();
};

// Where the focus is in the queue before it is rebuilt whole, as a function that puts it back
// afterwards: on the same control, else the same row's first control (a row's buttons change
// with its state), else the row now at its place, else the Convert button. Null when the
// focus is not in the queue.
function focusInQueue(q) {
  var active = document.activeElement;
  if (!active || !q.contains(active)) return null;
  var key = focusKey(active);
  var row = active.closest(".q-item");
  var at = row ? Array.prototype.indexOf.call(q.children, row) : 0;
  var rowId = row ? row.id : "";
  return function () {
    var again = rowId ? document.getElementById(rowId) : null;
    var target = again && ((key && again.querySelector(key)) || focusables(again)[0]);
    if (!target) {
      var rows = q.querySelectorAll(".q-item");
      var near = rows[Math.min(at, rows.length - 1)];
      target = near ? focusables(near)[0] : null;
    }
    (target || $("goBtn")).focus();
  };
}

export function replaceRenderQueue(fn) {
  renderQueue = fn;
}

function buildSlice() {
  var part = sliceIds.splice(0, SLICE);
  var html = [];
  part.forEach(function (id) {
    slicePending.delete(id);
    var e = files.get(id);
    if (e) html.push(rowHtml(e));
  });
  $("queue").insertAdjacentHTML("beforeend", html.join(""));
  if (sliceIds.length) nextSlice();
}

// One slice per painted frame, so each frame lays out at most one slice of new rows; the
// timer keeps the build going where frames do not come (a hidden window).
function nextSlice() {
  var gen = ++sliceGen;
  var run = function () {
    if (gen !== sliceGen || sliceTimer === 0) return;
    clearTimeout(sliceTimer);
    sliceTimer = 0;
    buildSlice();
  };
  sliceTimer = setTimeout(run, 250);
  requestAnimationFrame(function () { setTimeout(run, 0); });
}

/* ---------- One row at a time ---------- */
// Returns false when the row is not on the page, so the caller can rebuild the queue instead.
function updateRow(e) {
  if (slicePending.has(e.id)) return true;
  var row = document.getElementById("q" + e.id);
  if (!row) return false;
  if (e.status === "work" && row.classList.contains("work")) {
    var w = Math.max(0, Math.min(100, e.pct || 0));
    var fill = row.querySelector(".q-bar i");
    if (fill) {
      fill.style.width = w + "%";
      fill.parentNode.classList.toggle("measure", e.phase === "measure");
    }
    var bar = row.querySelector(".q-bar");
    if (bar) bar.setAttribute("aria-valuenow", String(Math.floor(w)));
    var txt = row.querySelector(".st-t");
    if (txt) txt.textContent = workText(e);
    return true;
  }
  // A rebuilt row gives the focus back to the same control, or to its first one.
  var active = document.activeElement;
  var key = active && row.contains(active) ? focusKey(active) : null;
  var had = !!active && row.contains(active);
  row.outerHTML = rowHtml(e);
  if (had) {
    var again = document.getElementById("q" + e.id);
    var target = (key && again.querySelector(key)) || focusables(again)[0];
    if (target) target.focus();
  }
  headDirty = true;
  return true;
}

export function renderRow(e) {
  dirtyRows.delete(e.id);
  if (!updateRow(e)) { renderQueue(); return; }
  if (headDirty) { headDirty = false; renderQueueHead(); }
}

/* Event bursts (eight jobs reporting four times a second, or thousands of "cancelled" events
   after Stop all) are folded into one DOM pass per frame. The timer backs up the frame
   callback where frames come slowly (software rendering, a window that is not shown), so the
   rows never fall far behind the events. */
const dirtyRows = new Set();
let headDirty = false;
let flushFrame = 0;
let flushTimer = 0;
let progressTimer = 0;
const BULK_ROWS = 200;
// Progress alone is drawn at most four times a second: each drawing is a painted frame, and
// eight files at four events a second each would otherwise paint up to 32 of them.
const PROGRESS_MS = 250;

export function scheduleRow(e, progressOnly) {
  dirtyRows.add(e.id);
  if (flushFrame) return;
  if (progressOnly) {
    if (!progressTimer) progressTimer = setTimeout(function () { flushRows(); }, PROGRESS_MS);
    return;
  }
  flushFrame = requestAnimationFrame(function () { flushRows(); });
  flushTimer = setTimeout(function () { flushRows(); }, 100);
}

export let flushRows = function () {
  cancelAnimationFrame(flushFrame);
  clearTimeout(flushTimer);
  clearTimeout(progressTimer);
  flushFrame = 0;
  flushTimer = 0;
  progressTimer = 0;
  if (dirtyRows.size === 0) return;
  var full = 0;
  dirtyRows.forEach(function (id) {
    var e = files.get(id);
    if (!e || slicePending.has(id)) return;
    var row = document.getElementById("q" + id);
    if (!(e.status === "work" && row && row.classList.contains("work"))) full++;
  });
  if (full > BULK_ROWS) { renderQueue(); return; }
  var missing = false;
  dirtyRows.forEach(function (id) {
    var e = files.get(id);
    if (e && !updateRow(e)) missing = true;
  });
  dirtyRows.clear();
  if (missing) { renderQueue(); return; }
  if (running) stepWork($("queue"));
  if (headDirty) { headDirty = false; renderQueueHead(); }
};

export function replaceFlushRows(fn) {
  flushRows = fn;
}

/* ---------- The queue's head ---------- */
let goHtml = "";

export function renderQueueHead() {
  var c = queueCounts();
  var all = c.all, eligible = c.eligible, done = c.done, total = c.total;

  // Separate facts in one line, a list rather than a sentence.
  var stat = "";
  if (all > 0) {
    var facts = [t("{n} file", "{n} files", all, { n: all })];
    if (total > 0) facts.push(t("{duration} total", { duration: fmtDur(total) }));
    if (done > 0) facts.push(t("{n} done", "{n} done", done, { n: done }));
    stat = facts.join(" · ");
  }
  $("statLine").textContent = stat;
  $("clearDoneBtn").classList.toggle("hidden", !(done > 0 && !running));
  $("clearAllBtn").classList.toggle("hidden", !(all > 0 && !running));

  var btn = $("goBtn");
  var html;
  if (running) {
    btn.disabled = false;
    html = ICON.stop + "<span>" + esc(t("Stop all")) + "</span>";
    btn.title = t("Stop all (Ctrl+Enter)");
  } else {
    btn.disabled = eligible === 0;
    var label = eligible > 1 ? t("Convert {n} file", "Convert {n} files", eligible, { n: eligible }) : t("Convert");
    html = ICON.play + "<span>" + esc(label) + "</span>";
    btn.title = t("Convert (Ctrl+Enter)");
  }
  if (html !== goHtml) {
    btn.innerHTML = html;
    goHtml = html;
  }
}

// A row that left the queue has nothing more to draw.
export function forgetRow(id) {
  dirtyRows.delete(id);
}
