/* The title bar (drag regions, theme button, window buttons) and the side navigation between
   the pages. A page that wants to know when it is shown says so with onShow. */
import { t } from "./i18n.js";
import { invoke, windowCall } from "./core.js";
import { $, state, running } from "./state.js";
import { nextTheme } from "./themes.js";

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
}
