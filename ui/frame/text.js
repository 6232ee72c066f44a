/* Text helpers: escaping for markup, sizes, durations, file names. */
import { t } from "./i18n.js";

const ESC_MAP = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function esc(s) {
  if (s === null || s === undefined) return "";
  return String(s).replace(/[&<>"']/g, function (c) { return ESC_MAP[c]; });
}

export function isNum(v) { return typeof v === "number" && isFinite(v); }

// Units are powers of 1024. The scaled values are computed from integers divided by powers of
// two, which are exact in binary, so "halves upwards" holds without floating-point surprises.
export function fmtSize(b) {
  b = Number(b);
  if (!isFinite(b) || b <= 0) return "";
  if (b < 1048576) return t("{n} KB", { n: Math.round(b / 1024) });
  if (b < 1073741824) {
    var tenths = Math.round((b * 10) / 1048576);
    return t("{n} MB", { n: Math.floor(tenths / 10) + "." + (tenths % 10) });
  }
  var h = Math.round((b * 100) / 1073741824);
  var frac = h % 100;
  return t("{n} GB", { n: Math.floor(h / 100) + "." + (frac < 10 ? "0" : "") + frac });
}

export function fmtDur(s) {
  s = Number(s);
  if (!isFinite(s) || s <= 0) return "";
  s = Math.round(s);
  var h = Math.floor(s / 3600);
  var m = Math.floor((s % 3600) / 60);
  var x = s % 60;
  var two = function (n) { return (n < 10 ? "0" : "") + n; };
  return h > 0 ? h + ":" + two(m) + ":" + two(x) : m + ":" + two(x);
}

export function baseName(p) {
  p = String(p || "");
  return p.slice(p.lastIndexOf("/") + 1);
}
