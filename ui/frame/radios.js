/* One-of-many choices as radio groups: the group is one Tab stop (the chosen radio, or the
   first when none is), the arrow keys move to the next or previous radio and choose it, Home
   and End to the first and last; Space, Enter and a click choose as well. Each radio is a
   button with role="radio", class `on` for the eye and aria-checked for a screen reader. */

// The radios of `group`, in reading order.
export function radiosOf(group) {
  return Array.from(group.querySelectorAll("[role='radio']"));
}

// Marks the radio for which isOn(radio) is true as chosen, and gives the group its one Tab
// stop. Run after each render of the group.
export function markRadios(group, isOn) {
  var radios = radiosOf(group);
  var chosen = -1;
  radios.forEach(function (r, i) {
    var on = isOn(r) === true && chosen < 0;
    if (on) chosen = i;
    r.classList.toggle("on", on);
    r.setAttribute("aria-checked", on ? "true" : "false");
  });
  radios.forEach(function (r, i) {
    r.tabIndex = i === (chosen < 0 ? 0 : chosen) ? 0 : -1;
  });
}

// The arrow keys of `group` (role="radiogroup" in the markup, or an element holding several
// radio groups that make one choice, as the format picker's): the radio they move to takes the
// focus and choose(radio) is called (by default, its click). Left and right follow the page's
// direction.
export function bindRadios(group, choose) {
  group.addEventListener("keydown", function (ev) {
    if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
    var radios = radiosOf(group);
    var i = radios.indexOf(ev.target.closest("[role='radio']"));
    if (i < 0 || radios.length === 0) return;
    var rtl = getComputedStyle(group).direction === "rtl";
    var next;
    switch (ev.key) {
      case "ArrowDown": next = i + 1; break;
      case "ArrowUp": next = i - 1; break;
      case "ArrowRight": next = rtl ? i - 1 : i + 1; break;
      case "ArrowLeft": next = rtl ? i + 1 : i - 1; break;
      case "Home": next = 0; break;
      case "End": next = radios.length - 1; break;
      default: return;
    }
    ev.preventDefault();
    next = (next + radios.length) % radios.length;
    var to = radios[next];
    radios.forEach(function (r) { r.tabIndex = r === to ? 0 : -1; });
    to.focus();
    if (choose) choose(to);
    else to.click();
  });
}
