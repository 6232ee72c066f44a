/* Reading files: each probe_files call carries a ticket, and the core's "probe_progress"
   events for it keep a toast up to date while the files are read; what was left out is said
   in whole sentences. */
import { t, fmtNumber } from "../frame/i18n.js";
import { invoke, errText, toast, dropToast } from "../frame/frame.js";

export const MAX_PATHS = 10000; // the most paths one probe_files call takes
export const PROBE_LIMIT = 2000; // the most files one probe_files call reads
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
export async function probeWithProgress(args) {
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
