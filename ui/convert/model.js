/* The queue's model: what one row holds, made from the core's record of a file, and the
   queue's counts. The entries live in `files` (frame/frame.js), keyed by the core's id, in the
   order they were added. An entry keeps only what its row draws and what a conversion or the
   remembered queue sends back.

   The counts follow each change: every entry remembers what it was counted as (`counted`),
   and `recount(e)` moves it from that to what it is now, so a change costs the same at ten
   rows as at 100,000. `countAll()` counts afresh, for changes made to `files` as a whole. */
import { state, files, isNum } from "../frame/frame.js";

// The limits the core declares in its state (`limits`), by the page's names for them, or the
// numbers it had before it declared them: paths per request, rows the queue holds, entries in
// a list of queue_change, items in a part of a batch.
const LIMITS = {
  paths: ["list_entries", 10000],
  queue: ["queue_rows", 10000],
  change: ["list_entries", 10000],
  part: ["list_entries", 10000],
};

export function limit(name) {
  var key = LIMITS[name][0];
  var l = state.limits && typeof state.limits === "object" ? Number(state.limits[key]) : NaN;
  return Number.isInteger(l) && l > 0 ? l : LIMITS[name][1];
}

export const counts = { all: 0, eligible: 0, done: 0, total: 0 };

function isEligible(status) {
  return status === "ready" || status === "cancelled";
}

function countAs(e, sign) {
  var c = e.counted;
  if (!c) return;
  counts.all += sign;
  if (isEligible(c.status)) counts.eligible += sign;
  if (c.status === "done") counts.done += sign;
  counts.total += sign * c.duration;
}

// The entry counted as it is now (a new entry, or one whose status changed).
export function recount(e) {
  if (e.counted && e.counted.status === e.status) return;
  countAs(e, -1);
  e.counted = { status: e.status, duration: isNum(e.duration) && e.duration > 0 ? e.duration : 0 };
  countAs(e, 1);
}

// The entry no longer counted (it left the queue).
export function uncount(e) {
  countAs(e, -1);
  e.counted = null;
}

export function countAll() {
  counts.all = counts.eligible = counts.done = counts.total = 0;
  files.forEach(function (e) {
    e.counted = null;
    recount(e);
  });
}

export function chosenTrack(e) {
  return Array.isArray(e.tracks) ? e.tracks[e.track] : undefined;
}

// A track as its row and its choice draw it.
function trackOf(t) {
  if (!t || typeof t !== "object") return {};
  return { codec: t.codec, rate: t.rate, lang: t.lang };
}

// The folder a row shows: the record's `folder` (the added folder's own name, then the
// folders below it) without its first part, its parts joined as "Artist A / Album One".
export function folderText(folder) {
  if (typeof folder !== "string" || !folder) return "";
  var parts = folder.split("\\").join("/").split("/").filter(function (p) { return p; });
  return parts.slice(1).join(" / ");
}

export function newEntry(rec, id) {
  var entry = {
    id: id,
    path: typeof rec.path === "string" ? rec.path : "",
    name: rec.name,
    ext: rec.ext,
    video: rec.video === true,
    duration: rec.duration,
    size: rec.size,
    tracks: Array.isArray(rec.tracks) ? rec.tracks.map(trackOf) : [],
    folder: typeof rec.folder === "string" ? rec.folder : "",
    where: folderText(rec.folder),
    track: 0,
    pct: 0,
    shownPct: 0,
    speed: "",
    status: rec.error ? "error" : "ready",
    counted: null,
  };
  if (rec.error) entry.error = rec.error;
  // A record the core has not read yet (a conversion reads it).
  if (rec.pending === true) entry.pending = true;
  // A file in parts (a CUE sheet, chapters): what its row's switch needs.
  if (Array.isArray(rec.parts)) {
    entry.parts = rec.parts;
    entry.parts_from = rec.parts_from;
    if (typeof rec.split === "boolean") entry.split = rec.split;
  }
  if (typeof rec.parts_note === "string") entry.parts_note = rec.parts_note;
  return entry;
}
