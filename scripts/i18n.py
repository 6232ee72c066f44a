#!/usr/bin/env python3
"""The translation catalogues in po/: the template made from the sources, and their checks.

usage: scripts/i18n.py pot      write po/tonefold.pot from the sources
       scripts/i18n.py update   pot, then merge it into every catalogue of po/LINGUAS
       scripts/i18n.py check    fail when the template or a catalogue is behind the sources

Where the texts come from (po/README.md):
  - src/*/texts.h: the core's texts, inside N_() (xgettext, C++);
  - ui/**/*.js: the page script's t("text") and t("one", "many", n) (xgettext, JavaScript);
  - ui/index.html: the markup's texts marked with data-i18n (read here, as the page's
    translateDocument() reads them: text, inline markup, title, placeholder), with the
    message context data-i18n-context names (a navigation label is not a button's verb);
  - data/: the desktop entry (Name, GenericName, Comment, Keywords) and the metainfo (summary,
    description, captions) (xgettext's own rules for both).

`check` makes the template again in a temporary folder and fails when a message of the sources
is missing from po/tonefold.pot (or the template has one the sources no longer have), and when
a catalogue of po/LINGUAS lacks a message of the template, leaves one untranslated or fuzzy,
fails `msgfmt --check`, or changes the placeholders ({name}) of a message."""

import html.parser
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PO = os.path.join(ROOT, "po")
POT = os.path.join(PO, "tonefold.pot")
DOMAIN = "tonefold"


def rel(path):
    return os.path.relpath(path, ROOT)


def sources(folder, suffix):
    found = []
    for base, dirs, names in os.walk(os.path.join(ROOT, folder)):
        dirs.sort()
        for n in sorted(names):
            if n.endswith(suffix):
                found.append(rel(os.path.join(base, n)))
    return found


def linguas():
    with open(os.path.join(PO, "LINGUAS"), encoding="utf-8") as f:
        return [w for line in f for w in line.split("#")[0].split()]


# ---- The markup's texts ----

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
        "track", "wbr"}


class MarkupTexts(html.parser.HTMLParser):
    """The texts of elements that carry data-i18n, as the browser gives them to the page:
    textContent for "text", innerHTML for "html" (plain inline elements only), and the
    attribute's value for any other part."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found = []  # (context, text, line)
        self.open = []  # [tag, parts, line, text pieces, html pieces]

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for rec in self.open:
            rec[4].append("<" + tag + "".join(
                f' {k}="{html.escape(v or "", quote=True)}"' for k, v in attrs) + ">")
        line = self.getpos()[0]
        if "data-i18n" in a:
            parts = (a["data-i18n"] or "text").split()
            ctx = a.get("data-i18n-context")
            for p in parts:
                if p not in ("text", "html") and a.get(p):
                    self.found.append((ctx, a[p], line))
            if tag not in VOID and ("text" in parts or "html" in parts):
                self.open.append([tag, parts, line, [], [], 0, ctx])
                return
        if tag not in VOID:
            for rec in self.open:
                rec[5] += 1

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if self.open and self.open[-1][5] == 0 and self.open[-1][0] == tag:
            rec = self.open.pop()
            text = "".join(rec[4] if "html" in rec[1] else rec[3])
            if text.strip():
                self.found.append((rec[6], text, rec[2]))
            for outer in self.open:
                outer[4].append("</" + tag + ">")
            return
        for rec in self.open:
            rec[5] -= 1
            rec[4].append("</" + tag + ">")

    def handle_data(self, data):
        for rec in self.open:
            rec[3].append(data)
            rec[4].append(html.escape(data, quote=False))


def po_quote(s):
    s = s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")
    return '"' + s + '"'


def markup_pot(out):
    path = os.path.join(ROOT, "ui", "index.html")
    parser = MarkupTexts()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    parser.close()
    seen = {}
    for ctx, text, line in parser.found:
        seen.setdefault((ctx, text), []).append(line)
    with open(out, "w", encoding="utf-8") as f:
        f.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n')
        for (ctx, text), lines in seen.items():
            f.write("#: ui/index.html\n")
            if ctx:
                f.write("msgctxt " + po_quote(ctx) + "\n")
            f.write("msgid " + po_quote(text) + '\nmsgstr ""\n\n')


# ---- The template ----

def run(args, **kw):
    return subprocess.run(args, cwd=ROOT, check=True, **kw)


def make_pot(out):
    with tempfile.TemporaryDirectory() as tmp:
        parts = []

        def xgettext(name, files, *options):
            target = os.path.join(tmp, name)
            run(["xgettext", "--from-code=UTF-8", "--no-wrap", "--sort-by-file",
                 "--add-location=file", "-o", target, *options, *files])
            if os.path.exists(target):  # xgettext writes nothing when it finds nothing
                parts.append(target)

        # The comment above a core text says what its placeholders hold: the translator's note.
        xgettext("core.pot", sources("src", "texts.h"), "--language=C++", "--keyword=",
                 "--keyword=N_", "--add-comments")
        xgettext("page.pot", sources("ui", ".js"), "--language=JavaScript", "--keyword=",
                 "--keyword=t:1", "--keyword=t:1,2", "--add-comments=TRANSLATORS:")
        markup = os.path.join(tmp, "markup.pot")
        markup_pot(markup)
        parts.append(markup)
        xgettext("desktop.pot", ["data/app.tonefold.Tonefold.desktop"], "--language=Desktop")
        # The metainfo by xgettext's own ITS rules for metainfo files.
        meta = os.path.join(tmp, "app.tonefold.Tonefold.metainfo.xml")
        with open(os.path.join(ROOT, "data", "app.tonefold.Tonefold.metainfo.xml.in"),
                  encoding="utf-8") as src, open(meta, "w", encoding="utf-8") as dst:
            dst.write(src.read())
        xgettext("meta.pot", [meta], "--its=/usr/share/gettext/its/metainfo.its")
        merged = os.path.join(tmp, "all.pot")
        run(["msgcat", "--use-first", "--no-wrap", "--add-location=file", "-o", merged, *parts])
        # Values the build fills in ("@TONEFOLD_DEVELOPER@") are no texts.
        run(["msggrep", "--invert-match", "--no-wrap", "-K", "-e", "^@[A-Z_]*@$", "-o", merged,
             merged])
        with open(merged, encoding="utf-8") as f:
            text = f.read()
    # The template's head, fixed: no date, so that a template made again from the same sources
    # is the same file.
    text = re.sub(r'"POT-Creation-Date: [^"]*"\n', "", text)
    text = text.replace("# SOME DESCRIPTIVE TITLE.", "# The texts of Tonefold (scripts/i18n.py pot).")
    text = text.replace("the PACKAGE package", "Tonefold")
    text = text.replace(os.path.join(tmp, "app.tonefold.Tonefold.metainfo.xml"),
                        "data/app.tonefold.Tonefold.metainfo.xml.in")
    text = re.sub(r'^#: /tmp/[^\n]*app\.tonefold\.Tonefold\.metainfo\.xml',
                  "#: data/app.tonefold.Tonefold.metainfo.xml.in", text, flags=re.M)
    # Files without line numbers: a change elsewhere in a file leaves the template alone.
    text = text.replace('"Project-Id-Version: PACKAGE VERSION\\n"',
                        '"Project-Id-Version: Tonefold\\n"')
    text = text.replace('"Content-Type: text/plain; charset=CHARSET\\n"',
                        '"Content-Type: text/plain; charset=UTF-8\\n"')
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


# ---- Reading a catalogue ----

def unquote(s):
    out = []
    i = 1
    while i < len(s) - 1:
        c = s[i]
        if c == "\\":
            n = s[i + 1]
            out.append({"n": "\n", "t": "\t", '"': '"', "\\": "\\"}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_po(path):
    """The messages of a .po file: a list of dicts with msgid, msgid_plural (or None),
    msgstr (a list: one entry, or one per plural form), fuzzy, obsolete."""
    entries = []
    cur = None
    field = None

    def finish():
        if cur is not None and "msgid" in cur:
            entries.append(cur)

    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            obsolete = line.startswith("#~")
            if obsolete:
                line = line[2:].lstrip()
            if not line.strip():
                continue
            if line.startswith("#,"):
                if cur is not None and "msgid" in cur:
                    finish()
                    cur = None
                cur = cur or {"flags": set(), "obsolete": False}
                cur["flags"].update(x.strip() for x in line[2:].split(","))
                continue
            if line.startswith("#"):
                continue
            m = re.match(r'(msgctxt|msgid_plural|msgid|msgstr(?:\[(\d+)\])?)\s+(".*")$', line)
            if m:
                key = m.group(1)
                if key in ("msgctxt", "msgid") and cur is not None and "msgid" in cur:
                    finish()
                    cur = None
                cur = cur or {"flags": set(), "obsolete": False}
                cur["obsolete"] = cur["obsolete"] or obsolete
                if key.startswith("msgstr"):
                    idx = int(m.group(2) or 0)
                    cur.setdefault("msgstr", {})[idx] = unquote(m.group(3))
                    field = ("msgstr", idx)
                else:
                    cur[key] = unquote(m.group(3))
                    field = (key, None)
                continue
            if line.startswith('"') and cur is not None and field:
                if field[0] == "msgstr":
                    cur["msgstr"][field[1]] += unquote(line)
                else:
                    cur[field[0]] += unquote(line)
                continue
            raise ValueError(f"{path}: cannot read the line {raw!r}")
    finish()
    out = []
    for e in entries:
        strs = e.get("msgstr", {})
        out.append({
            "msgctxt": e.get("msgctxt"),
            "msgid": e["msgid"],
            "msgid_plural": e.get("msgid_plural"),
            "msgstr": [strs[k] for k in sorted(strs)],
            "fuzzy": "fuzzy" in e["flags"],
            "obsolete": e["obsolete"],
        })
    return out


def key(e):
    return (e["msgctxt"], e["msgid"])


PLACEHOLDER = re.compile(r"\{[A-Za-z_][A-Za-z0-9_]*\}")


def placeholders(s):
    return set(PLACEHOLDER.findall(s))


def check():
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        fresh = os.path.join(tmp, "tonefold.pot")
        make_pot(fresh)
        wanted = {key(e): e for e in read_po(fresh) if e["msgid"]}
    if not os.path.exists(POT):
        return [f"{rel(POT)} is missing: run scripts/i18n.py update"]
    have = {key(e): e for e in read_po(POT) if e["msgid"] and not e["obsolete"]}
    for k in wanted:
        if k not in have:
            problems.append(f"{rel(POT)}: the text {k[1]!r} of the sources is missing "
                            "(run scripts/i18n.py update)")
    for k in have:
        if k not in wanted:
            problems.append(f"{rel(POT)}: the text {k[1]!r} is no longer in the sources "
                            "(run scripts/i18n.py update)")
    for lang in linguas():
        path = os.path.join(PO, lang + ".po")
        if not os.path.exists(path):
            problems.append(f"po/{lang}.po is missing (it is in po/LINGUAS)")
            continue
        r = subprocess.run(["msgfmt", "--check", "--statistics", "-o", os.devnull, path],
                           cwd=ROOT, capture_output=True, text=True)
        if r.returncode != 0:
            problems.append(f"po/{lang}.po: msgfmt --check fails:\n{r.stderr.strip()}")
        entries = {key(e): e for e in read_po(path) if e["msgid"] and not e["obsolete"]}
        for k, w in wanted.items():
            e = entries.get(k)
            if e is None:
                problems.append(f"po/{lang}.po: no translation of {k[1]!r}")
                continue
            if e["fuzzy"]:
                problems.append(f"po/{lang}.po: the translation of {k[1]!r} is fuzzy")
            if not e["msgstr"] or any(not s for s in e["msgstr"]):
                problems.append(f"po/{lang}.po: {k[1]!r} is not translated")
                continue
            if (w["msgid_plural"] is None) != (e["msgid_plural"] is None):
                problems.append(f"po/{lang}.po: {k[1]!r} has the wrong plural form")
                continue
            # Every form keeps the placeholders of the English; a form may leave out the
            # number itself where the language says "one file" in words.
            need = placeholders(w["msgid"]) | placeholders(w["msgid_plural"] or "")
            for s in e["msgstr"]:
                got = placeholders(s)
                if got - need:
                    problems.append(f"po/{lang}.po: {k[1]!r} has placeholders the English "
                                    f"has not: {sorted(got - need)}")
                missing = need - got
                if e["msgid_plural"] is None and missing:
                    problems.append(f"po/{lang}.po: {k[1]!r} lacks the placeholders "
                                    f"{sorted(missing)}")
                elif e["msgid_plural"] is not None and missing - {"{n}", "{count}"}:
                    problems.append(f"po/{lang}.po: {k[1]!r} lacks the placeholders "
                                    f"{sorted(missing - {'{n}', '{count}'})}")
    return problems


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else ""
    if what == "pot":
        make_pot(POT)
    elif what == "update":
        make_pot(POT)
        for lang in linguas():
            path = os.path.join(PO, lang + ".po")
            if os.path.exists(path):
                run(["msgmerge", "--quiet", "--update", "--backup=none", "--no-wrap",
                     "--add-location=file", path, POT])
            else:
                run(["msginit", "--no-translator", "--no-wrap", "-l", lang, "-i", POT, "-o",
                     path])
    elif what == "check":
        problems = check()
        for p in problems:
            print(p)
        if problems:
            print(f"{len(problems)} problems; po/README.md says how to bring the catalogues "
                  "up to date")
            return 1
        print("the template and every catalogue are complete")
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
