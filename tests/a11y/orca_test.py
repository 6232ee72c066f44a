"""What a screen-reader user hears: Debian's Orca, with its own settings folder and speech off, writes what it would say to its debug log ("SPEECH OUTPUT:"
lines). Orca and the real `tonefold` under Xvfb find the accessibility bus as on a desktop:
at-spi2's bus launcher on a private session bus starts it (and its registry). The window converts three files with Debian's ffmpeg, one of
them failing, from Ctrl+Enter to the batch summary, and the History page is cleared through
its confirmation. Each language starts the window and Orca once.

Exits 77 (skipped) when Orca or at-spi2's launcher is missing."""

import argparse
import os
import re
import subprocess
import sys
import threading
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import App, Profile, SessionBus, processes_left_behind, run_suite  # noqa: E402
from harness import _stop as stop  # noqa: E402
from webdriver import wait_until  # noqa: E402

ARGS = None
DISPLAY = None
WORK = None
SKIP = 77
ORCA = "/usr/bin/orca"
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# What Orca must say in each language: the files added, each file's end and the batch summary,
# the confirmation's question, and the button the focus goes back to.
EXPECTED = {
    "en": {"LANG": "en_US.UTF-8",
           "said": ["3 files added.", "first.wav done.", "second.wav done.",
                    "gone.wav could not be converted: ", "Finished: 2 converted, 1 failed.",
                    "Clear the whole history? (Your files are not deleted.)", "Clear history"]},
    "de": {"LANG": "de_DE.UTF-8",
           "said": ["3 Dateien hinzugefügt.", "first.wav fertig.", "second.wav fertig.",
                    "gone.wav konnte nicht umgewandelt werden: ",
                    "Fertig: 2 umgewandelt, 1 fehlgeschlagen.",
                    "Den ganzen Verlauf leeren? (Deine Dateien werden nicht gelöscht.)",
                    "Verlauf leeren"]},
}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120,
                   stdin=subprocess.DEVNULL)


class Desktop:
    """A private session bus with at-spi2's bus launcher on it, which starts the accessibility
    bus at once. A context manager that always ends both."""

    def __init__(self, root):
        self.bus = SessionBus(root)
        self.launcher = subprocess.Popen(
            [LAUNCHER, "--launch-immediately", "--a11y=1", "--screen-reader=1"],
            env=dict(DISPLAY.env, DBUS_SESSION_BUS_ADDRESS=self.bus.address),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop(self.launcher)
        self.bus.close()
        return False


class Orca:
    """Orca with speech and braille off, on the desktop's accessibility bus; its settings live
    in `folder`. A context manager that always ends it."""

    def __init__(self, folder, env):
        self.folder = folder
        prefs = os.path.join(folder, "prefs")
        os.makedirs(prefs, exist_ok=True)
        self.env = dict(env, HOME=folder,
                        XDG_CONFIG_HOME=os.path.join(folder, "config"),
                        XDG_DATA_HOME=os.path.join(folder, "data"),
                        XDG_CACHE_HOME=os.path.join(folder, "cache"),
                        GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        self.errors = open(os.path.join(folder, "orca-stderr.txt"), "w")
        # Orca writes its log through Python's buffered file, which holds its last lines back
        # for as long as nothing more is written; to a terminal it writes each line at once.
        # So the log goes to a pseudo-terminal whose other end this process reads.
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.chunks = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.proc = subprocess.Popen(
            [ORCA, "--user-prefs", prefs, "--debug-file", os.ttyname(self.slave),
             "--disable", "speech,braille"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.errors, stderr=self.errors)

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.chunks.append(data)

    def text(self):
        with self.lock:
            return b"".join(self.chunks).decode("utf-8", errors="replace")

    def said(self):
        """Every utterance so far, in order."""
        return re.findall(r"SPEECH OUTPUT: '(.*?)'", self.text())

    def wait_ready(self, timeout=10):
        wait_until(lambda: self.proc.poll() is None and "ORCA: ATSPI registry initialized." in self.text()
                   or self.proc.poll() is not None, timeout, interval=0.2,
                   what="Orca to start")
        if self.proc.poll() is not None:
            with open(self.errors.name, errors="replace") as f:
                raise AssertionError(f"Orca ended at start: {f.read()[-3000:]}")

    def wait_said(self, text, timeout=30):
        return wait_until(lambda: any(text in u for u in self.said()), timeout, interval=0.2,
                          what=f"Orca to say {text!r}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        stop(self.proc)
        self.errors.close()
        os.close(self.slave)
        self.reader.join(10)
        os.close(self.master)
        # Orca's own record, kept for whoever reads a failure.
        os.makedirs(ARGS.out, exist_ok=True)
        with open(os.path.join(ARGS.out, os.path.basename(self.folder) + "-debug.out"), "w") as f:
            f.write(self.text())
        return False


class OrcaTest(unittest.TestCase):
    transcripts = {}

    def run_language(self, lang):
        expected = EXPECTED[lang]
        profile = Profile(WORK, "orca-" + lang)
        media = os.path.join(profile.root, "in")
        os.makedirs(media)
        for name, freq in (("first.wav", 440), ("second.wav", 550), ("gone.wav", 660)):
            ffmpeg("-f", "lavfi", "-i", f"sine=frequency={freq}:duration=1",
                   os.path.join(media, name))
        profile.write_settings(folder=os.path.join(profile.root, "out"), parallel=1,
                               format="mp3", bitrate=128, save_mode="folder")
        env = {"LANG": expected["LANG"], "LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "",
               "NO_AT_BRIDGE": "0"}
        with Desktop(profile.root) as desktop:
            app = App(ARGS.binary, DISPLAY, profile, profile.root, env, bus=desktop.bus)
            with app as s, Orca(os.path.join(profile.root, "orca-" + lang), app.env) as orca:
                self.converse(s, orca, expected, media)
        self.assertEqual(processes_left_behind(profile.home), [], "processes left behind")

    def converse(self, s, orca, expected, media):
        """From the files added to the batch summary, then Clear history's question."""
        s.wait_js("state.engine_ready && state.formats.length > 0", timeout=30,
                  what="the start-up")
        orca.wait_ready()
        paths = [os.path.join(media, n) for n in ("first.wav", "second.wav", "gone.wav")]
        s.execute("addPaths(arguments[0])", paths)
        s.wait_js("files.size === 3 && Array.from(files.values())"
                  ".every((e) => e.status === 'ready')", timeout=30, what="the files read")
        orca.wait_said(expected["said"][0])
        # The third file goes away before it converts: its conversion fails.
        os.remove(paths[2])
        # Ctrl+Enter from a row, as a keyboard user starts the batch.
        s.execute("document.querySelector('#queue [data-rm]').focus()")
        DISPLAY.run("xdotool", "key", "ctrl+Return")
        s.wait_js("running === false && Array.from(files.values())"
                  ".every((e) => e.status === 'done' || e.status === 'error')",
                  timeout=60, what="the batch to end")
        for text in expected["said"][1:5]:
            orca.wait_said(text)
        # The focus stayed where it was when the queue was redrawn.
        self.assertTrue(s.execute("return !!document.activeElement && "
                                  "document.activeElement.closest('#queue') !== null"))

        # History: Clear history asks first; Escape keeps the history.
        s.execute("go('history')")
        s.wait_js("document.querySelectorAll('#hList .h-item').length === 2", timeout=20,
                  what="the history's two files")
        s.execute("document.getElementById('hClear').focus()")
        DISPLAY.run("xdotool", "key", "Return")
        orca.wait_said(expected["said"][5])
        asked = len(orca.said())
        DISPLAY.run("xdotool", "key", "Escape")
        wait_until(lambda: any(expected["said"][6] in u for u in orca.said()[asked:]), 20,
                   interval=0.2, what="Orca to say the button the focus went back to")
        s.wait_js("document.activeElement === document.getElementById('hClear')",
                  what="the focus back on Clear history")
        self.assertEqual(s.execute("return document.querySelectorAll('#hList .h-item').length"), 2)
        OrcaTest.transcripts[expected["LANG"]] = orca.said()

    def test_conversion_and_confirmation_are_spoken(self):
        for lang in ("en", "de"):
            with self.subTest(lang=lang):
                self.run_language(lang)

    @classmethod
    def tearDownClass(cls):
        os.makedirs(ARGS.out, exist_ok=True)
        with open(os.path.join(ARGS.out, "orca-transcript.md"), "w") as f:
            for lang, said in cls.transcripts.items():
                f.write(f"## {lang}\n\n")
                for line in said:
                    f.write(f"- {line}\n")
                f.write("\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    for needed in (LAUNCHER, ORCA):
        if not os.path.exists(needed):
            print(f"SKIP: {needed} is missing (scripts/setup.sh installs it)")
            sys.exit(SKIP)
    run_suite(globals(), parser, "tonefold-orca-", 400)


if __name__ == "__main__":
    main()
