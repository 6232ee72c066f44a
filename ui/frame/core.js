/* The page's only way to the core: window.tonefold, which the window injects (commands, the
   "tfd" event, drags and the window's own operations). The page never touches files itself. */
import { t } from "./i18n.js";

const bridge = window.tonefold || null;

// A `let`, so that a benchmark can stand in for the core's answers (see globals.js).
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
