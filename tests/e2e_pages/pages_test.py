"""End-to-end tests of the page's flows: the Convert page with its queue, the output bar and
the format picker, Settings and History, through the real executable with Debian's ffmpeg,
driven by WebKitWebDriver under a private Xvfb display (run inside dbus-run-session)."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

# The window suite's harness: Xvfb + openbox + xsettingsd, profiles, WebKitWebDriver.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import (App, Profile, answer_question, page_question,  # noqa: E402
                     processes_with_home, run_suite)
from webdriver import wait_until  # noqa: E402

ARGS = None
DISPLAY = None
WORK = None


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def make_folder(root, name):
    """A folder like a user's: an audio file, a video with sound, a file with three audio
    tracks, a video without sound and a damaged file."""
    folder = os.path.join(root, name)
    os.makedirs(folder)
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2", os.path.join(folder, "song.wav"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=10",
           "-f", "lavfi", "-i", "sine=frequency=660:duration=2", "-shortest",
           "-c:v", "mpeg4", "-c:a", "aac", os.path.join(folder, "holiday <1> & co.mp4"))
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:duration=2",
           "-f", "lavfi", "-i", "sine=frequency=500:duration=2",
           "-f", "lavfi", "-i", "sine=frequency=700:duration=2",
           "-map", "0", "-map", "1", "-map", "2", "-c:a", "aac",
           "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
           os.path.join(folder, "three tracks.mkv"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=10", "-c:v", "mpeg4",
           os.path.join(folder, "silent.mp4"))
    with open(os.path.join(folder, "damaged.avi"), "wb") as f:
        f.write(os.urandom(4096))
    return folder


class PagesTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile(WORK, self.id().rsplit(".", 1)[-1])
        self.out = os.path.join(self.profile.root, "out")

    def tearDown(self):
        # No test leaves a process behind: the app, WebKit's helpers, ffmpeg.
        def left():
            return processes_with_home(self.profile.home)
        try:
            wait_until(lambda: not left(), 10, what="the app's processes to end")
        except AssertionError:
            for pid in left():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            raise

    def app(self, **env):
        return App(ARGS.binary, DISPLAY, self.profile, self.profile.root, env)

    def shot(self, s, name):
        os.makedirs(ARGS.out, exist_ok=True)
        s.screenshot(os.path.join(ARGS.out, name))

    def txt(self, s, css):
        return s.execute("return document.querySelector(arguments[0]).textContent", css)

    def theme(self, s, name):
        s.execute("applyTheme(arguments[0])", name)
        time.sleep(0.5)

    def statuses(self, s):
        return s.execute("return Array.from(files.values()).map(e => [e.name, e.status, e.error || ''])")

    def row(self, s, name):
        return s.execute("""
            const e = Array.from(files.values()).find(f => f.name === arguments[0]);
            const r = e && document.getElementById('q' + e.id);
            return r && {cls: r.className, st: r.querySelector('.q-st').textContent,
                         sub: r.querySelector('.q-meta span').textContent,
                         buttons: Array.from(r.querySelectorAll('.q-act button')).map(b => b.title),
                         select: Array.from(r.querySelectorAll('select option')).map(o => o.textContent)};
        """, name)

    def desktop_recorder(self):
        """Default applications for audio files and folders that only note what they were
        asked to open."""
        opened = os.path.join(self.profile.root, "opened.txt")
        handler = os.path.join(self.profile.root, "handler.sh")
        with open(handler, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> "{opened}"\n')
        os.chmod(handler, 0o755)
        apps = os.path.join(self.profile.data, "applications")
        os.makedirs(apps, exist_ok=True)
        types = "audio/ogg;audio/x-vorbis+ogg;inode/directory;"
        with open(os.path.join(apps, "test-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test handler\n"
                    f"Exec={handler} %u\nMimeType={types}\n")
        with open(os.path.join(self.profile.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                f"{t}=test-handler.desktop\n" for t in types.split(";") if t))
        return opened

    def test_conversion_road(self):
        folder = make_folder(self.profile.root, "in")
        self.profile.write_settings(folder=self.out, parallel=2)
        opened = self.desktop_recorder()
        with self.app(TFD_ADD=folder) as s:
            s.wait_js("files.size === 5", timeout=30, what="the folder's files in the queue")
            s.wait_js("document.querySelectorAll('#queue .q-item').length === 5")
            st = dict((n, (status, err)) for n, status, err in self.statuses(s))
            self.assertEqual(st["song.wav"][0], "ready")
            self.assertEqual(st["holiday <1> & co.mp4"][0], "ready")
            self.assertEqual(st["three tracks.mkv"][0], "ready")
            self.assertEqual(st["silent.mp4"][0], "error")
            self.assertEqual(st["damaged.avi"][0], "error")
            self.assertTrue(st["silent.mp4"][1])
            silent = self.row(s, "silent.mp4")
            self.assertIn("error", silent["cls"])
            self.assertEqual(silent["st"], "Failed")
            self.assertEqual(silent["sub"], st["silent.mp4"][1])
            self.assertEqual(silent["buttons"], ["Remove"])  # no sound: nothing to try again
            # The name with markup characters is shown literally.
            self.assertEqual(s.execute(
                "return Array.from(document.querySelectorAll('.q-name')).map(n => n.textContent)"
                ".includes('holiday <1> & co.mp4')"), True)
            three = self.row(s, "three tracks.mkv")
            self.assertEqual(three["select"], ["Track 1 (eng) · aac", "Track 2 (fra) · aac",
                                               "Track 3 · aac"])
            self.assertEqual(self.txt(s, "#goBtn"), "Convert 3 files")
            self.assertEqual(self.txt(s, "#statLine").split(" · ")[0], "5 files")
            self.theme(s, "light")
            self.shot(s, "convert-queue-light.png")
            self.theme(s, "dark")
            self.shot(s, "convert-queue-dark.png")

            # Track 2 of the three.
            s.execute("""
                const sel = document.querySelector('#queue select[data-track]');
                sel.value = '1';
                sel.dispatchEvent(new Event('change', {bubbles: true}));""")
            self.assertEqual(s.execute(
                "return Array.from(files.values()).find(f => f.name === 'three tracks.mkv').track"), 1)

            # A format in the picker, then a quality.
            s.click("#fmtBtn")
            s.wait_js("!document.getElementById('fmtPop').classList.contains('hidden')")
            titles = s.execute("return Array.from(document.querySelectorAll('.fg-title'))"
                               ".map(t => t.textContent)")
            self.assertEqual(titles, ["Popular formats", "More formats"])
            self.shot(s, "picker-dark.png")
            self.theme(s, "light")
            self.shot(s, "picker-light.png")
            s.click('.fo[data-f="ogg"]')
            s.wait_js("document.getElementById('fmtPop').classList.contains('hidden')")
            s.wait_js("state.settings.format === 'ogg'")
            self.assertEqual(self.txt(s, "#fmtName"), "OGG (Vorbis)")
            self.assertEqual(self.txt(s, "#qLabel"), "Quality (kbps)")
            s.click('#quality button[data-b="128"]')
            s.wait_js("state.settings.bitrate === 128")
            self.assertEqual(self.profile.settings()["format"], "ogg")

            # Convert: three files work and end done; the summary counts the whole queue.
            s.click("#goBtn")
            s.wait_js("running === true", what="the batch to start")
            self.assertEqual(self.txt(s, "#goBtn"), "Stop all")
            self.assertTrue(s.execute("return document.getElementById('clearAllBtn')"
                                      ".classList.contains('hidden')"))
            s.wait_js("running === false", timeout=60, what="the batch to end")
            s.wait_js("document.querySelectorAll('#queue .q-item.done').length === 3")
            toasts = s.execute("return Array.from(document.querySelectorAll('#toasts .toast'))"
                               ".map(t => [t.className, t.textContent])")
            self.assertIn(["toast err", "⚠️Finished: 3 converted, 2 failed."], toasts)
            song = self.row(s, "song.wav")
            self.assertEqual(song["buttons"], ["Play", "Show in folder"])
            self.assertTrue(song["st"].startswith("✓ Done · "))
            self.assertEqual(song["sub"], "→ song.ogg")
            # The added folder "in" keeps its place in the output folder.
            self.assertEqual(os.listdir(self.out), ["in"])
            outputs = sorted(os.listdir(os.path.join(self.out, "in")))
            self.assertEqual(len(outputs), 3)
            self.assertIn("song.ogg", outputs)
            self.assertIn("three tracks.ogg", outputs)
            self.shot(s, "convert-finished-light.png")
            self.theme(s, "dark")
            self.shot(s, "convert-finished-dark.png")

            # Play and Show in folder reach the desktop.
            song_id = s.execute("return Array.from(files.values()).find(f => f.name === 'song.wav').id")
            s.click(f'button[data-play="{song_id}"]')
            wait_until(lambda: "song.ogg" in read(opened), 15, what="the player to be asked")
            s.click(f'button[data-open="{song_id}"]')
            wait_until(lambda: len(read(opened).splitlines()) >= 2, 15, what="the folder to be shown")
            self.assertIn(os.path.join(os.path.basename(self.out), "in"),
                          read(opened).splitlines()[1])

            s.click("#clearDoneBtn")
            s.wait_js("files.size === 2")
            self.assertEqual(self.txt(s, "#goBtn"), "Convert")  # the two failed files are not eligible

    def test_a_failed_file_says_why_and_keeps_the_engines_lines(self):
        folder = os.path.join(self.profile.root, "in")
        os.makedirs(folder)
        song = os.path.join(folder, "song.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", song)
        self.profile.write_settings(folder=self.out, format="mp3", bitrate=192)
        with self.app(TFD_ADD=song) as s:
            s.wait_js("files.size === 1 && Array.from(files.values())[0].status === 'ready'",
                      timeout=30, what="the file in the queue")
            # The file is overwritten after it was added: the engine cannot read it.
            with open(song, "wb") as f:
                f.write(bytes(4096))
            s.click("#goBtn")
            s.wait_js("Array.from(files.values())[0].status === 'error'", timeout=30,
                      what="the file to fail")
            row = self.row(s, "song.wav")
            self.assertEqual(row["sub"], "This file can't be read (damaged or not a media file).")
            details = s.execute("""
                const d = document.querySelector('#queue .q-details');
                return d && {open: d.open, summary: d.querySelector('summary').textContent,
                             focusable: d.querySelector('summary').tabIndex >= 0,
                             lines: d.querySelector('pre').textContent};""")
            self.assertEqual(details["summary"], "Details")
            self.assertFalse(details["open"])
            self.assertTrue(details["focusable"])
            self.assertIn("Invalid data found when processing input", details["lines"])
            s.click("#queue .q-details summary")
            s.wait_js("document.querySelector('#queue .q-details').open", what="the details to open")
            self.shot(s, "convert-error-details.png")

    def test_a_file_too_deep_in_a_folder_is_said_to_be_left_out(self):
        lib = os.path.join(self.profile.root, "Lib")
        deep = os.path.join(lib, *[f"level {i}" for i in range(1, 10)])
        os.makedirs(deep)
        ffmpeg("-f", "lavfi", "-i", "sine=duration=1", os.path.join(lib, "top.wav"))
        shutil.copy(os.path.join(lib, "top.wav"), os.path.join(deep, "deep.wav"))
        with self.app(TFD_ADD=lib) as s:
            s.wait_js("files.size === 1", timeout=30, what="the file within reach")
            said = "1 file was left out, because it lies more than 8 folders deep."
            s.wait_js("Array.from(document.querySelectorAll('#toasts .toast .t-txt'))"
                      f".some(t => t.textContent === {json.dumps(said)})", timeout=10,
                      what="the notice of the file too deep")
            self.assertEqual([n for n, _, _ in self.statuses(s)], ["top.wav"])

    def test_rows_show_their_folder_and_read_album_by_album(self):
        """Each row shows the folder it sits in below the added one; "By folder" orders two
        adds album by album and back, by keyboard, with its state, and the counts and the
        summary stay those of the whole queue; Stop while files are read keeps what was
        read. The engine reads the files (no reader), so that reading 3,000 takes long enough
        to be stopped."""
        lib = os.path.join(self.profile.root, "Lib")
        tiny = os.path.join(self.profile.root, "tiny.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=duration=0.2", tiny)
        for album in ("Artist B/Album Two", "Artist A/Album One"):
            os.makedirs(os.path.join(lib, album))
            for n in (1, 2):
                shutil.copy(tiny, os.path.join(lib, album, f"{n} track.wav"))
        with self.app(TFD_READER="") as s:
            s.wait_js("state.engine_ready", timeout=30)
            # Two adds, the second album first.
            for album in ("Artist B", "Artist A"):
                s.execute_async("var done = arguments[arguments.length - 1];"
                                "addPaths([arguments[0]]).then(function () { done(true); });",
                                os.path.join(lib, album), timeout=30)
            shown = """return Array.from(document.querySelectorAll('#queue .q-item'))
                .map(r => [r.querySelector('.q-where').textContent, r.getAttribute('aria-label'),
                           r.getAttribute('aria-posinset')]);"""
            b = ["Album Two", "1 track.wav, in Album Two", "1"]
            self.assertEqual(s.execute(shown)[0], b)
            stat = self.txt(s, "#statLine")
            s.execute("document.getElementById('byFolderBtn').focus()")
            s._req("POST", f"/element/{s.find('#byFolderBtn')}/value", {"text": " "})
            s.wait_js("document.getElementById('byFolderBtn').getAttribute('aria-pressed') === 'true'",
                      what="the folder order to be on")
            order = s.execute(shown)
            self.assertEqual([r[0] for r in order], ["Album One", "Album One", "Album Two", "Album Two"])
            self.assertEqual([r[2] for r in order], ["1", "2", "3", "4"])
            self.assertEqual(self.txt(s, "#statLine"), stat)
            self.assertEqual(self.txt(s, "#goBtn"), "Convert 4 files")
            s._req("POST", f"/element/{s.find('#byFolderBtn')}/value", {"text": " "})
            s.wait_js("document.getElementById('byFolderBtn').getAttribute('aria-pressed') === 'false'",
                      what="the folder order to be off")
            self.assertEqual(s.execute(shown)[0], b)

            # Stop while reading: the core stops the read, the rows read so far stay.
            many = os.path.join(self.profile.root, "Many")
            os.makedirs(many)
            for n in range(3000):
                shutil.copy(tiny, os.path.join(many, f"{n:04d}.wav"))
            s.execute("window.__added = null; addPaths([arguments[0]]).then(function () {"
                      " window.__added = files.size; });", many)
            s.wait_js("!document.getElementById('readLine').classList.contains('hidden')",
                      timeout=20, what="the reading line")
            s.click("#readStopBtn")
            s.wait_js("window.__added !== null", timeout=30, what="the read to stop")
            self.assertTrue(s.execute(
                "return document.getElementById('readLine').classList.contains('hidden')"))
            kept = s.execute("return window.__added")
            self.assertGreaterEqual(kept, 4)
            self.assertLess(kept, 3004)
            self.assertEqual(s.execute("return files.size"), kept)

    def test_cancel_one_and_stop_all(self):
        folder = os.path.join(self.profile.root, "long")
        os.makedirs(folder)
        for i in range(3):
            ffmpeg("-f", "lavfi", "-i", f"sine=frequency={300 + i * 100}:sample_rate=8000:duration=1800",
                   os.path.join(folder, f"long {i}.wav"))
        self.profile.write_settings(folder=self.out, parallel=1, format="flac")
        working = "Array.from(files.values()).filter(e => e.status === 'work').map(e => e.id)"
        with self.app(TFD_ADD=folder) as s:
            s.wait_js("files.size === 3", timeout=30)
            s.click("#goBtn")
            first = s.wait_js(f"{working}.length === 1 && {working}[0]", timeout=20,
                              what="a file to start")
            # Its row is drawn anew once for the start (then only its bar moves): the button is
            # pressed on the working row, not on the waiting one it replaces.
            s.wait_js(f"document.getElementById('q{first}').classList.contains('work')",
                      timeout=20, what="the working row to be drawn")
            # The working file's own stop button ends it alone.
            s.click(f'button[data-cancel="{first}"]')
            s.wait_js(f"files.get({first}).status === 'cancelled'", timeout=20)
            s.wait_js(f"{working}.length === 1", timeout=20, what="the next file to start")
            self.assertEqual(self.txt(s, "#goBtn"), "Stop all")
            # Stop all stops the working one and the one still waiting.
            s.click("#goBtn")
            s.wait_js("running === false", timeout=20, what="the batch to end")
            self.assertEqual(sorted(set(e[1] for e in self.statuses(s))), ["cancelled"])
            self.assertEqual(self.txt(s, "#goBtn"), "Convert 3 files")  # cancelled files are eligible
            # Nothing is left in the added folder's place (the folder itself may stay).
            kept = os.path.join(self.out, "long")
            self.assertEqual(os.listdir(kept) if os.path.isdir(kept) else [], [])

    def test_long_queue_details(self):
        """Every row drawn pops in, also in a long queue, and only the rows in view (and a few
        more) are drawn, each with its place in the whole list; the slim drop zone's heading takes the free
        width; the quality control is shown even when empty; a working row's bar flows the
        theme colours to the left."""
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui",
                               "index.html")) as f:
            markup = f.read()
        # Before the first formats arrive the control is the page's own, empty one.
        self.assertRegex(markup, r'<div class="seg" id="quality"[^>]*></div>')
        with self.app() as s:
            s.wait_js("state.formats.length > 0", timeout=20, what="the start-up")
            shown = s.execute("""
                const q = document.getElementById('quality');
                const kept = q.innerHTML;
                q.innerHTML = '';
                const c = getComputedStyle(q);
                const r = [c.display, c.visibility, q.getBoundingClientRect().height];
                q.innerHTML = kept;
                return r;""")
            self.assertNotEqual(shown[0], "none")
            self.assertEqual(shown[1], "visible")
            self.assertGreaterEqual(shown[2], 38)

            # 300 probed files, as the probe's records become queue entries.
            s.execute("""
                for (let i = 1; i <= 300; i++)
                  files.set(9000 + i, {id: 9000 + i, name: 'clip ' + i + '.mp4',
                                       path: '/clips/clip ' + i + '.mp4', ext: 'mp4', video: true,
                                       duration: 61, size: 1048576, tracks: [], track: 0,
                                       pct: 0, shownPct: 0, speed: '', status: 'ready'});
                renderQueue();""")
            s.wait_js("document.querySelectorAll('#queue .q-item').length > 0", what="the first rows")
            drawn = s.execute("""
                return Array.from(document.querySelectorAll('#queue .q-item'))
                  .map(r => [r.getAttribute('aria-posinset'), r.getAttribute('aria-setsize')]);""")
            self.assertLess(len(drawn), 100)
            self.assertEqual(drawn, [[str(i + 1), "300"] for i in range(len(drawn))])
            animations = s.execute(
                "return Array.from(new Set(Array.from(document.querySelectorAll('#queue .q-item'))"
                ".map(r => getComputedStyle(r).animationName)))")
            self.assertEqual(animations, ["pop"])

            # The slim drop zone: orbs, the heading over all the free width, the buttons.
            widths = s.execute("""
                const d = document.getElementById('drop');
                const cs = getComputedStyle(d);
                const inner = d.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
                const w = (sel) => d.querySelector(sel).getBoundingClientRect().width;
                return [d.classList.contains('compact'), w('h1'),
                        inner - w('.d-anim') - w('.d-btns') - 2 * parseFloat(cs.columnGap)];""")
            self.assertTrue(widths[0])
            self.assertAlmostEqual(widths[1], widths[2], delta=1)

            # A working row's bar: twice its width in the theme's colours, which flow left one
            # step with each drawing of the rows (16 steps a whole background width), never
            # between drawings.
            for theme in ("light", "dark"):
                self.theme(s, theme)
                bar = s.execute("""
                    const e = files.get(9001);
                    e.status = 'work'; e.pct = 40;
                    renderRow(e);
                    const i = document.querySelector('#q9001 .q-bar i');
                    const c = getComputedStyle(i);
                    const root = getComputedStyle(document.documentElement);
                    const rgb = (n) => 'rgb(' + root.getPropertyValue('--g' + n + '-rgb').trim()
                                                  .split(/\s*,\s*/).join(', ') + ')';
                    const q = document.getElementById('queue');
                    const at = (tick) => { q.style.setProperty('--tick', String(tick));
                                           return parseFloat(getComputedStyle(i).backgroundPositionX); };
                    const r = {image: c.backgroundImage, size: c.backgroundSize,
                               loops: i.getAnimations().length,
                               colours: [rgb(1), rgb(2), rgb(3)],
                               from: at(0), mid: at(8), end: at(15)};
                    q.style.removeProperty('--tick');
                    e.status = 'ready'; e.pct = 0;
                    renderRow(e);
                    return r;""")
                g1, g2, g3 = bar["colours"]
                self.assertEqual(bar["image"], f"linear-gradient(90deg, {g1}, {g2} 45%, {g3} 82%, {g1})")
                self.assertEqual(bar["size"], "200% 100%")
                self.assertEqual(bar["loops"], 0)
                # With a background twice the bar's width, a rising percentage moves the colours
                # left, one whole background width per cycle.
                self.assertEqual(bar["from"], 0)
                self.assertAlmostEqual(bar["mid"], 100, delta=0.5)
                self.assertGreater(bar["end"], bar["mid"])

    def test_settings_survive_a_restart_and_the_chip_follows(self):
        self.profile.write_settings(folder="/srv/audio/music/converted")
        with self.app(TFD_PAGE="settings") as s:
            s.wait_js("state.settings && state.settings.folder === '/srv/audio/music/converted'")
            s.execute("go('home')")
            self.theme(s, "light")
            self.shot(s, "convert-empty-light.png")
            self.theme(s, "dark")
            self.shot(s, "convert-empty-dark.png")
            s.execute("go('settings')")
            self.assertEqual(self.txt(s, "#setFolder"), "/srv/audio/music/converted")
            self.assertEqual(self.txt(s, "#saveTxt"), "music/converted")
            # The folder switch: on by default, named, a switch, its state told.
            self.assertEqual(s.execute(
                "const b = document.getElementById('foldersSw');"
                "return [b.getAttribute('role'), b.getAttribute('aria-checked'), b.title,"
                " b.classList.contains('on'), b.tagName]"),
                ["switch", "true", "Keep folder structure", True, "BUTTON"])
            # The row in view, once the page has faded in.
            s.execute("document.getElementById('foldersSw').scrollIntoView({block: 'center'})")
            s.wait_js("document.getElementById('page-settings').getAnimations()"
                      ".every(a => a.playState === 'finished')", what="the page to fade in")
            self.shot(s, "settings-keep-folders.png")
            s.execute("document.getElementById('page-settings').scrollIntoView()")
            for css, check in [('#rate button[data-r="48000"]', "state.settings.sample_rate === 48000"),
                               ('#chan button[data-c="1"]', "state.settings.channels === 1"),
                               ('#parallel button[data-p="6"]', "state.settings.parallel === 6"),
                               ("#tagsSw", "state.settings.keep_tags === false"),
                               ("#foldersSw", "state.settings.keep_folders === false"),
                               ('#saveMode button[data-m="same"]', "state.settings.save_mode === 'same'")]:
                s.click(css)
                s.wait_js(check)
            self.assertTrue(s.execute("return document.getElementById('changeFolderBtn')"
                                      ".classList.contains('hidden')"))
            self.assertEqual(self.txt(s, "#setFolder"), "Next to each source file")
            self.assertEqual(self.txt(s, "#saveTxt"), "Next to each video")
            self.theme(s, "light")
            self.shot(s, "settings-light.png")
            self.theme(s, "dark")
            self.shot(s, "settings-dark.png")
        with self.app(TFD_PAGE="settings") as s:
            s.wait_js("state.settings && state.settings.parallel === 6")
            on = s.execute("return ['saveMode','rate','chan','parallel'].map(id => "
                           "document.querySelector('#' + id + ' button.on').textContent)")
            self.assertEqual(on, ["Next to the video", "48 kHz", "Mono", "6"])
            self.assertFalse(s.execute("return document.getElementById('tagsSw')"
                                       ".classList.contains('on')"))
            self.assertEqual(s.execute("return document.getElementById('foldersSw')"
                                       ".getAttribute('aria-checked')"), "false")
            self.assertEqual(self.txt(s, "#saveTxt"), "Next to each video")

    def test_even_loudness_measures_first_and_says_what_it_did(self):
        folder = os.path.join(self.profile.root, "in")
        os.makedirs(folder)
        # A quiet recording with one loud click (the ceiling holds its gain back), and a long
        # one whose measuring pass lasts long enough to be seen and stopped.
        ffmpeg("-f", "lavfi", "-i", "aevalsrc=0.02*sin(2*PI*440*t)+if(eq(n\\,24000)\\,0.97\\,0):"
               "s=48000:d=2:c=stereo", os.path.join(folder, "a click.wav"))
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=900",
               os.path.join(folder, "lecture.wav"))
        self.profile.write_settings(folder=self.out, format="flac", parallel=1)
        with self.app(TFD_ADD=folder) as s:
            s.wait_js("files.size === 2", timeout=30)
            self.assertTrue(s.execute("return document.getElementById('loudChip')"
                                      ".classList.contains('hidden')"))
            s.execute("go('settings')")
            on = "document.querySelector('#loud button.on').textContent"
            self.assertEqual(s.execute(f"return {on}"), "Off")
            s.click('#loud button[data-l="-16"]')
            s.wait_js("state.settings.loudness === -16")
            self.assertEqual(s.execute(f"return {on}"), "\u221216 LUFS (speech, podcasts)")
            self.assertEqual(s.execute("return Array.from(document.querySelectorAll('#loud button'))"
                                       ".map(b => b.getAttribute('aria-checked'))"),
                             ["false", "false", "true", "false"])
            self.assertEqual(self.profile.settings()["loudness"], -16)
            self.theme(s, "light")
            s.execute("document.getElementById('loud').scrollIntoView({block: 'center'})")
            self.shot(s, "settings-loudness.png")

            s.execute("go('home')")
            self.assertFalse(s.execute("return document.getElementById('loudChip')"
                                       ".classList.contains('hidden')"))
            self.assertEqual(self.txt(s, "#loudTxt"), "Even loudness: \u221216 LUFS")
            s.click("#goBtn")
            s.wait_js("Array.from(files.values()).some(e => e.name === 'lecture.wav' && "
                      "e.phase === 'measure' && e.shownPct > 2)", timeout=60,
                      what="the long file to be measured")
            lecture = self.row(s, "lecture.wav")
            self.assertRegex(lecture["st"], r"^Measuring loudness · \d+%$")
            self.assertIn("measure", s.execute("return document.querySelector('.q-item.work .q-bar')"
                                               ".className"))
            click = self.row(s, "a click.wav")
            self.assertEqual(s.execute("return document.querySelector('.q-item.done .q-note')"
                                       ".textContent"),
                             "Quieter than \u221216 LUFS to avoid clipping")
            self.assertTrue(click["st"].startswith("\u2713 Done"))
            self.shot(s, "convert-measuring-light.png")
            # Stopped while it measures: nothing of it is written.
            s.click("#goBtn")
            s.wait_js("running === false", timeout=20, what="the batch to end")
            self.assertEqual(self.row(s, "lecture.wav")["st"], "Cancelled")
            self.assertEqual(os.listdir(self.out), ["in"])
            self.assertEqual(sorted(os.listdir(os.path.join(self.out, "in"))), ["a click.flac"])

            s.click('.nav[data-page="history"]')
            s.wait_js("document.querySelectorAll('#hList .h-item').length === 1")
            self.assertEqual(self.txt(s, "#hList .h-tag"), "\u221216 LUFS")
            self.assertRegex(self.txt(s, "#hList .h-t span"), r"^\u221216 LUFSFLAC · ")

    def test_watched_folders_bring_files_that_convert_by_themselves(self):
        recorder = os.path.join(self.profile.root, "Recorder")
        podcasts = os.path.join(self.profile.root, "Podcasts")
        os.makedirs(recorder)
        os.makedirs(podcasts)
        tone = os.path.join(self.profile.root, "tone.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2", tone)
        self.profile.write_settings(folder=self.out, format="mp3", parallel=1, watch=[
            {"path": recorder, "subfolders": False}, {"path": podcasts, "subfolders": True}])
        with self.app(TFD_WATCH_SETTLE_MS="300") as s:
            s.wait_js("state.watch && state.watch.owner === true", timeout=20,
                      what="the watching to begin")
            self.assertEqual(self.txt(s, "#watchTxt"), "Watching Recorder and Podcasts.")
            subprocess.run(["cp", tone, os.path.join(recorder, "memo.wav")], check=True)
            s.wait_js("Array.from(files.values()).some(e => e.name === 'memo.wav' && "
                      "e.status === 'done')", timeout=30, what="the watched file to convert")
            # Rows are drawn a moment after their events.
            s.wait_js("document.querySelector('.q-item.done .q-watch') !== null",
                      what="the converted row to be drawn")
            memo = self.row(s, "memo.wav")
            self.assertEqual(s.execute("return document.querySelector('.q-item.done .q-watch')"
                                       ".textContent"), "From a watched folder")
            self.assertEqual(memo["sub"], "\u2192 memo.mp3")
            # A long one converts while the line counts it as waiting.
            ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:duration=1200",
                   os.path.join(self.profile.root, "episode.wav"))
            os.rename(os.path.join(self.profile.root, "episode.wav"),
                      os.path.join(podcasts, "episode.wav"))
            s.wait_js("Array.from(files.values()).some(e => e.name === 'episode.wav' && "
                      "e.status === 'work' && e.shownPct > 1)", timeout=30,
                      what="the second file to convert")
            s.wait_js("state.watch.waiting === 1 && document.querySelector('.q-item.work') !== null")
            self.assertEqual(self.txt(s, "#watchTxt"),
                             "Watching Recorder and Podcasts. 1 file waiting.")
            self.assertEqual(s.execute("return running"), False)  # no click started it
            self.theme(s, "light")
            self.shot(s, "convert-watched-folders.png")

            s.execute("go('settings')")
            paths = "Array.from(document.querySelectorAll('#watchList .w-path')).map(p => p.textContent)"
            self.assertEqual(s.execute(f"return {paths}"), [recorder, podcasts])
            boxes = "Array.from(document.querySelectorAll('#watchList input')).map(b => b.checked)"
            self.assertEqual(s.execute(f"return {boxes}"), [False, True])
            s.execute("document.getElementById('watchList').scrollIntoView({block: 'center'})")
            time.sleep(0.5)  # the page's fade-in
            self.shot(s, "settings-watched-folders.png")
            s.click('#watchList input[data-wsub="0"]')
            s.wait_js("state.settings.watch[0].subfolders === true")
            s.click('#watchList button[data-wrm="1"]')
            s.wait_js("state.settings.watch.length === 1")
            self.assertEqual(self.profile.settings()["watch"], [{"path": recorder, "subfolders": True}])
            s.wait_js("state.watch.folders.length === 1", what="the watch to follow the settings")
            # The folder taken out stops taking files; the one under way goes on.
            self.assertEqual(s.execute("return files.get(Array.from(files.values()).find("
                                       "e => e.name === 'episode.wav').id).status"), "work")

    def test_converting_again_converts_only_what_is_new(self):
        folder = os.path.join(self.profile.root, "Album")
        os.makedirs(folder)
        for name in ("one.wav", "two.wav"):
            ffmpeg("-f", "lavfi", "-i", "sine=duration=1", os.path.join(folder, name))
        with open(os.path.join(folder, "cover.jpg"), "wb") as f:
            f.write(b"the album's picture")
        self.profile.write_settings(folder=self.out, format="mp3", bitrate=128)
        with self.app(TFD_PAGE="settings") as s:
            s.wait_js("state.settings && state.settings.existing === 'rename'")
            # The new choices: radio groups, named, the chosen radio checked; the switches
            # named, with their state; each works from the keyboard (Space on the focused one).
            self.assertEqual(s.execute(
                "return ['existing', 'after'].map(id => { const g = document.getElementById(id);"
                " return [g.getAttribute('role'), document.getElementById(g.getAttribute('aria-labelledby')).textContent,"
                " Array.from(g.querySelectorAll('button')).map(b => [b.textContent, b.getAttribute('aria-checked')])]; })"),
                [["radiogroup", "When a converted file exists already",
                  [["Keep both", "true"], ["Skip if up to date", "false"], ["Replace", "false"]]],
                 ["radiogroup", "After converting",
                  [["Keep the source", "true"], ["Move the source to the trash", "false"]]]])
            self.assertEqual(s.execute(
                "return ['sideSw', 'lossySw'].map(id => { const b = document.getElementById(id);"
                " return [b.getAttribute('role'), b.title, b.getAttribute('aria-checked')]; })"),
                [["switch", "Copy cover images and lyrics", "true"],
                 ["switch", "Keep lossy files that are already in the chosen format", "false"]])
            skip = s.find('#existing button[data-x="skip"]')
            s._req("POST", f"/element/{skip}/value", {"text": " "})  # a key press on it
            s.wait_js("state.settings.existing === 'skip'")
            self.assertEqual(s.execute("return document.querySelector('#existing button[data-x=\"skip\"]')"
                                       ".getAttribute('aria-checked')"), "true")
            s.click("#lossySw")
            s.wait_js("state.settings.keep_lossy === true")
            s.click("#lossySw")
            s.wait_js("state.settings.keep_lossy === false")
        self.assertEqual(self.profile.settings()["existing"], "skip")
        with self.app(TFD_ADD=folder, TFD_AUTOCONVERT="") as s:
            s.wait_js("running === false && document.querySelectorAll('.q-item.done').length === 2",
                      timeout=60, what="the two files to convert")
            toasts = s.execute("return Array.from(document.querySelectorAll('#toasts .toast'))"
                               ".map(t => t.textContent)")
            self.assertIn("All done — 2 files converted. 1 cover image or lyrics file copied.",
                          [t.lstrip("✅") for t in toasts])
        self.assertEqual(read(os.path.join(self.out, "Album", "cover.jpg")), "the album's picture")
        with self.app(TFD_ADD=folder, TFD_AUTOCONVERT="") as s:
            s.wait_js("running === false && document.querySelectorAll('.q-item.done').length === 2",
                      timeout=60, what="the two files to be found up to date")
            self.assertEqual([self.row(s, n)["st"] for n in ("one.wav", "two.wav")],
                             ["Already converted", "Already converted"])
            self.assertEqual(self.row(s, "one.wav")["sub"], "→ one.mp3")
            toasts = s.execute("return Array.from(document.querySelectorAll('#toasts .toast'))"
                               ".map(t => t.textContent)")
            self.assertIn("Everything was up to date — 2 files already converted.",
                          [t.lstrip("✅") for t in toasts])
            self.shot(s, "convert-already-converted.png")

    def test_history_lists_searches_strikes_removes_and_clears(self):
        folder = os.path.join(self.profile.root, "in")
        os.makedirs(folder)
        for name in ("alpha.wav", "beta.wav"):
            ffmpeg("-f", "lavfi", "-i", "sine=duration=1", os.path.join(folder, name))
        self.profile.write_settings(folder=self.out, format="mp3", bitrate=128)
        with self.app(TFD_ADD=folder, TFD_AUTOCONVERT="") as s:
            s.wait_js("running === false && document.querySelectorAll('.q-item.done').length === 2",
                      timeout=60, what="the two files to convert")
            os.remove(os.path.join(self.out, "in", "beta.mp3"))
            s.click('.nav[data-page="history"]')
            s.wait_js("document.querySelectorAll('#hList .h-item').length === 2")
            rows = s.execute("return Array.from(document.querySelectorAll('#hList .h-item'))"
                             ".map(r => [r.className, r.querySelector('b').textContent,"
                             " r.querySelector('.h-t span').textContent, r.querySelectorAll('button').length])")
            by_name = {r[1]: r for r in rows}
            self.assertEqual(by_name["alpha.mp3"][0], "h-item")
            self.assertEqual(by_name["alpha.mp3"][3], 3)
            self.assertEqual(by_name["beta.mp3"][0], "h-item gone")
            self.assertEqual(by_name["beta.mp3"][3], 1)
            self.assertRegex(by_name["alpha.mp3"][2], r"^MP3 128 kbps · \d+ KB · from alpha\.wav$")
            self.theme(s, "light")
            self.shot(s, "history-light.png")
            self.theme(s, "dark")
            self.shot(s, "history-dark.png")

            s.execute("const i = document.getElementById('hSearch'); i.value = '  ALPHA ';"
                      "i.dispatchEvent(new Event('input'))")
            s.wait_js("document.querySelectorAll('#hList .h-item').length === 1")
            s.execute("const i = document.getElementById('hSearch'); i.value = 'nothing like it';"
                      "i.dispatchEvent(new Event('input'))")
            s.wait_js("!document.getElementById('hNoMatch').classList.contains('hidden')")
            self.assertEqual(s.execute("return document.querySelectorAll('#hList .h-item').length"), 0)
            self.assertTrue(s.execute("return document.getElementById('hEmpty').classList.contains('hidden')"))
            s.execute("const i = document.getElementById('hSearch'); i.value = '';"
                      "i.dispatchEvent(new Event('input'))")
            s.wait_js("document.querySelectorAll('#hList .h-item').length === 2")

            s.click(f'button[data-hrm="{os.path.join(self.out, "in", "beta.mp3")}"]')
            s.wait_js("document.querySelectorAll('#hList .h-item').length === 1")
            s.click("#hClear")
            self.assertEqual(page_question(s), "Clear the whole history? (Your files are not deleted.)")
            answer_question(s, False)
            s.wait_js("document.getElementById('askOv').classList.contains('hidden')")
            self.assertEqual(s.execute("return history.length"), 1)
            s.click("#hClear")
            page_question(s)
            answer_question(s, True)
            s.wait_js("!document.getElementById('hEmpty').classList.contains('hidden')")
            self.assertTrue(os.path.exists(os.path.join(self.out, "in", "alpha.mp3")))

    def test_history_pages_in_a_long_list_as_it_scrolls(self):
        # A history as the core writes it: newest first, compact, 100,000 entries; the newest
        # one's file is still on disk.
        os.makedirs(self.out)
        kept = os.path.join(self.out, "kept.flac")
        with open(kept, "wb") as f:
            f.write(b"x")
        entries = []
        for i in range(100000):
            flac = i == 0
            name = "kept.flac" if flac else f"take {i:06}.mp3"
            entries.append({"at": 1765700000 - i * 60, "bitrate": 0 if flac else 192,
                            "file": os.path.join(self.out, name),
                            "format": "FLAC" if flac else "MP3", "name": name,
                            "size": 26528972 if flac else 3000000, "src": f"/videos/clip {i}.mkv"})
        folder = os.path.join(self.profile.config, "Tonefold")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "history.json"), "w") as f:
            json.dump(entries, f, separators=(",", ":"))
        drawn = "document.querySelectorAll('#hList .h-item').length"
        focused_row = ("(() => { const r = document.activeElement && document.activeElement.closest('.h-item');"
                       " return r ? [r.getAttribute('aria-posinset'), r.getAttribute('aria-setsize'),"
                       " r.querySelector('b').textContent, document.activeElement.dataset.hrm ? 'remove' : 'other'] : null; })()")
        with self.app(TFD_PAGE="history") as s:
            s.wait_js("document.querySelectorAll('#hList .h-item:not(.waiting)').length > 5", timeout=15)
            self.assertEqual(self.txt(s, "#hCount"), "100,000 converted files.")
            first = s.execute("const r = document.querySelector('#hList .h-item');"
                              "return [r.className, r.querySelector('.h-t span').textContent,"
                              " r.querySelector('.h-cov').textContent, r.getAttribute('aria-posinset'),"
                              " r.getAttribute('aria-setsize')]")
            self.assertEqual(first, ["h-item", "FLAC · 25.3 MB · from clip 0.mkv", "FLAC", "1", "100000"])
            # Only the rows in view and a few around them are in the document.
            self.assertLess(s.execute(f"return {drawn}"), 80)
            # By keyboard: End goes to the last entry, Up to the one before, the same control.
            s.execute("document.querySelector('#hList .h-item button[data-hrm]').focus()")
            DISPLAY.run("xdotool", "key", "--clearmodifiers", "End")
            s.wait_js(f"({focused_row} || [])[0] === '100000'", timeout=10, what="the last entry")
            self.assertEqual(s.execute(f"return {focused_row}"),
                             ["100000", "100000", "take 099999.mp3", "remove"])
            DISPLAY.run("xdotool", "key", "--clearmodifiers", "Up")
            s.wait_js(f"({focused_row} || [])[0] === '99999'", timeout=10, what="the entry above")
            self.assertEqual(s.execute(f"return {focused_row}")[2], "take 099998.mp3")
            self.assertLess(s.execute(f"return {drawn}"), 80)
            # Scrolled to the middle, the rows there come from the core.
            s.execute("const m = document.querySelector('main');"
                      "m.scrollTop = document.getElementById('hList').offsetTop + 63 * 50000")
            s.wait_js("Array.from(document.querySelectorAll('#hList .h-item:not(.waiting) b'))"
                      ".some(b => b.textContent === 'take 050001.mp3')", timeout=10,
                      what="the rows in the middle")
            self.assertLess(s.execute(f"return {drawn}"), 80)
            # The search runs in the core.
            s.execute("const i = document.getElementById('hSearch'); i.value = 'FLAC';"
                      "i.dispatchEvent(new Event('input'))")
            s.wait_js("document.getElementById('hCount').textContent === '1 file matches.'")
            s.wait_js(f"{drawn} === 1")
            s.execute("const i = document.getElementById('hSearch'); i.value = 'take 0999';"
                      "i.dispatchEvent(new Event('input'))")
            s.wait_js("document.getElementById('hCount').textContent === '100 files match.'")
            s.execute("const i = document.getElementById('hSearch'); i.value = '   ';"
                      "i.dispatchEvent(new Event('input'))")
            s.wait_js("document.getElementById('hCount').textContent === '100,000 converted files.'")


    def test_a_cue_image_splits_into_its_tracks(self):
        folder = os.path.join(self.profile.root, "in")
        os.makedirs(folder)
        # An album ripped as one image with its sheet beside it, and an audiobook with chapters.
        ffmpeg("-filter_complex", "sine=f=440:d=2[a];sine=f=660:d=2[b];sine=f=880:d=2[c];"
               "[a][b][c]concat=n=3:v=0:a=1", os.path.join(folder, "Album.flac"))
        with open(os.path.join(folder, "Album.cue"), "w") as f:
            f.write('PERFORMER "The Testers"\nTITLE "Live at Home"\nFILE "Album.wav" WAVE\n'
                    'TRACK 01 AUDIO\nTITLE "Opening"\nINDEX 01 00:00:00\n'
                    'TRACK 02 AUDIO\nTITLE "Ballad"\nINDEX 01 00:02:00\n'
                    'TRACK 03 AUDIO\nTITLE "Encore"\nINDEX 01 00:04:00\n')
        chapters = os.path.join(self.profile.root, "chapters.txt")
        with open(chapters, "w") as f:
            f.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Part one\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Part two\n")
        ffmpeg("-f", "lavfi", "-i", "sine=f=500:d=2", "-f", "ffmetadata", "-i", chapters,
               "-map", "0", "-map_chapters", "1", "-c:a", "aac", os.path.join(folder, "book.m4b"))
        self.profile.write_settings(folder=self.out, format="flac", parallel=1)
        switches = """return Array.from(document.querySelectorAll('#queue button[data-split]')).map(b =>
            [document.getElementById('qn' + b.dataset.split).textContent, b.getAttribute('role'),
             b.getAttribute('aria-checked'), b.textContent,
             document.getElementById('qpt' + b.dataset.split).textContent])"""
        with self.app(TFD_ADD=folder) as s:
            s.wait_js("files.size === 2", timeout=30)
            # On for the image, off for the chapters; each named by its count, described by
            # its first titles and its file.
            self.assertEqual(s.execute(switches), [
                ["Album.flac", "switch", "true", "Split into 3 tracks", "Opening, Ballad, Encore"],
                ["book.m4b", "switch", "false", "Split into 2 tracks", "Part one, Part two"]])
            # Space on the focused switch turns it on, and the remembered queue keeps it.
            book = s.execute("const b = Array.from(document.querySelectorAll('#queue button[data-split]'))"
                             ".find(b => document.getElementById('qn' + b.dataset.split).textContent"
                             " === 'book.m4b'); b.focus(); return b.dataset.split")
            switch = s.find(f'button[data-split="{book}"]')
            s._req("POST", f"/element/{switch}/value", {"text": " "})
            s.wait_js(f"document.querySelector('button[data-split=\"{book}\"]').getAttribute('aria-checked') === 'true'")
            self.assertEqual(s.execute("return document.activeElement.dataset.split"), book)
            queue = os.path.join(self.profile.config, "Tonefold", "queue.json")
            wait_until(lambda: '"split":true' in read(queue).replace(" ", ""), 10,
                       what="the row's choice to be remembered")
            self.theme(s, "light")
            self.shot(s, "convert-split-rows.png")

            s.click("#goBtn")
            s.wait_js("running === false && Array.from(files.values()).every(e => e.status === 'done')",
                      timeout=60, what="the batch to end")
            self.assertEqual(self.txt(s, ".q-item.done .q-note"), "Converted into 3 tracks.")
            self.assertIn("5 files written in all, as files were split into tracks.",
                          s.execute("return batchSummary().text"))
            self.shot(s, "convert-split-done.png")
        made = sorted(os.path.relpath(os.path.join(d, f), self.out)
                      for d, _, names in os.walk(self.out) for f in names)
        self.assertEqual(made, ["in/Live at Home/01 Opening.flac", "in/Live at Home/02 Ballad.flac",
                                "in/Live at Home/03 Encore.flac", "in/book/01 Part one.flac",
                                "in/book/02 Part two.flac"])

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    run_suite(globals(), parser, "tonefold-e2e-pages-", 600)


if __name__ == "__main__":
    main()
