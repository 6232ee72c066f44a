/* Every text the page shows passes through t(), which gives it in the page's language. The
   texts are written in English, and English is what t() gives until a catalogue is in use.

     t("Add files")                                       a text
     t("Theme: {name}", { name: label })                  a text with named placeholders
     t("{n} file", "{n} files", count, { n: count })      a text about a number: the form for it

   A placeholder takes its value as text, once: a value that holds braces itself is shown as
   it is. A placeholder without a value stays in the text, so a missing value shows. t()
   gives plain text; whatever goes into markup still passes through esc(). A message is the
   whole sentence, never a piece to be glued to others: word order differs between languages.

   A catalogue (useCatalogue) has `messages`, a Map from the English text (the singular for
   a text about a number) to the translated text or, for a text about a number, the list of
   its forms; and `plural(n)`, the index of the form for n in its language. A text the
   catalogue lacks is given in English. */

let catalogue = null;

// English has one form for 1 and another for every other number.
function englishForm(n) {
  return n === 1 ? 0 : 1;
}

export function useCatalogue(next) {
  catalogue = next || null;
}

function lookup(text) {
  if (!catalogue || !catalogue.messages) return undefined;
  return catalogue.messages.get(text);
}

function formFor(forms, n) {
  var i = catalogue && typeof catalogue.plural === "function" ? Number(catalogue.plural(n)) : 0;
  if (!(Number.isInteger(i) && i >= 0 && i < forms.length)) i = forms.length - 1;
  return String(forms[i]);
}

function fill(text, values) {
  return text.replace(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g, function (whole, name) {
    return Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole;
  });
}

export function t(text, pluralOrValues, count, values) {
  var out;
  if (typeof pluralOrValues === "string") {
    var n = Number(count);
    var found = lookup(text);
    if (Array.isArray(found) && found.length > 0) out = formFor(found, n);
    else if (typeof found === "string") out = found;
    else out = englishForm(n) === 0 ? text : pluralOrValues;
  } else {
    var own = lookup(text);
    out = typeof own === "string" ? own : text;
    values = pluralOrValues;
  }
  return values && typeof values === "object" ? fill(out, values) : out;
}

/* Texts written in the document itself carry data-i18n, naming what of theirs is a text:
   "text" (the default, for an empty value): the element's text, which has no child elements;
   "html": the element's content, a sentence with inline markup (its translation carries the
   same markup); "title" and "placeholder": those attributes. translateDocument() gives each
   its translation. It may run again when the catalogue changes: it always starts from the
   English the document was written with, and leaves alone a text that the page has since
   replaced with one of its own. */
var written = new WeakMap(); // element -> { part: { source, shown } }

function readPart(el, part) {
  if (part === "text") return el.textContent;
  if (part === "html") return el.innerHTML;
  return el.getAttribute(part);
}

function writePart(el, part, value) {
  if (part === "text") el.textContent = value;
  else if (part === "html") el.innerHTML = value;
  else el.setAttribute(part, value);
}

export function translateDocument(root) {
  var els = (root || document).querySelectorAll("[data-i18n]");
  for (var i = 0; i < els.length; i++) {
    var el = els[i];
    var parts = (el.getAttribute("data-i18n") || "text").split(/\s+/).filter(Boolean);
    var seen = written.get(el);
    if (!seen) {
      seen = {};
      written.set(el, seen);
    }
    for (var j = 0; j < parts.length; j++) {
      var part = parts[j];
      var now = readPart(el, part);
      if (now === null) continue;
      var rec = seen[part];
      if (!rec) rec = seen[part] = { source: now, shown: now };
      else if (now !== rec.shown) continue; // the page has put a text of its own there
      var next = t(rec.source);
      // Unchanged texts are not written again: in English this pass touches nothing.
      if (next !== now) writePart(el, part, next);
      rec.shown = next !== now ? readPart(el, part) : now;
    }
  }
}
