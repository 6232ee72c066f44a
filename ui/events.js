/* The core's "tfd" events, each handed to the room it concerns. */
import { $, state } from "./frame/state.js";
import { addPaths } from "./convert/adding.js";
import { pressGo, batchDone, fileEvent } from "./convert/batch.js";
import { renderOutbar } from "./output/output.js";
import { engineEvent, updateEvent } from "./overlay/overlay.js";

export function onEvent(p) {
  if (!p || typeof p !== "object") return;
  switch (p.type) {
    case "formats":
      if (Array.isArray(p.formats)) {
        state.formats = p.formats;
        renderOutbar();
      }
      break;
    case "engine": engineEvent(p); break;
    case "start": case "progress": case "done": case "error": case "cancelled":
      fileEvent(p);
      break;
    case "batch_done": batchDone(); break;
    case "update": updateEvent(p); break;
    case "add":
      addPaths(Array.isArray(p.paths) ? p.paths : []).then(function () {
        if (p.auto === true && !$("goBtn").disabled) pressGo();
      });
      break;
  }
}
