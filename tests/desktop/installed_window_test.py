"""The installed layout end to end: `cmake --install` into a staging folder (DESTDIR), then
the staged `tonefold` started under Xvfb through WebKitWebDriver as a user's desktop starts
it: no TFD_FFMPEG, Debian's ffmpeg on the search path (run inside dbus-run-session)."""

import argparse
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from harness import App, Profile, processes_with_home, run_suite  # noqa: E402
from layout import stage  # noqa: E402
from webdriver import wait_until  # noqa: E402

ARGS = None
DISPLAY = None
WORK = None
BINARY = None


def prepare():
    global BINARY
    root = stage(ARGS.cmake, ARGS.build, os.path.join(WORK, "stage"), "/usr")
    BINARY = os.path.join(root, "bin", "tonefold")


class DesktopProfile(Profile):
    """A user's desktop session: the engine is whatever the search path holds."""

    def env(self, display, extra=None):
        env = super().env(display, extra)
        env.pop("TFD_FFMPEG", None)
        return env


def visible(session, element_id):
    return session.execute(
        "var e = document.getElementById(arguments[0]);"
        "return !!e && !e.classList.contains('hidden') && e.getClientRects().length > 0;",
        element_id)


class InstalledWindow(unittest.TestCase):
    def setUp(self):
        self.profile = DesktopProfile(WORK, self.id().rsplit(".", 1)[-1])
        self.out = os.path.join(self.profile.root, "out")
        self.profile.write_settings(folder=self.out, format="mp3")
        self.assertIn("/usr/bin", os.environ["PATH"].split(":"))

    def tearDown(self):
        wait_until(lambda: not processes_with_home(self.profile.home), 10,
                   what="the app's processes to end")

    def app(self, args=()):
        return App(BINARY, DISPLAY, self.profile, self.profile.root, args=args)

    def test_page_is_usable_at_once_with_the_systems_engine(self):
        with self.app() as s:
            # The page's first get_state already finds the engine: the overlay never opens.
            s.wait_js("state.formats.length > 0", what="the formats")
            self.assertTrue(s.execute("return state.engine_ready;"))
            self.assertFalse(visible(s, "engineOv"))
            wait_until(lambda: s.execute(
                "return document.getElementById('fmtExt').textContent.trim();") == "MP3", 10,
                what="the chosen format")
            self.assertFalse(visible(s, "engineOv"))
        self.assertFalse(os.path.exists(os.path.join(self.profile.data, "Tonefold", "engine",
                                                     "ffmpeg")))

    def test_window_class_is_the_application_id(self):
        """Needs the window's application id as its class (what StartupWMClass names), which
        comes with the window's single-instance application."""
        app = self.app()
        with app as s:
            s.wait_js("state.formats.length > 0", what="the formats")
            window = wait_until(app.window_id, 10, what="the window")
            wm_class = DISPLAY.run("xprop", "-id", window, "WM_CLASS")
        self.assertIn('"app.tonefold.Tonefold"', wm_class)

    def test_file_given_on_the_command_line_converts(self):
        """Needs the window's command line (`tonefold FILE…` adds the files as a drop does)."""
        source = os.path.join(self.profile.root, "given clip.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=2", "-c:a", "aac", source],
                       check=True, timeout=60)
        with self.app(args=[source]) as s:
            wait_until(lambda: s.execute(
                "var p = arguments[0]; return Array.from(files.values()).some(function (f) {"
                " return f.path === p && f.status === 'ready'; });", source), 30,
                what="the file from the command line in the queue")
            s.click("#goBtn")
            wait_until(lambda: os.path.isfile(os.path.join(self.out, "given clip.mp3"))
                       and s.execute("return Array.from(files.values()).every(function (f) {"
                                     " return f.status === 'done'; });"), 60,
                       what="the conversion to end")
        info = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_streams", "-of", "json",
             os.path.join(self.out, "given clip.mp3")],
            check=True, capture_output=True, text=True, timeout=30).stdout)
        self.assertEqual([st["codec_name"] for st in info["streams"]], ["mp3"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    run_suite(globals(), parser, "tonefold-installed-", 300, prepare=prepare)
