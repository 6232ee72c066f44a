/* The output bar on the Convert page (format, quality, where the files go) and the format
   picker. Choices are saved to the settings at once. */
import { t } from "../frame/i18n.js";
import { $, state, invoke, esc, go, lufsNumber, keepFocus, openDialog, closeDialog } from "../frame/frame.js";
import { markRadios, bindRadios } from "../frame/radios.js";
import { renderQueueHead } from "../convert/list.js";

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

// What the quality control says for a format without a choice of bitrates.
function fixedQuality(f) {
  if (f.id === "mka") return t("Exact original — no quality loss");
  if (f.id === "amr") return t("Voice quality (12.2 kbps)");
  return t("Lossless — best possible");
}

export function renderOutbar() {
  var s = state.settings || {};
  var f = fmtOf(s.format);
  if (!f) return;
  $("fmtExt").textContent = String(f.ext || "").toUpperCase();
  $("fmtName").textContent = f.name || "";
  $("fmtDesc").textContent = f.desc || "";
  $("qLabel").textContent = hasBitrates(f) ? t("Quality (kbps)") : t("Quality");
  // The labels are shown in capitals; a screen reader gets them as written.
  ["fmtLabel", "qLabel", "saveLabel"].forEach(function (id) { $(id).setAttribute("aria-label", $(id).textContent); });

  var q = $("quality");
  if (hasBitrates(f)) {
    var on = f.bitrates.indexOf(s.bitrate) >= 0 ? s.bitrate : f.default_br;
    keepFocus(q, function () {
      q.innerHTML = f.bitrates.map(function (b) {
        return '<button role="radio" data-b="' + esc(b) + '">' + esc(b) + "</button>";
      }).join("");
      markRadios(q, function (b) { return Number(b.dataset.b) === on; });
    });
  } else {
    keepFocus(q, function () {
      q.innerHTML = '<span class="fixed">' + esc(fixedQuality(f)) + "</span>";
    }, function () { return $("fmtBtn"); });
  }

  // Even loudness, shown beside the quality only while it is on; the original audio kept as
  // it is is never evened.
  var target = Number(s.loudness) || 0;
  var loud = $("loudChip");
  loud.classList.toggle("hidden", target === 0);
  if (target !== 0) {
    var kept = f.id === "mka";
    $("loudTxt").textContent = kept
      ? t("Loudness kept as it is")
      : t("Even loudness: {target} LUFS", { target: lufsNumber(target) });
    loud.title = kept
      ? t("The original audio is kept as it is; its loudness is not evened.")
      : t("Every file is evened to {target} LUFS. Change it in Settings.", { target: lufsNumber(target) });
  }

  var chip = $("saveChip");
  if (s.save_mode === "same") {
    $("saveTxt").textContent = t("Next to each video");
    chip.title = t("Saved next to each source file");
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
      return '<button class="fo" role="radio" data-f="' + esc(f.id) + '">' +
        '<span class="fe" aria-hidden="true">' + esc(String(f.ext || "").toUpperCase()) + "</span>" +
        "<span><b>" + esc(f.name) + "</b><i>" + esc(f.desc) + "</i></span></button>";
    }).join("");
    var title = name === "Popular" ? t("Popular formats") : t("More formats");
    return '<div class="fg-title" aria-hidden="true">' + esc(title) + "</div>" +
      '<div class="fg" role="radiogroup" aria-label="' + esc(title) + '">' + items + "</div>";
  }).join("");
  $("fmtGrid").innerHTML = html;
  markRadios($("fmtGrid"), function (b) { return b.dataset.f === cur; });
}

// The picker is a dialog: the focus goes to the chosen format, stays inside, and goes back to
// the format button when it closes.
export function openPicker() {
  renderFormatGrid();
  $("fmtBtn").setAttribute("aria-expanded", "true");
  openDialog($("fmtPop"), $("fmtGrid").querySelector(".fo.on"), $("fmtBtn"));
}

function closePicker() {
  if ($("fmtPop").classList.contains("hidden")) return;
  $("fmtBtn").setAttribute("aria-expanded", "false");
  closeDialog($("fmtPop"));
}

// `stay`: chosen with the arrow keys, so the picker stays open on the chosen format.
async function pickFormat(id, stay) {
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
  if (stay) markRadios($("fmtGrid"), function (b) { return b.dataset.f === f.id; });
  else closePicker();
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

export function bindOutput() {
  $("fmtBtn").addEventListener("click", openPicker);
  $("saveChip").addEventListener("click", function () { go("settings"); });
  $("loudChip").addEventListener("click", function () { go("settings"); });
  $("quality").addEventListener("click", function (ev) {
    var b = ev.target.closest("button[data-b]");
    if (b) pickBitrate(Number(b.dataset.b));
  });
  bindRadios($("quality"));
  bindRadios($("fmtGrid"), function (b) { pickFormat(b.dataset.f, true); });
  $("fmtClose").addEventListener("click", closePicker);
  $("fmtPop").addEventListener("click", function (ev) {
    if (ev.target === $("fmtPop")) { closePicker(); return; }
    var b = ev.target.closest("button[data-f]");
    if (b) pickFormat(b.dataset.f);
  });
  document.addEventListener("keydown", function (ev) {
    if (ev.key === "Escape" || ev.key === "Esc") closePicker();
  });
}
