/* The queue's list, drawn as a window over the queue: only the rows in view, and a few on
   either side, are in the document; the list's padding stands for the rows above and below,
   so the page scrolls as though every row were there. A row is drawn from its entry whenever
   it comes into view or its entry changes; event bursts are folded into one pass per frame.
   Also the list's head (the count line, the folder order, the clear buttons and the Convert
   button).

   The rows are shown in the order they were added, or by folder (`byFolder`): `view` holds the
   ids in the order shown. Every row is as high as the plainest one (`rowH`, measured) except
   the few that say more (a note, an engine's details), whose extra height is kept by id. */
import { t, fmtNumber } from "../frame/i18n.js";
import { $, files, running, esc, fmtDur, ICON, focusKey, focusables } from "../frame/frame.js";
import { stepWork } from "../frame/motion.js";
import { counts, countAll, recount, uncount } from "./model.js";
import { rowHtml, workText } from "./row.js";

const MARGIN = 8; // rows drawn beyond each edge of the view
const ROW_GUESS = 73; // px, until a row has been measured

let view = []; // ids, in the order shown
let byFolder = false;
let rowH = 0;
const taller = new Map(); // id -> px a row has beyond rowH
let tallerAt = null; // [[index, px]] in index order, or null when it must be worked out again
let drawnFrom = 0; // the drawn rows are view[drawnFrom .. drawnFrom + drawn.length)
let drawn = []; // their elements, in order
let drawFrame = 0;

function queueRowHeight() {
  return rowH || ROW_GUESS;
}

/* ---------- Where the rows are ---------- */
function extraRows() {
  if (tallerAt) return tallerAt;
  tallerAt = [];
  if (taller.size === 0) return tallerAt;
  var at = new Map();
  view.forEach(function (id, i) { if (taller.has(id)) at.set(id, i); });
  taller.forEach(function (px, id) { if (at.has(id)) tallerAt.push([at.get(id), px]); });
  tallerAt.sort(function (a, b) { return a[0] - b[0]; });
  return tallerAt;
}

// The y of row `i`'s top, from the list's top.
function offsetOf(i) {
  var y = i * queueRowHeight();
  var extra = extraRows();
  for (var k = 0; k < extra.length && extra[k][0] < i; k++) y += extra[k][1];
  return y;
}

// The index of the row under `y` (clamped to the list).
function indexAt(y) {
  var h = queueRowHeight(), cum = 0;
  var extra = extraRows();
  for (var k = 0; k < extra.length; k++) {
    var top = extra[k][0] * h + cum;
    if (y < top) break;
    if (y < top + h + extra[k][1]) return extra[k][0];
    cum += extra[k][1];
  }
  return Math.max(0, Math.min(view.length - 1, Math.floor((y - cum) / h)));
}

function scroller() {
  return document.querySelector("main");
}

// The rows the window should hold: those in view and MARGIN more on either side.
function wantedRange() {
  var q = $("queue"), main = scroller();
  if (view.length === 0) return [0, 0];
  var top = 0, height = window.innerHeight;
  if (main && q.getClientRects().length) {
    var qr = q.getBoundingClientRect(), mr = main.getBoundingClientRect();
    top = mr.top - qr.top - q.clientTop;
    height = main.clientHeight;
  }
  var first = indexAt(Math.max(0, top));
  var last = indexAt(Math.max(0, top + height));
  return [Math.max(0, first - MARGIN), Math.min(view.length, last + 1 + MARGIN)];
}

/* ---------- Drawing the window ---------- */
function rowElement(e, i, fresh) {
  var box = document.createElement("div");
  box.innerHTML = rowHtml(e, i + 1, view.length, !fresh);
  box.firstChild.classList.toggle("last", i === view.length - 1);
  return box.firstChild;
}

function drawRange(from, to) {
  var q = $("queue");
  var active = document.activeElement;
  var hadFocus = !!active && q.contains(active) && active !== q;
  var keep = [];
  // Rows that stay keep their elements (and the focus in them); the others go.
  drawn.forEach(function (el, k) {
    var i = drawnFrom + k;
    if (i >= from && i < to && el.id === "q" + view[i]) keep[i - from] = el;
    else el.remove();
  });
  // The rows to draw anew, parsed in one go.
  var html = "";
  for (var n = from; n < to; n++) {
    if (keep[n - from]) continue;
    var e = files.get(view[n]);
    html += rowHtml(e, n + 1, view.length, e.seen);
    e.seen = true;
  }
  var box = document.createElement("div");
  box.innerHTML = html;
  var made = box.firstElementChild;
  var next = [];
  for (var i = from; i < to; i++) {
    var el = keep[i - from];
    if (!el) {
      el = made;
      made = made.nextElementSibling;
    } else if (el.getAttribute("aria-posinset") !== String(i + 1) || el.getAttribute("aria-setsize") !== String(view.length)) {
      el.setAttribute("aria-posinset", String(i + 1));
      el.setAttribute("aria-setsize", String(view.length));
    }
    el.classList.toggle("last", i === view.length - 1);
    next.push(el);
  }
  // In order: every element before the next kept one.
  var at = null;
  for (var j = next.length - 1; j >= 0; j--) {
    if (next[j].parentNode !== q) q.insertBefore(next[j], at);
    at = next[j];
  }
  drawn = next;
  drawnFrom = from;
  var moved = measure();
  var padTop = offsetOf(from) + "px";
  var padBottom = Math.max(0, offsetOf(view.length) - offsetOf(to)) + "px";
  // Unchanged padding is not written: a write makes the next read lay the page out again.
  if (q.style.paddingTop !== padTop) q.style.paddingTop = padTop;
  if (q.style.paddingBottom !== padBottom) q.style.paddingBottom = padBottom;
  // A focused row scrolled out of the window hands the focus to the list itself.
  if (hadFocus && !q.contains(document.activeElement)) q.focus({ preventScroll: true });
  return moved;
}

// Reads the drawn rows' heights: the plainest sets rowH, the taller ones are kept. True when
// a height changed, so the rows' places moved.
function measure() {
  if (drawn.length === 0) return false;
  var hs = drawn.map(function (el) { return el.offsetHeight; });
  var least = Math.min.apply(null, hs);
  var changed = false;
  if (least > 0 && least !== rowH) {
    rowH = least;
    taller.clear();
    changed = true;
  }
  drawn.forEach(function (el, k) {
    var id = view[drawnFrom + k];
    var extra = Math.max(0, hs[k] - rowH);
    if ((taller.get(id) || 0) === extra) return;
    if (extra) taller.set(id, extra); else taller.delete(id);
    changed = true;
  });
  if (changed) tallerAt = null;
  return changed;
}

export function drawWindow() {
  cancelAnimationFrame(drawFrame);
  drawFrame = 0;
  var r = wantedRange();
  // Heights measured just now can move the window: one more pass settles it.
  if (!drawRange(r[0], r[1])) return;
  var again = wantedRange();
  if (again[0] !== r[0] || again[1] !== r[1]) drawRange(again[0], again[1]);
}

export function scheduleDraw() {
  if (!drawFrame) drawFrame = requestAnimationFrame(drawWindow);
}

function showEmpty() {
  var any = view.length > 0;
  $("queue").classList.toggle("hidden", !any);
  $("drop").classList.toggle("compact", any);
  $("empty").classList.toggle("hidden", any);
}

/* ---------- The order shown ---------- */
function folderKey(id) {
  var e = files.get(id);
  return e ? e.folder || "" : "";
}

// Ids sorted by folder, each folder's rows in the order they came (the sort is stable).
function sortedByFolder(ids) {
  var keyed = ids.map(function (id) { return [folderKey(id), id]; });
  keyed.sort(function (a, b) { return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0; });
  return keyed.map(function (k) { return k[1]; });
}

// New ids merged into a view sorted by folder, after the rows of the same folder.
function mergeByFolder(old, added) {
  var add = sortedByFolder(added);
  var out = new Array(old.length + add.length);
  var i = 0, j = 0, k = 0;
  var ka = j < add.length ? folderKey(add[0]) : "";
  while (i < old.length && j < add.length) {
    if (folderKey(old[i]) <= ka) out[k++] = old[i++];
    else {
      out[k++] = add[j++];
      if (j < add.length) ka = folderKey(add[j]);
    }
  }
  while (i < old.length) out[k++] = old[i++];
  while (j < add.length) out[k++] = add[j++];
  return out;
}

export function viewOrder() {
  return view;
}

export function isByFolder() {
  return byFolder;
}

/* ---------- The whole queue ---------- */
// The queue drawn afresh from `files`: its order, its counts and the window. A `let`, as is
// flushRows below: benchmarks time every call by standing in for it (see app.js).
export let renderQueue = function () {
  var q = $("queue");
  var back = focusInQueue(q);
  var ids = Array.from(files.keys());
  view = byFolder ? sortedByFolder(ids) : ids;
  tallerAt = null;
  countAll();
  dirtyRows.clear();
  drawn.forEach(function (el) { el.remove(); });
  drawn = [];
  showEmpty();
  drawWindow();
  renderQueueHead();
  if (back) back();
};

export function replaceRenderQueue(fn) {
  renderQueue = fn;
}

// Where the focus is in the queue before it is drawn afresh, as a function that puts it back
// afterwards: on the same control, else the same row's first control (a row's buttons change
// with its state), else the row now at its place, else the Convert button. Null when the
// focus is not in the queue.
function focusInQueue(q) {
  var active = document.activeElement;
  if (!active || !q.contains(active)) return null;
  var key = active === q ? null : focusKey(active);
  var row = active.closest(".q-item");
  var id = row ? Number(row.id.slice(1)) : 0;
  var at = row ? drawnFrom + drawn.indexOf(row) : 0;
  return function () {
    var i = id ? view.indexOf(id) : -1;
    if (i < 0) i = Math.min(at, view.length - 1);
    if (i < 0) { $("goBtn").focus(); return; }
    var el = showRow(i);
    var target = (id === view[i] && key && el.querySelector(key)) || focusables(el)[0] || el;
    target.focus();
  };
}

// Rows that came to the end of the queue (the entries are in `files` already).
export function appendRows(ids) {
  if (ids.length === 0) return;
  ids.forEach(function (id) { recount(files.get(id)); });
  view = byFolder ? mergeByFolder(view, ids) : view.concat(ids);
  tallerAt = null;
  showEmpty();
  scheduleDraw();
  renderQueueHead();
}

// Takes rows out of the queue (and out of `files`); `which` is a predicate of the entry, or
// null for every row.
export function removeRows(which) {
  if (which === null) {
    files.clear();
    view = [];
    counts.all = counts.eligible = counts.done = counts.total = 0;
  } else {
    var kept = [];
    for (var i = 0; i < view.length; i++) {
      var e = files.get(view[i]);
      if (which(e)) {
        uncount(e);
        files.delete(e.id);
        dirtyRows.delete(e.id);
      } else kept.push(view[i]);
    }
    view = kept;
  }
  taller.forEach(function (px, id) { if (!files.has(id)) taller.delete(id); });
  tallerAt = null;
  drawn.forEach(function (el) { el.remove(); });
  drawn = [];
  showEmpty();
  drawWindow();
  renderQueueHead();
}

// Takes one row out; the focus goes to the row now at its place (or the one before), or to
// `fallback` when none is left.
export function removeRow(e, fallback) {
  var i = view.indexOf(e.id);
  var row = document.getElementById("q" + e.id);
  var hadFocus = !!row && row.contains(document.activeElement);
  removeRows(function (x) { return x === e; });
  if (!hadFocus) return;
  if (view.length === 0) { fallback.focus(); return; }
  var el = showRow(Math.min(Math.max(0, i), view.length - 1));
  (focusables(el)[0] || el).focus();
}

export function setByFolder(on) {
  byFolder = on === true;
  renderQueue();
}

/* ---------- Moving through the rows by keyboard ---------- */
// The row at index `i` drawn and scrolled into view; its element.
export function showRow(i) {
  scrollToRow(i);
  var r = wantedRange();
  // Heights measured just now can move the row: scrolled and drawn once more.
  if (drawRange(Math.min(r[0], i), Math.max(r[1], i + 1))) {
    scrollToRow(i);
    r = wantedRange();
    drawRange(Math.min(r[0], i), Math.max(r[1], i + 1));
  }
  return drawn[i - drawnFrom];
}

function scrollToRow(i) {
  var main = scroller(), q = $("queue");
  var top = offsetOf(i), bottom = offsetOf(i + 1);
  if (main && q.getClientRects().length) {
    var qr = q.getBoundingClientRect(), mr = main.getBoundingClientRect();
    var rowTop = qr.top + q.clientTop + top - mr.top; // from the view's top
    var rowBottom = rowTop + (bottom - top);
    if (rowTop < 0) main.scrollTop += rowTop;
    else if (rowBottom > main.clientHeight) main.scrollTop += rowBottom - main.clientHeight;
  }
}

function visibleRows() {
  var main = scroller();
  return Math.max(1, Math.floor((main ? main.clientHeight : window.innerHeight) / queueRowHeight()) - 1);
}

// Up and Down go to the row before or after, Page Up and Page Down a view's worth, Home and
// End to the first and the last row; the row itself takes the focus, named and placed for a
// screen reader (its controls follow it in Tab order). A track choice keeps its own arrows.
function onQueueKey(ev) {
  if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
  var target = ev.target;
  if (target.closest("select, input, textarea, summary, details")) return;
  var row = target.closest(".q-item");
  var q = $("queue");
  var at = row ? drawnFrom + drawn.indexOf(row) : -1;
  if (row && at < drawnFrom) at = view.indexOf(Number(row.id.slice(1)));
  var to;
  switch (ev.key) {
    case "ArrowDown": to = at + 1; break;
    case "ArrowUp": to = at < 0 ? 0 : at - 1; break;
    case "PageDown": to = Math.max(0, at) + visibleRows(); break;
    case "PageUp": to = Math.max(0, at) - visibleRows(); break;
    case "Home": to = 0; break;
    case "End": to = view.length - 1; break;
    default: return;
  }
  if (!row && target !== q) return;
  ev.preventDefault();
  if (view.length === 0) return;
  // showRow has scrolled the row into view: the focus need not scroll (nor lay out) again.
  showRow(Math.max(0, Math.min(view.length - 1, to))).focus({ preventScroll: true });
}

/* ---------- One row at a time ---------- */
// Draws a row again from its entry, if it is in the window.
function updateRow(e) {
  recount(e);
  var row = document.getElementById("q" + e.id);
  if (!row) return;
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
    return;
  }
  // A row drawn again gives the focus back to the same control, or to its first one.
  var active = document.activeElement;
  var had = !!active && row.contains(active);
  var key = had && active !== row ? focusKey(active) : null;
  var k = drawn.indexOf(row);
  var again = rowElement(e, drawnFrom + k, false);
  row.replaceWith(again);
  if (k >= 0) drawn[k] = again;
  if (had) {
    var target = (key && again.querySelector(key)) || (active === row ? again : focusables(again)[0]);
    if (target) target.focus();
  }
  headDirty = true;
}

// Every drawn row drawn again from its entry (after a change to many entries, counted by the
// caller), and the head.
export function redrawRows() {
  drawn.slice().forEach(function (el) {
    var e = files.get(Number(el.id.slice(1)));
    if (e) updateRow(e);
  });
  headDirty = true;
  settle();
}

export function renderRow(e) {
  dirtyRows.delete(e.id);
  updateRow(e);
  settle();
}

// After rows were drawn again: their heights, and the head when a count may have changed.
function settle() {
  var before = tallerAt;
  measure();
  if (tallerAt !== before) drawWindow();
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
  dirtyRows.forEach(function (id) {
    var e = files.get(id);
    if (e) updateRow(e);
    else headDirty = true;
  });
  dirtyRows.clear();
  if (running) stepWork($("queue"));
  settle();
};

export function replaceFlushRows(fn) {
  flushRows = fn;
}

/* ---------- The queue's head ---------- */
let goHtml = "";

export function renderQueueHead() {
  var all = counts.all, eligible = counts.eligible, done = counts.done, total = counts.total;

  // Separate facts in one line, a list rather than a sentence.
  var stat = "";
  if (all > 0) {
    var facts = [t("{n} file", "{n} files", all, { n: fmtNumber(all, 0, true) })];
    if (total > 0) facts.push(t("{duration} total", { duration: fmtDur(total) }));
    if (done > 0) facts.push(t("{n} done", "{n} done", done, { n: fmtNumber(done, 0, true) }));
    stat = facts.join(" · ");
  }
  $("statLine").textContent = stat;
  $("clearDoneBtn").classList.toggle("hidden", !(done > 0 && !running));
  $("clearAllBtn").classList.toggle("hidden", !(all > 0 && !running));
  var order = $("byFolderBtn");
  order.classList.toggle("hidden", all < 2);
  order.setAttribute("aria-pressed", byFolder ? "true" : "false");

  var btn = $("goBtn");
  var html;
  if (running) {
    btn.disabled = false;
    html = ICON.stop + "<span>" + esc(t("Stop all")) + "</span>";
    btn.title = t("Stop all (Ctrl+Enter)");
  } else {
    btn.disabled = eligible === 0;
    var label = eligible > 1
      ? t("Convert {n} file", "Convert {n} files", eligible, { n: fmtNumber(eligible, 0, true) })
      : t("Convert");
    html = ICON.play + "<span>" + esc(label) + "</span>";
    btn.title = t("Convert (Ctrl+Enter)");
  }
  if (html !== goHtml) {
    btn.innerHTML = html;
    goHtml = html;
  }
}

export function bindList() {
  var main = scroller();
  if (main) main.addEventListener("scroll", scheduleDraw, { passive: true });
  window.addEventListener("resize", scheduleDraw);
  $("queue").addEventListener("keydown", onQueueKey);
}
