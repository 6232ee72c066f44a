/* A queue row's markup: its name, icon, details, status, bar, notes and buttons, drawn from
   its entry alone (the list redraws a row whenever its entry changes). */
import { t } from "../frame/i18n.js";
import { esc, fmtSize, fmtDur, baseName, ICON, ICON_AUDIO, ICON_VIDEO, lufsNumber } from "../frame/frame.js";
import { chosenTrack } from "./model.js";

/* A row's extra controls: functions of the entry that return markup (a control with its name,
   role and state, or ""), drawn in the row's details line after the track choice. A room adds
   its own with addRowControls; a click or change on it reaches the room through the list's
   own handlers only if the room binds its own (the queue's element is stable). */
const rowControls = [];

export function addRowControls(fn) {
  rowControls.push(fn);
}

function extraControls(e) {
  var html = "";
  for (var i = 0; i < rowControls.length; i++) html += rowControls[i](e) || "";
  return html;
}

const STATUS_TEXT = {
  ready: function () { return t("Ready"); },
  wait: function () { return t("Waiting…"); },
  cancelled: function () { return t("Cancelled"); },
  error: function () { return t("Failed"); },
};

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

/* A row's own status text while it converts (a split file counts its parts): functions of the
   entry that return the whole text, or "" to leave it to the others. */
const workTexts = [];

export function addWorkText(fn) {
  workTexts.push(fn);
}

export function workText(e) {
  for (var i = 0; i < workTexts.length; i++) {
    var own = workTexts[i](e);
    if (own) return own;
  }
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

// `pos` and `size`: the row's place in the list and the list's length, for a screen reader (only
// the rows in view are drawn). `seen`: the row was drawn before and comes back into view, so it
// does not pop in again.
export function rowHtml(e, pos, size, seen) {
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
  // The row is named by its file, and by its folder when it came in one; its controls are
  // described by a hidden copy of the file's name.
  var label = e.where ? t("{name}, in {folder}", { name: e.name || "", folder: e.where }) : e.name;
  var where = e.where ? '<span class="q-where" title="' + esc(e.folder) + '">' + esc(e.where) + "</span>" : "";
  return '<div class="q-item ' + esc(e.status) + (seen ? " seen" : "") + '" id="q' + id + '" role="listitem" tabindex="-1" aria-label="' +
    esc(label) + '" aria-posinset="' + pos + '" aria-setsize="' + size + '">' +
    '<span class="q-name-sr" hidden id="qn' + id + '">' + esc(e.name) + "</span>" +
    '<div class="q-ico" aria-hidden="true">' + (e.video ? ICON_VIDEO : ICON_AUDIO) + "<em>" + esc(e.ext || "?") + "</em></div>" +
    '<div class="q-info"><div class="q-name" title="' + esc(e.path) + '">' + mark + esc(e.name) + "</div>" +
    '<div class="q-meta"><span>' + esc(sub) + "</span>" + where + select + extraControls(e) + note + "</div>" + details + bar + "</div>" +
    '<div class="q-st"' + stTitle + ">" + statusHtml(e) + "</div>" +
    '<div class="q-act">' + acts + "</div></div>";
}
