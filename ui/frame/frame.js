/* The frame every page shares: the bridge to the core, the page-wide state, text helpers,
   icons, toasts, the colour themes, the title bar and the navigation between the pages. */
import { t, fmtNumber } from "./i18n.js";

/* ---------- Page-wide state ---------- */
// The get_state record: settings, formats and engine presence, and every other field of the
// answer, merged in at start.
export const state = { settings: {}, formats: [], engine_ready: false };

// The file queue: file id -> queue entry, in insertion order.
export const files = new Map();

// True from a successful convert until its "batch_done".
export let running = false;

export function setRunning(value) {
  running = value === true;
}

export const $ = function (id) { return document.getElementById(id); };

/* ---------- The bridge ---------- */
/* The page's only way to the core: window.tonefold, which the window injects (commands, the
   "tfd" event, drags and the window's own operations). The page never touches files itself. */
const bridge = window.tonefold || null;

// A `let`, so that a benchmark can stand in for the core's answers (see app.js).
export let invoke = function (command, args) {
  if (!bridge) return Promise.reject(new Error(t("The window is not connected.")));
  try {
    return Promise.resolve(bridge.invoke(command, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
};

export function replaceInvoke(fn) {
  invoke = fn;
}

export function errText(e) {
  if (e && typeof e === "object" && "message" in e) return String(e.message);
  return String(e);
}

export function windowCall(name) {
  try {
    if (bridge && bridge.window && typeof bridge.window[name] === "function") bridge.window[name]();
  } catch (e) { /* the window has gone away; nothing to do */ }
}

// Subscribes to a channel of the bridge ("tfd" or "drag").
export function listen(channel, fn) {
  if (bridge && typeof bridge.on === "function") bridge.on(channel, fn);
}

/* ---------- Text helpers ---------- */
const ESC_MAP = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function esc(s) {
  if (s === null || s === undefined) return "";
  return String(s).replace(/[&<>"']/g, function (c) { return ESC_MAP[c]; });
}

export function isNum(v) { return typeof v === "number" && isFinite(v); }

// Units are powers of 1024. The scaled values are rounded from integers divided by powers of
// two, which are exact in binary, so "halves upwards" holds without floating-point surprises;
// the number is then written the language's way (a decimal comma in German), ungrouped.
export function fmtSize(b) {
  b = Number(b);
  if (!isFinite(b) || b <= 0) return "";
  if (b < 1048576) return t("{n} KB", { n: fmtNumber(Math.round(b / 1024), 0) });
  if (b < 1073741824) {
    var tenths = Math.round((b * 10) / 1048576);
    return t("{n} MB", { n: fmtNumber(tenths / 10, 1) });
  }
  var h = Math.round((b * 100) / 1073741824);
  return t("{n} GB", { n: fmtNumber(h / 100, 2) });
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

/* ---------- Icons ---------- */
function svgIcon(body) {
  return '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true">' + body + "</svg>";
}

// Most queue rows carry this one, so it is drawn as a single path (the same strokes as its
// separate shapes): each SVG element costs the page memory, thousands of rows over.
export const ICON_AUDIO = svgIcon('<path d="M9 18V6l11-2v12M9 18a3 3 0 1 1-6 0a3 3 0 1 1 6 0zM20 16a3 3 0 1 1-6 0a3 3 0 1 1 6 0z"/>');
export const ICON_VIDEO = svgIcon('<rect x="3" y="5" width="13" height="14" rx="2.5"/><path d="M16 10l5-3v10l-5-3"/>');
export const ICON = {
  x: svgIcon('<path d="M6 6l12 12M18 6L6 18"/>'),
  stop: svgIcon('<rect x="6" y="6" width="12" height="12" rx="2"/>'),
  folder: svgIcon('<path d="M3 7a2 2 0 012-2h4l2 2h8a2 2 0 012 2v8a2 2 0 01-2 2H5a2 2 0 01-2-2z"/>'),
  play: svgIcon('<path d="M7 4l12 8-12 8z"/>'),
  retry: svgIcon('<path d="M3 12a9 9 0 0115.5-6.3L21 8M21 3v5h-5M21 12a9 9 0 01-15.5 6.3L3 16M3 21v-5h5"/>'),
};

/* ---------- Toasts ---------- */
// A navigation label longer than its button (some languages' words are) is set smaller, down
// to 8.5 px; a label of several words still too long then takes two lines. Run once the labels
// are translated.
export function fitNavLabels() {
  document.querySelectorAll(".nav span").forEach(function (s) {
    s.style.fontSize = "";
    s.style.whiteSpace = "nowrap";
    for (var size = 11; s.scrollWidth > s.clientWidth && size > 8.5; size -= 0.5)
      s.style.fontSize = size - 0.5 + "px";
    s.style.whiteSpace = "";
  });
}

// A toast goes after 4.5 s; with `keep` it stays until dropToast(), and is returned.
export function toast(text, kind, keep) {
  var k = kind === "ok" || kind === "err" ? kind : "";
  var icon = k === "ok" ? "✅" : k === "err" ? "⚠️" : "ℹ️";
  var d = document.createElement("div");
  d.className = k ? "toast " + k : "toast";
  d.innerHTML = '<span class="t-ico">' + icon + '</span><span class="t-txt">' + esc(text) + "</span>";
  $("toasts").appendChild(d);
  if (keep) return d;
  setTimeout(function () { dropToast(d); }, 4500);
}

export function dropToast(d) {
  d.style.transition = "opacity .3s";
  d.style.opacity = "0";
  setTimeout(function () { d.remove(); }, 300);
}

/* ---------- Themes ---------- */
/* The six colour themes: five palettes (palettes.css) and "system", which follows the
   desktop's light or dark. The settings hold the chosen theme; local storage keeps a copy
   only for painting the first frame (the script at the top of index.html). */
export const THEMES = ["light", "aurora", "sunset", "ocean", "dark", "system"];

// The palettes' names as the theme button's toast gives them.
const LABELS = {
  light: function () { return t("Light"); },
  aurora: function () { return t("Aurora"); },
  sunset: function () { return t("Sunset"); },
  ocean: function () { return t("Ocean"); },
  dark: function () { return t("Dark"); },
};

const darkQuery = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;
let pendingTheme = null; // the last theme sent to the core and not yet confirmed

function resolveTheme(name) {
  if (name === "system") return darkQuery && darkQuery.matches ? "dark" : "light";
  return name;
}

// Paints the theme without saving it to the settings.
export function applyTheme(name) {
  document.documentElement.setAttribute("data-theme", resolveTheme(name));
  try { localStorage.setItem("tfd-theme", name); } catch (e) { /* storage unavailable */ }
  var sw = document.querySelectorAll("#themes .th");
  for (var i = 0; i < sw.length; i++) sw[i].classList.toggle("on", sw[i].dataset.t === name);
}

// Paints the theme and saves it.
export function setTheme(name) {
  applyTheme(name);
  pendingTheme = name;
  invoke("save_settings", { patch: { theme: name } }).then(function (s) {
    if (s && typeof s === "object") state.settings = s;
  }, function () { /* the theme stays painted; settings unchanged */ }).then(function () {
    if (pendingTheme === name) pendingTheme = null;
  });
}

function currentTheme() {
  if (pendingTheme) return pendingTheme;
  return (state.settings && state.settings.theme) || "light";
}

// The title bar's button.
function nextTheme() {
  var i = THEMES.indexOf(currentTheme());
  // Modulo 5: the button cycles the five palettes and never lands on "system".
  var name = i < 0 ? "light" : THEMES[(i + 1) % 5];
  setTheme(name);
  toast(t("Theme: {name}", { name: LABELS[name]() }));
}

// With "system" chosen, the page follows the desktop when it changes between light and dark.
function followDesktop() {
  if (!darkQuery) return;
  var follow = function () { if ((state.settings || {}).theme === "system") applyTheme("system"); };
  if (darkQuery.addEventListener) darkQuery.addEventListener("change", follow);
  else if (darkQuery.addListener) darkQuery.addListener(follow);
}

/* ---------- Title bar and navigation ---------- */
// A page that wants to know when it is shown says so with onShow.
const shown = new Map(); // page name -> what to do when it is shown

export function onShow(page, fn) {
  shown.set(page, fn);
}

export function go(page) {
  page = String(page);
  var navs = document.querySelectorAll(".nav[data-page]");
  for (var i = 0; i < navs.length; i++) navs[i].classList.toggle("on", navs[i].dataset.page === page);
  var pages = document.querySelectorAll("main > .page");
  for (var j = 0; j < pages.length; j++) pages[j].classList.toggle("on", pages[j].id === "page-" + page);
  var fn = shown.get(page);
  if (fn) fn();
}

export function hasPage(page) {
  return !!$("page-" + page);
}

export function bindFrame() {
  var header = document.querySelector(".titlebar");
  header.addEventListener("mousedown", function (ev) {
    if (ev.button !== 0 || !ev.target.hasAttribute("data-drag-region")) return;
    if (ev.detail > 1) return; // the second press of a double click maximises instead
    windowCall("startDrag");
  });
  header.addEventListener("dblclick", function (ev) {
    if (ev.target.hasAttribute("data-drag-region")) windowCall("toggleMaximize");
  });
  $("themeBtn").addEventListener("click", nextTheme);
  $("wMin").addEventListener("click", function () { windowCall("minimize"); });
  $("wMax").addEventListener("click", function () { windowCall("toggleMaximize"); });
  $("wClose").addEventListener("click", function () {
    if (running && !confirm(t("Files are still converting. Quit anyway?"))) return;
    windowCall("close");
  });

  document.querySelectorAll(".nav[data-page]").forEach(function (b) {
    b.addEventListener("click", function () { go(b.dataset.page); });
  });
  $("helpBtn").addEventListener("click", function () {
    invoke("open_url", { url: String(state.site || "") + "/#help" }).catch(function () {});
  });
  followDesktop();
}
