/* The engine overlay (the converter engine's first download, with its progress ring and a
   retry) and the update banner (a downloaded update, "Restart & update"). */
import { t } from "../frame/i18n.js";
import { $, state, running, invoke, errText, isNum, fmtSize, toast, openDialog, closeDialog, announce } from "../frame/frame.js";
import { ask } from "../frame/ask.js";
import { renderOutbar } from "../output/output.js";
import { setEngineLine, engineReadyText } from "../settings/settings.js";

const RING = 327;

// The "engine" event.
export function engineEvent(p) {
  switch (p.state) {
    case "downloading": {
      // Nothing behind the overlay can be used: it takes the focus and keeps it.
      if ($("engineOv").classList.contains("hidden")) openDialog($("engineOv"), $("engineOv").querySelector(".ov-card"));
      $("engineOvRetry").classList.add("hidden");
      var pct = isNum(p.pct) ? Math.max(0, Math.min(100, p.pct)) : 0;
      $("ringPct").textContent = t("{pct}%", { pct: Math.floor(pct) });
      $("ring").setAttribute("aria-valuenow", String(Math.floor(pct)));
      $("ringFg").style.strokeDashoffset = String(RING - (RING * pct) / 100);
      $("engineSub").textContent = Number(p.total) > 0
        ? t("One-time download · {got} of {total}", { got: fmtSize(p.got), total: fmtSize(p.total) })
        : t("One-time download. This only happens on the first start.");
      setEngineLine(t("Downloading…"));
      break;
    }
    case "ready":
      closeDialog($("engineOv"));
      state.engine_ready = true;
      setEngineLine(engineReadyText(), false);
      break;
    case "error":
      $("engineSub").textContent = t("The download failed. Check your internet connection.");
      announce($("engineSub").textContent);
      $("engineOvRetry").classList.remove("hidden");
      if (!$("engineOv").classList.contains("hidden")) $("engineOvRetry").focus();
      setEngineLine(t("Not installed — the download failed."), true);
      break;
  }
}

async function retryEngine() {
  var fromOverlay = document.activeElement === $("engineOvRetry");
  $("engineOvRetry").classList.add("hidden");
  if (fromOverlay) $("engineOv").querySelector(".ov-card").focus();
  try {
    var list = await invoke("retry_engine", {});
    if (Array.isArray(list)) {
      state.formats = list;
      renderOutbar();
    }
  } catch (e) {
    toast(errText(e), "err");
  }
}

// The "update" event; also at start, for an update that is already waiting.
export function updateEvent(p) {
  if (!p || p.state !== "ready") return;
  var v = p.version === undefined || p.version === null ? "" : String(p.version);
  $("updBanner").classList.remove("hidden");
  $("updTitle").textContent = t("Version {version} is ready", { version: v });
  $("updTxt").textContent = t("Version {version} is downloaded — restart to install it.", { version: v });
}

async function restartAndUpdate() {
  if (running && !(await ask(t("Restart & update"), t("Files are still converting. Restart anyway?"), t("Restart & update"), t("Keep converting")))) return;
  invoke("install_update", {}).catch(function () { /* a refusal is not shown */ });
}

export function bindOverlay() {
  $("updBtn").addEventListener("click", restartAndUpdate);
  // Both the overlay's retry and the Settings page's engine line download again.
  $("engineRetry").addEventListener("click", retryEngine);
  $("engineOvRetry").addEventListener("click", retryEngine);
}
