/* The six colour themes: five palettes (styles in palettes.css) and "system", which follows
   the desktop's light or dark. The settings hold the chosen theme; local storage keeps a copy
   only for painting the first frame (the script at the top of index.html). */
import { t } from "./i18n.js";
import { invoke } from "./core.js";
import { state } from "./state.js";
import { toast } from "./toasts.js";

export const THEMES = ["light", "aurora", "sunset", "ocean", "dark", "system"];

const LABELS = {
  light: function () { return t("Light"); },
  aurora: function () { return t("Aurora"); },
  sunset: function () { return t("Sunset"); },
  ocean: function () { return t("Ocean"); },
  dark: function () { return t("Dark"); },
  system: function () { return t("System"); },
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
export function nextTheme() {
  var i = THEMES.indexOf(currentTheme());
  // Modulo 5: the button cycles the five palettes and never lands on "system".
  var name = i < 0 ? "light" : THEMES[(i + 1) % 5];
  setTheme(name);
  toast(t("Theme: {name}", { name: LABELS[name]() }));
}

// With "system" chosen, the page follows the desktop when it changes between light and dark.
export function followDesktop() {
  if (!darkQuery) return;
  var follow = function () { if ((state.settings || {}).theme === "system") applyTheme("system"); };
  if (darkQuery.addEventListener) darkQuery.addEventListener("change", follow);
  else if (darkQuery.addListener) darkQuery.addListener(follow);
}
