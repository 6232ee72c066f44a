#!/usr/bin/env python3
"""Makes the page as the program ships it from the page's sources in ui/.

The sources are one document, a style sheet per room and an ES module per room, which is how
they are best read and changed. Fetching them one by one costs the window's first frames: the
module graph is only fetched once its entry has been parsed, after the first frame, so the
state showed about a tenth of a second later than with one script. The shipped page is the
same document with

- the style sheets joined into one, `page.css`, in the order the document links them, and
- the modules joined into one module, `app.js`, in the order the modules would run (each
  module after the modules it imports, in import order): the `import` statements are dropped
  and `export` in front of a declaration is dropped, so that every module's top-level names
  become names of the one module. Live bindings stay live (it is one scope).

Joining is only safe for the forms the page uses; anything else stops the build with a
sentence saying what: `export {…}`, `export default`, `export *`, `import * as`, `as` in an
import, `import()`, `import.meta`, an import of a file outside the page, or two modules that
declare the same top-level name.

Every other file (the icon) is copied as it is.

usage: scripts/bundle-page.py SOURCE_FOLDER OUTPUT_FOLDER
Writes OUTPUT_FOLDER/{index.html, page.css, app.js, …}; prints nothing on success."""

import os
import posixpath
import re
import shutil
import sys

STYLE_LINK = re.compile(r'^<link rel="stylesheet" href="([^"]+)">\n', re.M)
ENTRY = re.compile(r'<script type="module" async src="([^"]+)"></script>')
IMPORT = re.compile(r'^import\s*\{([^}]*)\}\s*from\s*"([^"]+)";[ \t]*\n', re.M)
EXPORTED = re.compile(r"^export\s+(?=(?:async\s+)?function\b|const\b|let\b|class\b)", re.M)
DECLARED = re.compile(
    r"^(?:export\s+)?(?:async\s+)?(?:function\*?\s+|const\s+|let\s+|var\s+|class\s+)"
    r"([A-Za-z_$][\w$]*)", re.M)
REFUSED = [
    (re.compile(r"^export\s*\{", re.M), "export {…}"),
    (re.compile(r"^export\s+default\b", re.M), "export default"),
    (re.compile(r"^export\s*\*", re.M), "export *"),
    (re.compile(r"^export\s+var\b", re.M), "export var"),
    (re.compile(r"^import\s*\*", re.M), "import * as"),
    (re.compile(r"\bimport\s*\("), "import()"),
    (re.compile(r"\bimport\.meta\b"), "import.meta"),
]


class PageError(Exception):
    pass


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def within(source, name):
    path = os.path.normpath(os.path.join(source, name))
    if os.path.commonpath([path, source]) != source:
        raise PageError(f"{name} is outside the page's folder")
    return path


def join_styles(source, html):
    """The document with one link to page.css where its first sheet was, the joined sheets,
    and their names."""
    sheets = STYLE_LINK.findall(html)
    if not sheets:
        raise PageError("index.html links no style sheet")
    styles = "\n".join(f"/* {name} */\n{read(within(source, name)).rstrip()}\n" for name in sheets)
    first = STYLE_LINK.search(html)
    html = (html[:first.start()] + '<link rel="stylesheet" href="page.css">\n'
            + STYLE_LINK.sub("", html[first.end():]))
    return html, styles, sheets


def module_source(source, name, text):
    for pattern, form in REFUSED:
        if pattern.search(text):
            raise PageError(f"{name} uses {form}, which the page's joining does not handle")
    imports = []
    for names, target in IMPORT.findall(text):
        if re.search(r"\bas\b", names):
            raise PageError(f"{name} renames an import, which the page's joining does not handle")
        imports.append(posixpath.normpath(posixpath.join(posixpath.dirname(name), target)))
    body = EXPORTED.sub("", IMPORT.sub("", text))
    if re.search(r"^\s*import\b", body, re.M):
        raise PageError(f"{name} has an import the page's joining does not understand")
    if re.search(r"^\s*export\b", body, re.M):
        raise PageError(f"{name} has an export the page's joining does not understand")
    return imports, body


def join_modules(source, entry):
    order, seen, bodies = [], set(), {}

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        imports, body = module_source(source, name, read(within(source, name)))
        bodies[name] = body
        for target in imports:
            visit(target)
        order.append(name)

    visit(entry)
    owner = {}
    for name in order:
        for declared in DECLARED.findall(bodies[name]):
            if declared in owner and owner[declared] != name:
                raise PageError(f"{owner[declared]} and {name} both declare {declared}")
            owner[declared] = name
    return order, "\n".join(f"/* {name} */\n{bodies[name].rstrip()}\n" for name in order)


def bundle(source, output):
    source = os.path.realpath(source)
    html = read(os.path.join(source, "index.html"))
    entries = ENTRY.findall(html)
    if len(entries) != 1:
        raise PageError("index.html must load exactly one module, the page's entry")
    html, styles, sheets = join_styles(source, html)
    order, script = join_modules(source, posixpath.normpath(entries[0]))
    html = ENTRY.sub('<script type="module" async src="app.js"></script>', html)
    joined = set(order) | set(sheets)

    os.makedirs(output, exist_ok=True)
    files = {"index.html": html, "page.css": styles, "app.js": script}
    for name, text in files.items():
        with open(os.path.join(output, name), "w", encoding="utf-8") as f:
            f.write(text)
    for folder, _, names in os.walk(source):
        for leaf in names:
            rel = os.path.relpath(os.path.join(folder, leaf), source).replace(os.sep, "/")
            if rel in joined or rel in files or rel.endswith(".md"):
                continue
            target = os.path.join(output, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(folder, leaf), target)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    try:
        bundle(sys.argv[1], sys.argv[2])
    except (PageError, OSError) as e:
        print(f"bundle-page: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
