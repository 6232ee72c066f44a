/* The Convert page: adding files (dialogs, drops, the start-up "add" event; the core probes
   each path), the file queue with its rows and its head (the file count line, the clear
   buttons and the Convert button), the batch with its per-file events, and the remembered
   queue (the rows not converted yet come back at the next start). */
import { t, fmtNumber } from "../frame/i18n.js";
import {
  $, state, files, running, setRunning, invoke, errText, esc, isNum, fmtSize, fmtDur, baseName,
  ICON, ICON_AUDIO, ICON_VIDEO, toast, dropToast, go, beforeClose, lufsNumber, announce, focusKey,
  focusables,
} from "../frame/frame.js";
import { setMotion, stepWork } from "../frame/motion.js";

/* ---------- Rows ---------- */
const STATUS_TEXT = {
  ready: function () { return t("Ready"); },
  wait: function () { return t("Waiting…"); },
  cancelled: function () { return t("Cancelled"); },
  error: function () { return t("Failed"); },
};

function chosenTrack(e) {
  return Array.isArray(e.tracks) ? e.tracks[e.track] : undefined;
}

// The file's details, a list rather than a sentence: duration, size, codec, sample rate.
function metaLine(e) {
  var track = chosenTrack(e);
  var parts = [fmtDur(e.duration), fmtSize(e.size)];
  if (track) {
    parts.push(String(track.codec || "").toUpperCase());
    parts.push(track.rate || "");
  }
  return parts.filter(function (p) { return p; }).join(" · ");
}

function workText(e) {
  var pct = Math.floor(e.shownPct || 0);
  // The first of two passes when the loudness is evened: its own bar, from 0 to 100 %.
  if (e.phase === "measure") {
    return e.duration > 0 ? t("Measuring loudness · {pct}%", { pct: pct }) : t("Measuring loudness");
  }
  return e.speed ? t("{pct}% · {speed}", { pct: pct, speed: e.speed }) : t("{pct}%", { pct: pct });
}

function statusHtml(e) {
  switch (e.status) {
    case "work":
      return '<span class="spin" aria-hidden="true"></span><span class="st-t">' + esc(workText(e)) + "</span>";
    case "done":
      // An output of an earlier run that is newer than its source: nothing was converted.
      if (e.outcome === "up_to_date") return esc(t("Already converted"));
      return esc(t("✓ Done · {size}", { size: fmtSize(e.outSize) }));
    default:
      return esc(STATUS_TEXT[e.status] ? STATUS_TEXT[e.status]() : "");
  }
}

function trackLabel(track, i) {
  var values = { n: i + 1, lang: track.lang, codec: track.codec || "" };
  return track.lang ? t("Track {n} ({lang}) · {codec}", values) : t("Track {n} · {codec}", values);
}

function rowHtml(e) {
  var id = esc(e.id);
  var tracks = Array.isArray(e.tracks) ? e.tracks : [];
  var withSelect = tracks.length > 1 && e.status === "ready";

  var sub;
  if (e.status === "error") sub = e.error || "";
  else if (e.status === "done" && e.out) sub = t("→ {name}", { name: baseName(e.out) });
  else sub = metaLine(e) + (withSelect ? " · " : "");

  var select = "";
  if (withSelect) {
    select = '<select data-track="' + id + '" aria-label="' + esc(t("Audio track")) + '">';
    for (var i = 0; i < tracks.length; i++) {
      select += '<option value="' + i + '"' + (i === e.track ? " selected" : "") + ">" +
        esc(trackLabel(tracks[i] || {}, i)) + "</option>";
    }
    select += "</select>";
  }

  var bar = "";
  if (e.status === "work" || e.status === "done") {
    var w = e.status === "done" ? 100 : Math.max(0, Math.min(100, e.pct || 0));
    var measuring = e.status === "work" && e.phase === "measure";
    // The bar is the row's progress for a screen reader too; its ticks are not announced.
    bar = '<div class="q-bar' + (measuring ? " measure" : "") + '" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' +
      Math.floor(w) + '" aria-labelledby="qn' + id + '"><i style="width:' + w + '%"></i></div>';
  }
  // The ceiling held the gain back: the file is quieter than the target, and the row says so.
  var note = "";
  if (e.status === "done" && e.loudness && e.loudness.limited === true) {
    note = '<span class="q-note">' +
      esc(t("Quieter than {target} LUFS to avoid clipping", { target: lufsNumber(e.loudness.target) })) + "</span>";
  }
  // The core's sentences: the chosen quality could not be kept, the source could not go to the
  // trash (already translated).
  if (e.status === "done" && e.note) note += '<span class="q-note">' + esc(e.note) + "</span>";
  // The engine's own lines behind a failure, for those who need them; closed at first.
  var details = "";
  if (e.status === "error" && e.details) {
    details = '<details class="q-details"><summary>' + esc(t("Details")) + "</summary><pre>" +
      esc(e.details) + "</pre></details>";
  }

  // Each button says which file it acts on (the row's name describes it).
  var of = ' aria-describedby="qn' + id + '"';
  var rm = '<button class="icon-btn danger" data-rm="' + id + '" title="' + esc(t("Remove")) + '"' + of + ">" + ICON.x + "</button>";
  var cancel = '<button class="icon-btn danger" data-cancel="' + id + '" title="' + esc(t("Cancel")) + '"' + of + ">" + ICON.stop + "</button>";
  var retry = '<button class="icon-btn" data-retry="' + id + '" title="' + esc(t("Try again")) + '"' + of + ">" + ICON.retry + "</button>";
  var acts = "";
  switch (e.status) {
    case "ready": acts = rm; break;
    case "wait": case "work": acts = cancel; break;
    case "done":
      acts = '<button class="icon-btn" data-play="' + id + '" title="' + esc(t("Play")) + '"' + of + ">" + ICON.play + "</button>" +
             '<button class="icon-btn" data-open="' + id + '" title="' + esc(t("Show in folder")) + '"' + of + ">" + ICON.folder + "</button>";
      break;
    case "error": acts = (tracks.length > 0 ? retry : "") + rm; break;
    case "cancelled": acts = retry + rm; break;
  }

  var stTitle = e.status === "error" && e.error ? ' title="' + esc(e.error) + '"' : "";
  // A file a watched folder brought says so, to the eye and to a screen reader.
  var mark = e.watched ? '<span class="q-watch" title="' + esc(t("From a watched folder")) + '">' + ICON.eye +
    '<span class="sr-only">' + esc(t("From a watched folder")) + "</span></span>" : "";
  // Rows out of view are not drawn (content-visibility), and WebKit then gives their text no
  // name: the row is named by its file, and its controls by a hidden copy of the name, whose
  // text is read from the document whether the row is drawn or not.
  return '<div class="q-item ' + esc(e.status) + '" id="q' + id + '" role="listitem" aria-label="' + esc(e.name) + '">' +
    '<span class="q-name-sr" hidden id="qn' + id + '">' + esc(e.name) + "</span>" +
    '<div class="q-ico" aria-hidden="true">' + (e.video ? ICON_VIDEO : ICON_AUDIO) + "<em>" + esc(e.ext || "?") + "</em></div>" +
    '<div class="q-info"><div class="q-name" title="' + esc(e.path) + '">' + mark + esc(e.name) + "</div>" +
    '<div class="q-meta"><span>' + esc(sub) + "</span>" + select + note + "</div>" + details + bar + "</div>" +
    '<div class="q-st"' + stTitle + ">" + statusHtml(e) + "</div>" +
    '<div class="q-act">' + acts + "</div></div>";
}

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

function scheduleRow(e, progressOnly) {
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
  var all = 0, eligible = 0, done = 0, total = 0;
  files.forEach(function (e) {
    all++;
    if (e.status === "ready" || e.status === "cancelled") eligible++;
    if (e.status === "done") done++;
    if (isNum(e.duration) && e.duration > 0) total += e.duration;
  });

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
      case "rm": {
        files.delete(e.id);
        dirtyRows.delete(e.id);
        var row = document.getElementById("q" + e.id);
        // The focus moves to the next row (or the one before); with none left, to "Add files".
        var near = row && (row.nextElementSibling || row.previousElementSibling);
        if (row && files.size > 0) { row.remove(); renderQueueHead(); } else renderQueue();
        saveQueue();
        var to = near && focusables(near)[0];
        (to || $("addBtn")).focus();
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
        saveQueue();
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
  saveQueue();
}

function clearWhere(pred) {
  files.forEach(function (e, id) { if (pred(e)) files.delete(id); });
  renderQueue();
  saveQueue();
  // The pressed button may now be hidden: the focus goes on to the queue or to "Add files".
  var active = document.activeElement;
  if (!active || active === document.body || active.getClientRects().length === 0) {
    ((files.size > 0 && focusables($("queue"))[0]) || $("addBtn")).focus();
  }
}

/* ---------- Adding files ---------- */
// Reading added files: each probe_files call carries a ticket, and the core's "probe_progress"
// events for it keep a toast up to date while the files are read.
const MAX_PATHS = 10000; // the most paths one probe_files call takes
const PROBE_LIMIT = 2000; // the most files one probe_files call reads
let readTicket = 0;
const reading = new Map(); // ticket -> what its probe_progress events said, and its toast

// Counts are written with the language's thousands separators ("2,000", "2.000").
function count(n) {
  return fmtNumber(Number(n), 0, true);
}

function readingText(read) {
  if (!read.total) return t("Reading files…");
  return t("Reading files… {done} of {total}.", { done: count(read.done), total: count(read.total) });
}

function leftOutText(n, atLeast, limit) {
  var values = { count: count(n), limit: count(limit) };
  if (atLeast) {
    return t("At least {count} more file was left out, because at most {limit} files are read at a time.",
      "At least {count} more files were left out, because at most {limit} files are read at a time.", n, values);
  }
  return t("{count} more file was left out, because at most {limit} files are read at a time.",
    "{count} more files were left out, because at most {limit} files are read at a time.", n, values);
}

function tooDeepText(n, atLeast, depth) {
  var values = { count: count(n), depth: count(depth) };
  if (atLeast) {
    return t("At least {count} file was left out, because it lies more than {depth} folders deep.",
      "At least {count} files were left out, because they lie more than {depth} folders deep.", n, values);
  }
  return t("{count} file was left out, because it lies more than {depth} folders deep.",
    "{count} files were left out, because they lie more than {depth} folders deep.", n, values);
}

export function probeProgress(p) {
  var read = reading.get(Number(p.ticket));
  if (!read) return;
  read.done = Number(p.done) || 0;
  read.total = Number(p.total) || 0;
  read.leftOut = Number(p.left_out) || 0;
  read.atLeast = p.left_out_at_least === true;
  if (Number(p.limit) > 0) read.limit = Number(p.limit);
  read.tooDeep = Number(p.too_deep) || 0;
  read.tooDeepAtLeast = p.too_deep_at_least === true;
  if (Number(p.depth_limit) > 0) read.depthLimit = Number(p.depth_limit);
  if (read.el) read.el.querySelector(".t-txt").textContent = readingText(read);
}

// probe_files with `args` and a ticket; the records (empty when it failed, its error shown) and
// what its progress events said.
async function probeWithProgress(args) {
  var ticket = ++readTicket;
  var read = { done: 0, total: 0, leftOut: 0, atLeast: false, limit: 2000, tooDeep: 0,
    tooDeepAtLeast: false, depthLimit: 8, el: null };
  reading.set(ticket, read);
  // Shown only when reading takes a while; then it stays, counting, until the files are read.
  var timer = setTimeout(function () {
    read.el = toast(readingText(read), "", true);
    read.el.setAttribute("role", "status");
  }, 600);
  var records = [];
  try {
    var r = await invoke("probe_files", Object.assign({ ticket: ticket }, args));
    if (Array.isArray(r)) records = r;
  } catch (e) {
    toast(errText(e), "err");
  }
  clearTimeout(timer);
  reading.delete(ticket);
  if (read.el) dropToast(read.el);
  return { records: records, read: read };
}

export function newEntry(rec, id) {
  var entry = Object.assign({}, rec);
  entry.id = id;
  entry.track = 0;
  entry.pct = 0;
  entry.shownPct = 0;
  entry.speed = "";
  entry.status = rec.error ? "error" : "ready";
  if (!Array.isArray(entry.tracks)) entry.tracks = [];
  return entry;
}

// What a screen reader hears once files are in the queue.
function addedText(added, bad) {
  if (bad === 0) return t("{n} file added.", "{n} files added.", added, { n: fmtNumber(added, 0) });
  return t("{n} file added, {bad} cannot be read.", "{n} files added, {bad} cannot be read.", added,
    { n: fmtNumber(added, 0), bad: fmtNumber(bad, 0) });
}

export async function addPaths(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  if (!state.engine_ready) {
    toast(t("The converter engine is still being set up — one moment."), "err");
    return;
  }
  var probed = await probeWithProgress({ paths: paths.slice(0, MAX_PATHS) });
  var records = probed.records;
  var read = probed.read;

  // Paths are compared exactly: on Linux a.mp4 and A.mp4 are two different files.
  var have = new Set();
  files.forEach(function (e) { have.add(e.path); });
  var added = 0, bad = 0;
  for (var i = 0; i < records.length; i++) {
    var rec = records[i];
    if (!rec || typeof rec !== "object") continue;
    var id = Number(rec.id);
    if (!id || files.has(id) || have.has(rec.path)) continue;
    files.set(id, newEntry(rec, id));
    if (rec.error) bad++; else added++;
  }
  if (records.length === 0) toast(t("No video or audio files were found there."), "err");
  else if (bad > 0 && added === 0) toast(t("These files have no sound that can be converted."), "err");
  else if (added > 0) announce(addedText(added, bad));
  // Paths past the most one call takes were not even looked at: they count as left out too.
  var leftOut = read.leftOut + Math.max(0, paths.length - MAX_PATHS);
  if (leftOut > 0) toast(leftOutText(leftOut, read.atLeast, read.limit), "err");
  if (read.tooDeep > 0) toast(tooDeepText(read.tooDeep, read.tooDeepAtLeast, read.depthLimit), "err");
  renderQueue();
  saveQueue();
}

/* ---------- The remembered queue ---------- */
/* The core keeps the rows that are not converted yet (queue.json) and brings them back at the
   next start. The page sends its whole queue a moment after a change (a burst of events makes
   one message; a long queue waits longer, up to 3 s, as the window reads each message on its
   main thread); the core drops the rows of files it has converted and writes the newest rows
   on a thread of its own. Nothing is sent before the remembered rows are back: that would
   forget them. */
const SAVE_DELAY = 300; // ms, and 1 ms more per row up to SAVE_DELAY_MAX
const SAVE_DELAY_MAX = 3000;
let saveTimer = 0;
let restoring = true; // until the remembered rows are back (or there were none)
let restoreStarted = false;

function queueRows() {
  var rows = [];
  files.forEach(function (e) {
    if (e.status === "done" || e.watched || rows.length >= MAX_PATHS || typeof e.path !== "string" || !e.path) return;
    var row = { id: e.id, path: e.path, track: e.track || 0, status: e.status };
    if (e.status === "error" && e.error) row.error = String(e.error);
    rows.push(row);
  });
  return rows;
}

function sendQueue() {
  clearTimeout(saveTimer);
  saveTimer = 0;
  invoke("save_queue", { rows: queueRows() }).catch(function () {});
}

export function saveQueue() {
  if (restoring || saveTimer) return;
  saveTimer = setTimeout(sendQueue, Math.min(SAVE_DELAY_MAX, Math.max(SAVE_DELAY, files.size)));
}

// The window runs what the page sent before it closed, so a change just made is not lost.
function sendQueueNow() {
  if (saveTimer) sendQueue();
}

// A remembered row with the file as it is read now: the track chosen before when the file
// still has it, the status it had (a row that was waiting or converting comes back ready); a
// file that went or changed so that it cannot be converted gets its reason.
function restoredEntry(rec, row) {
  var entry = newEntry(rec, Number(rec.id));
  var track = Number(row.track);
  if (Number.isInteger(track) && track >= 0 && track < entry.tracks.length) entry.track = track;
  if (!rec.error) {
    if (row.status === "cancelled") entry.status = "cancelled";
    else if (row.status === "error") {
      entry.status = "error";
      entry.error = typeof row.error === "string" ? row.error : "";
    }
  }
  return entry;
}

// Brings the remembered rows back, once, when the engine is ready: each file is read again,
// one record per row in the rows' order (probe_files with `listed`), 2000 rows per call. The
// rows come before any added meanwhile, in their old order.
export async function restoreQueue() {
  if (restoreStarted || !state.engine_ready) return;
  restoreStarted = true;
  var saved = [];
  try {
    var r = await invoke("get_queue", {});
    if (Array.isArray(r)) saved = r;
  } catch (e) { /* nothing remembered */ }
  saved = saved.filter(function (row) {
    return row && typeof row === "object" && typeof row.path === "string" && row.path;
  });
  var back = [];
  for (var i = 0; i < saved.length; i += PROBE_LIMIT) {
    var part = saved.slice(i, i + PROBE_LIMIT);
    var probed = await probeWithProgress({ paths: part.map(function (row) { return row.path; }), listed: true });
    if (probed.records.length === 0) {
      // The core could not read them now (its error is shown): the rows stay remembered, and
      // nothing is sent that would forget them.
      restoreStarted = false;
      return;
    }
    var k = 0;
    probed.records.forEach(function (rec) {
      if (!rec || typeof rec !== "object" || !Number(rec.id) || k >= part.length) return;
      if (rec.path !== part[k].path) return; // not one of the rows (another name under that text)
      back.push(restoredEntry(rec, part[k]));
      k++;
    });
  }
  restoring = false;
  if (back.length === 0) { saveQueue(); return; }
  var added = Array.from(files.values());
  var have = new Set(added.map(function (e) { return e.path; }));
  files.clear();
  back.forEach(function (e) { if (!have.has(e.path) && !files.has(e.id)) files.set(e.id, e); });
  added.forEach(function (e) { files.set(e.id, e); });
  renderQueue();
  saveQueue();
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

// Files dragged over the window, from the bridge's "drag" channel.
export function onDrag(d) {
  if (!d || typeof d !== "object") return;
  var zone = $("drop");
  if (d.state === "enter") {
    go("home");
    zone.classList.add("over");
    setMotion("drag", true);
  } else if (d.state === "leave") {
    zone.classList.remove("over");
    setMotion("drag", false);
  } else if (d.state === "drop") {
    zone.classList.remove("over");
    setMotion("drag", false);
    addPaths(Array.isArray(d.paths) ? d.paths : []);
  }
}

/* ---------- The batch ---------- */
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
  saveQueue();
  if (call.ended) batchDone();
}

// What the queue says once a batch has ended, counted over every listed file (earlier
// batches included): { text, kind } for the summary toast, or null when nothing in it has
// finished. The window also words its desktop notification with it.
export function batchSummary() {
  var ok = 0, bad = 0, current = 0, side = 0, trashed = 0;
  files.forEach(function (e) {
    if (e.status === "done" && e.outcome === "up_to_date") current++;
    else if (e.status === "done") ok++;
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
  if (side > 0) text += " " + t("{n} cover image or lyrics file copied.", "{n} cover images and lyrics files copied.", side, { n: n(side) });
  if (trashed > 0) text += " " + t("{n} source moved to the trash.", "{n} sources moved to the trash.", trashed, { n: n(trashed) });
  return { text: text, kind: kind };
}

export function batchDone() {
  if (convertCall) { convertCall.ended = true; return; }
  setRunning(false);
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
  if (p.type === "error" || p.type === "cancelled") saveQueue();
}

export function bindConvert() {
  $("addBtn").addEventListener("click", function () { pickAndAdd(false); });
  $("addFolderBtn").addEventListener("click", function () { pickAndAdd(true); });
  $("goBtn").addEventListener("click", pressGo);
  $("queue").addEventListener("click", onQueueClick);
  $("queue").addEventListener("change", onQueueChange);
  $("clearDoneBtn").addEventListener("click", function () { clearWhere(function (e) { return e.status === "done"; }); });
  $("clearAllBtn").addEventListener("click", function () { clearWhere(function () { return true; }); });
  beforeClose(sendQueueNow);
  // The window hands over dropped paths itself; the page only keeps WebKit from opening the file.
  document.addEventListener("dragover", function (ev) { ev.preventDefault(); });
  document.addEventListener("drop", function (ev) { ev.preventDefault(); });
}
