/* The page's own confirmation: a modal alert dialog that asks one question, the focus on the
   safe choice. The dialog is named by its title and described by the question, and so are
   its buttons: a screen reader that reads only the focused button still says the question. Escape, the safe button or a click
   outside the card answers no. Used instead of confirm(), whose native dialog reads as
   "JavaScript" and keeps English buttons in every language. */
import { t } from "./i18n.js";
import { $, openDialog, closeDialog } from "./frame.js";

let pending = null; // the resolve function of the question on screen
const ASK_FOCUS_DELAY_MS = 80;

function answer(yes) {
  if (!pending) return;
  var resolve = pending;
  pending = null;
  closeDialog($("askOv"));
  resolve(yes);
}

// Asks `question` in a dialog titled `title`; `yes` is the label of the button that goes on,
// `no` that of the safe one ("Cancel" when not given). Resolves true or false. A second
// question while one is open answers the first no.
export function ask(title, question, yes, no) {
  answer(false);
  $("askTitle").textContent = title;
  $("askText").textContent = question;
  $("askYes").textContent = yes;
  $("askNo").textContent = no || t("Cancel");
  // Shown first and focused a moment later: WebKit makes a shown element's accessible only
  // once it is laid out, and a screen reader reads the dialog around the focus only when the
  // dialog's accessible is there when the focus comes. (A timer, not the next frame: a window
  // that is not painted gets no frames.)
  $("askOv").classList.remove("hidden");
  void $("askOv").offsetWidth;
  return new Promise(function (resolve) {
    pending = resolve;
    setTimeout(function () {
      if (pending === resolve) openDialog($("askOv"), $("askNo"));
    }, ASK_FOCUS_DELAY_MS);
  });
}

export function askOpen() {
  return pending !== null;
}

export function bindAsk() {
  $("askYes").addEventListener("click", function () { answer(true); });
  $("askNo").addEventListener("click", function () { answer(false); });
  $("askOv").addEventListener("click", function (ev) {
    if (ev.target === $("askOv")) answer(false);
  });
  $("askOv").addEventListener("keydown", function (ev) {
    if (ev.key !== "Escape") return;
    ev.preventDefault();
    ev.stopPropagation();
    answer(false);
  });
}
