/* A row's switch "Split into N tracks": a file with parts (a CUE image's tracks, a file's
   chapters, as the core's record lists them in `parts`) becomes one output per part when it
   is on. The core proposes it (`split`: on for a CUE image, off for chapters); the choice goes
   with the row to the batch and to the remembered queue. While such a row converts, its
   status counts the parts the engine has read past. */
import { t, fmtNumber } from "../frame/i18n.js";
import { $, files, esc } from "../frame/frame.js";
import { addRowControls, addWorkText } from "./row.js";
import { renderRow } from "./list.js";
import { queueChanged } from "./remember.js";

const TITLES_SHOWN = 3;

export function hasParts(e) {
  return Array.isArray(e.parts) && e.parts.length > 1;
}

// Whether the row is split: its own choice, else what the core proposed.
export function splitOn(e) {
  return hasParts(e) && (typeof e.split === "boolean" ? e.split : e.parts_from === "cue");
}

// The parts whose end the conversion has passed, by the row's progress.
function partsDone(e) {
  var at = ((e.pct || 0) / 100) * (e.duration || 0);
  var n = 0;
  e.parts.forEach(function (p) { if (p && typeof p.end === "number" && p.end <= at + 0.05) n++; });
  return Math.min(n, e.parts.length);
}

function titlesText(e) {
  var names = e.parts.slice(0, TITLES_SHOWN).map(function (p) { return p && typeof p.title === "string" ? p.title : ""; });
  var more = e.parts.length - TITLES_SHOWN;
  return more > 0 ? t("{titles} and {n} more", { titles: names.join(", "), n: fmtNumber(more, 0, true) }) : names.join(", ");
}

function splitControl(e) {
  var note = typeof e.parts_note === "string" && e.parts_note && e.status === "ready"
    ? '<span class="q-note">' + esc(e.parts_note) + "</span>" : "";
  if (!hasParts(e) || (e.status !== "ready" && e.status !== "cancelled" && e.status !== "error")) return note;
  var id = esc(e.id);
  var on = splitOn(e);
  var n = e.parts.length;
  return '<button type="button" class="q-split' + (on ? " on" : "") + '" role="switch" aria-checked="' + on +
    '" data-split="' + id + '" aria-describedby="qpt' + id + " qn" + id + '"><i aria-hidden="true"></i><span>' +
    esc(t("Split into {n} track", "Split into {n} tracks", n, { n: fmtNumber(n, 0, true) })) + "</span></button>" +
    '<span class="q-parts" id="qpt' + id + '">' + esc(titlesText(e)) + "</span>";
}

function splitWork(e) {
  if (!splitOn(e) || e.phase === "measure") return "";
  return t("{pct}% · {done} of {total} tracks", {
    pct: Math.floor(e.shownPct || 0), done: fmtNumber(partsDone(e), 0, true), total: fmtNumber(e.parts.length, 0, true),
  });
}

function onClick(ev) {
  var b = ev.target.closest("button[data-split]");
  if (!b || !$("queue").contains(b)) return;
  var e = files.get(Number(b.dataset.split));
  if (!e || !hasParts(e)) return;
  e.split = !splitOn(e);
  renderRow(e);
  queueChanged(e);
}

export function bindSplit() {
  addRowControls(splitControl);
  addWorkText(splitWork);
  $("queue").addEventListener("click", onClick);
}
