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
  if (isEligible(c)) counts.eligible += sign;
  if (c === "done") counts.done += sign;
  if (isNum(e.duration) && e.duration > 0) counts.total += sign * e.duration;
}

// The entry counted as it is now (a new entry, or one whose status changed); `counted` is the
// status it was counted with.
export function recount(e) {
  if (e.counted === e.status) return;
  countAs(e, -1);
  e.counted = e.status;
  countAs(e, 1);
}

// The entry no longer counted (it left the queue).
export function uncount(e) {
  countAs(e, -1);
  e.counted = "";
}

export function countAll() {
  counts.all = counts.eligible = counts.done = counts.total = 0;
  files.forEach(function (e) {
    e.counted = "";
    recount(e);
  });
}

export function chosenTrack(e) {
  return Array.isArray(e.tracks) ? e.tracks[e.track] : undefined;
}

// What many rows share is kept once: a folder's name and the text shown for it, and a list
// of tracks (an album's files have the same ones).
const places = new Map(); // folder -> [the folder, its text]
const trackLists = new Map(); // key -> tracks
const exts = new Map(); // extension -> the one copy of it rows share
const EXTS_KEPT = 256; // a hostile tree of odd extensions keeps no more than this many

// One copy of an extension ("wav") for every row that has it, instead of one string a row.
function extOf(ext) {
  if (typeof ext !== "string") return ext;
  var kept = exts.get(ext);
  if (kept !== undefined) return kept;
  if (exts.size < EXTS_KEPT) exts.set(ext, ext);
  return ext;
}

function placeOf(folder) {
  if (typeof folder !== "string" || !folder) return ["", ""];
  var place = places.get(folder);
  if (!place) {
    place = [folder, folderText(folder)];
    places.set(folder, place);
  }
  return place;
}

// The tracks as a row and its choice draw them.
function tracksOf(list) {
  if (!Array.isArray(list) || list.length === 0) return [];
  var tracks = list.map(function (t) {
    return t && typeof t === "object" ? { codec: t.codec, rate: t.rate, lang: t.lang } : {};
  });
  var key = JSON.stringify(tracks);
  var kept = trackLists.get(key);
  if (!kept) {
    kept = tracks;
    trackLists.set(key, kept);
  }
  return kept;
}

// The folder a row shows: the record's `folder` (the added folder's own name, then the
// folders below it) without its first part, its parts joined as "Artist A / Album One".
export function folderText(folder) {
  if (typeof folder !== "string" || !folder) return "";
  var parts = folder.split("\\").join("/").split("/").filter(function (p) { return p; });
  return parts.slice(1).join(" / ");
}

export function newEntry(rec, id) {
  var place = placeOf(rec.folder);
  var entry = {
    id: id,
    path: typeof rec.path === "string" ? rec.path : "",
    name: rec.name,
    ext: extOf(rec.ext),
    video: rec.video === true,
    duration: rec.duration,
    size: rec.size,
    tracks: tracksOf(rec.tracks),
    folder: place[0],
    where: place[1],
    track: 0,
    pct: 0,
    shownPct: 0,
    speed: "",
    status: rec.error ? "error" : "ready",
    counted: "",
    seen: false,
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
