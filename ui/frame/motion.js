/* When the page moves. Every frame of an animation is painted by the web process on the
   processor, so a loop that never ends keeps the machine busy while nobody looks: the
   decorative loops (the drifting background, the drop zone's ring, orbs and arrow, the
   gradient buttons, the drop overlay's icon) run only while they mean something, and then
   settle on their first frame (motion.css says which loop runs when):
   - "intro": the first seconds after the page appears;
   - "drag": files are dragged over the window;
   - a pointer over the drop zone or a gradient button (class "moving" on it).
   A running batch moves by its own work instead: the bars' colours and stripes and the
   spinners take one step each time the rows are drawn (stepWork), at most four times a
   second, which costs no frame of its own.
   The root's data-move holds the reasons in force. While the window is away (the page
   hidden, the window minimised or covered, or unfocused for a while with no drag over it)
   the root has data-away and nothing runs. The page sets no timer that repeats. */

const root = document.documentElement;

// The decorative loops by their key frames' names (components.css, convert.css).
const DECORATIVE = new Set(["drift", "swing", "slide", "float", "nudge", "bob"]);
const INTRO_MS = 2500;
const SETTLE_MS = 700;
// Unfocused for this long, the window counts as away (a window left open beside others).
const UNFOCUSED_MS = 30000;

const reasons = new Set();
const windowState = { shown: true, focused: true };
let unfocusedTimer = 0;
let unfocusedLong = false;

function reduced() {
  return root.getAttribute("data-motion") === "reduce";
}

function decorative(a) {
  return typeof a.animationName === "string" && DECORATIVE.has(a.animationName);
}

// The animation's time at which it shows its first frame again: a whole number of cycles
// (two for a loop that runs back and forth) after its start, delays included.
function restTime(a) {
  var timing = a.effect.getTiming();
  var cycle = Number(timing.duration) || 0;
  if (timing.direction === "alternate" || timing.direction === "alternate-reverse") cycle *= 2;
  if (cycle <= 0) return 0;
  var delay = Number(timing.delay) || 0;
  return ((delay % cycle) + cycle) % cycle;
}

function animatedProperties(a) {
  var names = new Set();
  a.effect.getKeyframes().forEach(function (k) {
    Object.keys(k).forEach(function (p) {
      if (p !== "offset" && p !== "computedOffset" && p !== "easing" && p !== "composite") names.add(p);
    });
  });
  return Array.from(names);
}

function styleOf(a) {
  return getComputedStyle(a.effect.target, a.effect.pseudoElement || null);
}

// Runs change(), which stops some decorative loops (in `scope`, or anywhere), and brings each
// loop it stopped back to its first frame in a short glide from where it was. While the window
// is away every loop is held: which ones change() stops is read with that hold lifted (nothing
// is painted in between), and it is put back at the end.
function settleAfter(change, scope) {
  root.removeAttribute("data-away");
  var before = document.getAnimations().filter(function (a) {
    return decorative(a) && a.effect && a.effect.target && (!scope || scope.contains(a.effect.target)) &&
      a.playState === "running";
  });
  var from = before.map(function (a) {
    var style = styleOf(a);
    var values = {};
    animatedProperties(a).forEach(function (p) { values[p] = style[p]; });
    return values;
  });
  change();
  before.forEach(function (a, i) {
    var style = styleOf(a);
    void style.animationPlayState; // brings the styles up to date
    if (a.playState === "running") return; // still means something
    a.currentTime = restTime(a);
    if (reduced()) return;
    var start = {}, end = {}, moved = false;
    Object.keys(from[i]).forEach(function (p) {
      start[p] = from[i][p];
      end[p] = style[p];
      if (start[p] !== end[p]) moved = true;
    });
    if (!moved) return;
    var options = { duration: SETTLE_MS, easing: "ease-in-out" };
    if (a.effect.pseudoElement) options.pseudoElement = a.effect.pseudoElement;
    try {
      a.effect.target.animate([start, end], options);
    } catch (e) { /* the loop stands on its first frame at once */ }
  });
  updateAway();
}

function writeReasons() {
  if (reasons.size) root.setAttribute("data-move", Array.from(reasons).join(" "));
  else root.removeAttribute("data-move");
}

// Turns one reason for the decorative loops on or off.
export function setMotion(reason, on) {
  if (on === reasons.has(reason)) return;
  if (on) {
    reasons.add(reason);
    writeReasons();
    updateAway();
  } else {
    settleAfter(function () {
      reasons.delete(reason);
      writeReasons();
    });
  }
}

function updateAway() {
  var away = document.visibilityState === "hidden" || !windowState.shown ||
    (unfocusedLong && !reasons.has("drag"));
  if (away === root.hasAttribute("data-away")) return;
  if (away) root.setAttribute("data-away", "");
  else root.removeAttribute("data-away");
}

// The window's state from the window itself ("window" channel of the bridge): shown (not
// minimised, not covered) and focused.
export function onWindowState(w) {
  if (!w || typeof w !== "object") return;
  if (typeof w.shown === "boolean") windowState.shown = w.shown;
  if (typeof w.focused === "boolean" && w.focused !== windowState.focused) {
    windowState.focused = w.focused;
    clearTimeout(unfocusedTimer);
    unfocusedTimer = 0;
    unfocusedLong = false;
    if (!w.focused) {
      unfocusedTimer = setTimeout(function () {
        unfocusedTimer = 0;
        unfocusedLong = true;
        updateAway();
      }, UNFOCUSED_MS);
    }
  }
  updateAway();
}

// One step of the work in progress, each time the rows are drawn (at most four times a
// second): the spinners turn by an eighth, the bars' colours and stripes shift by a
// sixteenth of their cycle (convert.css). Nothing moves with less motion asked for.
let tick = 0;

export function stepWork(el) {
  if (reduced() || root.hasAttribute("data-away")) return;
  tick = (tick + 1) % 16;
  el.style.setProperty("--tick", String(tick));
}

// A pointer over a control whose loop shows it can be used: the loop runs while it stays.
const HOVERED = ".drop, .btn.grad";

function onPointerOver(ev) {
  var el = ev.target.closest && ev.target.closest(HOVERED);
  if (el && !el.classList.contains("moving")) el.classList.add("moving");
}

function onPointerOut(ev) {
  var el = ev.target.closest && ev.target.closest(HOVERED);
  if (!el || !el.classList.contains("moving")) return;
  if (ev.relatedTarget && el.contains(ev.relatedTarget)) return;
  settleAfter(function () { el.classList.remove("moving"); }, el);
}

export function bindMotion() {
  // The head script of index.html starts the intro with the first frame.
  reasons.add("intro");
  writeReasons();
  setTimeout(function () { setMotion("intro", false); }, INTRO_MS);
  document.addEventListener("visibilitychange", updateAway);
  document.addEventListener("pointerover", onPointerOver);
  document.addEventListener("pointerout", onPointerOut);
  updateAway();
}
