/* The frame every page shares: the bridge to the core, the page-wide state, text helpers,
   icons, toasts, the colour themes, the title bar and the navigation between the pages. */
import { t, fmtNumber } from "./i18n.js";
import { markRadios } from "./radios.js";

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
  eye: svgIcon('<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>'),
};

/* ---------- Keyboard and screen readers ---------- */
// Says a text to a screen reader without showing it: through the window, whose native
// notification the screen reader speaks (WebKitGTK's live regions reach it as no event it
// speaks); without the window, the polite live region `announce`. The region is emptied
// first, so that the same text said twice is said twice.
export function announce(text) {
  if (bridge && typeof bridge.announce === "function") {
    bridge.announce(String(text));
    return;
  }
  var region = $("announce");
  if (!region) return;
  region.textContent = "";
  setTimeout(function () { region.textContent = text; }, 50);
}

// What Tab reaches: a radio group's other radios (tabindex -1) are reached by the arrow keys.
const FOCUSABLE = "button:not([disabled]):not([tabindex='-1']), select:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex='-1'])";

function onScreen(el) {
  return !!el && el.getClientRects().length > 0;
}

export function focusables(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter(onScreen);
}

// A selector that finds a control again once its markup has been rebuilt: its id, or the
// first data- attribute that carries a value (data-rm, data-b, data-f…).
export function focusKey(el) {
  if (!el || el === document.body) return null;
  if (el.id) return "#" + CSS.escape(el.id);
  var attrs = el.attributes;
  for (var i = 0; i < attrs.length; i++) {
    if (attrs[i].name.indexOf("data-") === 0 && attrs[i].name !== "data-i18n") {
      return el.tagName.toLowerCase() + "[" + attrs[i].name + '="' + CSS.escape(attrs[i].value) + '"]';
    }
  }
  return null;
}

// Runs render(), which rebuilds the markup inside `root`, and gives the focus back to the
// same control when it held it (or to `fallback`, a function giving an element, when the
// control is gone).
export function keepFocus(root, render, fallback) {
  var active = document.activeElement;
  var key = active && root.contains(active) ? focusKey(active) : null;
  var had = !!active && active !== document.body && root.contains(active);
  render();
  if (!had) return;
  var again = key ? root.querySelector(key) : null;
  if (!onScreen(again) && fallback) again = fallback();
  if (onScreen(again)) again.focus();
}

/* Dialogs (the format picker, the engine overlay): the focus moves in when one opens, Tab
   and Shift+Tab go round inside it, and the focus goes back to where it came from when it
   closes. The last one opened is on top. */
const dialogs = []; // { el, back }

export function openDialog(el, focus, back) {
  if (!dialogs.some(function (d) { return d.el === el; })) {
    dialogs.push({ el: el, back: back || document.activeElement });
  }
  el.classList.remove("hidden");
  var target = focus || focusables(el)[0] || el.querySelector("[tabindex='-1']") || el;
  target.focus();
}

export function closeDialog(el) {
  el.classList.add("hidden");
  var i = dialogs.findIndex(function (d) { return d.el === el; });
  if (i < 0) return;
  var top = i === dialogs.length - 1;
  var d = dialogs.splice(i, 1)[0];
  if (top && d.back && d.back !== document.body && document.contains(d.back)) d.back.focus();
}

export function dialogOpen() {
  return dialogs.length > 0;
}

function topDialog() {
  return dialogs.length ? dialogs[dialogs.length - 1].el : null;
}

function trapTab(ev) {
  var top = topDialog();
  if (ev.key !== "Tab" || !top) return;
  var list = focusables(top);
  ev.preventDefault();
  if (list.length === 0) {
    (top.querySelector("[tabindex='-1']") || top).focus();
    return;
  }
  var i = list.indexOf(document.activeElement);
  var next = ev.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : (i < 0 || i === list.length - 1 ? 0 : i + 1);
  list[next].focus();
}

// A click or script that puts the focus behind an open dialog brings it back inside.
function keepInside(ev) {
  var top = topDialog();
  if (!top || top.contains(ev.target)) return;
  var list = focusables(top);
  (list[0] || top.querySelector("[tabindex='-1']") || top).focus();
}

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
  // The stack is a polite live region: each new toast is read out once it is shown.
  d.innerHTML = '<span class="t-ico" aria-hidden="true">' + icon + '</span><span class="t-txt">' + esc(text) + "</span>";
  $("toasts").appendChild(d);
  announce(text);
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
  var themes = $("themes");
  if (themes) markRadios(themes, function (b) { return b.dataset.t === name; });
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

// Less motion, when the desktop asks for it: the root's data-motion (components.css), set
// first by the script at the top of index.html, follows the preference as it changes.
function followMotion() {
  var query = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
  if (!query) return;
  var follow = function () {
    if (query.matches) document.documentElement.setAttribute("data-motion", "reduce");
    else document.documentElement.removeAttribute("data-motion");
  };
  follow();
  if (query.addEventListener) query.addEventListener("change", follow);
  else if (query.addListener) query.addListener(follow);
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
  for (var i = 0; i < navs.length; i++) {
    var current = navs[i].dataset.page === page;
    navs[i].classList.toggle("on", current);
    if (current) navs[i].setAttribute("aria-current", "page");
    else navs[i].removeAttribute("aria-current");
  }
  var pages = document.querySelectorAll("main > .page");
  for (var j = 0; j < pages.length; j++) pages[j].classList.toggle("on", pages[j].id === "page-" + page);
  var fn = shown.get(page);
  if (fn) fn();
}

export function hasPage(page) {
  return !!$("page-" + page);
}

// What the rooms do before the page closes the window (send what they still hold back).
const closeHooks = [];

export function beforeClose(fn) {
  closeHooks.push(fn);
}

// The close button: while files convert, asks first (`ask`, ask.js, given by app.js).
let askFirst = null;

export function useAsk(fn) {
  askFirst = fn;
}

async function closeWindow() {
  if (running && askFirst) {
    var go = await askFirst(t("Quit"), t("Files are still converting. Quit anyway?"), t("Quit"), t("Keep converting"));
    if (!go) return;
  }
  closeHooks.forEach(function (fn) {
    try { fn(); } catch (e) { /* closing goes on */ }
  });
  windowCall("close");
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
  $("wClose").addEventListener("click", closeWindow);

  document.querySelectorAll(".nav[data-page]").forEach(function (b) {
    b.addEventListener("click", function () { go(b.dataset.page); });
  });
  $("helpBtn").addEventListener("click", function () {
    invoke("open_url", { url: String(state.site || "") + "/#help" }).catch(function () {});
  });
  followDesktop();
  followMotion();
  document.addEventListener("keydown", trapTab);
  document.addEventListener("focusin", keepInside);
  window.addEventListener("focus", sayFocusAgain);
}

// The window has the focus again (after the file chooser, another program): the control that
// had it is focused anew, so that a screen reader lands on it and says it, not on the window.
function sayFocusAgain() {
  var el = document.activeElement;
  if (!el || el === document.body) return;
  el.blur();
  el.focus();
}

// A loudness target's number as people write it, with a true minus sign: "−14".
export function lufsNumber(target) {
  var n = Number(target);
  return n < 0 ? "\u2212" + Math.abs(n) : String(n);
}

// A loudness target with its unit: "−14 LUFS".
export function lufsText(target) {
  return t("{target} LUFS", { target: lufsNumber(target) });
}
