/* The History page: every converted file, newest first, searchable. The core keeps the list
   and searches it (history_page); the page asks for the entries in view, a page of them at a
   time, and draws only the rows in view and a few around them, so a history of 100,000 entries
   opens as fast as one of ten. It is read from the core each time the page is shown. */
import { t, locale, fmtNumber } from "../frame/i18n.js";
import {
  $, invoke, esc, errText, fmtSize, baseName, ICON, onShow, lufsText, focusables, toast, announce,
} from "../frame/frame.js";
import { ask } from "../frame/ask.js";

const PAGE = 100;        // entries per request
const AROUND = 12;       // rows drawn beyond the view on each side
const KEPT_PAGES = 24;   // pages kept at most; those farthest from the view go first

// What the page knows of the history: the search in force, how many entries match it and how
// many there are, and the pages of entries it has been handed (by page number).
export const history = { query: "", total: 0, count: 0, length: 0 };
let pages = new Map();
let asked = new Map();  // page number -> the search it was asked for
let generation = 0;     // one more at each new search or reload: late answers are dropped
let rowHeight = 0;
let pendingFocus = null;  // {index, col}: the row to focus once its page is there

function entryAt(i) {
  var p = pages.get(Math.floor(i / PAGE));
  return p ? p[i % PAGE] : undefined;
}

function askPage(n) {
  if (pages.has(n) || asked.get(n) === generation) return;
  asked.set(n, generation);
  var mine = generation;
  invoke("history_page", { query: history.query, offset: n * PAGE, limit: PAGE }).then(function (r) {
    if (mine !== generation || !r || !Array.isArray(r.entries)) return;
    took(r);
    pages.set(n, r.entries.filter(function (h) { return h && typeof h === "object"; }));
    keepFew();
    draw();
  }).catch(function () {
    if (mine === generation) asked.delete(n);  // the next draw asks again
  });
}

function took(r) {
  history.total = Number(r.total) || 0;
  history.count = Number(r.count) || 0;
  history.length = history.total;
}

// Pages far from the view go once there are more than KEPT_PAGES.
function keepFew() {
  if (pages.size <= KEPT_PAGES) return;
  var mid = Math.floor(viewRange().first / PAGE);
  var far = Array.from(pages.keys()).sort(function (a, b) { return Math.abs(b - mid) - Math.abs(a - mid); });
  for (var i = 0; pages.size > KEPT_PAGES; ++i) {
    pages.delete(far[i]);
    asked.delete(far[i]);
  }
}

// Reads the first page of the search in force again; the rows already drawn stay until it comes.
export async function loadHistory() {
  var mine = ++generation;
  var r;
  try {
    r = await invoke("history_page", { query: history.query, offset: 0, limit: PAGE });
  } catch (e) {
    return; // the previous list stays on screen
  }
  if (mine !== generation || !r || !Array.isArray(r.entries)) return;
  pages = new Map();
  asked = new Map();
  took(r);
  pages.set(0, r.entries.filter(function (h) { return h && typeof h === "object"; }));
  clearRows();
  draw();
}

function formatName(h) {
  var name = String(h.format || "");
  return name ? t(name) : "";
}

let dateFormat = null;

function fmtDate(at) {
  var n = Number(at);
  if (!isFinite(n)) return "";
  if (!dateFormat) {
    try { dateFormat = new Intl.DateTimeFormat(locale(), { dateStyle: "medium", timeStyle: "short" }); }
    catch (e) { dateFormat = { format: function (d) { return d.toLocaleString(); } }; }
  }
  return dateFormat.format(new Date(n * 1000));
}

function rowInner(h, i) {
  var file = String(h.file || "");
  var dot = file.lastIndexOf(".");
  var ext = dot >= 0 && dot > file.lastIndexOf("/") ? file.slice(dot + 1).toUpperCase() : "";
  var format = formatName(h);
  if (Number(h.bitrate)) format = t("{format} {bitrate} kbps", { format: format, bitrate: h.bitrate });
  var detail = t("{format} · {size} · from {source}", { format: format, size: fmtSize(h.size), source: baseName(h.src) });
  // Entries of files whose loudness was evened keep the target; older entries have none.
  var tag = Number.isInteger(h.loudness) && h.loudness !== 0
    ? '<em class="h-tag">' + esc(lufsText(h.loudness)) + "</em>" : "";
  // The source went to the desktop's trash after this conversion (it can be brought back there).
  if (h.source_trashed === true) tag += '<em class="h-tag">' + esc(t("Source moved to the trash")) + "</em>";
  var exists = h.exists === true;
  var p = esc(file);
  // Each button says which file it acts on (the row's name describes it).
  var of = ' aria-describedby="hn' + i + '"';
  var acts = "";
  if (exists) {
    acts += '<button class="icon-btn" data-hplay="' + p + '" title="' + esc(t("Play")) + '"' + of + ">" + ICON.play + "</button>";
    acts += '<button class="icon-btn" data-hopen="' + p + '" title="' + esc(t("Show in folder")) + '"' + of + ">" + ICON.folder + "</button>";
  }
  acts += '<button class="icon-btn danger" data-hrm="' + p + '" title="' + esc(t("Remove from history")) + '"' + of + ">" + ICON.x + "</button>";
  return '<div class="h-cov" aria-hidden="true">' + esc(ext) + "</div>" +
    '<div class="h-t"><b id="hn' + i + '" title="' + p + '">' + esc(h.name) + "</b><span>" + tag + esc(detail) + "</span></div>" +
    '<div class="h-date">' + esc(fmtDate(h.at)) + "</div>" +
    '<div class="h-act">' + acts + "</div>";
}

// The row of entry i: drawn from its entry, or a row that waits for its page.
function makeRow(i) {
  var h = entryAt(i);
  var row = document.createElement("div");
  row.setAttribute("role", "listitem");
  row.dataset.i = String(i);
  setPosition(row);
  if (h) {
    row.className = "h-item" + (h.exists === true ? "" : " gone");
    row.innerHTML = rowInner(h, i);
    row._entry = h;
  } else {
    row.className = "h-item waiting";
    row.setAttribute("aria-busy", "true");
    row.innerHTML = '<div class="h-cov" aria-hidden="true"></div><div class="h-t"><b>' + esc(t("Loading…")) + "</b><span></span></div>";
  }
  return row;
}

function setPosition(row) {
  row.setAttribute("aria-setsize", String(history.total));
  row.setAttribute("aria-posinset", String(Number(row.dataset.i) + 1));
}

function rows() {
  return Array.from($("hList").querySelectorAll(".h-item"));
}

function clearRows() {
  var list = $("hList");
  var focused = list.contains(document.activeElement) ? document.activeElement.closest(".h-item") : null;
  if (focused) pendingFocus = pendingFocus || { index: Number(focused.dataset.i), col: colOf(document.activeElement) };
  rows().forEach(function (r) { r.remove(); });
}

// The entries in view, and AROUND more on each side.
function viewRange() {
  var main = $("hList").closest("main");
  var list = $("hList");
  var h = rowHeight || 63;
  if (!main || !list.offsetParent) return { first: 0, last: Math.min(history.total, 40) };
  var view = main.getBoundingClientRect();
  var box = list.getBoundingClientRect();
  var above = view.top - box.top - 4;
  var first = Math.max(0, Math.floor(above / h) - AROUND);
  var last = Math.min(history.total, Math.ceil((above + view.height) / h) + AROUND);
  return { first: Math.min(first, history.total), last: Math.max(last, 0) };
}

let saidCount = null; // the results count last said, so that one search is said once

function drawCount() {
  var q = history.query;
  var none = history.count === 0;
  var noMatch = !none && history.total === 0;
  $("hEmpty").classList.toggle("hidden", !none);
  $("hList").classList.toggle("hidden", none || noMatch);
  $("hNoMatch").classList.toggle("hidden", !noMatch);
  var count = none ? "" : q
    ? t("{n} file matches.", "{n} files match.", history.total, { n: fmtNumber(history.total, 0, true) })
    : t("{n} converted file.", "{n} converted files.", history.count, { n: fmtNumber(history.count, 0, true) });
  if (noMatch) count = t("No files match “{query}”.", { query: q });
  $("hCount").textContent = count;
  if (q && count !== saidCount) announce(count);
  saidCount = q ? count : null;
}

// Draws the rows in view: rows already there stay (with the focus they hold), rows out of
// range go (but the focused one), missing rows come; the spacers keep the list's full height.
function draw() {
  drawCount();
  var list = $("hList");
  var top = $("hTop");
  var bottom = $("hBottom");
  // Every row has the same height (history.css); it is read again at each draw, as the
  // page's zoom or its fonts may change it. Layout is read only here, before any change: a
  // layout in the middle of the changes would hold the list shorter and pull the view up.
  var sample = list.querySelector(".h-item");
  if (sample && sample.getBoundingClientRect().height) rowHeight = sample.getBoundingClientRect().height;
  var range = viewRange();
  var focusedRow = list.contains(document.activeElement) ? document.activeElement.closest(".h-item") : null;
  var have = new Map();
  rows().forEach(function (r) {
    var i = Number(r.dataset.i);
    var h = entryAt(i);
    var stale = i >= history.total || (h && r._entry !== h) || (!h && !r.classList.contains("waiting"));
    if (r === focusedRow && !stale) { have.set(i, r); return; }
    if (stale || i < range.first || i >= range.last) { r.remove(); return; }
    have.set(i, r);
  });
  var indexes = Array.from(have.keys());
  for (var i = range.first; i < range.last; ++i) if (!have.has(i)) indexes.push(i);
  indexes.sort(function (a, b) { return a - b; });
  var h = rowHeight || 63;
  // The spacers stand for the rows that are not drawn; a focused row kept far from the view
  // has the rows between it and the others as its margin.
  var before = top;
  var prev = -1;
  indexes.forEach(function (i) {
    var r = have.get(i) || makeRow(i);
    setPosition(r);
    r.style.marginTop = prev >= 0 && i > prev + 1 ? (i - prev - 1) * h + "px" : "";
    if (r.previousElementSibling !== before || r.parentNode !== list) before.after(r);
    before = r;
    prev = i;
    if (!entryAt(i)) askPage(Math.floor(i / PAGE));
  });
  var shownFirst = indexes.length ? indexes[0] : range.first;
  var shownLast = indexes.length ? indexes[indexes.length - 1] + 1 : range.first;
  top.style.height = shownFirst * h + "px";
  bottom.style.height = Math.max(0, history.total - shownLast) * h + "px";
  if (pendingFocus) {
    var want = list.querySelector('.h-item[data-i="' + pendingFocus.index + '"]:not(.waiting)');
    if (want) {
      var ctl = focusables(want);
      var to = ctl[Math.min(pendingFocus.col, ctl.length - 1)];
      pendingFocus = null;
      if (to) to.focus();
    } else if (pendingFocus.index >= history.total) {
      pendingFocus = null;
      $("hSearch").focus();
    }
  }
}

let drawQueued = false;

function drawSoon() {
  if (drawQueued) return;
  drawQueued = true;
  requestAnimationFrame(function () {
    drawQueued = false;
    if ($("page-history").classList.contains("on")) draw();
  });
}

function colOf(el) {
  var row = el.closest(".h-item");
  return row ? Math.max(0, focusables(row).indexOf(el)) : 0;
}

// Brings entry i into view and puts the focus on its control at `col` (or its last one), as
// soon as its page is there.
function focusEntry(i, col) {
  if (history.total === 0) return;
  i = Math.max(0, Math.min(history.total - 1, i));
  var main = $("hList").closest("main");
  var list = $("hList");
  var h = rowHeight || 63;
  if (main) {
    var view = main.getBoundingClientRect();
    var box = list.getBoundingClientRect();
    var rowTop = box.top + 4 + i * h;

    if (rowTop < view.top) main.scrollTop -= view.top - rowTop;
    else if (rowTop + h > view.bottom) main.scrollTop += rowTop + h - view.bottom;
  }
  pendingFocus = { index: i, col: col };
  draw();
}

// Up and Down go to the same control of the row above or below, Page Up and Page Down a view
// at a time, Home and End to the first and the last entry.
function onListKey(ev) {
  var row = ev.target.closest && ev.target.closest(".h-item");
  if (!row || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
  var i = Number(row.dataset.i);
  var main = $("hList").closest("main");
  var perView = Math.max(1, Math.floor((main ? main.clientHeight : 600) / (rowHeight || 63)) - 1);
  var to = { ArrowDown: i + 1, ArrowUp: i - 1, PageDown: i + perView, PageUp: i - perView,
    Home: 0, End: history.total - 1 }[ev.key];
  if (to === undefined) return;
  ev.preventDefault();
  focusEntry(to, colOf(ev.target));
}

// Play and Show in folder: the entry is looked up again first (the core tests its file), so
// that a file moved or deleted since the page was drawn is said instead of opening nothing.
async function openEntry(file, args) {
  var name = baseName(file);
  try {
    var r = await invoke("history_page", { query: name, offset: 0, limit: 500 });
    var entry = r && Array.isArray(r.entries) ? r.entries.find(function (h) { return h && h.file === file; }) : null;
    if (entry && entry.exists === true) {
      await invoke("open_path", args);
      return;
    }
  } catch (e) {
    toast(t("{name} cannot be opened: {error}", { name: name, error: errText(e) }), "err");
    return;
  }
  toast(t("{name} cannot be opened: it is no longer where it was saved.", { name: name }), "err");
  // The row is drawn again without Play and Show in folder; the focus goes to its Remove.
  var row = $("hList").querySelector('button[data-hrm="' + CSS.escape(file) + '"]');
  var at = row ? Number(row.closest(".h-item").dataset.i) : -1;
  if (at >= 0) pendingFocus = { index: at, col: 99 };
  await loadHistory();
  if (at < 0) $("hSearch").focus();
}

async function onHistoryClick(ev) {
  var b = ev.target.closest("button");
  if (!b || !$("hList").contains(b)) return;
  var d = b.dataset;
  if (d.hplay !== undefined) {
    openEntry(d.hplay, { path: d.hplay, select: false, play: true });
  } else if (d.hopen !== undefined) {
    openEntry(d.hopen, { path: d.hopen, select: true });
  } else if (d.hrm !== undefined) {
    var at = Number(b.closest(".h-item").dataset.i);
    try { await invoke("history_remove", { file: d.hrm }); } catch (e) { return; }
    // The focus goes to the row that took the removed one's place, or to the search field.
    pendingFocus = { index: Math.min(at, Math.max(0, history.total - 2)), col: 99 };
    if (history.total <= 1) pendingFocus = { index: 1e12, col: 0 };
    await loadHistory();
  }
}

async function clearHistory() {
  var yes = await ask(t("Clear history"), t("Clear the whole history? (Your files are not deleted.)"), t("Clear history"));
  if (!yes) return;
  try { await invoke("history_clear", {}); } catch (e) { return; }
  await loadHistory();
}

let searchTimer = 0;

function onSearch() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(function () {
    var q = $("hSearch").value.trim();
    if (q === history.query) return;
    history.query = q;
    var main = $("hList").closest("main");
    if (main) main.scrollTop = 0;
    loadHistory();
  }, 120);
}

export function bindHistory() {
  var list = $("hList");
  var top = document.createElement("div");
  top.id = "hTop";
  top.setAttribute("aria-hidden", "true");
  var bottom = document.createElement("div");
  bottom.id = "hBottom";
  bottom.setAttribute("aria-hidden", "true");
  list.append(top, bottom);
  onShow("history", loadHistory);
  $("hSearch").addEventListener("input", onSearch);
  list.addEventListener("click", onHistoryClick);
  list.addEventListener("keydown", onListKey);
  var main = list.closest("main");
  if (main) main.addEventListener("scroll", drawSoon, { passive: true });
  window.addEventListener("resize", drawSoon);
  $("hClear").addEventListener("click", clearHistory);
}
