"""End-to-end tests of the Tonefold window: the real executable with its real page, driven
through WebKitWebDriver under a private Xvfb display (run inside dbus-run-session)."""

import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCREEN_H, SCREEN_W, App, Profile, answer_question,  # noqa: E402
                     build_version, page_question, process_names, processes_left_behind,
                     processes_with_home, run_suite)
from webdriver import WebDriverError, wait_until  # noqa: E402

ARGS = None
# The window's title begins with this.
OUR_TITLE = "^Tonefold " + re.escape(build_version())
DISPLAY = None
WORK = None
MEDIA = {}


def make_media():
    """Sample files made with Debian's ffmpeg: a short clip and a long one that keeps a batch
    busy for a while."""
    media = os.path.join(WORK, "media")
    os.makedirs(media)
    specs = {
        "short": ("clip one.wav", ["-f", "lavfi", "-i", "sine=frequency=440:duration=2"]),
        "short2": ("clip-two.mp4",
                   ["-f", "lavfi", "-i", "sine=frequency=660:duration=2", "-c:a", "aac"]),
        "long": ("long.wav", ["-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=3600"]),
    }
    for key, (name, args) in specs.items():
        path = os.path.join(media, name)
        subprocess.run(["ffmpeg", "-v", "error", "-y", *args, path], check=True, timeout=60)
        MEDIA[key] = path


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile(WORK, self.id().rsplit(".", 1)[-1])
        self.logdir = self.profile.root

    def tearDown(self):
        # No test leaves a process behind: the app, WebKit's helpers, ffmpeg.
        left = processes_left_behind(self.profile.home)
        if left:
            self.fail(f"processes left behind: {left}")

    def app(self, **env):
        return App(ARGS.binary, DISPLAY, self.profile, self.logdir, env)

    def shot(self, session, name):
        os.makedirs(ARGS.out, exist_ok=True)
        session.screenshot(os.path.join(ARGS.out, name))

    def invoke_all(self, session, calls):
        """Makes every call of `calls` ([command, args]) at once from the page: {order: the
        indexes in the order their answers resolved, results: [{value} or {error}]}."""
        return session.execute_async(
            "const [calls, done] = arguments; const order = [];"
            "Promise.allSettled(calls.map(([c, a], i) => tonefold.invoke(c, a).then("
            "  (v) => { order.push(i); return v; },"
            "  (e) => { order.push(i); throw e; })))"
            ".then((r) => done({order, results: r.map((x) => x.status === 'fulfilled'"
            "  ? {value: x.value} : {error: x.reason.message})}));", calls)

    def test_page_shows_the_state_from_get_state(self):
        self.profile.write_settings(theme="dark", format="flac", folder="/srv/music out")
        with self.app(TFD_PAGE="settings") as s:
            s.wait_js("state.settings && state.settings.theme === 'dark'")
            self.assertEqual(s.execute("return document.documentElement.dataset.theme"), "dark")
            self.assertEqual(s.execute("return document.getElementById('ver').textContent"),
                             "v" + build_version())
            self.assertEqual(s.execute("return document.getElementById('engineTxt').textContent"),
                             "Ready — ffmpeg converter engine installed.")
            self.assertTrue(s.execute(
                "return document.getElementById('page-settings').classList.contains('on')"))
            self.assertEqual(s.execute("return state.settings.format"), "flac")
            self.assertEqual(s.execute("return state.version"), build_version())
            self.assertGreater(s.execute("return state.formats.length"), 0)
            # The window: titled by the setup step, centred at 1080 x 720.
            titled = "^Tonefold " + re.escape(build_version()) + " — by "
            title = DISPLAY.run("xdotool", "search", "--name", titled,
                                "getwindowname")
            self.assertRegex(title.strip(), titled + r"\S")
            self.assertEqual(s.window_rect(), {"x": (SCREEN_W - 1080) // 2,
                                               "y": (SCREEN_H - 720) // 2,
                                               "width": 1080, "height": 720})
            self.shot(s, "settings-page-dark.png")

    def test_the_page_names_the_interface_face_only_where_the_desktop_has_one(self):
        # This machine has no interface face of its own (no Cantarell, Noto Sans UI, ...), so
        # system-ui is its sans-serif face and the page names that alone. A fontconfig rule
        # that makes DejaVu Serif the interface face gives the page system-ui again.
        conf = os.path.join(self.profile.root, "fonts.conf")
        with open(conf, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                    '<fontconfig><include ignore_missing="no">/etc/fonts/fonts.conf</include>'
                    '<alias binding="strong"><family>system-ui</family>'
                    '<prefer><family>DejaVu Serif</family></prefer></alias></fontconfig>\n')
        cases = [({}, "plain", "sans-serif"),
                 # Japanese keeps its own face first.
                 ({"LANG": "ja_JP.UTF-8", "LC_ALL": "ja_JP.UTF-8"}, "plain",
                  '"Noto Sans CJK JP", sans-serif'),
                 ({"FONTCONFIG_FILE": conf}, None, "system-ui, sans-serif")]
        for env, face, family in cases:
            with self.subTest(env=env), self.app(**env) as s:
                s.wait_js("state.settings && state.settings.theme")
                self.assertEqual(s.execute("return document.documentElement.dataset.face || null"),
                                 face)
                self.assertEqual(s.execute("return getComputedStyle(document.body).fontFamily"),
                                 family)

    def test_commands_answer_in_the_order_the_page_called_them(self):
        # The commands run off the window's thread; the page still sees each one's effect in
        # the next and the answers in calling order.
        with self.app() as s:
            s.wait_js("state.settings && state.settings.theme")
            calls = [["save_settings", {"patch": {"parallel": 7, "format": "opus"}}],
                     ["get_state", {}], ["history_clear", {}], ["history_list", {}],
                     ["no_such_command", {}], ["convert", {"items": []}], ["get_state", {}]]
            got = self.invoke_all(s, calls)
        self.assertEqual(got["order"], list(range(len(calls))))
        results = got["results"]
        self.assertEqual(results[0]["value"]["parallel"], 7)
        self.assertEqual(results[1]["value"]["settings"]["parallel"], 7)
        self.assertEqual(results[1]["value"]["settings"]["format"], "opus")
        self.assertIsNone(results[2]["value"])
        self.assertEqual(results[3]["value"], [])
        self.assertEqual(results[4]["error"], "unknown command `no_such_command`")
        self.assertEqual(results[5]["error"], "Add a file first.")
        self.assertEqual(results[6]["value"]["settings"], results[0]["value"])
        self.assertEqual(self.profile.settings()["parallel"], 7)

    def test_long_answers_reach_the_page_whole_and_in_order(self):
        # A listing of several hundred KB goes to the page in pieces; sources named in
        # three-byte characters put piece boundaries inside characters.
        music = os.path.join(self.profile.root, "music")
        os.makedirs(music)
        entries = []
        for i in range(300):
            name = f"{i:03} 東京の夜 — Bjørk.mp3"
            path = os.path.join(music, name)
            if i % 3 == 0:
                open(path, "w").close()
            entries.append({"at": 1765700000 - i, "bitrate": 192, "file": path, "format": "MP3",
                            "name": name, "size": 3000000 + i,
                            "src": f"/videos/{i} " + "東京の夜 — Bjørk " * 60 + ".mkv"})
        folder = os.path.join(self.profile.config, "Tonefold")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "history.json"), "w", encoding="utf-8") as f:
            json.dump(entries, f, ensure_ascii=False, separators=(",", ":"))
        listing = [dict(e, exists=os.path.exists(e["file"])) for e in entries]
        with self.app() as s:
            s.wait_js("state.settings && state.settings.theme")
            calls = [["history_list", {}], ["get_state", {}], ["history_list", {}],
                     ["no_such_command", {}], ["history_list", {}]]
            got = self.invoke_all(s, calls)
            # A piece nobody holds is refused.
            refused = s.execute_async(
                "const done = arguments[0];"
                "window.webkit.messageHandlers.tonefold.postMessage({kind: 'more', id: 987654})"
                ".then(() => done('answered'), (e) => done(e.message));")
        self.assertEqual(got["order"], list(range(len(calls))))
        results = got["results"]
        for i in (0, 2, 4):
            self.assertEqual(results[i]["value"], listing, f"listing {i}")
        self.assertEqual(results[1]["value"]["version"], build_version())
        self.assertEqual(results[3]["error"], "unknown command `no_such_command`")
        self.assertEqual(refused, "The answer is no longer held.")

    def test_theme_button_cycles_saves_and_survives_a_restart(self):
        cycle = ["aurora", "sunset", "ocean", "dark", "light"]
        with self.app() as s:
            s.wait_js("state.settings && state.settings.theme === 'light'")
            self.assertEqual(s.execute("return document.documentElement.dataset.theme"), "light")
            self.shot(s, "theme-light.png")
            for theme in cycle:
                s.click("#themeBtn")
                s.wait_js(f"document.documentElement.dataset.theme === '{theme}'",
                          what=f"theme {theme} painted")
                self.assertEqual(s.execute("return localStorage.getItem('tfd-theme')"), theme)
                wait_until(lambda: (self.profile.settings() or {}).get("theme") == theme, 5,
                           what=f"settings.json to hold {theme}")
                last = s.execute("var t = document.querySelectorAll('#toasts .toast');"
                                 "return t[t.length - 1].textContent")
                self.assertIn("Theme: " + theme.capitalize(), last)
                # Let the background colour transition end before the picture.
                time.sleep(0.5)
                if theme != "light":
                    self.shot(s, f"theme-{theme}.png")
            toasts = s.execute("return Array.from(document.querySelectorAll('#toasts .toast'))"
                               ".map(t => t.textContent)")
            self.assertFalse(any("System" in t for t in toasts), toasts)

            # From "system" the button chooses aurora.
            s.execute("setTheme('system')")
            s.wait_js("state.settings.theme === 'system'")
            s.click("#themeBtn")
            s.wait_js("document.documentElement.dataset.theme === 'aurora'")
            s.click("#themeBtn")
            s.click("#themeBtn")
            s.wait_js("document.documentElement.dataset.theme === 'ocean'")
            wait_until(lambda: (self.profile.settings() or {}).get("theme") == "ocean", 5,
                       what="settings.json to hold ocean")

        with self.app() as s:
            self.assertEqual(s.execute("return document.documentElement.dataset.theme"), "ocean")
            self.assertEqual(s.execute("return localStorage.getItem('tfd-theme')"), "ocean")
            s.wait_js("state.settings.theme === 'ocean'")

    def test_system_theme_follows_the_desktop(self):
        self.profile.write_settings(theme="system")
        DISPLAY.set_dark(False)
        try:
            with self.app() as s:
                s.wait_js("state.settings.theme === 'system'")
                self.assertEqual(s.execute("return document.documentElement.dataset.theme"),
                                 "light")
                DISPLAY.set_dark(True)
                s.wait_js("document.documentElement.dataset.theme === 'dark'",
                          what="the page to follow the desktop to dark")
                self.shot(s, "theme-system-dark.png")
                DISPLAY.set_dark(False)
                s.wait_js("document.documentElement.dataset.theme === 'light'",
                          what="the page to follow the desktop back to light")
                # Any other theme ignores the desktop.
                s.execute("setTheme('sunset')")
                s.wait_js("state.settings.theme === 'sunset'")
                DISPLAY.set_dark(True)
                s.wait_js("matchMedia('(prefers-color-scheme: dark)').matches")
                time.sleep(0.3)
                self.assertEqual(s.execute("return document.documentElement.dataset.theme"),
                                 "sunset")
        finally:
            DISPLAY.set_dark(False)

    def test_toasts_stack_and_disappear(self):
        with self.app() as s:
            s.wait_js("state.settings && state.settings.theme")
            s.execute("""
                window.__toastLife = [];
                const born = new Map();
                new MutationObserver((records) => {
                  for (const r of records) {
                    r.addedNodes.forEach((n) => born.set(n, performance.now()));
                    r.removedNodes.forEach((n) => __toastLife.push(performance.now() - born.get(n)));
                  }
                }).observe(document.getElementById('toasts'), {childList: true});
                document.getElementById('toasts').replaceChildren();
                toast('a<b>.mp4');
                toast('All done', 'ok');
                toast('Something failed', 'err');
            """)
            time.sleep(0.6)  # the pop animation scales the toasts while they appear
            shown = s.execute("""
                return Array.from(document.querySelectorAll('#toasts .toast')).map((t) => {
                  const r = t.getBoundingClientRect();
                  return {cls: t.className, text: t.textContent, top: r.top, bottom: r.bottom,
                          right: r.right, html: t.innerHTML};
                });""")
            self.assertEqual([t["cls"] for t in shown], ["toast", "toast ok", "toast err"])
            self.assertIn("a<b>.mp4", shown[0]["text"])
            self.assertIn("a&lt;b&gt;.mp4", shown[0]["html"])
            self.assertTrue(shown[0]["text"].startswith("ℹ️"))
            self.assertTrue(shown[1]["text"].startswith("✅"))
            self.assertTrue(shown[2]["text"].startswith("⚠️"))
            # The newest is lowest, the stack 20 px from the right and bottom edges.
            self.assertLess(shown[0]["top"], shown[1]["top"])
            self.assertLess(shown[1]["top"], shown[2]["top"])
            stack = s.execute("const r = document.getElementById('toasts')"
                              ".getBoundingClientRect();"
                              "return [innerWidth - r.right, innerHeight - r.bottom]")
            self.assertEqual([round(v) for v in stack], [20, 20])
            self.shot(s, "toasts.png")
            # Each goes by itself (the wait only guards against a hang), never before its 4.5 s
            # and .3 s fade are over; timers may only run late on a busy machine, so how late
            # is left to the benchmarks.
            lives = s.wait_js("__toastLife.length === 3 && __toastLife", timeout=60,
                              what="the toasts to go")
            for life in lives:
                self.assertGreaterEqual(life, 4750)

    def test_fmt_size_and_fmt_dur(self):
        cases = [
            ("fmtSize", 0, ""), ("fmtSize", None, ""), ("fmtSize", 500, "0 KB"),
            ("fmtSize", 1023, "1 KB"), ("fmtSize", 1048575, "1024 KB"),
            ("fmtSize", 1048576, "1.0 MB"), ("fmtSize", 1073741824, "1.00 GB"),
            ("fmtDur", 0, ""), ("fmtDur", None, ""), ("fmtDur", 0.4, "0:00"),
            ("fmtDur", 59.5, "1:00"), ("fmtDur", 3600, "1:00:00"), ("fmtDur", 3725, "1:02:05"),
            ("fmtDur", 247, "4:07"), ("fmtDur", 9, "0:09"),
        ]
        with self.app() as s:
            got = s.execute("return arguments[0].map(([f, v]) => window[f](v))",
                            [[f, v] for f, v, _ in cases])
            for (f, v, want), value in zip(cases, got):
                with self.subTest(f=f, v=v):
                    self.assertEqual(value, want)

    def test_window_size_limits_and_buttons(self):
        def size():
            rect = s.window_rect()
            return rect["width"], rect["height"]

        with self.app() as s:
            # Each shrink starts from a larger size and is waited for until the window has
            # taken it, so the minimum is checked on a window that was really asked to shrink.
            start = size()
            self.assertGreater(start, (860, 580))
            s.set_window_rect(width=500, height=400)
            wait_until(lambda: size() != start, 10, what="the window to take the new size")
            self.assertEqual(size(), (860, 580))

            s.set_window_rect(width=1080, height=720)
            wait_until(lambda: size() == (1080, 720), 10, what="the window to grow again")
            win = DISPLAY.run("xdotool", "search", "--name", OUR_TITLE).split()[0]
            DISPLAY.run("xdotool", "windowsize", win, "300", "200")
            wait_until(lambda: "Geometry: 1080x720" not in DISPLAY.run(
                "xdotool", "getwindowgeometry", win), 10, what="the window to take the resize")
            self.assertIn("Geometry: 860x580", DISPLAY.run("xdotool", "getwindowgeometry", win))
            # Restoring goes back to the size the window had when it was maximised. After the
            # window manager's resize, WebDriver's "set window rect" to the size it set before
            # was seen to leave the window at 860x580, so it grows the way it was shrunk.
            DISPLAY.run("xdotool", "windowsize", win, "1080", "720")
            wait_until(lambda: size() == (1080, 720), 10, what="the window to grow once more")

            s.click("#wMax")
            wait_until(lambda: s.window_rect()["width"] == SCREEN_W, 5, what="maximised")
            # The window takes the new size before the window manager's state says maximised,
            # and the button's toggle reads that state: a second press in between would
            # maximise again.
            wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in DISPLAY.run(
                "xprop", "-id", win, "_NET_WM_STATE"), 5, what="the maximised state")
            s.click("#wMax")
            wait_until(lambda: s.window_rect()["width"] == 1080, 5, what="restored")
            # A minimised window paints no frames, and WebKitWebDriver answers a click only
            # after the next frame: press the button from a timer so the answer comes first.
            s.execute("setTimeout(() => document.querySelector('#wMin').click(), 50);")
            wait_until(lambda: "_NET_WM_STATE_HIDDEN" in DISPLAY.run(
                "xprop", "-id", win, "_NET_WM_STATE"), 5, what="minimised")

    def test_close_button_asks_while_a_batch_runs(self):
        env = {"TFD_ADD": MEDIA["long"], "TFD_AUTOCONVERT": "",
               "TFD_LOG": os.path.join(self.profile.root, "events.log")}
        self.profile.write_settings(folder=os.path.join(self.profile.root, "out"))
        with self.app(**env) as s:
            s.wait_js("running === true", timeout=20, what="the batch to start")
            wait_until(lambda: "ffmpeg" in process_names(processes_with_home(self.profile.home)),
                       10, what="the engine to run")
            s.click("#wClose")
            self.assertEqual(page_question(s), "Files are still converting. Quit anyway?")
            # The safe choice has the focus; Escape keeps converting.
            self.assertEqual(s.execute("return document.activeElement.id"), "askNo")
            s.execute("document.activeElement.dispatchEvent("
                      "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
            s.wait_js("document.getElementById('askOv').classList.contains('hidden')")
            self.assertEqual(s.execute("return document.activeElement.id"), "wClose")
            self.assertTrue(s.execute("return running"))
            self.assertIn("ffmpeg", process_names(processes_with_home(self.profile.home)))

            s.click("#wClose")
            self.assertEqual(page_question(s), "Files are still converting. Quit anyway?")
            try:
                answer_question(s, True)
            except WebDriverError:
                pass  # the window went away under the click
            # The app ends and takes its engine processes with it (checked in tearDown).
            wait_until(lambda: "tonefold" not in process_names(
                processes_with_home(self.profile.home)), 10, what="the app to end")

        # Without a batch the button closes at once.
        with self.app() as s:
            s.wait_js("state.settings && state.settings.theme")
            try:
                s.click("#wClose")
            except WebDriverError:
                pass  # the window went away under the click
            wait_until(lambda: "tonefold" not in process_names(
                processes_with_home(self.profile.home)), 10, what="the app to end")

    def test_add_event_from_tfd_add_reaches_the_page(self):
        env = {"TFD_ADD": f"|{MEDIA['short']}||{MEDIA['short2']}|"}
        with self.app(**env) as s:
            queued = s.wait_js("files.size === 2 && Array.from(files.values()).map(f => f.path)",
                               timeout=15, what="the added files in the queue")
            self.assertEqual(queued, [MEDIA["short"], MEDIA["short2"]])
            self.assertFalse(s.execute("return running"))
            self.shot(s, "queue-after-add.png")

    def test_file_drop_reaches_the_page_as_paths(self):
        folder = os.path.join(self.profile.root, "dropped folder")
        os.makedirs(folder)
        shutil.copy(MEDIA["short2"], folder)
        dropped = [MEDIA["short"], folder]
        with self.app() as s:
            s.wait_js("state.settings && state.settings.theme")
            s.execute("window.__drags = []; tonefold.on('drag', (d) => __drags.push(d));")
            source = subprocess.Popen([ARGS.drag_source, *dropped], env=DISPLAY.env,
                                      stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(source.stdout.readline().strip(), "ready")
                src = DISPLAY.run("xdotool", "search", "--sync", "--name",
                                  "^tonefold-drag-source$").split()[0]
                DISPLAY.run("xdotool", "windowmove", "--sync", src, "40", "40")
                time.sleep(0.3)
                win = DISPLAY.run("xdotool", "search", "--name", OUR_TITLE).split()[0]

                # A drag that passes over the window and goes back: enter, then leave.
                self.drag(src, win, drop=False)
                s.wait_js("__drags.length >= 2", what="enter and leave")
                states = s.execute("return __drags.map(d => d.state)")
                self.assertEqual(states, ["enter", "leave"])
                self.assertEqual(s.execute("return __drags[0].paths"), dropped)

                # A drop: enter, then the drop with the paths, and no leave.
                s.execute("__drags.length = 0")
                self.drag(src, win, drop=True)
                s.wait_js("__drags.some(d => d.state === 'drop')", what="the drop")
                time.sleep(0.5)
                drags = s.execute("return __drags")
                self.assertEqual([d["state"] for d in drags], ["enter", "drop"])
                self.assertEqual(drags[1]["paths"], dropped)
                # The page adds them like files from the dialog: the folder is walked.
                queued = s.wait_js("files.size === 2 && Array.from(files.values())"
                                   ".map(f => f.path).sort()", timeout=15,
                                   what="the dropped files in the queue")
                self.assertEqual(queued, sorted([MEDIA["short"],
                                                 os.path.join(folder, "clip-two.mp4")]))
                self.assertEqual(s.execute("return location.href"), "app://tonefold/index.html")
            finally:
                source.terminate()
                source.wait(5)
                source.stdout.close()

    def test_a_dropped_library_keeps_its_tree_in_the_output_folder(self):
        # Three levels below the dropped folder: non-Latin names, a name that is not UTF-8,
        # and the same file name in two albums.
        root = os.path.join(self.profile.root, "Фонотека")
        out = os.path.join(self.profile.root, "out")
        tracks = [("Артист", "Album A", "01.wav"), ("Артист", "Album B", "01.wav"),
                  (b"Caf\xe9", b"Disc 1", b"track.wav")]
        for parts in tracks:
            path = os.path.join(os.fsencode(root), *(os.fsencode(p) for p in parts))
            os.makedirs(os.path.dirname(path))
            shutil.copy(MEDIA["short"], path)

        def convert_drop(keep_folders):
            self.profile.write_settings(folder=out, format="wav", keep_folders=keep_folders)
            with self.app() as s:
                s.wait_js("state.settings && state.engine_ready === true", timeout=20)
                self.drop(s, [root])
                s.wait_js("files.size === 3 && Array.from(files.values())"
                          ".every(f => f.status === 'ready')", timeout=20, what="three rows")
                s.click("#goBtn")
                s.wait_js("Array.from(files.values()).every(f => f.status === 'done')",
                          timeout=60, what="the three files converted")

        def tree():
            found = []
            for folder, _, names in os.walk(os.fsencode(out)):
                found += [os.path.relpath(os.path.join(folder, n), os.fsencode(out)).decode()
                          for n in names]
            return sorted(found)

        album = ["Фонотека/Артист/Album A/", "Фонотека/Артист/Album B/",
                 "Фонотека/Caf\ufffd/Disc 1/"]
        convert_drop(True)
        self.assertEqual(tree(), sorted([album[0] + "01.wav", album[1] + "01.wav",
                                         album[2] + "track.wav"]))
        # The same tree again: free names within each folder, nothing overwritten.
        convert_drop(True)
        self.assertEqual(tree(), sorted([album[0] + "01.wav", album[0] + "01 (1).wav",
                                         album[1] + "01.wav", album[1] + "01 (1).wav",
                                         album[2] + "track.wav", album[2] + "track (1).wav"]))
        # Switched off: side by side in the output folder, as before.
        convert_drop(False)
        self.assertEqual([n for n in tree() if "/" not in n], ["01 (1).wav", "01.wav", "track.wav"])

    def drop(self, s, paths):
        """Drags `paths` from a file-manager-like window and drops them on ours."""
        source = subprocess.Popen([ARGS.drag_source, *paths], env=DISPLAY.env,
                                  stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            src = DISPLAY.run("xdotool", "search", "--sync", "--name",
                              "^tonefold-drag-source$").split()[0]
            DISPLAY.run("xdotool", "windowmove", "--sync", src, "40", "40")
            time.sleep(0.3)
            win = DISPLAY.run("xdotool", "search", "--name", OUR_TITLE).split()[0]
            self.drag(src, win, drop=True)
        finally:
            source.terminate()
            source.wait(5)
            source.stdout.close()

    def drag(self, src, win, drop):
        sx, sy = self.centre(src)
        wx, wy = self.centre(win)
        run = DISPLAY.run
        run("xdotool", "mousemove", str(sx), str(sy))
        time.sleep(0.2)
        run("xdotool", "mousedown", "1")
        for i in range(1, 13):
            x = sx + (wx - sx) * i // 12
            y = sy + (wy - sy) * i // 12
            run("xdotool", "mousemove", str(x), str(y))
            time.sleep(0.05)
        time.sleep(0.4)
        if not drop:
            for i in range(1, 9):
                run("xdotool", "mousemove", str(wx + (sx - wx) * i // 8),
                    str(wy + (sy - wy) * i // 8))
                time.sleep(0.05)
            time.sleep(0.3)
        run("xdotool", "mouseup", "1")
        time.sleep(0.3)

    def centre(self, win):
        out = DISPLAY.run("xdotool", "getwindowgeometry", "--shell", win)
        g = dict(line.split("=", 1) for line in out.split())
        return int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2

    def test_only_the_apps_own_page_is_loaded(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        # A browser for https addresses that only notes what it was asked to open.
        opened = os.path.join(self.profile.root, "opened.txt")
        browser = os.path.join(self.profile.root, "browser.sh")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> "{opened}"\n')
        os.chmod(browser, 0o755)
        apps = os.path.join(self.profile.data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec={browser} %u\nMimeType=x-scheme-handler/https;\n")
        with open(os.path.join(self.profile.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n")
        try:
            with self.app() as s:
                s.wait_js("state.settings && state.settings.theme")
                self.assertTrue(s.execute("return Object.isFrozen(tonefold) && "
                                          "Object.isFrozen(tonefold.window)"))
                err = s.execute_async("const done = arguments[0];"
                                      "tonefold.invoke('no_such_command', {})"
                                      ".then(() => done('resolved'), (e) => done(e.message));")
                self.assertEqual(err, "unknown command `no_such_command`")
                err = s.execute_async("const done = arguments[0];"
                                      "tonefold.invoke('open_url', {})"
                                      ".then(() => done('resolved'), (e) => done(e.message));")
                self.assertIn("missing required key url", err)

                # The page cannot reach the network, not even 127.0.0.1.
                result = s.execute_async(
                    "const done = arguments[1];"
                    "fetch(arguments[0]).then(() => done('fetched'), (e) => done('blocked'));",
                    f"http://127.0.0.1:{port}/probe")
                self.assertEqual(result, "blocked")
                s.execute(f"location.href = 'http://127.0.0.1:{port}/page'")
                time.sleep(0.5)
                self.assertEqual(s.url(), "app://tonefold/index.html")
                self.assertEqual(hits, [])

                # The Help button and a followed https link go to the browser.
                s.click("#helpBtn")
                wait_until(lambda: os.path.exists(opened), 10, what="the browser to open")
                s.execute("const a = document.createElement('a');"
                          "a.href = 'https://example.org/page'; a.id = 'tfdLink';"
                          "a.textContent = 'link';"
                          "a.style = 'position:fixed;left:300px;top:300px;z-index:9999';"
                          "document.body.appendChild(a);")
                s.click("#tfdLink")
                def opened_count():
                    with open(opened) as f:
                        return len(f.read().split())
                wait_until(lambda: opened_count() == 2, 10, what="the link in the browser")
                with open(opened) as f:
                    self.assertEqual(f.read().split(),
                                     [s.execute("return state.site") + "/#help",
                                      "https://example.org/page"])
                self.assertEqual(s.url(), "app://tonefold/index.html")
        finally:
            server.shutdown()
            server.server_close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--drag-source", required=True)
    parser.add_argument("--out", required=True)
    run_suite(globals(), parser, "tonefold-e2e-", 400, prepare=make_media)


if __name__ == "__main__":
    main()
