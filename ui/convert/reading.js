/* Reading files: each probe_files (or restore_queue) call carries a ticket; the core streams
   the records it reads ("probe_rows", in the order the folders list them) and counts them
   ("probe_progress"), so the rows appear as they are read. The reading line above the queue
   counts while any call reads, and its Stop ends them all (`stop_probe`), keeping what was
   read. What was left out is said in whole sentences. A core that does not stream answers
   with every record at once; the page takes them the same way. */
import { t, fmtNumber } from "../frame/i18n.js";
import { $, invoke, errText, toast } from "../frame/frame.js";

export const PROBE_LIMIT = 2000; // the most files a core without streaming reads per call
let readTicket = 0;
const reading = new Map(); // ticket -> what its events said so far, and where its records go
const LINE_DELAY = 400; // ms: a read that ends sooner shows no line

// Counts are written with the language's thousands separators ("2,000", "2.000").
function count(n) {
  return fmtNumber(Number(n), 0, true);
}

function readingText(done, total, walking) {
  if (!total) return t("Reading files…");
  var values = { done: count(done), total: count(total) };
  if (walking) {
    return t("Reading files… {done} of {total} file found so far.",
      "Reading files… {done} of {total} files found so far.", total, values);
  }
  return t("Reading files… {done} of {total} file.", "Reading files… {done} of {total} files.", total, values);
}

export function leftOutText(n, atLeast, limit) {
  var values = { count: count(n), limit: count(limit) };
  if (atLeast) {
    return t("At least {count} more file was left out, because at most {limit} files are read at a time.",
      "At least {count} more files were left out, because at most {limit} files are read at a time.", n, values);
  }
  return t("{count} more file was left out, because at most {limit} files are read at a time.",
    "{count} more files were left out, because at most {limit} files are read at a time.", n, values);
}

export function tooDeepText(n, atLeast, depth) {
  var values = { count: count(n), depth: count(depth) };
  if (atLeast) {
    return t("At least {count} file was left out, because it lies more than {depth} folders deep.",
      "At least {count} files were left out, because they lie more than {depth} folders deep.", n, values);
  }
  return t("{count} file was left out, because it lies more than {depth} folders deep.",
    "{count} files were left out, because they lie more than {depth} folders deep.", n, values);
}

export function queueFullText(n, limit) {
  return t("{count} more file was left out, because the queue holds at most {limit} files.",
    "{count} more files were left out, because the queue holds at most {limit} files.", n,
    { count: count(n), limit: count(limit) });
}

/* ---------- The reading line ---------- */
let lineTimer = 0;
let lineTick = 0;

function renderLine() {
  var line = $("readLine");
  if (reading.size === 0) {
    clearTimeout(lineTimer);
    lineTimer = 0;
    line.classList.add("hidden");
    $("readTxt").textContent = "";
    return;
  }
  if (line.classList.contains("hidden") && !lineTimer) {
    lineTimer = setTimeout(function () {
      lineTimer = 0;
      if (reading.size) { line.classList.remove("hidden"); renderLine(); }
    }, LINE_DELAY);
  }
  var done = 0, total = 0, walking = false, stopping = true;
  reading.forEach(function (r) {
    done += r.done;
    total += r.total;
    walking = walking || r.walking;
    stopping = stopping && r.stopAsked;
  });
  var text = readingText(done, total, walking);
  var txt = $("readTxt");
  if (txt.textContent !== text) {
    txt.textContent = text;
    line.style.setProperty("--tick", String(++lineTick % 8));
  }
  var bar = $("readBar");
  var pct = total > 0 && !walking ? Math.floor((100 * done) / total) : 0;
  bar.firstChild.style.width = pct + "%";
  bar.setAttribute("aria-valuenow", String(pct));
  var stop = $("readStopBtn");
  stop.setAttribute("aria-disabled", stopping ? "true" : "false");
}

// Stops every read under way; what was read stays.
export function stopReading() {
  reading.forEach(function (r, ticket) { stopRead(r, ticket); });
  renderLine();
}

export function stopRead(r, ticket) {
  if (r.stopAsked) return;
  r.stopAsked = true;
  invoke("stop_probe", { ticket: ticket }).catch(function () {});
}

/* ---------- Events ---------- */
export function probeProgress(p) {
  var read = reading.get(Number(p.ticket));
  if (!read) return;
  read.done = Number(p.done) || 0;
  read.total = Number(p.total) || 0;
  read.walking = p.walking === true;
  takeCounts(read, p);
  renderLine();
}

function takeCounts(read, p) {
  read.leftOut = Number(p.left_out) || 0;
  read.atLeast = p.left_out_at_least === true;
  if (Number(p.limit) > 0) read.limit = Number(p.limit);
  read.tooDeep = Number(p.too_deep) || 0;
  read.tooDeepAtLeast = p.too_deep_at_least === true;
  if (Number(p.depth_limit) > 0) read.depthLimit = Number(p.depth_limit);
}

// "probe_rows": records of a read under way, in order.
export function probeRows(p) {
  var read = reading.get(Number(p.ticket));
  if (!read || !Array.isArray(p.records)) return;
  read.arrived += p.records.length;
  read.take(p.records, read);
}

// Runs `command` (probe_files or restore_queue) with `args` and a ticket, handing its records
// to `take(records, read)` as they come. Resolves, once the call has ended, to what it said:
// `count` records, `stopped`, the left-out counts; `failed` when it failed (its error shown,
// or `unknown` when the core has no such command).
export async function readFiles(command, args, take) {
  var ticket = ++readTicket;
  var read = { ticket: ticket, take: take, done: 0, total: 0, walking: false, arrived: 0,
    leftOut: 0, atLeast: false, limit: PROBE_LIMIT, tooDeep: 0, tooDeepAtLeast: false, depthLimit: 8,
    stopAsked: false, stopped: false, failed: false, unknown: false, count: 0 };
  reading.set(ticket, read);
  renderLine();
  var call = Object.assign({ ticket: ticket }, args);
  if (command === "probe_files") call.stream = true;
  try {
    var r = await invoke(command, call);
    if (Array.isArray(r)) {
      read.arrived += r.length;
      take(r, read);
    } else if (r && typeof r === "object") {
      takeCounts(read, r);
      read.stopped = r.stopped === true;
    }
  } catch (e) {
    var m = errText(e);
    read.failed = true;
    read.unknown = /^unknown command/.test(m);
    if (!read.unknown) toast(m, "err");
  }
  read.count = read.arrived;
  reading.delete(ticket);
  renderLine();
  return read;
}

export function bindReading() {
  $("readStopBtn").addEventListener("click", function () {
    if ($("readStopBtn").getAttribute("aria-disabled") !== "true") stopReading();
  });
}
