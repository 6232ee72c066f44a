/* The page's script: binds every room's controls, subscribes to the core's events, then
   starts. It talks to the core only through window.tonefold (frame/core.js). Everything from
   the core or from a file name goes through esc() before it reaches markup; every text the
   page shows goes through t() (frame/i18n.js). */
import { t, translateDocument } from "./frame/i18n.js";
import { invoke, listen } from "./frame/core.js";
import { $, state } from "./frame/state.js";
import { followDesktop } from "./frame/themes.js";
import { go, hasPage, bindFrame } from "./frame/navigation.js";
import { bindAdding, onDrag } from "./convert/adding.js";
import { bindQueue, renderQueue } from "./convert/queue.js";
import { bindBatch } from "./convert/batch.js";
import { bindOutput, openPicker } from "./output/output.js";
import {
  bindSettings, renderSettings, setEngineLine, engineReadyText, showSystemUpdates,
} from "./settings/settings.js";
import { bindHistory } from "./history/history.js";
import { bindOverlay, updateEvent } from "./overlay/overlay.js";
import { onEvent } from "./events.js";
import "./globals.js";

function bind() {
  bindFrame();
  followDesktop();
  bindAdding();
  bindBatch();
  bindQueue();
  bindOutput();
  bindSettings();
  bindHistory();
  bindOverlay();
  listen("tfd", onEvent);
  listen("drag", onDrag);
}

// Asks the core for the whole state once, then shows it.
async function start() {
  var st;
  try {
    st = await invoke("get_state", {});
  } catch (e) {
    return; // the page keeps its initial, empty state
  }
  if (!st || typeof st !== "object") return;
  Object.keys(st).forEach(function (k) { state[k] = st[k]; });
  if (!state.settings || typeof state.settings !== "object") state.settings = {};
  if (!Array.isArray(state.formats)) state.formats = [];

  $("ver").textContent = t("v{version}", { version: state.version === undefined ? "" : state.version });
  if (state.self_update === false) showSystemUpdates();
  if (state.update_ready) updateEvent({ type: "update", state: "ready", version: state.update_ready });
  setEngineLine(state.engine_ready ? engineReadyText() : t("Setting up…"), false);
  renderSettings();
  renderQueue();

  var sp = state.start_page;
  if (sp === "formats") openPicker();
  else if (typeof sp === "string" && sp && hasPage(sp)) go(sp);
}

translateDocument();
bind();
start();
