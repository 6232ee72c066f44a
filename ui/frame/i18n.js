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
   catalogue lacks is given in English.

   The core hands the page its language with the bridge (window.tonefold.texts: the language,
   the catalogue's Plural-Forms and its messages, from po/LANG.po); this module takes them up
   as it loads, before the first translateDocument(). `locale()` is the language as a BCP 47
   tag for Intl, which formats numbers, sizes and dates the language's way. */

let catalogue = null;
let tag = "en";

// English has one form for 1 and another for every other number.
function englishForm(n) {
  return n === 1 ? 0 : 1;
}

export function useCatalogue(next) {
  catalogue = next || null;
}

// The page's language as a BCP 47 tag ("de", "pt-BR", "zh-CN").
export function locale() {
  return tag;
}

// `value` written the language's way: `digits` decimals (0 if not given), and, with `grouped`,
// thousands separators. Intl is made once per kind.
var numberFormats = new Map();
export function fmtNumber(value, digits, grouped) {
  digits = digits || 0;
  var key = tag + "/" + digits + "/" + (grouped ? 1 : 0);
  var f = numberFormats.get(key);
  if (!f) {
    try {
      f = new Intl.NumberFormat(tag, {
        minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: !!grouped,
      });
    } catch (e) {
      f = { format: function (v) { return Number(v).toFixed(digits); } };
    }
    numberFormats.set(key, f);
  }
  return f.format(value);
}

/* The plural rule of a catalogue's Plural-Forms ("nplurals=3; plural=(n%10==1 ? 0 : …);"), the
   C expression of gettext, read by a small parser into a function of n; the catalogue's text
   is never run as script. Gives null for a rule it cannot read (the caller keeps the last
   form then). */
export function pluralRule(forms) {
  var m = /plural\s*=\s*([^;]*)/.exec(String(forms || ""));
  if (!m || m[1].length > 400) return null;
  var src = m[1];
  var toks = src.match(/\s*(\d+|n|&&|\|\||==|!=|<=|>=|[-+*\/%<>!?:()])/g);
  if (!toks || toks.join("").replace(/\s+/g, "") !== src.replace(/\s+/g, "")) return null;
  toks = toks.map(function (x) { return x.trim(); });
  var at = 0;
  var depth = 0;
  function peek() { return toks[at]; }
  function take(x) {
    if (toks[at] !== x) throw new Error("plural rule: expected " + x);
    at++;
  }
  var binary = [
    ["||"], ["&&"], ["==", "!="], ["<", ">", "<=", ">="], ["+", "-"], ["*", "/", "%"],
  ];
  function apply(op, a, b) {
    switch (op) {
      case "||": return function (n) { return a(n) || b(n) ? 1 : 0; };
      case "&&": return function (n) { return a(n) && b(n) ? 1 : 0; };
      case "==": return function (n) { return a(n) === b(n) ? 1 : 0; };
      case "!=": return function (n) { return a(n) !== b(n) ? 1 : 0; };
      case "<": return function (n) { return a(n) < b(n) ? 1 : 0; };
      case ">": return function (n) { return a(n) > b(n) ? 1 : 0; };
      case "<=": return function (n) { return a(n) <= b(n) ? 1 : 0; };
      case ">=": return function (n) { return a(n) >= b(n) ? 1 : 0; };
      case "+": return function (n) { return a(n) + b(n); };
      case "-": return function (n) { return a(n) - b(n); };
      case "*": return function (n) { return a(n) * b(n); };
      // Whole numbers, as in C; a division by zero gives the last form.
      case "/": return function (n) { var d = b(n); return d ? Math.trunc(a(n) / d) : NaN; };
      default: return function (n) { var d = b(n); return d ? a(n) % d : NaN; };
    }
  }
  function level(i) {
    if (i === binary.length) return unary();
    var left = level(i + 1);
    while (binary[i].indexOf(peek()) >= 0) {
      var op = toks[at++];
      left = apply(op, left, level(i + 1));
    }
    return left;
  }
  function unary() {
    if (++depth > 40) throw new Error("plural rule: too deep");
    var out;
    if (peek() === "!") { at++; var a = unary(); out = function (n) { return a(n) ? 0 : 1; }; }
    else if (peek() === "(") { at++; out = ternary(); take(")"); }
    else if (peek() === "n") { at++; out = function (n) { return n; }; }
    else if (/^\d+$/.test(peek() || "")) { var v = Number(toks[at++]); out = function () { return v; }; }
    else throw new Error("plural rule: unexpected " + peek());
    depth--;
    return out;
  }
  function ternary() {
    if (++depth > 40) throw new Error("plural rule: too deep");
    var cond = level(0);
    if (peek() === "?") {
      at++;
      var yes = ternary();
      take(":");
      var no = ternary();
      var c = cond;
      cond = function (n) { return c(n) ? yes(n) : no(n); };
    }
    depth--;
    return cond;
  }
  try {
    var rule = ternary();
    if (at !== toks.length) return null;
    return function (n) { return rule(Math.abs(Math.trunc(Number(n) || 0))); };
  } catch (e) {
    return null;
  }
}

// A catalogue from the core's texts ({language, plural_forms, messages}), or null.
export function catalogueFrom(texts) {
  if (!texts || typeof texts !== "object" || !texts.messages || typeof texts.messages !== "object")
    return null;
  var messages = new Map();
  Object.keys(texts.messages).forEach(function (k) {
    var v = texts.messages[k];
    if (typeof v === "string" || (Array.isArray(v) && v.length > 0)) messages.set(k, v);
  });
  return { messages: messages, plural: pluralRule(texts.plural_forms) || englishForm };
}

// The code of po/LINGUAS ("pt_BR") as a BCP 47 tag ("pt-BR"); English for anything else.
function tagOf(code) {
  return typeof code === "string" && /^[a-z]{2,3}(_[A-Z]{2})?$/.test(code) ? code.replace("_", "-") : "en";
}

// Takes up the texts the core handed over with the bridge.
function fromCore() {
  var texts = window.tonefold && window.tonefold.texts;
  if (!texts || typeof texts !== "object") return;
  tag = tagOf(texts.language);
  useCatalogue(catalogueFrom(texts));
  document.documentElement.lang = tag;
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

// A text of the markup in its message context (gettext's msgctxt, kept as "context\u0004text"),
// else as a text of its own.
function inContext(context, text) {
  if (context) {
    var own = lookup(context + "\u0004" + text);
    if (typeof own === "string") return own;
  }
  return t(text);
}

/* Texts written in the document itself carry data-i18n, naming what of theirs is a text:
   "text" (the default, for an empty value): the element's text, which has no child elements;
   "html": the element's content, a sentence with inline markup (its translation carries the
   same markup); "title" and "placeholder": those attributes. translateDocument() gives each
   its translation. It may run again when the catalogue changes: it always starts from the
   English the document was written with, and leaves alone a text that the page has since
   replaced with one of its own. A data-i18n-context attribute names the text's message context
   (a navigation label "Settings" may be said otherwise than the same word elsewhere). */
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
  // The markup's texts are hidden until they are translated (see index.html).
  document.documentElement.classList.remove("i18n-wait");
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
      var next = inContext(el.getAttribute("data-i18n-context"), rec.source);
      // Unchanged texts are not written again: in English this pass touches nothing.
      if (next !== now) writePart(el, part, next);
      rec.shown = next !== now ? readPart(el, part) : now;
    }
  }
}

fromCore();
