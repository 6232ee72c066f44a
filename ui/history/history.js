/* The History page: every converted file, newest first, searchable, shown in slices. It is
   read from the core each time the page is shown. */
import { t, locale, fmtNumber } from "../frame/i18n.js";
import {
  $, invoke, esc, errText, fmtSize, baseName, ICON, onShow, lufsText, focusables, toast, announce,
} from "../frame/frame.js";
import { ask } from "../frame/ask.js";

export let history = [];
let hShown = 60;

export async function loadHistory() {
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

// An entry keeps its format's English name; the few names that are words ("Original audio (no
// re-encode)") are in the catalogue, and shown in the language in use.
function formatName(h) {
  var name = String(h.format || "");
  return name ? t(name) : "";
}

function historyHay(h) {
  if (h._hay === undefined) h._hay = (String(h.name || "") + " " + String(h.src || "") + " " + formatName(h)).toLowerCase();
  return h._hay;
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

function historyRow(h, i) {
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
  return '<div class="h-item' + (exists ? "" : " gone") + '" role="listitem">' +
    '<div class="h-cov" aria-hidden="true">' + esc(ext) + "</div>" +
    '<div class="h-t"><b id="hn' + i + '" title="' + p + '">' + esc(h.name) + "</b><span>" + tag + esc(detail) + "</span></div>" +
    '<div class="h-date">' + esc(fmtDate(h.at)) + "</div>" +
    '<div class="h-act">' + acts + "</div></div>";
}

let saidCount = null; // the results count last said, so that one search is said once

function renderHistory() {
  var q = $("hSearch").value.trim().toLowerCase();
  var matching = q ? history.filter(function (h) { return historyHay(h).indexOf(q) >= 0; }) : history;
  var none = history.length === 0;
  var noMatch = !none && matching.length === 0;
  $("hEmpty").classList.toggle("hidden", !none);
  $("hList").classList.toggle("hidden", none || noMatch);
  $("hNoMatch").classList.toggle("hidden", !noMatch);
  var count = none ? "" : q
    ? t("{n} file matches.", "{n} files match.", matching.length, { n: fmtNumber(matching.length, 0) })
    : t("{n} converted file.", "{n} converted files.", history.length, { n: fmtNumber(history.length, 0) });
  if (noMatch) count = t("No files match “{query}”.", { query: $("hSearch").value.trim() });
  $("hCount").textContent = count;
  if (q && count !== saidCount) announce(count);
  saidCount = q ? count : null;
  var shown = matching.slice(0, hShown);
  var html = shown.map(historyRow).join("");
  var rest = matching.length - shown.length;
  if (rest > 0) html += '<div class="h-more" role="listitem"><button class="btn ghost sm" id="hMore">' + esc(t("Show more ({n})", { n: rest })) + "</button></div>";
  $("hList").innerHTML = html;
}

// Play and Show in folder: the history is read again first (it tests each file), so that a
// file moved or deleted since the page was drawn is said instead of opening nothing.
async function openEntry(file, args) {
  var name = baseName(file);
  try {
    var list = await invoke("history_list", {});
    var entry = Array.isArray(list) ? list.find(function (h) { return h && h.file === file; }) : null;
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
  await loadHistory();
  var rm = $("hList").querySelector('button[data-hrm="' + CSS.escape(file) + '"]');
  (rm || $("hSearch")).focus();
}

async function onHistoryClick(ev) {
  var b = ev.target.closest("button");
  if (!b || !$("hList").contains(b)) return;
  if (b.id === "hMore") {
    var before = $("hList").querySelectorAll(".h-item").length;
    hShown += 100;
    renderHistory();
    // The focus goes on to the first of the rows just shown.
    var first = $("hList").querySelectorAll(".h-item")[before];
    var to = first && focusables(first)[0];
    if (to) to.focus();
    return;
  }
  var d = b.dataset;
  if (d.hplay !== undefined) {
    openEntry(d.hplay, { path: d.hplay, select: false, play: true });
  } else if (d.hopen !== undefined) {
    openEntry(d.hopen, { path: d.hopen, select: true });
  } else if (d.hrm !== undefined) {
    var row = b.closest(".h-item");
    var at = Array.prototype.indexOf.call($("hList").querySelectorAll(".h-item"), row);
    try { await invoke("history_remove", { file: d.hrm }); } catch (e) { return; }
    await loadHistory();
    // The focus goes to the row that took the removed one's place, or to the search field.
    var rows = $("hList").querySelectorAll(".h-item");
    var next = rows[Math.min(at, rows.length - 1)];
    var to = next && focusables(next);
    (to && to.length ? to[to.length - 1] : $("hSearch")).focus();
  }
}

async function clearHistory() {
  var yes = await ask(t("Clear history"), t("Clear the whole history? (Your files are not deleted.)"), t("Clear history"));
  if (!yes) return;
  try { await invoke("history_clear", {}); } catch (e) { return; }
  await loadHistory();
}

export function bindHistory() {
  onShow("history", loadHistory);
  $("hSearch").addEventListener("input", renderHistory);
  $("hList").addEventListener("click", onHistoryClick);
  $("hClear").addEventListener("click", clearHistory);
}
