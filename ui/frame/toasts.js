/* Toasts: notices in a stack at the bottom right, each gone after 4.5 s. */
import { $ } from "./state.js";
import { esc } from "./text.js";

export function toast(text, kind) {
  var k = kind === "ok" || kind === "err" ? kind : "";
  var icon = k === "ok" ? "✅" : k === "err" ? "⚠️" : "ℹ️";
  var d = document.createElement("div");
  d.className = k ? "toast " + k : "toast";
  d.innerHTML = '<span class="t-ico">' + icon + '</span><span class="t-txt">' + esc(text) + "</span>";
  $("toasts").appendChild(d);
  setTimeout(function () {
    d.style.transition = "opacity .3s";
    d.style.opacity = "0";
    setTimeout(function () { d.remove(); }, 300);
  }, 4500);
}
