/* The page-wide state that every room shares. */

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
