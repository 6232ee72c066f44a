/* Tonefold page script. It talks to the core only through window.tonefold (commands and
   the "tfd" event) and never touches files itself. Everything from the core or from a file
   name goes through esc() before it reaches markup. */
"use strict";

/* ---------- Page-wide state ---------- */
var state = { settings: {}, formats: [], engine_ready: false };
var files = new Map(); // file id -> queue entry, in insertion order
var running = false;

var THEMES = ["light", "aurora", "sunset", "ocean", "dark", "system"];
var ENGINE_READY_TEXT = "Ready — ffmpeg converter engine installed.";

var $ = function (id) { return document.getElementById(id); };

/* ---------- The bridge ---------- */
var bridge = window.tonefold || null;

function invoke(command, args) {
  if (!bridge) return Promise.reject(new Error("The window is not connected."));
  try {
    return Promise.resolve(bridge.invoke(command, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

function errText(e) {
  if (e && typeof e === "object" && "message" in e) return String(e.message);
  return String(e);
}

function windowCall(name) {
  try {
    if (bridge && bridge.window && typeof bridge.window[name] === "function") bridge.window[name]();
  } catch (e) { /* the window has gone away; nothing to do */ }
}

/* ---------- Icons ---------- */
function svgIcon(body) {
  return '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true">' + body + "</svg>";
}

// Most queue rows carry this one, so it is drawn as a single path (the same strokes as its
// separate shapes): each SVG element costs the page memory, thousands of rows over.
var ICON_AUDIO = svgIcon('<path d="M9 18V6l11-2v12M9 18a3 3 0 1 1-6 0a3 3 0 1 1 6 0zM20 16a3 3 0 1 1-6 0a3 3 0 1 1 6 0z"/>');
var ICON_VIDEO = svgIcon('<rect x="3" y="5" width="13" height="14" rx="2.5"/><path d="M16 10l5-3v10l-5-3"/>');
var ICON = {
  x: svgIcon('<path d="M6 6l12 12M18 6L6 18"/>'),
  stop: svgIcon('<rect x="6" y="6" width="12" height="12" rx="2"/>'),
  folder: svgIcon('<path d="M3 7a2 2 0 012-2h4l2 2h8a2 2 0 012 2v8a2 2 0 01-2 2H5a2 2 0 01-2-2z"/>'),
  play: svgIcon('<path d="M7 4l12 8-12 8z"/>'),
  retry: svgIcon('<path d="M3 12a9 9 0 0115.5-6.3L21 8M21 3v5h-5M21 12a9 9 0 01-15.5 6.3L3 16M3 21v-5h5"/>'),
};

/* ---------- Text helpers ---------- */
var ESC_MAP = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function esc(s) {
  if (s === null || s === undefined) return "";
  return String(s).replace(/[&<>"']/g, function (c) { return ESC_MAP[c]; });
}

function isNum(v) { return typeof v === "number" && isFinite(v); }

// Units are powers of 1024. The scaled values are computed from integers divided by powers of
// two, which are exact in binary, so "halves upwards" holds without floating-point surprises.
function fmtSize(b) {
  b = Number(b);
  if (!isFinite(b) || b <= 0) return "";
  if (b < 1048576) return Math.round(b / 1024) + " KB";
  if (b < 1073741824) {
    var t = Math.round((b * 10) / 1048576);
    return Math.floor(t / 10) + "." + (t % 10) + " MB";
  }
  var h = Math.round((b * 100) / 1073741824);
  var frac = h % 100;
  return Math.floor(h / 100) + "." + (frac < 10 ? "0" : "") + frac + " GB";
}

function fmtDur(s) {
  s = Number(s);
  if (!isFinite(s) || s <= 0) return "";
  s = Math.round(s);
  var h = Math.floor(s / 3600);
  var m = Math.floor((s % 3600) / 60);
  var x = s % 60;
  var two = function (n) { return (n < 10 ? "0" : "") + n; };
  return h > 0 ? h + ":" + two(m) + ":" + two(x) : m + ":" + two(x);
}

function baseName(p) {
  p = String(p || "");
  return p.slice(p.lastIndexOf("/") + 1);
}

/* ---------- Toasts ---------- */
// A toast goes after 4.5 s; with `keep` it stays until dropToast(), and is returned.
function toast(text, kind, keep) {
  var k = kind === "ok" || kind === "err" ? kind : "";
  var icon = k === "ok" ? "✅" : k === "err" ? "⚠️" : "ℹ️";
  var d = document.createElement("div");
  d.className = k ? "toast " + k : "toast";
  d.innerHTML = '<span class="t-ico">' + icon + '</span><span class="t-txt">' + esc(text) + "</span>";
  $("toasts").appendChild(d);
  if (keep) return d;
  setTimeout(function () { dropToast(d); }, 4500);
}

function dropToast(d) {
  d.style.transition = "opacity .3s";
  d.style.opacity = "0";
  setTimeout(function () { d.remove(); }, 300);
}

/* ---------- Themes ---------- */
var darkQuery = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
var pendingTheme = null; // the last theme sent to the core and not yet confirmed

function resolveTheme(t) {
  if (t === "system") return darkQuery && darkQuery.matches ? "dark" : "light";
  return t;
}

function applyTheme(t) {
  document.documentElement.setAttribute("data-theme", resolveTheme(t));
  try { localStorage.setItem("tfd-theme", t); } catch (e) { /* storage unavailable */ }
  var sw = document.querySelectorAll("#themes .th");
  for (var i = 0; i < sw.length; i++) sw[i].classList.toggle("on", sw[i].dataset.t === t);
}

function setTheme(t) {
  applyTheme(t);
  pendingTheme = t;
  invoke("save_settings", { patch: { theme: t } }).then(function (s) {
    if (s && typeof s === "object") state.settings = s;
  }, function () { /* the theme stays painted; settings unchanged */ }).then(function () {
    if (pendingTheme === t) pendingTheme = null;
  });
}

function currentTheme() {
  if (pendingTheme) return pendingTheme;
  return (state.settings && state.settings.theme) || "light";
}

function nextTheme() {
  var i = THEMES.indexOf(currentTheme());
  // Modulo 5: the button cycles the five palettes and never lands on "system".
  var t = i < 0 ? "light" : THEMES[(i + 1) % 5];
  setTheme(t);
  toast("Theme: " + t.charAt(0).toUpperCase() + t.slice(1));
}

/* ---------- Navigation ---------- */
function go(page) {
  page = String(page);
  var navs = document.querySelectorAll(".nav[data-page]");
  for (var i = 0; i < navs.length; i++) navs[i].classList.toggle("on", navs[i].dataset.page === page);
  var pages = document.querySelectorAll("main > .page");
  for (var j = 0; j < pages.length; j++) pages[j].classList.toggle("on", pages[j].id === "page-" + page);
  if (page === "history") loadHistory();
}

function hasPage(page) {
  return !!$("page-" + page);
}

/* ---------- Convert page: adding files ---------- */
// Reading added files: each probe_files call carries a ticket, and the core's "probe_progress"
// events for it keep a toast up to date while the files are read.
var MAX_PATHS = 10000; // the most paths one probe_files call takes
var readTicket = 0;
var reading = new Map(); // ticket -> { done, total, leftOut, atLeast, limit, el }

// Fills the {name} placeholders of a sentence; numbers get their thousands separators.
function fill(sentence, values) {
  return sentence.replace(/\{(\w+)\}/g, function (m, name) {
    var v = values[name];
    return typeof v === "number" ? v.toLocaleString("en-US") : String(v);
  });
}

function readingText(read) {
  if (!read.total) return "Reading files…";
  return fill("Reading files… {done} of {total}.", { done: read.done, total: read.total });
}

function leftOutText(count, atLeast, limit) {
  var values = { count: count, limit: limit };
  if (atLeast) return fill("At least {count} more files were left out, because at most {limit} files are read at a time.", values);
  if (count === 1) return fill("1 more file was left out, because at most {limit} files are read at a time.", values);
  return fill("{count} more files were left out, because at most {limit} files are read at a time.", values);
}

function probeProgress(p) {
  var read = reading.get(Number(p.ticket));
  if (!read) return;
  read.done = Number(p.done) || 0;
  read.total = Number(p.total) || 0;
  read.leftOut = Number(p.left_out) || 0;
  read.atLeast = p.left_out_at_least === true;
  if (Number(p.limit) > 0) read.limit = Number(p.limit);
  if (read.el) read.el.querySelector(".t-txt").textContent = readingText(read);
}

async function addPaths(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  if (!state.engine_ready) {
    toast("The converter engine is still being set up — one moment.", "err");
    return;
  }
  var ticket = ++readTicket;
  var read = { done: 0, total: 0, leftOut: 0, atLeast: false, limit: 2000, el: null };
  reading.set(ticket, read);
  // Shown only when reading takes a while; then it stays, counting, until the files are read.
  var timer = setTimeout(function () {
    read.el = toast(readingText(read), "", true);
    read.el.setAttribute("role", "status");
  }, 600);
  var records = [];
  try {
    var r = await invoke("probe_files", { paths: paths.slice(0, MAX_PATHS), ticket: ticket });
    if (Array.isArray(r)) records = r;
  } catch (e) {
    toast(errText(e), "err");
  }
  clearTimeout(timer);
  reading.delete(ticket);
  if (read.el) dropToast(read.el);

  // Paths are compared exactly: on Linux a.mp4 and A.mp4 are two different files.
  var have = new Set();
  files.forEach(function (e) { have.add(e.path); });
  var added = 0, bad = 0;
  for (var i = 0; i < records.length; i++) {
    var rec = records[i];
    if (!rec || typeof rec !== "object") continue;
    var id = Number(rec.id);
    if (!id || files.has(id) || have.has(rec.path)) continue;
    var entry = Object.assign({}, rec);
    entry.id = id;
    entry.track = 0;
    entry.pct = 0;
    entry.shownPct = 0;
    entry.speed = "";
    entry.status = rec.error ? "error" : "ready";
    if (!Array.isArray(entry.tracks)) entry.tracks = [];
    files.set(id, entry);
    if (rec.error) bad++; else added++;
  }
  if (records.length === 0) toast("No video or audio files were found there.", "err");
  else if (bad > 0 && added === 0) toast("These files have no sound that can be converted.", "err");
  // Paths past the most one call takes were not even looked at: they count as left out too.
  var leftOut = read.leftOut + Math.max(0, paths.length - MAX_PATHS);
  if (leftOut > 0) toast(leftOutText(leftOut, read.atLeast, read.limit), "err");
  renderQueue();
}

async function pickAndAdd(folder) {
  var paths = [];
  try {
    var r = await invoke("pick_files", { folder: folder });
    if (Array.isArray(r)) paths = r;
  } catch (e) {
    toast(errText(e), "err");
  }
  await addPaths(paths);
}

/* ---------- Convert page: rows ---------- */
var STATUS_TEXT = { ready: "Ready", wait: "Waiting…", cancelled: "Cancelled", error: "Failed" };

function chosenTrack(e) {
  return Array.isArray(e.tracks) ? e.tracks[e.track] : undefined;
}

function metaLine(e) {
  var t = chosenTrack(e);
  var parts = [fmtDur(e.duration), fmtSize(e.size)];
  if (t) {
    parts.push(String(t.codec || "").toUpperCase());
    parts.push(t.rate || "");
  }
  return parts.filter(function (p) { return p; }).join(" · ");
}

function workText(e) {
  return Math.floor(e.shownPct || 0) + "%" + (e.speed ? " · " + e.speed : "");
}

function statusHtml(e) {
  switch (e.status) {
    case "work":
      return '<span class="spin"></span><span class="st-t">' + esc(workText(e)) + "</span>";
    case "done":
      return "✓ Done · " + esc(fmtSize(e.outSize));
    default:
      return esc(STATUS_TEXT[e.status] || "");
  }
}

function rowHtml(e) {
  var id = esc(e.id);
  var tracks = Array.isArray(e.tracks) ? e.tracks : [];
  var withSelect = tracks.length > 1 && e.status === "ready";

  var sub;
  if (e.status === "error") sub = e.error || "";
  else if (e.status === "done" && e.out) sub = "→ " + baseName(e.out);
  else sub = metaLine(e) + (withSelect ? " · " : "");

  var select = "";
  if (withSelect) {
    select = '<select data-track="' + id + '">';
    for (var i = 0; i < tracks.length; i++) {
      var t = tracks[i] || {};
      var label = "Track " + (i + 1) + (t.lang ? " (" + t.lang + ")" : "") + " · " + (t.codec || "");
      select += '<option value="' + i + '"' + (i === e.track ? " selected" : "") + ">" + esc(label) + "</option>";
    }
    select += "</select>";
  }

  var bar = "";
  if (e.status === "work" || e.status === "done") {
    var w = e.status === "done" ? 100 : Math.max(0, Math.min(100, e.pct || 0));
    bar = '<div class="q-bar"><i style="width:' + w + '%"></i></div>';
  }

  var rm = '<button class="icon-btn danger" data-rm="' + id + '" title="Remove">' + ICON.x + "</button>";
  var cancel = '<button class="icon-btn danger" data-cancel="' + id + '" title="Cancel">' + ICON.stop + "</button>";
  var retry = '<button class="icon-btn" data-retry="' + id + '" title="Try again">' + ICON.retry + "</button>";
  var acts = "";
  switch (e.status) {
    case "ready": acts = rm; break;
    case "wait": case "work": acts = cancel; break;
    case "done":
      acts = '<button class="icon-btn" data-play="' + id + '" title="Play">' + ICON.play + "</button>" +
             '<button class="icon-btn" data-open="' + id + '" title="Show in folder">' + ICON.folder + "</button>";
      break;
    case "error": acts = (tracks.length > 0 ? retry : "") + rm; break;
    case "cancelled": acts = retry + rm; break;
  }

  var stTitle = e.status === "error" && e.error ? ' title="' + esc(e.error) + '"' : "";
  return '<div class="q-item ' + esc(e.status) + '" id="q' + id + '">' +
    '<div class="q-ico">' + (e.video ? ICON_VIDEO : ICON_AUDIO) + "<em>" + esc(e.ext || "?") + "</em></div>" +
    '<div class="q-info"><div class="q-name" title="' + esc(e.path) + '">' + esc(e.name) + "</div>" +
    '<div class="q-meta"><span>' + esc(sub) + "</span>" + select + "</div>" + bar + "</div>" +
    '<div class="q-st"' + stTitle + ">" + statusHtml(e) + "</div>" +
    '<div class="q-act">' + acts + "</div></div>";
}

/* A long queue is built in slices: the first rows at once, the rest one slice per frame, so
   that adding 2000 files never blocks the page for the whole build. Rows still waiting for
   their slice are drawn from their entry when it comes, so events for them need no DOM work. */
var FIRST_SLICE = 120;
var SLICE = 200;
var sliceIds = [];      // ids whose rows are not built yet, in queue order
var slicePending = new Set();
var sliceTimer = 0;
var sliceGen = 0;

function renderQueue() {
  var q = $("queue");
  var ids = Array.from(files.keys());
  clearTimeout(sliceTimer);
  sliceTimer = 0;
  sliceGen++;
  var first = ids.slice(0, FIRST_SLICE);
  sliceIds = ids.slice(FIRST_SLICE);
  slicePending = new Set(sliceIds);
  q.innerHTML = first.map(function (id) { return rowHtml(files.get(id)); }).join("");
  if (sliceIds.length) nextSlice();
  var any = files.size > 0;
  q.classList.toggle("hidden", !any);
  $("drop").classList.toggle("compact", any);
  $("empty").classList.toggle("hidden", any);
  dirtyRows.clear();
  renderQueueHead();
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

// Returns false when the row is not on the page, so the caller can rebuild the queue instead.
function updateRow(e) {
  if (slicePending.has(e.id)) return true;
  var row = document.getElementById("q" + e.id);
  if (!row) return false;
  if (e.status === "work" && row.classList.contains("work")) {
    var fill = row.querySelector(".q-bar i");
    if (fill) fill.style.width = Math.max(0, Math.min(100, e.pct || 0)) + "%";
    var txt = row.querySelector(".st-t");
    if (txt) txt.textContent = workText(e);
    return true;
  }
  row.outerHTML = rowHtml(e);
  headDirty = true;
  return true;
}

function renderRow(e) {
  dirtyRows.delete(e.id);
  if (!updateRow(e)) { renderQueue(); return; }
  if (headDirty) { headDirty = false; renderQueueHead(); }
}

/* Event bursts (eight jobs reporting four times a second, or thousands of "cancelled" events
   after Stop all) are folded into one DOM pass per frame. The timer backs up the frame
   callback where frames come slowly (software rendering, a window that is not shown), so the
   rows never fall far behind the events. */
var dirtyRows = new Set();
var headDirty = false;
var flushFrame = 0;
var flushTimer = 0;
var BULK_ROWS = 200;

function scheduleRow(e) {
  dirtyRows.add(e.id);
  if (!flushFrame) {
    flushFrame = requestAnimationFrame(function () { flushRows(); });
    flushTimer = setTimeout(function () { flushRows(); }, 100);
  }
}

function flushRows() {
  cancelAnimationFrame(flushFrame);
  clearTimeout(flushTimer);
  flushFrame = 0;
  flushTimer = 0;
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
  if (headDirty) { headDirty = false; renderQueueHead(); }
}

var goHtml = "";

function renderQueueHead() {
  var all = 0, eligible = 0, done = 0, total = 0;
  files.forEach(function (e) {
    all++;
    if (e.status === "ready" || e.status === "cancelled") eligible++;
    if (e.status === "done") done++;
    if (isNum(e.duration) && e.duration > 0) total += e.duration;
  });

  var stat = "";
  if (all > 0) {
    stat = all + (all === 1 ? " file" : " files");
    if (total > 0) stat += " · " + fmtDur(total) + " total";
    if (done > 0) stat += " · " + done + " done";
  }
  $("statLine").textContent = stat;
  $("clearDoneBtn").classList.toggle("hidden", !(done > 0 && !running));
  $("clearAllBtn").classList.toggle("hidden", !(all > 0 && !running));

  var btn = $("goBtn");
  var html;
  if (running) {
    btn.disabled = false;
    html = ICON.stop + "<span>Stop all</span>";
  } else {
    btn.disabled = eligible === 0;
    html = ICON.play + "<span>" + (eligible > 1 ? "Convert " + eligible + " files" : "Convert") + "</span>";
  }
  if (html !== goHtml) {
    btn.innerHTML = html;
    goHtml = html;
  }
}

/* ---------- Convert page: the Convert button and the batch ---------- */
var convertCall = null; // set while a convert request is on its way

async function pressGo() {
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
    toast(m === "engine" ? "The converter engine isn't ready yet." : m, "err");
    return;
  } finally {
    convertCall = null;
  }
  running = true;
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
function batchSummary() {
  var ok = 0, bad = 0;
  files.forEach(function (e) {
    if (e.status === "done") ok++;
    else if (e.status === "error") bad++;
  });
  if (bad > 0) return { text: "Finished: " + ok + " converted, " + bad + " failed.", kind: "err" };
  if (ok > 0) return { text: "All done — " + ok + " file" + (ok === 1 ? "" : "s") + " converted.", kind: "ok" };
  return null;
}

function batchDone() {
  if (convertCall) { convertCall.ended = true; return; }
  running = false;
  var summary = batchSummary();
  if (summary) toast(summary.text, summary.kind);
  renderQueueHead();
}

function fileEvent(p) {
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
      case "rm": {
        files.delete(e.id);
        dirtyRows.delete(e.id);
        var row = document.getElementById("q" + e.id);
        if (row && files.size > 0) { row.remove(); renderQueueHead(); } else renderQueue();
        break;
      }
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
}

function clearWhere(pred) {
  files.forEach(function (e, id) { if (pred(e)) files.delete(id); });
  renderQueue();
}

/* ---------- Drag and drop (paths come from the window) ---------- */
function onDrag(d) {
  if (!d || typeof d !== "object") return;
  var zone = $("drop");
  if (d.state === "enter") {
    go("home");
    zone.classList.add("over");
  } else if (d.state === "leave") {
    zone.classList.remove("over");
  } else if (d.state === "drop") {
    zone.classList.remove("over");
    addPaths(Array.isArray(d.paths) ? d.paths : []);
  }
}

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
    case "engine": engineEvent(p); break;
    case "start": case "progress": case "done": case "error": case "cancelled":
      fileEvent(p);
      break;
    case "batch_done": batchDone(); break;
    case "update": updateEvent(p); break;
    case "probe_progress": probeProgress(p); break;
    case "add":
      addPaths(Array.isArray(p.paths) ? p.paths : []).then(function () {
        if (p.auto === true && !$("goBtn").disabled) pressGo();
      });
      break;
  }
}

/* ---------- Output bar and format picker ---------- */
function fmtOf(id) {
  var list = Array.isArray(state.formats) ? state.formats : [];
  for (var i = 0; i < list.length; i++) if (list[i] && list[i].id === id) return list[i];
  return list[0];
}

function hasBitrates(f) {
  return !!f && Array.isArray(f.bitrates) && f.bitrates.length > 0;
}

function folderTail(folder) {
  var parts = String(folder || "").split("/");
  while (parts.length > 1 && parts[parts.length - 1] === "") parts.pop();
  if (parts.length <= 2) return String(folder || "");
  return parts.slice(-2).join("/");
}

function renderOutbar() {
  var s = state.settings || {};
  var f = fmtOf(s.format);
  if (!f) return;
  $("fmtExt").textContent = String(f.ext || "").toUpperCase();
  $("fmtName").textContent = f.name || "";
  $("fmtDesc").textContent = f.desc || "";
  $("qLabel").textContent = hasBitrates(f) ? "Quality (kbps)" : "Quality";

  var q = $("quality");
  if (hasBitrates(f)) {
    var on = f.bitrates.indexOf(s.bitrate) >= 0 ? s.bitrate : f.default_br;
    q.innerHTML = f.bitrates.map(function (b) {
      return '<button data-b="' + esc(b) + '"' + (b === on ? ' class="on"' : "") + ">" + esc(b) + "</button>";
    }).join("");
  } else {
    var fixed = f.id === "mka" ? "Exact original — no quality loss"
      : f.id === "amr" ? "Voice quality (12.2 kbps)" : "Lossless — best possible";
    q.innerHTML = '<span class="fixed">' + esc(fixed) + "</span>";
  }

  var chip = $("saveChip");
  if (s.save_mode === "same") {
    $("saveTxt").textContent = "Next to each video";
    chip.title = "Saved next to each source file";
  } else {
    $("saveTxt").textContent = folderTail(s.folder);
    chip.title = String(s.folder || "");
  }
  renderQueueHead();
}

function renderFormatGrid() {
  var list = Array.isArray(state.formats) ? state.formats : [];
  var groups = [];
  var byName = new Map();
  list.forEach(function (f) {
    if (!f) return;
    var g = byName.get(f.group);
    if (!g) { g = []; byName.set(f.group, g); groups.push(f.group); }
    g.push(f);
  });
  var cur = (state.settings || {}).format;
  var html = groups.map(function (name) {
    var items = byName.get(name).map(function (f) {
      return '<button class="fo' + (f.id === cur ? " on" : "") + '" data-f="' + esc(f.id) + '">' +
        '<span class="fe">' + esc(String(f.ext || "").toUpperCase()) + "</span>" +
        "<span><b>" + esc(f.name) + "</b><i>" + esc(f.desc) + "</i></span></button>";
    }).join("");
    return '<div class="fg-title">' + (name === "Popular" ? "Popular formats" : "More formats") + "</div>" +
      '<div class="fg">' + items + "</div>";
  }).join("");
  $("fmtGrid").innerHTML = html;
}

function openPicker() {
  renderFormatGrid();
  $("fmtPop").classList.remove("hidden");
}

function closePicker() {
  $("fmtPop").classList.add("hidden");
}

async function pickFormat(id) {
  var f = fmtOf(id);
  if (!f) return;
  var patchFields = { format: f.id };
  var br = (state.settings || {}).bitrate;
  if (hasBitrates(f) && f.bitrates.indexOf(br) < 0) patchFields.bitrate = f.default_br;
  try {
    var s = await invoke("save_settings", { patch: patchFields });
    if (s && typeof s === "object") state.settings = s;
  } catch (e) {
    return; // the picker stays open; nothing changes
  }
  closePicker();
  renderOutbar();
}

async function pickBitrate(b) {
  try {
    var s = await invoke("save_settings", { patch: { bitrate: b } });
    if (s && typeof s === "object") state.settings = s;
  } catch (e) {
    return;
  }
  renderOutbar();
}

/* ---------- Settings page ---------- */
function markSeg(segId, attr, value) {
  var bs = $(segId).querySelectorAll("button");
  for (var i = 0; i < bs.length; i++) bs[i].classList.toggle("on", bs[i].getAttribute(attr) === String(value));
}

function renderSettings() {
  var s = state.settings || {};
  var same = s.save_mode === "same";
  $("setFolder").textContent = same ? "Next to each source file" : String(s.folder || "");
  $("changeFolderBtn").classList.toggle("hidden", same);
  markSeg("saveMode", "data-m", s.save_mode);
  markSeg("rate", "data-r", s.sample_rate);
  markSeg("chan", "data-c", s.channels);
  markSeg("parallel", "data-p", s.parallel);
  var sw = $("tagsSw");
  sw.classList.toggle("on", s.keep_tags === true);
  sw.setAttribute("aria-checked", s.keep_tags === true ? "true" : "false");
  applyTheme(s.theme || "light");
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

async function checkUpdates() {
  var btn = $("updCheckBtn");
  btn.disabled = true;
  btn.textContent = "Checking…";
  try {
    var r = (await invoke("check_update", {})) || {};
    var line;
    if (r.state === "ready") line = "Version " + r.ready + " is ready — restart to install.";
    else if (r.state === "latest") line = "You have the latest version (" + r.current + ").";
    else line = "Couldn't check right now — try again later.";
    $("updTxt").textContent = line;
  } catch (e) {
    /* the line keeps its text */
  }
  btn.disabled = false;
  btn.textContent = "Check for updates";
}

function setEngineLine(text, retryShown) {
  $("engineTxt").textContent = text;
  if (retryShown !== undefined) $("engineRetry").classList.toggle("hidden", !retryShown);
}

/* ---------- History page ---------- */
// `let`, not `var`: a global var named history would collide with window.history.
let history = [];
let hShown = 60;

async function loadHistory() {
  try {
    var list = await invoke("history_list", {});
    if (!Array.isArray(list)) return;
    history = list.filter(function (h) { return h && typeof h === "object"; });
  } catch (e) {
    return; // the previous list stays on screen
  }
  hShown = 60;
  renderHistory();
}

function historyHay(h) {
  if (h._hay === undefined) h._hay = (String(h.name || "") + " " + String(h.src || "") + " " + String(h.format || "")).toLowerCase();
  return h._hay;
}

var dateFormat = null;

function fmtDate(at) {
  var n = Number(at);
  if (!isFinite(n)) return "";
  if (!dateFormat) {
    try { dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }); }
    catch (e) { dateFormat = { format: function (d) { return d.toLocaleString(); } }; }
  }
  return dateFormat.format(new Date(n * 1000));
}

function historyRow(h) {
  var file = String(h.file || "");
  var dot = file.lastIndexOf(".");
  var ext = dot >= 0 && dot > file.lastIndexOf("/") ? file.slice(dot + 1).toUpperCase() : "";
  var detail = String(h.format || "");
  if (Number(h.bitrate)) detail += " " + h.bitrate + " kbps";
  detail += " · " + fmtSize(h.size);
  detail += " · from " + baseName(h.src);
  var exists = h.exists === true;
  var p = esc(file);
  var acts = "";
  if (exists) {
    acts += '<button class="icon-btn" data-hplay="' + p + '" title="Play">' + ICON.play + "</button>";
    acts += '<button class="icon-btn" data-hopen="' + p + '" title="Show in folder">' + ICON.folder + "</button>";
  }
  acts += '<button class="icon-btn danger" data-hrm="' + p + '" title="Remove from history">' + ICON.x + "</button>";
  return '<div class="h-item' + (exists ? "" : " gone") + '">' +
    '<div class="h-cov">' + esc(ext) + "</div>" +
    '<div class="h-t"><b title="' + p + '">' + esc(h.name) + "</b><span>" + esc(detail) + "</span></div>" +
    '<div class="h-date">' + esc(fmtDate(h.at)) + "</div>" +
    '<div class="h-act">' + acts + "</div></div>";
}

function renderHistory() {
  var q = $("hSearch").value.trim().toLowerCase();
  var matching = q ? history.filter(function (h) { return historyHay(h).indexOf(q) >= 0; }) : history;
  var none = history.length === 0;
  $("hEmpty").classList.toggle("hidden", !none);
  $("hList").classList.toggle("hidden", none);
  var shown = matching.slice(0, hShown);
  var html = shown.map(historyRow).join("");
  var rest = matching.length - shown.length;
  if (rest > 0) html += '<div class="h-more"><button class="btn ghost sm" id="hMore">Show more (' + rest + ")</button></div>";
  $("hList").innerHTML = html;
}

async function onHistoryClick(ev) {
  var b = ev.target.closest("button");
  if (!b || !$("hList").contains(b)) return;
  if (b.id === "hMore") { hShown += 100; renderHistory(); return; }
  var d = b.dataset;
  if (d.hplay !== undefined) {
    invoke("open_path", { path: d.hplay, select: false, play: true }).catch(function () {});
  } else if (d.hopen !== undefined) {
    invoke("open_path", { path: d.hopen, select: true }).catch(function () {});
  } else if (d.hrm !== undefined) {
    try { await invoke("history_remove", { file: d.hrm }); } catch (e) { return; }
    await loadHistory();
  }
}

async function clearHistory() {
  if (!confirm("Clear the whole history? (Your files are not deleted.)")) return;
  try { await invoke("history_clear", {}); } catch (e) { return; }
  await loadHistory();
}

/* ---------- Engine overlay and update banner ---------- */
var RING = 327;

function engineEvent(p) {
  switch (p.state) {
    case "downloading": {
      $("engineOv").classList.remove("hidden");
      $("engineOvRetry").classList.add("hidden");
      var pct = isNum(p.pct) ? Math.max(0, Math.min(100, p.pct)) : 0;
      $("ringPct").textContent = Math.floor(pct) + "%";
      $("ringFg").style.strokeDashoffset = String(RING - (RING * pct) / 100);
      $("engineSub").textContent = Number(p.total) > 0
        ? "One-time download · " + fmtSize(p.got) + " of " + fmtSize(p.total)
        : "One-time download. This only happens on the first start.";
      setEngineLine("Downloading…");
      break;
    }
    case "ready":
      $("engineOv").classList.add("hidden");
      state.engine_ready = true;
      setEngineLine(ENGINE_READY_TEXT, false);
      break;
    case "error":
      $("engineSub").textContent = "The download failed. Check your internet connection.";
      $("engineOvRetry").classList.remove("hidden");
      setEngineLine("Not installed — the download failed.", true);
      break;
  }
}

async function retryEngine() {
  $("engineOvRetry").classList.add("hidden");
  try {
    var list = await invoke("retry_engine", {});
    if (Array.isArray(list)) {
      state.formats = list;
      renderOutbar();
    }
  } catch (e) {
    toast(errText(e), "err");
  }
}

function updateEvent(p) {
  if (!p || p.state !== "ready") return;
  var v = p.version === undefined || p.version === null ? "" : String(p.version);
  $("updBanner").classList.remove("hidden");
  $("updTitle").textContent = "Version " + v + " is ready";
  $("updTxt").textContent = "Version " + v + " is downloaded — restart to install it.";
}

function restartAndUpdate() {
  if (running && !confirm("Files are still converting. Restart anyway?")) return;
  invoke("install_update", {}).catch(function () { /* a refusal is not shown */ });
}

/* ---------- Handlers ---------- */
function bind() {
  var header = document.querySelector(".titlebar");
  header.addEventListener("mousedown", function (ev) {
    if (ev.button !== 0 || !ev.target.hasAttribute("data-drag-region")) return;
    if (ev.detail > 1) return; // the second press of a double click maximises instead
    windowCall("startDrag");
  });
  header.addEventListener("dblclick", function (ev) {
    if (ev.target.hasAttribute("data-drag-region")) windowCall("toggleMaximize");
  });
  $("themeBtn").addEventListener("click", nextTheme);
  $("wMin").addEventListener("click", function () { windowCall("minimize"); });
  $("wMax").addEventListener("click", function () { windowCall("toggleMaximize"); });
  $("wClose").addEventListener("click", function () {
    if (running && !confirm("Files are still converting. Quit anyway?")) return;
    windowCall("close");
  });

  document.querySelectorAll(".nav[data-page]").forEach(function (b) {
    b.addEventListener("click", function () { go(b.dataset.page); });
  });
  $("helpBtn").addEventListener("click", function () {
    invoke("open_url", { url: String(state.site || "") + "/#help" }).catch(function () {});
  });

  if (darkQuery) {
    var follow = function () { if ((state.settings || {}).theme === "system") applyTheme("system"); };
    if (darkQuery.addEventListener) darkQuery.addEventListener("change", follow);
    else if (darkQuery.addListener) darkQuery.addListener(follow);
  }

  // Convert page
  $("addBtn").addEventListener("click", function () { pickAndAdd(false); });
  $("addFolderBtn").addEventListener("click", function () { pickAndAdd(true); });
  $("goBtn").addEventListener("click", pressGo);
  $("queue").addEventListener("click", onQueueClick);
  $("queue").addEventListener("change", onQueueChange);
  $("clearDoneBtn").addEventListener("click", function () { clearWhere(function (e) { return e.status === "done"; }); });
  $("clearAllBtn").addEventListener("click", function () { clearWhere(function () { return true; }); });
  $("updBtn").addEventListener("click", restartAndUpdate);
  // The window hands over dropped paths itself; the page only keeps WebKit from opening the file.
  document.addEventListener("dragover", function (ev) { ev.preventDefault(); });
  document.addEventListener("drop", function (ev) { ev.preventDefault(); });

  // Output bar and picker
  $("fmtBtn").addEventListener("click", openPicker);
  $("saveChip").addEventListener("click", function () { go("settings"); });
  $("quality").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-b]");
    if (b) pickBitrate(Number(b.dataset.b));
  });
  $("fmtClose").addEventListener("click", closePicker);
  $("fmtPop").addEventListener("click", function (ev) {
    if (ev.target === $("fmtPop")) { closePicker(); return; }
    var b = ev.target.closest("button[data-f]");
    if (b) pickFormat(b.dataset.f);
  });
  document.addEventListener("keydown", function (ev) {
    if (ev.key === "Escape" || ev.key === "Esc") closePicker();
  });

  // Settings page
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
  $("tagsSw").addEventListener("click", function () {
    patch({ keep_tags: !((state.settings || {}).keep_tags === true) });
  });
  $("changeFolderBtn").addEventListener("click", changeFolder);
  $("openFolderBtn").addEventListener("click", function () {
    invoke("open_path", { path: String((state.settings || {}).folder || ""), select: false }).catch(function () {});
  });
  $("updCheckBtn").addEventListener("click", checkUpdates);
  $("engineRetry").addEventListener("click", retryEngine);
  $("engineOvRetry").addEventListener("click", retryEngine);

  // History page
  $("hSearch").addEventListener("input", renderHistory);
  $("hList").addEventListener("click", onHistoryClick);
  $("hClear").addEventListener("click", clearHistory);

  // The core
  if (bridge && typeof bridge.on === "function") {
    bridge.on("tfd", onEvent);
    bridge.on("drag", onDrag);
  }
}

/* ---------- Start-up ---------- */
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

  $("ver").textContent = "v" + (state.version === undefined ? "" : state.version);
  if (state.self_update === false) {
    // A distribution package's build: its updates come through the system.
    $("updTxt").textContent = "Updates come with your system's packages.";
    $("updCheckBtn").classList.add("hidden");
  }
  if (state.update_ready) updateEvent({ type: "update", state: "ready", version: state.update_ready });
  setEngineLine(state.engine_ready ? ENGINE_READY_TEXT : "Setting up…", false);
  renderSettings();
  renderQueue();

  var sp = state.start_page;
  if (sp === "formats") openPicker();
  else if (typeof sp === "string" && sp && hasPage(sp)) go(sp);
}

bind();
start();
