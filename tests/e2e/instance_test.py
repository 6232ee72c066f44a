"""End-to-end tests of Tonefold as a desktop program: its command line, one window per
session (a second start hands its files to the open window) and the desktop notification
when a batch ends while the window is not in front. The real executable under a private
Xvfb display, each run on its own private session bus."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (App, Profile, SessionBus, build_version,  # noqa: E402
                     processes_left_behind, processes_with_home, run_suite)
from webdriver import wait_until  # noqa: E402

ARGS = None
DISPLAY = None
WORK = None
MEDIA = {}

APP_ID = "app.tonefold.Tonefold"


def make_media():
    """Short sample files made with Debian's ffmpeg, one of them in a folder of its own."""
    media = os.path.join(WORK, "media")
    os.makedirs(os.path.join(media, "album"))
    specs = {
        "one": ("clip one.wav", ["-f", "lavfi", "-i", "sine=frequency=440:duration=1"]),
        "two": ("album/track two.wav", ["-f", "lavfi", "-i", "sine=frequency=550:duration=1"]),
        "three": ("album/track three.mp4",
                  ["-f", "lavfi", "-i", "sine=frequency=660:duration=1", "-c:a", "aac"]),
    }
    for key, (name, args) in specs.items():
        path = os.path.join(media, name)
        subprocess.run(["ffmpeg", "-v", "error", "-y", *args, path], check=True, timeout=60)
        MEDIA[key] = path
    MEDIA["dir"] = media
    MEDIA["album"] = os.path.join(media, "album")


def main_processes(home, binary):
    """The app's own main processes among a profile's processes (WebKit's helpers and the
    engine runs are other executables)."""
    real = os.path.realpath(binary)
    found = []
    for pid in processes_with_home(home):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == real:
                found.append(pid)
        except OSError:
            pass
    return found


def startup_id(win):
    """The startup id that the app's X client leader window carries (_NET_STARTUP_ID)."""
    leader = re.search(r"0x[0-9a-f]+", DISPLAY.run("xprop", "-id", win, "WM_CLIENT_LEADER"))
    if not leader:
        return None
    out = DISPLAY.run("xprop", "-id", leader.group(0), "_NET_STARTUP_ID", check=False)
    value = re.search(r'= "(.*)"', out)
    return value.group(1) if value else None


class InstanceTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile(WORK, self.id().rsplit(".", 1)[-1])
        self.logdir = self.profile.root

    def tearDown(self):
        left = processes_left_behind(self.profile.home)
        if left:
            self.fail(f"processes left behind: {left}")

    def app(self, args=(), bus=None, **env):
        return App(ARGS.binary, DISPLAY, self.profile, self.logdir, env, args=args, bus=bus)

    def launch(self, app, *args, cwd=None, unset=(), **extra_env):
        """A second start of the program by the user, in the running app's session, without
        the variables named in `unset`."""
        env = dict(app.env, **extra_env)
        for name in ("TFD_WEBDRIVER", *unset):
            env.pop(name, None)
        return subprocess.run([os.path.abspath(ARGS.binary), *args], env=env, cwd=cwd,
                              capture_output=True, timeout=60)

    def queued_paths(self, s, count, what):
        return s.wait_js(f"files.size === {count} && "
                         "Array.from(files.values()).map(f => f.path).sort()",
                         timeout=20, what=what)

    def test_command_line_options(self):
        # No display and no session bus: these answer without opening anything.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
        env["HOME"] = self.profile.home
        empty = "tonefold: an empty argument names no file or folder.\n"
        no_display = ("tonefold: the window cannot open because no display is set (DISPLAY is "
                      "empty or not set).\n")
        cases = [
            (["--help"], 0, "Usage: tonefold [OPTION…] [FILE_OR_FOLDER…]\n", ""),
            (["-h", "x.wav"], 0, "Usage: tonefold [OPTION…] [FILE_OR_FOLDER…]\n", ""),
            (["--version"], 0, f"Tonefold {build_version()}\n", ""),
            (["--bogus"], 2, "", "tonefold: unknown option '--bogus'\n"),
            (["a.wav", "-x", "--help"], 2, "", "tonefold: unknown option '-x'\n"),
            # An empty name would stand for the current folder and add all of it.
            ([""], 2, "", empty),
            (["a.wav", "", "b.wav"], 2, "", empty),
            (["--", ""], 2, "", empty),
            # A first start must have a display for its window, and says which one it lacks.
            ([MEDIA["one"]], 1, "", no_display),
            ([MEDIA["one"]], 1, "", no_display, {"DISPLAY": ""}),
            ([], 1, "", 'tonefold: the window cannot open because the display ":4242" cannot '
             'be reached.\n', {"DISPLAY": ":4242"}),
        ]
        for args, code, out_start, err_start, *extra in cases:
            with self.subTest(args=args, env=extra):
                run = subprocess.run([ARGS.binary, *args], env=dict(env, **(extra or [{}])[0]),
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertTrue(run.stdout.startswith(out_start), run.stdout)
                self.assertTrue(run.stderr.startswith(err_start), run.stderr)
                if code == 2:
                    self.assertIn("tonefold --help", run.stderr)
                    self.assertEqual(run.stdout, "")
        run = subprocess.run([ARGS.binary, "--help"], env=env, capture_output=True, text=True,
                             timeout=30)
        self.assertIn("--version", run.stdout)

    def test_files_on_the_command_line_are_added_like_a_drop(self):
        with self.app(args=[MEDIA["one"], MEDIA["album"]]) as s:
            self.assertEqual(self.queued_paths(s, 3, "the command-line files in the queue"),
                             sorted([MEDIA["one"], MEDIA["two"], MEDIA["three"]]))
            self.assertTrue(s.execute(
                "return document.getElementById('page-home').classList.contains('on')"))

    def test_second_launch_hands_its_files_to_the_open_window(self):
        app = self.app()
        with app as s:
            s.wait_js("state.engine_ready === true", timeout=20)
            # The user is elsewhere in the window; the files bring back the Convert page.
            s.click('[data-page="history"]')
            s.wait_js("document.getElementById('page-history').classList.contains('on')")
            # Relative names count from the second start's own folder.
            second = self.launch(app, "clip one.wav", "album", cwd=MEDIA["dir"])
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(self.queued_paths(s, 3, "the second start's files in the queue"),
                             sorted([MEDIA["one"], MEDIA["two"], MEDIA["three"]]))
            self.assertTrue(s.execute(
                "return document.getElementById('page-home').classList.contains('on')"))
            self.assertEqual(len(main_processes(self.profile.home, ARGS.binary)), 1)
            os.makedirs(ARGS.out, exist_ok=True)
            s.wait_js("document.querySelectorAll('#queue .q-item.ready').length === 3")
            s.screenshot(os.path.join(ARGS.out, "second-launch-queue.png"))

            # A start without files just brings the window up, with the launcher's startup id
            # (the window manager uses it to let the window come to the front).
            launch_id = "tonefold-test-launch_TIME4242"
            self.assertEqual(self.launch(app, DESKTOP_STARTUP_ID=launch_id).returncode, 0)
            win = wait_until(app.window_id, 10, what="the window")
            wait_until(lambda: startup_id(win) == launch_id, 10, what="the startup id")
            # A name that is not UTF-8 is queued like any other.
            odd = os.path.join(self.profile.root.encode(), b"caf\xe9.wav")
            shutil.copy(MEDIA["one"], odd)
            self.assertEqual(self.launch(app, odd).returncode, 0)
            s.wait_js("files.size === 4", timeout=20, what="the odd name in the queue")
            self.assertEqual(s.execute("return Array.from(files.values()).filter(f => "
                                       "f.name === 'caf\\ufffd.wav' && f.status === 'ready')"
                                       ".length"), 1)
            self.assertEqual(len(main_processes(self.profile.home, ARGS.binary)), 1)

    def test_second_launch_without_a_display_hands_its_files_over(self):
        # Only the open window needs the display: a start without one (none set, an empty
        # one, one that is gone) still hands its file to it.
        app = self.app()
        with app as s:
            s.wait_js("state.engine_ready === true", timeout=20)
            displays = [("unset", None), ("empty", ""), ("gone", ":4242")]
            for n, (what, display) in enumerate(displays, start=1):
                with self.subTest(display=what):
                    copy = os.path.join(self.profile.root, f"no display {what}.wav")
                    shutil.copy(MEDIA["one"], copy)
                    if display is None:
                        second = self.launch(app, copy, unset=["DISPLAY"])
                    else:
                        second = self.launch(app, copy, DISPLAY=display)
                    self.assertEqual((second.returncode, second.stderr), (0, b""))
                    s.wait_js(f"files.size === {n}", timeout=20, what=f"the file ({what})")
                    self.assertIn(copy, s.execute(
                        "return Array.from(files.values()).map(f => f.path)"))
            self.assertEqual(len(main_processes(self.profile.home, ARGS.binary)), 1)

    def test_names_that_are_not_utf8_are_queued_and_converted(self):
        # Two names that differ only in a byte that is not UTF-8 show as the same text; both
        # are queued and each is converted from its own file.
        folder = os.path.join(self.profile.root.encode(), b"odd")
        os.makedirs(folder)
        names = [os.path.join(folder, b"caf\xe9.wav"), os.path.join(folder, b"caf\xe8.wav")]
        for name in names:
            shutil.copy(MEDIA["one"], name)
        app = self.app()
        with app as s:
            s.wait_js("state.engine_ready === true", timeout=20)
            self.assertEqual(self.launch(app, *names).returncode, 0)
            s.wait_js("files.size === 2 && Array.from(files.values())"
                      ".every(f => f.status === 'ready')", timeout=20, what="both files ready")
            s.execute("document.getElementById('goBtn').click();")
            s.wait_js("!running && Array.from(files.values())"
                      ".every(f => f.status === 'done')", timeout=60, what="both converted")
            out = os.path.join(self.profile.home, "Music", "Tonefold")
            self.assertEqual(sorted(os.listdir(out)), ["caf\ufffd (1).mp3", "caf\ufffd.mp3"])

    def test_thousands_of_files_on_the_command_line(self):
        # 5,000 files, all read: the page counts the files it reads while it reads them, and
        # says what it left out and why (here one file in a folder added beside them that lies
        # too deep). The engine stands in for Debian's only when describing a file, a little
        # slowly, so that reading takes seconds rather than minutes.
        folder = os.path.join(self.profile.root, "many")
        os.makedirs(folder)
        paths = [os.path.join(folder, f"f{i:04d}.wav") for i in range(5000)]
        for path in paths:
            open(path, "wb").close()
        deep = os.path.join(self.profile.root, "deep")
        os.makedirs(os.path.join(deep, *"abcdefghi"))
        open(os.path.join(deep, *"abcdefghi", "far.wav"), "wb").close()
        paths.append(deep)
        engine = os.path.join(self.profile.root, "engine")
        with open(engine, "w") as f:
            f.write("#!/bin/sh\n"
                    'if [ "$3" = "-i" ]; then\n'
                    "  sleep 0.02\n"
                    "  echo '  Duration: 00:00:01.00, start: 0.000000, bitrate: 705 kb/s' >&2\n"
                    "  echo '  Stream #0:0: Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s' >&2\n"
                    "  exit 1\n"
                    "fi\n"
                    'exec /usr/bin/ffmpeg "$@"\n')
        os.chmod(engine, 0o755)
        # Read by the engine's report (no reader), so the slow engine sets the pace.
        with self.app(args=paths, TFD_FFMPEG=engine, TFD_READER="") as s:
            s.execute("""
                window.__toastTexts = [];
                window.__readTexts = [];
                new MutationObserver(function () {
                  document.querySelectorAll('#toasts .toast').forEach(function (t) {
                    var seen = (t.getAttribute('role') || '') + '|' +
                        t.querySelector('.t-txt').textContent;
                    if (__toastTexts.indexOf(seen) < 0) __toastTexts.push(seen);
                  });
                }).observe(document.getElementById('toasts'),
                           {childList: true, subtree: true, characterData: true});
                new MutationObserver(function () {
                  var line = document.getElementById('readLine');
                  var seen = document.getElementById('readTxt').textContent;
                  if (!line.classList.contains('hidden') && __readTexts.indexOf(seen) < 0)
                    __readTexts.push(seen);
                }).observe(document.getElementById('readLine'),
                           {childList: true, subtree: true, characterData: true, attributes: true});""")
            s.wait_js("files.size === 5000", timeout=180, what="5,000 rows")
            s.wait_js("document.getElementById('readLine').classList.contains('hidden')",
                      timeout=20, what="the reading to end")
            texts = s.execute("return __readTexts;")
            counting = [t for t in texts if re.fullmatch(
                r"Reading files… [\d,]+ of 5,000 files( found so far)?\.", t)]
            left_out = "|1 file was left out, because it lies more than 8 folders deep."
            s.wait_js(f"__toastTexts.indexOf({json.dumps(left_out)}) >= 0", timeout=20,
                      what="the left-out notice")
            self.assertTrue(counting, texts)


class NotificationTest(unittest.TestCase):
    """A batch that ends while the window is not in front is announced on the desktop; one
    that ends in front of the user is not. The notification server is the only one on the
    app's bus, so GLib hands notifications to org.freedesktop.Notifications."""

    def setUp(self):
        self.profile = Profile(WORK, "notification")
        self.bus = SessionBus(self.profile.root)
        self.addCleanup(self.bus.close)  # after tearDown: the app ends first
        self.log = os.path.join(self.profile.root, "notifications.jsonl")
        self.server = subprocess.Popen(
            [ARGS.notify_server, self.log], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address), text=True)
        self.addCleanup(self.stop_server)
        self.assertEqual(self.server.stdout.readline().strip(), "ready")

    def stop_server(self):
        self.server.stdin.close()  # the server ends with its input
        try:
            self.server.wait(10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait(10)
        self.server.stdout.close()

    def tearDown(self):
        left = processes_left_behind(self.profile.home)
        if left:
            self.fail(f"processes left behind: {left}")

    def notifications(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def convert(self, s, path, converted):
        s.execute_async("addPaths(arguments[0]).then(arguments[1]);", [path])
        s.execute("document.getElementById('goBtn').click();")
        s.wait_js(f"!running && Array.from(files.values())"
                  f".filter(f => f.status === 'done').length === {converted}",
                  timeout=60, what="the batch to end")

    def test_notification_only_when_the_window_is_not_in_front(self):
        app = App(ARGS.binary, DISPLAY, self.profile, self.profile.root,
                  bus=self.bus)
        with app as s:
            s.wait_js("state.engine_ready === true", timeout=20)
            win = wait_until(app.window_id, 10, what="the window")
            wait_until(lambda: DISPLAY.run("xdotool", "getactivewindow", check=False).strip()
                       == win, 10, what="the window in front")
            self.convert(s, MEDIA["one"], 1)

            # Minimised, the next batch ends unseen.
            DISPLAY.run("xdotool", "windowminimize", "--sync", win)
            s.execute("go('history');")
            self.convert(s, MEDIA["two"], 2)
            sent = wait_until(self.notifications, 20, what="a notification")
            # The batch seen in front sent nothing: this is the only one.
            self.assertEqual(len(sent), 1, sent)
            note = sent[0]
            self.assertEqual(note["summary"], "All done — 2 files converted.")
            self.assertEqual(note["image_path"], APP_ID)
            self.assertEqual(note["desktop_entry"], APP_ID)

            # Clicking it brings the window back on the Convert page.
            self.server.stdin.write(f"invoke {note['id']}\n")
            self.server.stdin.flush()
            s.wait_js("document.getElementById('page-home').classList.contains('on')",
                      what="the Convert page")
            wait_until(lambda: DISPLAY.run("xdotool", "getactivewindow", check=False).strip()
                       == win, 10, what="the window in front again")
            self.assertEqual(len(self.notifications()), 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--notify-server", required=True)
    parser.add_argument("--out", required=True)
    run_suite(globals(), parser, "tonefold-e2e-instance-", 300, prepare=make_media)


if __name__ == "__main__":
    main()
