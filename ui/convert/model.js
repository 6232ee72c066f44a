/* The queue's model: what one row holds, made from the core's record of a file. The entries
   themselves live in `files` (frame/frame.js), in queue order, keyed by the core's id. */
import { files, isNum } from "../frame/frame.js";

export function chosenTrack(e) {
  return Array.isArray(e.tracks) ? e.tracks[e.track] : undefined;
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

// What the queue holds, counted: every row, the rows a Convert press sends, the converted rows
// and the whole duration.
export function queueCounts() {
  var c = { all: 0, eligible: 0, done: 0, total: 0 };
  files.forEach(function (e) {
    c.all++;
    if (e.status === "ready" || e.status === "cancelled") c.eligible++;
    if (e.status === "done") c.done++;
    if (isNum(e.duration) && e.duration > 0) c.total += e.duration;
  });
  return c;
}
