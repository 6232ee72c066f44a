"""tonefold-headless convert, run as a person or a script runs it: real files made by Debian's
ffmpeg, the program as a child process in a clean environment (its own HOME and XDG
folders), a real pseudo-terminal for the live display. Every wait is bounded."""

import argparse
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import fcntl
import termios

ARGS = None
ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def make_tone(path, seconds, rate=48000):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency=440:duration={seconds}:sample_rate={rate}", "-ac", "2",
                    "-c:a", "flac", path], check=True, timeout=60)


def columns(text):
    """Terminal columns of a line (the program's texts here are Latin)."""
    return len(text)


class World:
    """A home of its own with a music folder: Album/01.flac, 02.flac and a damaged 03.flac."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tonefold-cli-")
        self.root = self.tmp.name
        self.home = os.path.join(self.root, "home")
        self.music = os.path.join(self.root, "music")
        self.album = os.path.join(self.music, "Album")
        self.out = os.path.join(self.root, "out")
        self.data = os.path.join(self.home, ".config", "Tonefold")
        os.makedirs(self.home)
        make_tone(os.path.join(self.album, "01.flac"), 2)
        make_tone(os.path.join(self.album, "02.flac"), 2)
        with open(os.path.join(self.album, "03.flac"), "wb") as f:
            f.write(b"fLaC" + bytes(range(256)) * 8)
        os.makedirs(os.path.join(self.root, "empty"))

    def env(self, **extra):
        env = {"PATH": os.environ["PATH"], "HOME": self.home,
               "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
               "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
               "XDG_CACHE_HOME": os.path.join(self.home, ".cache"), "LC_ALL": "C"}
        # A sanitizer build's options (halt on the first report) reach the program.
        env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        env.update(extra)
        return env

    def run(self, *args, **env):
        return subprocess.run([ARGS.program, "convert", *args], capture_output=True,
                              env=self.env(**env), cwd=self.root, timeout=120)

    def save_settings(self, **values):
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump(values, f)

    def files(self, folder):
        found = []
        for base, _, names in os.walk(folder):
            found += [os.path.relpath(os.path.join(base, n), folder) for n in names]
        return sorted(found)


class InAWorld(unittest.TestCase):
    """Tests that share one World, each starting without outputs or data folder."""

    @classmethod
    def setUpClass(cls):
        cls.w = World()

    @classmethod
    def tearDownClass(cls):
        cls.w.tmp.cleanup()

    def setUp(self):
        shutil.rmtree(self.w.out, ignore_errors=True)
        shutil.rmtree(self.w.data, ignore_errors=True)


class CommandLines(InAWorld):

    def test_usage_errors_say_what_in_one_line_and_point_to_help(self):
        cases = [
            (["--bogus", "music"], "Unknown option: --bogus."),
            (["-x", "music"], "Unknown option: -x."),
            (["-f", "xyz", "music"], "“xyz” is not a valid value for -f."),
            (["--format=xyz", "music"], "“xyz” is not a valid value for --format."),
            (["-q", "fast", "music"], "“fast” is not a valid value for -q."),
            (["--loudness", "-20", "music"], "“-20” is not a valid value for --loudness."),
            (["-j", "0", "music"], "“0” is not a valid value for -j."),
            (["-j9", "music"], "“9” is not a valid value for -j."),
            (["--rate", "44000", "music"], "“44000” is not a valid value for --rate."),
            (["--channels", "3", "music"], "“3” is not a valid value for --channels."),
            (["-o", " ", "music"], "“ ” is not a valid value for -o."),
            (["--existing", "overwrite", "music"],
             "“overwrite” is not a valid value for --existing."),
            (["--existing=Skip", "music"], "“Skip” is not a valid value for --existing."),
            (["--after", "delete", "music"], "“delete” is not a valid value for --after."),
            (["music", "-q"], "The option -q needs a value."),
            (["--dry-run=yes", "music"], "The option --dry-run takes no value."),
            (["--tags"], "Name at least one file or folder to convert."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.w.run(*args)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr.decode().splitlines(),
                                 [f"tonefold-headless: {message}",
                                  "Try “tonefold-headless convert --help” for more information."])
        run = subprocess.run([ARGS.program, "frobnicate"], capture_output=True,
                             env=self.w.env(), timeout=60)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"Unknown command: frobnicate.", run.stderr)
        self.assertFalse(os.path.exists(self.w.data))

    def test_help_and_version(self):
        run = self.w.run("--help")
        self.assertEqual(run.returncode, 0)
        text = run.stdout.decode()
        self.assertTrue(text.startswith("Usage: tonefold-headless convert [OPTIONS] PATH..."))
        for option in ("-f, --format ID", "--next-to-source", "-n, --no-settings", "--json",
                       "--existing rename|skip|replace", "--after keep|trash",
                       "mp3, m4a, wav, flac"):
            self.assertIn(option, text)
        self.assertNotIn("--man-page", text)
        run = self.w.run("--version")
        self.assertEqual(run.returncode, 0)
        self.assertRegex(run.stdout.decode(), r"^tonefold-headless \d+\.\d+\.\d+\n$")

    def test_nothing_to_convert_and_names_that_lead_nowhere(self):
        run = self.w.run("empty")
        self.assertEqual(run.returncode, 3)
        self.assertEqual(run.stdout.decode(), "No media files were found to convert.\n")
        # A mistyped name is a failure, never an empty success.
        for args, done in ((["typo.flac"], 0), (["music/Album/01.flac", "typo.flac"], 1)):
            with self.subTest(args=args):
                run = self.w.run("-o", "out", *args)
                self.assertEqual(run.returncode, 1)
                lines = run.stdout.decode().splitlines()
                self.assertIn("error typo.flac: There is no file or folder with this name.", lines)
                self.assertEqual(lines[-1].split(" Time")[0],
                                 f"Converted: {done} of {len(args)}. Failed: 1.")

    def test_dry_run_lists_the_outputs_and_changes_nothing(self):
        os.makedirs(os.path.join(self.w.root, "taken"))
        # A name already taken is planned as the job would choose it.
        open(os.path.join(self.w.root, "taken", "01.mp3"), "w").close()
        for args, outs in (
            (["-o", "out"], ["out/music/Album/01.mp3", "out/music/Album/02.mp3"]),
            (["-o", "taken", "--no-keep-folders", "-f", "opus"], ["taken/01.opus", "taken/02.opus"]),
            (["-o", "taken", "--no-keep-folders"], ["taken/01 (1).mp3", "taken/02.mp3"]),
        ):
            with self.subTest(args=args):
                run = self.w.run("--dry-run", *args, "music")
                self.assertEqual(run.returncode, 1, run.stderr)  # the damaged file
                lines = run.stdout.decode().splitlines()
                self.assertEqual(lines[0], "error music/Album/03.flac: This file can't be read "
                                 "(damaged or not a media file).")
                self.assertEqual(lines[1:], [
                    f"would make  music/Album/01.flac -> {self.w.root}/{outs[0]}",
                    f"would make  music/Album/02.flac -> {self.w.root}/{outs[1]}",
                    "Files to convert: 2. Nothing was changed."])
        self.assertFalse(os.path.exists(self.w.out))
        self.assertEqual(self.w.files(os.path.join(self.w.root, "taken")), ["01.mp3"])
        self.assertEqual(os.listdir(self.w.data) if os.path.exists(self.w.data) else [], [])

    def test_a_folder_with_a_damaged_file_converts_the_others_and_fails(self):
        self.w.save_settings(format="flac", keep_tags=True)
        before = open(os.path.join(self.w.data, "settings.json"), "rb").read()
        run = self.w.run("-f", "opus", "-q", "100", "-o", "out", "music")
        self.assertEqual(run.returncode, 1, run.stderr)
        lines = run.stdout.decode().splitlines()
        self.assertEqual(sorted(l for l in lines if l.startswith("done")), [
            f"done  music/Album/01.flac -> {self.w.out}/music/Album/01.opus",
            f"done  music/Album/02.flac -> {self.w.out}/music/Album/02.opus"])
        self.assertIn("error music/Album/03.flac: This file can't be read (damaged or not a media "
                      "file).", lines)
        self.assertRegex(lines[-1], r"^Converted: 2 of 3\. Failed: 1\. Time: \d+:\d\d\.$")
        self.assertEqual(self.w.files(self.w.out), ["music/Album/01.opus", "music/Album/02.opus"])
        # The options held for this run only; the history has the two files.
        self.assertEqual(open(os.path.join(self.w.data, "settings.json"), "rb").read(), before)
        with open(os.path.join(self.w.data, "history.json")) as f:
            self.assertEqual(len(json.load(f)), 2)

    def test_split_and_no_split_of_a_cue_image(self):
        image = os.path.join(self.w.root, "image", "Live.flac")
        make_tone(image, 3)
        with open(os.path.join(self.w.root, "image", "Live.cue"), "w") as f:
            f.write('TITLE "Live"\nFILE "Live.flac" WAVE\nTRACK 01 AUDIO\nTITLE "One"\n'
                    'INDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE "Two"\nINDEX 01 00:01:00\n'
                    'TRACK 03 AUDIO\nTITLE "Three"\nINDEX 01 00:02:00\n')
        try:
            # Neither option: a CUE image is split, and the summary counts the files written.
            run = self.w.run("-f", "flac", "-o", "out", "image/Live.flac")
            self.assertEqual(run.returncode, 0, run.stderr)
            lines = run.stdout.decode().splitlines()
            self.assertIn(f"done  Live.flac -> {self.w.out}/Live", lines)
            self.assertIn("  Converted into 3 tracks.", lines)
            self.assertRegex(lines[-1], r"^Converted: 1 of 1, written as 3 files\. Failed: 0\. "
                                        r"Time: \d+:\d\d\.$")
            self.assertEqual(self.w.files(self.w.out), ["Live/01 One.flac", "Live/02 Two.flac",
                                                        "Live/03 Three.flac"])
            shutil.rmtree(self.w.out)
            # --no-split wins over --split: the file whole.
            run = self.w.run("--split", "--no-split", "-f", "flac", "-o", "out", "image/Live.flac")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(self.w.files(self.w.out), ["Live.flac"])
        finally:
            shutil.rmtree(os.path.join(self.w.root, "image"), ignore_errors=True)

    def test_saved_settings_are_the_defaults_unless_ignored(self):
        self.w.save_settings(format="wav", save_mode="folder", folder=self.w.out,
                             keep_folders=False)
        for args, made in ((["music/Album/01.flac"], ["01.wav"]),
                           (["-f", "flac", "music/Album/01.flac"], ["01.flac"]),
                           (["-n", "-o", "out", "music/Album/01.flac"], ["01.mp3"]),
                           (["--next-to-source", "-f", "aiff", "music/Album/01.flac"], [])):
            with self.subTest(args=args):
                shutil.rmtree(self.w.out, ignore_errors=True)
                run = self.w.run(*args)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(self.w.files(self.w.out) if os.path.exists(self.w.out) else [],
                                 made)
        beside = os.path.join(self.w.album, "01.aiff")
        self.assertTrue(os.path.isfile(beside))
        os.remove(beside)

    def test_json_lines_are_the_events(self):
        run = self.w.run("--json", "-o", "out", "music/Album/01.flac", "music/Album/03.flac")
        self.assertEqual(run.returncode, 1)
        events = [json.loads(l) for l in run.stdout.decode().splitlines()]
        self.assertTrue(all(e["event"] == "tfd" for e in events))
        types = [e["payload"]["type"] for e in events]
        self.assertIn("start", types)
        self.assertEqual(types.count("done"), 1)
        self.assertEqual(types.count("error"), 1)
        self.assertEqual(types[-1], "batch_done")

    def test_files_left_out_of_the_read_are_said_and_fail_the_run(self):
        deep = os.path.join(self.w.root, "deep")
        make_tone(os.path.join(deep, "01.flac"), 1)
        make_tone(os.path.join(deep, *"abcdefghi", "far.flac"), 1)  # nine folders down
        try:
            run = self.w.run("-o", "out", "deep")
            self.assertEqual(run.returncode, 1, run.stderr)
            lines = run.stdout.decode().splitlines()
            self.assertIn("Files left out because they lie more than 8 folders deep: 1.", lines)
            self.assertRegex(lines[-1], r"^Converted: 1 of 1\. Failed: 0\. Time: ")
            shutil.rmtree(self.w.out)
            run = self.w.run("--json", "-o", "out", "deep")
            self.assertEqual(run.returncode, 1, run.stderr)
            said = [json.loads(l)["payload"] for l in run.stdout.decode().splitlines()]
            told = [e for e in said if e["type"] == "probe_progress"]
            self.assertEqual(len(told), 1)
            self.assertEqual((told[0]["too_deep"], told[0]["depth_limit"]), (1, 8))
            self.assertEqual([e["type"] for e in said].count("done"), 1)
        finally:
            shutil.rmtree(deep)

    def test_a_reader_that_goes_away_does_not_stop_the_run(self):
        child = subprocess.Popen([ARGS.program, "convert", "-o", "out", "music/Album/01.flac",
                                  "music/Album/02.flac"], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=self.w.env(), cwd=self.w.root)
        child.stdout.close()  # as `| head -0` would
        self.assertEqual(child.wait(timeout=120), 0)
        self.assertEqual(self.w.files(self.w.out), ["01.mp3", "02.mp3"])

    def test_names_that_could_move_the_cursor_are_shown_safely(self):
        name = b"bad\xff\x1b[2J\x07name.flac"
        source = os.path.join(self.w.root.encode(), b"odd", name)
        os.makedirs(os.path.dirname(source), exist_ok=True)
        shutil.copy(os.path.join(self.w.album, "01.flac"), source)
        run = self.w.run("-o", "out", "odd")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn(b"\x1b", run.stdout)
        self.assertNotIn(b"\x07", run.stdout)
        self.assertIn("done  odd/bad\ufffd\ufffd[2J\ufffdname.flac -> ".encode(), run.stdout)


class LibraryRules(InAWorld):
    """--existing and --after: a library converted again, its dry run, the source to the trash."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.library = os.path.join(cls.w.root, "library")
        for n in ("01", "02"):
            os.makedirs(os.path.join(cls.library, "Album"), exist_ok=True)
            shutil.copy(os.path.join(cls.w.album, f"{n}.flac"),
                        os.path.join(cls.library, "Album", f"{n}.flac"))

    def setUp(self):
        super().setUp()
        run = self.w.run("-n", "-o", "out", "library")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def output(self, n):
        return os.path.join(self.w.out, "library", "Album", f"{n}.mp3")

    def stamps(self):
        """Each output's inode and modification time: a file written again changes them."""
        return {f: (os.stat(os.path.join(self.w.out, f)).st_ino,
                    os.stat(os.path.join(self.w.out, f)).st_mtime_ns)
                for f in self.w.files(self.w.out)}

    def rerun(self, rule):
        """The library converted again under `rule`: its files' lines in order, and the summary."""
        run = self.w.run("-n", "--existing", rule, "-o", "out", "library")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = run.stdout.decode().splitlines()
        return sorted(lines[:-1]), lines[-1]

    def test_a_second_run_under_skip_or_replace(self):
        for rule, word, expected, rewritten in (
            ("skip", "up to date", "Converted: 0 of 2. Already up to date: 2. Failed: 0. Time: ",
             False),
            ("replace", "done", "Converted: 2 of 2. Failed: 0. Time: ", True),
        ):
            with self.subTest(rule=rule):
                before = self.stamps()
                lines, summary = self.rerun(rule)
                self.assertEqual(lines, [f"{word}  library/Album/{n}.flac -> {self.output(n)}"
                                         for n in ("01", "02")])
                self.assertTrue(summary.startswith(expected), summary)
                # The same names ("(1)" nowhere, no temporary left); each file written again
                # only under "replace": under "skip" no engine wrote anything.
                after = self.stamps()
                self.assertEqual(sorted(after), sorted(before))
                for name in after:
                    self.assertEqual(after[name] != before[name], rewritten, name)

    def test_skip_starts_no_file_and_converts_an_older_output_again(self):
        run = self.w.run("-n", "--existing", "skip", "-o", "out", "--json", "library")
        self.assertEqual(run.returncode, 0)
        events = [json.loads(l)["payload"] for l in run.stdout.decode().splitlines()]
        self.assertNotIn("start", [e["type"] for e in events])
        self.assertEqual([e.get("outcome") for e in events if e["type"] == "done"],
                         ["up_to_date", "up_to_date"])

        before = self.stamps()
        old = os.stat(self.output("02")).st_mtime - 3600
        os.utime(self.output("02"), (old, old))
        lines, summary = self.rerun("skip")
        self.assertEqual(lines, [
            f"done  library/Album/02.flac -> {self.output('02')}",
            f"up to date  library/Album/01.flac -> {self.output('01')}"])
        self.assertTrue(summary.startswith("Converted: 1 of 2. Already up to date: 1. Failed: 0."),
                        summary)
        after = self.stamps()
        self.assertEqual(sorted(after), sorted(before))
        self.assertEqual(after["library/Album/01.mp3"], before["library/Album/01.mp3"])
        self.assertGreater(os.stat(self.output("02")).st_mtime, old)

    def test_a_dry_run_follows_the_rule_and_changes_nothing(self):
        old = os.stat(self.output("02")).st_mtime - 3600
        os.utime(self.output("02"), (old, old))
        before = self.stamps()
        out, album = self.w.out + "/library/Album", self.library + "/Album"
        for args, code, expected in (
            (["--existing", "rename"], 0, [
                f"would make  library/Album/01.flac -> {out}/01 (1).mp3",
                f"would make  library/Album/02.flac -> {out}/02 (1).mp3",
                "Files to convert: 2. Nothing was changed."]),
            (["--existing", "skip"], 0, [
                f"up to date  library/Album/01.flac -> {out}/01.mp3",
                f"would replace  library/Album/02.flac -> {out}/02.mp3",
                "Files to convert: 1. Already up to date: 1. Nothing was changed."]),
            (["--existing", "replace"], 0, [
                f"would replace  library/Album/01.flac -> {out}/01.mp3",
                f"would replace  library/Album/02.flac -> {out}/02.mp3",
                "Files to convert: 2. Nothing was changed."]),
            # The source as its own output is the run's failure, shown before anything is made.
            (["--existing", "skip", "--next-to-source", "-f", "flac"], 1, [
                "error library/Album/01.flac: The output would be this file itself, so it was "
                "left as it is.",
                "error library/Album/02.flac: The output would be this file itself, so it was "
                "left as it is.",
                "Files to convert: 0. Nothing was changed."]),
            (["--existing", "rename", "--next-to-source", "-f", "flac"], 0, [
                f"would make  library/Album/01.flac -> {album}/01 (1).flac",
                f"would make  library/Album/02.flac -> {album}/02 (1).flac",
                "Files to convert: 2. Nothing was changed."]),
        ):
            with self.subTest(args=args):
                run = self.w.run("-n", "--dry-run", "-o", "out", *args, "library")
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertEqual(run.stdout.decode().splitlines(), expected)
        self.assertEqual(self.stamps(), before)
        self.assertEqual(self.w.files(self.library), ["Album/01.flac", "Album/02.flac"])

    def test_after_trash_moves_the_source_only_where_there_is_a_trash(self):
        source = os.path.join(self.w.root, "single", "song.flac")
        trash = os.path.join(self.w.home, ".local", "share", "Trash")
        not_a_folder = os.path.join(self.w.root, "not-a-folder")
        open(not_a_folder, "w").close()
        for env, line, trashed in (
            ({}, None, True),
            # No trash can be made where the data folder should be: the source stays, and the
            # file's line says so.
            ({"XDG_DATA_HOME": not_a_folder},
             "  Converted; the source was kept because it cannot be moved to the trash here.",
             False),
        ):
            with self.subTest(env=env):
                shutil.rmtree(trash, ignore_errors=True)
                shutil.rmtree(self.w.out, ignore_errors=True)
                shutil.rmtree(os.path.dirname(source), ignore_errors=True)
                os.makedirs(os.path.dirname(source))
                shutil.copy(os.path.join(self.library, "Album", "01.flac"), source)
                run = self.w.run("-n", "--after", "trash", "-o", "out", source, **env)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                lines = run.stdout.decode().splitlines()
                self.assertEqual(lines[0], f"done  song.flac -> {self.w.out}/song.mp3")
                self.assertEqual(lines[1:-1], [line] if line else [])
                self.assertTrue(os.path.isfile(os.path.join(self.w.out, "song.mp3")))
                self.assertEqual(os.path.exists(source), not trashed)
                self.assertEqual(os.path.isfile(os.path.join(trash, "files", "song.flac")),
                                 trashed)
        # "keep" leaves the source where it is.
        run = self.w.run("-n", "--after", "keep", "-o", "out", source)
        self.assertEqual(run.returncode, 0)
        self.assertTrue(os.path.isfile(source))


class Terminal(unittest.TestCase):
    """The live display under a pseudo-terminal of a given width."""

    @classmethod
    def setUpClass(cls):
        cls.w = World()
        for n in (1, 2, 3):
            make_tone(os.path.join(cls.w.root, "long", f"Langes Stück {n}.flac"), 90)

    @classmethod
    def tearDownClass(cls):
        cls.w.tmp.cleanup()

    def start(self, width, args, **env):
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.w.root)
                os.execve(ARGS.program, [ARGS.program, "convert", *args], self.w.env(**env))
            finally:
                os._exit(127)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, width, 0, 0))
        return pid, fd

    def read_until_end(self, pid, fd, deadline=90):
        out = b""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            ready, _, _ = select.select([fd], [], [], 1)
            if not ready:
                continue
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # the child closed the terminal
                break
            if not chunk:
                break
            out += chunk
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        return out.decode("utf-8", "replace"), os.waitstatus_to_exitcode(status)

    def test_progress_in_german_at_two_widths_with_and_without_colour(self):
        for width in (50, 110):
            for no_color in ("", "1"):
                with self.subTest(width=width, no_color=no_color):
                    shutil.rmtree(self.w.out, ignore_errors=True)
                    pid, fd = self.start(width, ["-j", "2", "-o", "out", "long"],
                                         LC_ALL="", LANG="de_DE.UTF-8", NO_COLOR=no_color)
                    text, code = self.read_until_end(pid, fd)
                    self.assertEqual(code, 0, text)
                    coloured = "\x1b[32m" in text
                    self.assertEqual(coloured, no_color == "", text)
                    plain = ESCAPE.sub("", text)
                    lines = [l for l in re.split(r"\r\n|\r", plain) if l]
                    # The live block fits the width; the lines of ended files are kept whole.
                    for line in lines:
                        if not line.startswith(("fertig  ", "Umgewandelt: ")):
                            self.assertLess(columns(line), width, line)
                    self.assertTrue(any(re.search(r"\[=*>? *\]\s+\d+ %", l) for l in lines), plain)
                    self.assertTrue(any(l.startswith("Dateien fertig: 0 von 3") for l in lines))
                    self.assertIn("Dateien fertig: 2 von 3", plain)
                    self.assertEqual(len([l for l in lines if l.startswith("fertig  long/")]), 3)
                    self.assertRegex(lines[-1], r"^Umgewandelt: 3 von 3\. Fehlgeschlagen: 0\.")
                    self.assertEqual(len(self.w.files(self.w.out)), 3)

    def test_an_up_to_date_file_has_its_own_line_above_the_block(self):
        shutil.rmtree(self.w.out, ignore_errors=True)
        for rule, line, summary in (
            ("rename", "done  01.flac -> ", r"^Converted: 1 of 1\. Failed: 0\."),
            ("skip", "up to date  01.flac -> ",
             r"^Converted: 0 of 1\. Already up to date: 1\. Failed: 0\."),
        ):
            with self.subTest(rule=rule):
                pid, fd = self.start(80, ["--existing", rule, "-o", "out",
                                          "music/Album/01.flac"])
                text, code = self.read_until_end(pid, fd)
                self.assertEqual(code, 0, text)
                lines = [l for l in re.split(r"\r\n|\r", ESCAPE.sub("", text)) if l]
                self.assertIn(f"{line}{self.w.out}/01.mp3", lines)
                self.assertRegex(lines[-1], summary)

    def test_a_resized_terminal_is_drawn_at_its_new_width(self):
        shutil.rmtree(self.w.out, ignore_errors=True)
        pid, fd = self.start(120, ["-j", "1", "-o", "out", "long"])
        before = b""
        end = time.monotonic() + 60
        while b"%" not in before and time.monotonic() < end:
            if select.select([fd], [], [], 1)[0]:
                before += os.read(fd, 65536)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 40, 0, 0))
        text, code = self.read_until_end(pid, fd)
        self.assertEqual(code, 0, text)
        # The next redraw (within a quarter second) and every one after it fit 40 columns.
        frames = re.split(r"\r(?:\x1b\[\d+A)?\x1b\[J", text)[2:]
        self.assertTrue(frames, text)
        for frame in frames:
            for line in ESCAPE.sub("", frame).split("\r\n"):
                if line and not line.startswith(("done  ", "Converted: ")):
                    self.assertLess(columns(line), 40, line)

    def test_ctrl_c_or_sigterm_cancels_every_file_within_a_second(self):
        big = os.path.join(self.w.root, "big")
        if not os.path.isdir(big):
            for n in (1, 2, 3):
                make_tone(os.path.join(big, f"{n}.flac"), 900)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                shutil.rmtree(self.w.out, ignore_errors=True)
                pid, fd = self.start(80, ["-j", "2", "-q", "320", "-o", "out", "big"])
                # Both engines are writing before the signal comes.
                end = time.monotonic() + 60
                while time.monotonic() < end:
                    files = self.w.files(self.w.out) if os.path.isdir(self.w.out) else []
                    sizes = [os.path.getsize(os.path.join(self.w.out, f)) for f in files]
                    if len(sizes) == 2 and all(sizes):
                        break
                    time.sleep(0.05)
                else:
                    self.fail("the engines did not start")
                sent = time.monotonic()
                os.killpg(pid, sig)  # as the terminal sends Ctrl+C: the whole group
                text, code = self.read_until_end(pid, fd, deadline=10)
                took = time.monotonic() - sent
                self.assertEqual(code, -sig, text)  # a shell reports 128 + the signal: 130, 143
                self.assertLess(took, 1.0)
                self.assertEqual(self.w.files(self.w.out), [])
                self.assertIn("Stopped: the files at work were cancelled", text)
                self.assertTrue(text.endswith("\x1b[?25h"), repr(text[-40:]))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.program = os.path.abspath(ARGS.program)
    unittest.main(argv=[sys.argv[0], "-v", *rest])
