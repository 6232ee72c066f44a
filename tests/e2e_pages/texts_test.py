"""The page's texts, through the real window (the harness of ../e2e): the translation
function's forms, the pass over the document's own texts, and that every text the page
shows goes through that function: with a catalogue that marks every text it gives, no
unmarked text is left on the page, in its dialogs or in its toasts."""

import argparse
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import (App, Profile, answer_question, page_question,  # noqa: E402
                     processes_left_behind, run_suite)
from webdriver import wait_until  # noqa: E402

ARGS = None
DISPLAY = None
WORK = None

# The page's translation functions, the ones its rooms use (the page's global `i18n`).
WITH_I18N = """
const done = arguments[arguments.length - 1];
try { done({value: (%s)(window.i18n, ...Array.from(arguments).slice(0, -1))}); }
catch (e) { done({error: String(e && e.stack || e)}); }
"""

# A Polish-like catalogue: three forms for numbers, chosen as Polish chooses them.
POLISH = """
const polish = {
  plural: (n) => n === 1 ? 0 : n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20) ? 1 : 2,
  messages: new Map([
    ['Add files', 'Dodaj pliki'],
    ['{n} file', ['{n} plik', '{n} pliki', '{n} plików']],
    ['{n} done', ['{n} gotowy']],
    ['Press <i>Convert</i>', 'Naciśnij <i>Konwertuj</i>'],
    ['Close', 'Zamknij'],
  ]),
};
"""


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120,
                   stdin=subprocess.DEVNULL)


class TextsTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile(WORK, self.id().rsplit(".", 1)[-1])

    def tearDown(self):
        left = processes_left_behind(self.profile.home)
        self.assertEqual(left, [], "processes left behind")

    def app(self, **env):
        return App(ARGS.binary, DISPLAY, self.profile, self.profile.root, env)

    def in_page(self, s, fn, *args):
        got = s.execute_async(WITH_I18N % fn, *args)
        self.assertNotIn("error", got, got.get("error"))
        return got["value"]

    def test_forms_of_t(self):
        # [catalogue ("" for English, "polish"), arguments of t(), the text it gives]
        cases = [
            ["", ["Add files"], "Add files"],
            ["", ["Theme: {name}", {"name": "Ocean"}], "Theme: Ocean"],
            ["", ["{a} and {a}", {"a": "x"}], "x and x"],
            ["", ["{n} KB", {"n": 0}], "0 KB"],
            # A placeholder without its value stays, so the gap shows.
            ["", ["Version {version} is ready", {}], "Version {version} is ready"],
            ["", ["{constructor}", {}], "{constructor}"],
            # Values are put in once and as they are: no second pass, no replacement patterns.
            ["", ["{a}{b}", {"a": "{b}", "b": "B"}], "{b}B"],
            ["", ["→ {name}", {"name": "$& $1 $$ $'.mp3"}], "→ $& $1 $$ $'.mp3"],
            ["", ["{n} file", "{n} files", 0, {"n": 0}], "0 files"],
            ["", ["{n} file", "{n} files", 1, {"n": 1}], "1 file"],
            ["", ["{n} file", "{n} files", 2, {"n": 2}], "2 files"],
            ["polish", ["Add files"], "Dodaj pliki"],
            ["polish", ["Clear all"], "Clear all"],
            ["polish", ["{n} file", "{n} files", 1, {"n": 1}], "1 plik"],
            ["polish", ["{n} file", "{n} files", 3, {"n": 3}], "3 pliki"],
            ["polish", ["{n} file", "{n} files", 5, {"n": 5}], "5 plików"],
            ["polish", ["{n} file", "{n} files", 12, {"n": 12}], "12 plików"],
            ["polish", ["{n} file", "{n} files", 22, {"n": 22}], "22 pliki"],
            # A catalogue with fewer forms than its rule names gives its last one.
            ["polish", ["{n} done", "{n} done", 5, {"n": 5}], "5 gotowy"],
            # A text about a number that the catalogue lacks keeps the English forms.
            ["polish", ["{n} day", "{n} days", 5, {"n": 5}], "5 days"],
        ]
        with self.app() as s:
            s.wait_js("state.settings && state.settings.theme", timeout=20)
            got = self.in_page(s, "(i18n, cases) => {" + POLISH + """
                try {
                  return cases.map(([cat, args]) => {
                    i18n.useCatalogue(cat === 'polish' ? polish : null);
                    return i18n.t(...args);
                  });
                } finally { i18n.useCatalogue(null); }
            }""", [[c[0], c[1]] for c in cases])
        for (cat, args, want), value in zip(cases, got):
            with self.subTest(catalogue=cat or "English", args=args):
                self.assertEqual(value, want)

    def test_document_texts_follow_the_catalogue(self):
        # The pass over texts written in the document: from the English it was written with,
        # again at each change of catalogue, never over a text the page has put there itself.
        with self.app() as s:
            s.wait_js("state.settings && state.settings.theme", timeout=20)
            got = self.in_page(s, "(i18n) => {" + POLISH + """
                const box = document.createElement('div');
                box.innerHTML = '<span data-i18n>Add files</span>' +
                  '<button title="Close" data-i18n="title text">Add files</button>' +
                  '<span data-i18n="html">Press <i>Convert</i></span>' +
                  '<span data-i18n id="own">Add files</span>';
                document.body.appendChild(box);
                const read = () => Array.from(box.children).map((e) =>
                  [e.innerHTML, e.getAttribute('title')]);
                try {
                  const seen = [];
                  i18n.translateDocument(box);
                  seen.push(read());
                  i18n.useCatalogue(polish);
                  i18n.translateDocument(box);
                  seen.push(read());
                  box.querySelector('#own').textContent = 'The page\\'s own';
                  i18n.useCatalogue(null);
                  i18n.translateDocument(box);
                  seen.push(read());
                  return seen;
                } finally { i18n.useCatalogue(null); box.remove(); }
            }""")
        english = [["Add files", None], ["Add files", "Close"],
                   ["Press <i>Convert</i>", None], ["Add files", None]]
        self.assertEqual(got[0], english)
        self.assertEqual(got[1], [["Dodaj pliki", None], ["Dodaj pliki", "Zamknij"],
                                  ["Naciśnij <i>Konwertuj</i>", None], ["Dodaj pliki", None]])
        self.assertEqual(got[2], english[:3] + [["The page's own", None]])

    def test_every_text_the_page_shows_passes_through_t(self):
        folder = os.path.join(self.profile.root, "in")
        os.makedirs(folder)
        tone = ["-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"]
        for name in ("1 ready.wav", "2 waiting.wav", "3 working.wav", "4 done.wav",
                     "5 cancelled.wav"):
            ffmpeg(*tone, os.path.join(folder, name))
        ffmpeg(*tone, "-f", "lavfi", "-i", "sine=frequency=660:duration=0.5",
               "-map", "0", "-map", "1", "-c:a", "pcm_s16le", os.path.join(folder, "6 tracks.mka"))
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:duration=0.5", "-c:v", "mpeg4",
               os.path.join(folder, "7 silent.mp4"))
        # A history longer than one slice, with one file still there and one gone.
        out = os.path.join(self.profile.root, "out")
        os.makedirs(out)
        with open(os.path.join(out, "kept.mp3"), "wb") as f:
            f.write(b"x")
        entries = [{"at": 1765700000 - i * 60, "bitrate": 0 if i % 2 else 192,
                    "file": os.path.join(out, "kept.mp3" if i == 0 else f"take {i}.mp3"),
                    "format": "FLAC" if i % 2 else "MP3", "name": f"take {i}.mp3",
                    "size": 3000000, "src": f"/videos/clip {i}.mkv"} for i in range(70)]
        os.makedirs(os.path.join(self.profile.config, "Tonefold"), exist_ok=True)
        with open(os.path.join(self.profile.config, "Tonefold", "history.json"), "w") as f:
            json.dump(entries, f)
        self.profile.write_settings(format="flac", save_mode="same")

        with self.app(TFD_ADD=folder) as s:
            s.wait_js("files.size === 7", timeout=30, what="the folder's files in the queue")
            # From here on every text t() gives is marked; everything shown is drawn again.
            self.in_page(s, """(i18n) => {
                i18n.useCatalogue({plural: () => 0, messages: {get: (id) => '⟦' + id + '⟧'}});
                i18n.translateDocument();
                $('toasts').textContent = '';
                const ids = Array.from(files.keys());
                onEvent({type: 'update', state: 'ready', version: '9.9.9'});
                onEvent({type: 'engine', state: 'downloading', pct: 40, got: 4194304,
                         total: 10485760});
                files.get(ids[1]).status = 'wait';
                onEvent({type: 'start', id: ids[2], out: '/out/3 working.flac'});
                onEvent({type: 'progress', id: ids[2], pct: 42.5, speed: '3.1x'});
                onEvent({type: 'done', id: ids[3], out: '/out/4 done.flac', size: 88278});
                onEvent({type: 'cancelled', id: ids[4]});
                renderSettings();
                renderQueue();
                openPicker();
                toast(batchSummary().text, 'ok');
                go('history');
                return true;
            }""")
            s.wait_js("document.querySelectorAll('#hList .h-item:not(.waiting)').length > 5")
            # The overlay covers the window, so buttons are pressed from the page.
            s.execute("document.getElementById('themeBtn').click()")
            s.wait_js("document.querySelectorAll('#toasts .toast').length === 2")
            unmarked = s.execute(UNMARKED_JS)
            self.assertEqual(unmarked, [])
            self.assertIn("⟦Popular formats⟧", s.execute(
                "return document.getElementById('fmtGrid').textContent"))

            # The page's questions.
            s.execute("running = true;")
            for button, question in [
                    ("hClear", "Clear the whole history? (Your files are not deleted.)"),
                    ("updBtn", "Files are still converting. Restart anyway?"),
                    ("wClose", "Files are still converting. Quit anyway?")]:
                s.execute("document.getElementById(arguments[0]).click()", button)
                self.assertEqual(page_question(s, 10), f"⟦{question}⟧")
                # Its title and both buttons are marked too.
                for part in ("askTitle", "askYes", "askNo"):
                    self.assertRegex(s.execute("return document.getElementById(arguments[0])"
                                               ".textContent", part), "^⟦.*⟧$")
                answer_question(s, False)
            s.execute("running = false;")

            # Checking for updates (the address is a closed local port: it fails at once).
            s.execute("go('settings'); document.getElementById('updCheckBtn').click();")
            wait_until(lambda: s.execute(
                "return document.getElementById('updTxt').textContent") ==
                "⟦Couldn't check right now — try again later.⟧", 30, what="the check to fail")
            self.assertEqual(s.execute("return document.getElementById('updCheckBtn').textContent"),
                             "⟦Check for updates⟧")


# Texts in the page without the catalogue's mark, as [where, text]. Data are left out: names,
# paths and sizes of files, what the core says (format names, its error texts), numbers,
# dates, the product's name and the icons' emoji.
UNMARKED_JS = """
const data = ['.tb-name', '.e-steps b', '#parallel button', '#quality button',
              '#fmtExt', '#fmtName', '#fmtDesc', '.fo .fe', '.fo b', '.fo i', '.q-ico em',
              '.q-name', '.q-name-sr', '.q-item.error .q-meta span', '.h-cov', '.h-t b', '.h-date',
              '.t-ico', '.u-ico'];
const dataTitles = ['.q-name', '.q-item.error .q-st', '.h-t b'];
const isData = (el, list) => list.some((sel) => el.closest(sel));
const where = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + el.className;
const found = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const el = n.parentElement;
  if (!n.data.trim() || el.closest('script, style') || isData(el, data)) continue;
  if (el.matches('.about')) continue; // the product's name before the version
  // A sentence with inline markup is one text: its mark is around the whole.
  const holder = el.closest('[data-i18n~="html"]');
  const text = holder ? holder.textContent : n.data;
  if (!text.includes('⟦')) found.push([where(el), n.data]);
}
document.body.querySelectorAll('[title], [placeholder]').forEach((el) => {
  for (const attr of ['title', 'placeholder']) {
    const v = el.getAttribute(attr);
    if (v && !v.includes('⟦') && !isData(el, dataTitles)) found.push([where(el) + '@' + attr, v]);
  }
});
return found;
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    run_suite(globals(), parser, "tonefold-e2e-texts-", 300)


if __name__ == "__main__":
    main()
