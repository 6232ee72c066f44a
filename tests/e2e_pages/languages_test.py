"""The page in the person's language, through the real window (the harness of ../e2e) started
with LANG set as a desktop session sets it: every page, the format picker, the engine overlay,
a toast and rows with the core's error texts show the language's texts and no English one;
plural forms follow the language's rule; and at the window's minimum size no text overflows
its box, no button text is cut and no control leaves its row, in every language of po/LINGUAS.
Screenshots of every page in German, Japanese and Russian go to --out."""

import argparse
import importlib.util
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import App, Profile, processes_left_behind, run_suite  # noqa: E402

ARGS = None
DISPLAY = None
WORK = None
MIN_W, MIN_H = 860, 580

_spec = importlib.util.spec_from_file_location("i18n", os.path.join(ROOT, "scripts", "i18n.py"))
i18n = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(i18n)

LOCALES = {"de": "de_DE.UTF-8", "es": "es_ES.UTF-8", "fr": "fr_FR.UTF-8", "it": "it_IT.UTF-8",
           "ja": "ja_JP.UTF-8", "pl": "pl_PL.UTF-8", "pt_BR": "pt_BR.UTF-8",
           "ru": "ru_RU.UTF-8", "uk": "uk_UA.UTF-8", "zh_CN": "zh_CN.UTF-8",
           "en": "en_US.UTF-8"}


def catalogue(lang):
    return {e["msgid"]: e for e in i18n.read_po(os.path.join(ROOT, "po", lang + ".po"))
            if e["msgid"]}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120,
                   stdin=subprocess.DEVNULL)


# The views the checks look at, each made by a script in the page: the Convert page with rows
# in every state, the format picker, History, Settings, the engine overlay and a toast.
VIEWS = {
    "convert": """
        const ids = Array.from(files.keys());
        onEvent({type: 'update', state: 'ready', version: '9.9.9'});
        files.get(ids[1]).status = 'wait';
        onEvent({type: 'start', id: ids[2], out: '/out/3 working.flac'});
        onEvent({type: 'progress', id: ids[2], pct: 42.5, speed: '3.1x'});
        onEvent({type: 'done', id: ids[3], out: '/out/4 done.flac', size: 88278});
        onEvent({type: 'cancelled', id: ids[4]});
        renderQueue();
        toast(batchSummary().text, 'ok');
        go('home');""",
    # Even loudness on: the tag in the output bar, a row measuring the loudness and a row
    # whose gain the ceiling held back (its note beside the output's name).
    "loudness": """
        const ids = Array.from(files.keys());
        state.settings.loudness = -14;
        renderOutbar();
        onEvent({type: 'start', id: ids[1], out: '/out/2 waiting.flac'});
        onEvent({type: 'progress', id: ids[1], phase: 'measure', pct: 12});
        files.get(ids[2]).duration = 0;  // no length known: the text without a number
        onEvent({type: 'progress', id: ids[2], phase: 'measure'});
        onEvent({type: 'done', id: ids[4], out: '/out/5 cancelled.flac', size: 88278,
                 loudness: {target: -14, limited: true}});
        renderQueue();
        go('home');""",
    # The longest format name and description in the output bar.
    "outbar": "state.settings.format = 'mka'; renderOutbar(); go('home');",
    "picker": "go('home'); openPicker();",
    "history": "$('fmtPop').classList.add('hidden'); go('history');",
    "settings": "go('settings');",
    "overlay": """go('home');
        onEvent({type: 'engine', state: 'downloading', pct: 40, got: 4194304, total: 10485760});""",
}

# Texts that are data: file names and paths (cut with an ellipsis on purpose), what comes from
# files, numbers and the product's name.
DATA = [".q-name", ".h-t b", "#setFolder", ".h-date", ".h-cov", ".tb-name",
        ".q-meta span:not(.q-note)"]
# Emoji icons: their glyphs stand a little above their line on purpose.
ICONS = [".u-ico", ".t-ico", ".q-ico"]

VISIBLE_TEXTS_JS = """
const data = arguments[0];
const shown = (el) => {
  for (let e = el; e; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (cs.display === 'none' || cs.visibility === 'hidden' || e.classList.contains('hidden'))
      return false;
  }
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};
const out = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const el = n.parentElement;
  if (!n.data.trim() || el.closest('script, style') || !shown(el)) continue;
  if (data.some((s) => el.closest(s))) continue;
  const holder = el.closest('[data-i18n~="html"]');
  out.push((holder ? holder.textContent : n.data).trim());
}
document.body.querySelectorAll('[title], [placeholder]').forEach((el) => {
  if (!shown(el)) return;
  for (const a of ['title', 'placeholder']) if (el.getAttribute(a)) out.push(el.getAttribute(a));
});
return out;
"""

# Every text that does not fit: a line of text beyond the box that holds it (so drawn over its
# edge or cut), a control outside its row, or anything beyond the window's width.
OVERFLOW_JS = """
const data = arguments[0];
const shown = (el) => {
  for (let e = el; e; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (cs.display === 'none' || cs.visibility === 'hidden' || e.classList.contains('hidden'))
      return false;
  }
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};
const where = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase() +
  (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\\s+/).join('.') : '')) +
  ' "' + (el.textContent || el.getAttribute('title') || '').trim().slice(0, 40) + '"';
const bad = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const el = n.parentElement;
  if (!n.data.trim() || el.closest('script, style, select, svg') || !shown(el)) continue;
  if (data.some((s) => el.closest(s))) continue;
  let box = el;
  while (box.parentElement && getComputedStyle(box).display.startsWith('inline') &&
         getComputedStyle(box).display !== 'inline-block' && getComputedStyle(box).display !== 'inline-flex')
    box = box.parentElement;
  const range = document.createRange();
  range.selectNodeContents(n);
  const t = range.getBoundingClientRect();
  const b = box.getBoundingClientRect();
  if (t.left < b.left - 1 || t.right > b.right + 1)
    bad.push('text wider than its box: ' + where(box) + ' ' + Math.round(t.width) + ' > ' + Math.round(b.width));
  // A glyph's box stands above and below its line by the font's own margins (large in CJK
  // faces); only more than that is text beyond its box.
  const slack = 1 + 0.3 * parseFloat(getComputedStyle(box).fontSize);
  if (t.top < b.top - slack || t.bottom > b.bottom + slack)
    bad.push('text taller than its box: ' + where(box) + ' ' + Math.round(t.height) + ' > ' + Math.round(b.height));
  if (t.right > innerWidth + 1) bad.push('text beyond the window: ' + where(box));
}
for (const el of document.body.querySelectorAll('button, .seg, .switch, .chip, select, input, label.input')) {
  if (!shown(el) || data.some((s) => el.closest(s))) continue;
  const r = el.getBoundingClientRect();
  const row = el.parentElement.closest('.frow, .outbar, .list-head, .h-head, .q-item, .pop-head, .d-btns, .upd, .tb-right, .side');
  if (row) {
    const b = row.getBoundingClientRect();
    if (r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1)
      bad.push('out of its row: ' + where(el));
  }
  if (r.right > innerWidth + 1) bad.push('beyond the window: ' + where(el));
}
return bad;
"""


class LanguagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(WORK, "in")
        os.makedirs(cls.folder)
        tone = ["-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"]
        for name in ("1 ready.wav", "2 waiting.wav", "3 working.wav", "4 done.wav",
                     "5 cancelled.wav"):
            ffmpeg(*tone, os.path.join(cls.folder, name))
        ffmpeg(*tone, "-f", "lavfi", "-i", "sine=frequency=660:duration=0.5",
               "-map", "0", "-map", "1", "-c:a", "pcm_s16le",
               os.path.join(cls.folder, "6 tracks.mka"))
        # Errors the core says: a video without sound and a damaged file.
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:duration=0.5", "-c:v", "mpeg4",
               os.path.join(cls.folder, "7 silent.mp4"))
        with open(os.path.join(cls.folder, "8 damaged.avi"), "wb") as f:
            f.write(os.urandom(4096))

    def setUp(self):
        self.profile = Profile(WORK, self.id().rsplit(".", 1)[-1])

    def tearDown(self):
        self.assertEqual(processes_left_behind(self.profile.home), [], "processes left behind")

    def open(self, lang, profile=None):
        profile = profile or self.profile
        out = os.path.join(profile.root, "out")
        os.makedirs(out, exist_ok=True)
        # History keeps a format's English name; one in words is shown in the language.
        formats = ["MP3", "FLAC", "Original audio (no re-encode)"]
        entries = [{"at": 1765700000 - i * 60, "bitrate": 0 if i % 3 else 192,
                    "file": os.path.join(out, f"take {i}.mp3"),
                    "format": formats[i % 3], "name": f"take {i}.mp3",
                    "size": 3000000, "src": f"/videos/clip {i}.mkv"} for i in range(70)]
        os.makedirs(os.path.join(profile.config, "Tonefold"), exist_ok=True)
        with open(os.path.join(profile.config, "Tonefold", "history.json"), "w") as f:
            json.dump(entries, f)
        profile.write_settings(format="mp3", save_mode="folder", folder=out)
        env = {"LANG": LOCALES[lang], "LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "",
               "TFD_ADD": self.folder}
        return App(ARGS.binary, DISPLAY, profile, profile.root, env)

    def prepare(self, s):
        s.wait_js("files.size === 8 && Array.from(files.values()).every((e) => "
                  "e.status !== 'probing')", timeout=40, what="the folder's files read")
        s.set_window_rect(width=MIN_W, height=MIN_H)
        s.wait_js(f"innerWidth <= {MIN_W} && innerHeight <= {MIN_H}", timeout=10,
                  what="the window at its minimum size")

    def show(self, s, view):
        s.execute(VIEWS[view])
        if view == "history":
            s.wait_js("document.querySelectorAll('#hList .h-item').length > 0", timeout=10)
        # Two frames, so that what was drawn is laid out.
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => "
                        "requestAnimationFrame(() => done(true)));")

    def test_pages_speak_the_language(self):
        for lang in ("de", "ru", "ja"):
            with self.subTest(lang=lang):
                self.check_language(lang)

    def check_language(self, lang):
        cat = catalogue(lang)
        # English texts of the page that the language says otherwise: none may be on screen.
        english = sorted(k for k, e in cat.items()
                         if e["msgstr"] and e["msgstr"][0] != k and e["msgid_plural"] is None)
        profile = Profile(WORK, "speak-" + lang)
        with self.open(lang, profile) as s:
            self.prepare(s)
            self.assertEqual(s.execute("return [document.documentElement.lang, state.language]"),
                             [lang.replace("_", "-"), lang])
            # The core's errors in the rows, in the language.
            errors = s.execute("return Array.from(files.values()).filter((e) => "
                               "e.status === 'error').map((e) => e.error).sort()")
            self.assertEqual(errors, sorted([
                cat["This file has no sound to convert."]["msgstr"][0],
                cat["This file can't be read (damaged or not a media file)."]["msgstr"][0]]))
            for view in VIEWS:
                self.show(s, view)
                texts = s.execute(VISIBLE_TEXTS_JS, DATA)
                left = sorted({t for t in texts if t in english})
                self.assertEqual(left, [], f"{lang} {view}: English left on screen")
                if view in ("picker", "history"):
                    # A format's name in words, alone in the picker and inside a row's line.
                    name = cat["Original audio (no re-encode)"]["msgstr"][0]
                    self.assertTrue(any(name in t for t in texts), f"{lang} {view}: {name}")
                if lang in ("de", "ja", "ru"):
                    # Past the page's fade-in (.35 s), so the picture shows it whole.
                    s.execute_async("setTimeout(arguments[0], 450)")
                    s.screenshot(os.path.join(ARGS.out, f"{lang}-{view}.png"))
            # The theme toast and the formats' descriptions, from the core.
            s.execute("go('home'); document.getElementById('themeBtn').click()")
            toast = s.execute("return Array.from(document.querySelectorAll('#toasts .toast'))"
                              ".map((t) => t.textContent).pop()")
            self.assertIn(cat["Theme: {name}"]["msgstr"][0].split("{name}")[0].strip(), toast)
            self.assertEqual(s.execute("return state.formats.find((f) => f.id === 'mp3').desc"),
                             cat["Plays everywhere"]["msgstr"][0])

    def test_plural_forms_follow_the_language(self):
        # [language, number, the queue's count as the language says it]
        want = {
            "pl": {1: "1 plik", 2: "2 pliki", 5: "5 plików", 21: "21 plików"},
            "ru": {1: "1 файл", 2: "2 файла", 5: "5 файлов", 21: "21 файл"},
        }
        for lang, forms in want.items():
            with self.subTest(lang=lang), self.open(lang, Profile(WORK, "plural-" + lang)) as s:
                self.prepare(s)
                got = s.execute("""
                    return arguments[0].map((n) => i18n.t('{n} file', '{n} files', n, {n: n}));
                """, list(forms))
                self.assertEqual(got, list(forms.values()))
                # The queue head says it with the page's own numbers.
                self.assertTrue(s.execute("return document.getElementById('statLine')"
                                          ".textContent").startswith(
                    {"pl": "8 plików", "ru": "8 файлов"}[lang]))

    def test_nothing_overflows_at_the_minimum_size(self):
        for lang in ARGS.languages.split(",") if ARGS.languages else sorted(LOCALES):
            with self.subTest(lang=lang), self.open(lang, Profile(WORK, "fit-" + lang)) as s:
                self.prepare(s)
                bad = {}
                for view in VIEWS:
                    self.show(s, view)
                    found = s.execute(OVERFLOW_JS, DATA + ICONS)
                    if found:
                        bad[view] = found
                self.assertEqual(bad, {}, lang)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    # While working on one language's texts: the layout check for these languages only.
    parser.add_argument("--languages", default="")
    args, _ = parser.parse_known_args()
    os.makedirs(args.out, exist_ok=True)
    run_suite(globals(), parser, "tonefold-e2e-languages-", 900)


if __name__ == "__main__":
    main()
