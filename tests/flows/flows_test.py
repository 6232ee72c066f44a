"""The user's flows through the real Tonefold window: the page, the core and Debian's ffmpeg,
driven through WebKitWebDriver under a private Xvfb display (run inside dbus-run-session).

Each test is one road a user takes, checked at every step against what the page shows, what
reached the disk and what reached the desktop; screenshots of each stage are saved in the
light and the dark theme into --out."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from world import (App, FlowProfile, HttpsServer, WebDriverError,  # noqa: E402
                   answer_question, build_version, end_leftovers, engine_archive, ffmpeg, make_long_sources,
                   make_media, page_question, probe_duration, release_manifest, run_suite, shots,
                   uri_path, wait_until)

ARGS = None
DISPLAY = None
WORK = None
MEDIA = {}

# What a queue row shows, read from the page as the user sees it.
ROWS_JS = """
return Array.from(document.querySelectorAll('#queue .q-item')).map(function (r) {
  var bar = r.querySelector('.q-bar i');
  var sel = r.querySelector('select');
  return {
    id: Number(r.id.slice(1)),
    status: ['ready','wait','work','done','error','cancelled'].filter(function (s) {
      return r.classList.contains(s); })[0] || '',
    name: r.querySelector('.q-name').textContent,
    title: r.querySelector('.q-name').title,
    sub: r.querySelector('.q-meta span').textContent,
    st: r.querySelector('.q-st').textContent.trim(),
    stTitle: r.querySelector('.q-st').getAttribute('title'),
    video: !!r.querySelector('.q-ico svg rect'),
    badge: r.querySelector('.q-ico em').textContent,
    buttons: Array.from(r.querySelectorAll('.q-act button')).map(function (b) { return b.title; }),
    options: sel ? Array.from(sel.options).map(function (o) { return o.textContent; }) : null,
    chosen: sel ? sel.selectedIndex : null,
    bar: bar ? bar.style.width : null
  };
});
"""

TOASTS_JS = """
return Array.from(document.querySelectorAll('#toasts .toast')).map(function (t) {
  return {text: t.textContent.trim(), ok: t.classList.contains('ok'),
          err: t.classList.contains('err')};
});
"""


def visible(session, element_id):
    return session.execute(
        "var e = document.getElementById(arguments[0]);"
        "return !!e && !e.classList.contains('hidden') && e.getClientRects().length > 0;",
        element_id)


def text_of(session, element_id):
    return session.execute("return document.getElementById(arguments[0]).textContent.trim();",
                           element_id)


class Flow(unittest.TestCase):
    engine = True

    def setUp(self):
        self.profile = FlowProfile(WORK, self.id().rsplit(".", 1)[-1], engine=self.engine)

    def tearDown(self):
        left = end_leftovers(self.profile.home)
        if left:
            self.fail(f"processes left behind: {left}")

    def app(self, binary=None, **env):
        return App(binary or ARGS.binary, DISPLAY, self.profile, self.profile.root, env)

    def rows(self, s):
        return {r["name"]: r for r in s.execute(ROWS_JS)}

    def wait_rows(self, s, predicate, timeout, what):
        try:
            return wait_until(lambda: (lambda rows: rows if predicate(rows) else None)(
                self.rows(s)), timeout, interval=0.1, what=what)
        except AssertionError as e:
            seen = {n: (r["status"], r["st"]) for n, r in self.rows(s).items()}
            raise AssertionError(f"{e}; rows: {seen}") from None

    def wait_toast(self, s, text, timeout=10):
        return wait_until(lambda: next((t for t in s.execute(TOASTS_JS) if t["text"].endswith(text)),
                                       None), timeout, what=f"the toast {text!r}")

    def wait_opened(self, count, timeout=10):
        return wait_until(lambda: (lambda o: o if len(o) >= count else None)(self.profile.opened()),
                          timeout, what="the desktop to be asked to open something")

    @staticmethod
    def focus_window(name):
        """Focuses the visible window with that title; False while there is none."""
        for win in DISPLAY.run("xdotool", "search", "--onlyvisible", "--name", name,
                               check=False).split():
            if subprocess.run(["xdotool", "windowfocus", "--sync", win], env=DISPLAY.env,
                              capture_output=True, timeout=10).returncode == 0:
                return True
        return False

    def choose_in_dialog(self, title, path):
        """Answers the file dialog titled `title` with `path`, typed as a user does."""
        wait_until(lambda: self.focus_window(f"^{title}$"), 15, what=f"the dialog {title!r}")
        DISPLAY.run("xdotool", "key", "ctrl+l")
        time.sleep(0.5)
        DISPLAY.run("xdotool", "type", "--delay", "5", path)
        # The first Return may only accept the entry's completion ("/"); press again while
        # the dialog stays open.
        for _ in range(4):
            time.sleep(0.5)
            if not DISPLAY.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$",
                               check=False).split():
                return
            DISPLAY.run("xdotool", "key", "Return")
        wait_until(lambda: not DISPLAY.run("xdotool", "search", "--onlyvisible", "--name",
                                           f"^{title}$", check=False).split(), 5,
                   what=f"the dialog {title!r} to close")

    def add_folder(self, s, folder):
        """Adds a folder the way "Add folder" does once its dialog has answered: the page's
        addPaths with the one chosen path. (The dialog itself opens in "Recent" on a fresh
        profile, where typing a path does not choose it; the folder dialog is driven in the
        settings flow instead.)"""
        s.wait_js("state.engine_ready && state.formats.length > 0", what="the start-up")
        s.execute("addPaths([arguments[0]]);", folder)

    def click_row_button(self, s, file_id, attr):
        s.click(f'#q{file_id} button[{attr}="{file_id}"]')


class ConversionRoad(Flow):
    def test_folder_probe_track_format_quality_convert_play_show_clear(self):
        media = os.path.join(WORK, "road")
        MEDIA.update(make_media(media))
        long_src = make_long_sources(os.path.join(WORK, "road-long"), 1, 1800)[0]
        long_path = os.path.join(media, "long talk.flac")
        shutil.move(long_src, long_path)
        self.profile.write_settings(folder=self.profile.out, save_mode="folder", format="mp3",
                                    bitrate=320, parallel=3, theme="light")

        with self.app() as s:
            self.add_folder(s, media)
            # The probe: five kinds of file become rows with their reasons.
            rows = self.wait_rows(s, lambda r: len(r) == 6, 30, "six rows from the folder")
            audio, video = rows["morning song.m4a"], rows["holiday clip.mp4"]
            tracks, silent = rows["three tracks.mkv"], rows["silent film.mp4"]
            damaged = rows["broken.mp4"]
            self.assertEqual((audio["status"], audio["st"], audio["badge"], audio["video"]),
                             ("ready", "Ready", "M4A", False))
            self.assertIn("0:02", audio["sub"])
            self.assertIn("AAC", audio["sub"])
            self.assertEqual(audio["buttons"], ["Remove"])
            self.assertEqual(audio["title"], MEDIA["audio"])
            self.assertEqual((video["status"], video["badge"], video["video"]),
                             ("ready", "MP4", True))
            self.assertEqual(tracks["options"], ["Track 1 (eng) · flac", "Track 2 (deu) · flac",
                                                 "Track 3 (fra) · flac"])
            self.assertTrue(tracks["sub"].endswith(" · "), tracks["sub"])
            for row, reason in ((silent, "This file has no sound to convert."),
                                (damaged,
                                 "This file can't be read (damaged or not a media file).")):
                self.assertEqual((row["status"], row["st"], row["sub"], row["stTitle"]),
                                 ("error", "Failed", reason, reason), row["name"])
                self.assertEqual(row["buttons"], ["Remove"], row["name"])
            self.assertTrue(silent["video"])
            # One good and some bad files: no refusal toast.
            self.assertFalse([t for t in s.execute(TOASTS_JS) if t["err"]])
            self.assertRegex(text_of(s, "statLine"), r"^6 files · \d+:\d\d total$")
            self.assertEqual(text_of(s, "goBtn"), "Convert 4 files")
            self.assertTrue(s.execute("return document.getElementById('drop')"
                                      ".classList.contains('compact');"))
            self.assertFalse(visible(s, "empty"))

            # Track 2 of the three.
            select = f'#q{tracks["id"]} select'
            s.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});",
                      select)
            try:
                s.click(f'{select} option[value="1"]')
            except WebDriverError:
                # Some WebKitWebDriver builds refuse clicks on a closed list's options; the
                # choice is then made as the list's own menu makes it.
                s.execute("var el = document.querySelector(arguments[0]); el.value = '1';"
                          "el.dispatchEvent(new Event('change', {bubbles: true}));", select)
            wait_until(lambda: s.execute("return files.get(arguments[0]).track;",
                                         tracks["id"]) == 1, 5, what="track 2 to be chosen")
            self.assertEqual(self.rows(s)["three tracks.mkv"]["chosen"], 1)

            # The picker: grouped, closed by choosing; OPUS does not offer 320 kbps, so its
            # default comes with it; then a quality button.
            s.click("#fmtBtn")
            wait_until(lambda: visible(s, "fmtPop"), 5, what="the picker to open")
            self.assertEqual(s.execute(
                "return Array.from(document.querySelectorAll('#fmtGrid .fg-title'))"
                ".map(function (t) { return t.textContent; });"),
                ["Popular formats", "More formats"])
            self.assertEqual(s.execute("return document.querySelector('.fo.on').dataset.f;"),
                             "mp3")
            shots(s, ARGS.out, "picker")
            s.click('#fmtGrid .fo[data-f="opus"]')
            wait_until(lambda: not visible(s, "fmtPop"), 5, what="the picker to close")
            wait_until(lambda: (self.profile.settings() or {}).get("format") == "opus", 5,
                       what="opus to be saved")
            self.assertEqual(self.profile.settings()["bitrate"], 128)
            self.assertEqual(text_of(s, "fmtExt"), "OPUS")
            self.assertEqual(text_of(s, "qLabel"), "Quality (kbps)")
            self.assertEqual(s.execute("return document.querySelector('#quality .on')"
                                       ".dataset.b;"), "128")
            s.click('#quality button[data-b="96"]')
            wait_until(lambda: s.execute("return document.querySelector('#quality .on')"
                                         ".dataset.b;") == "96", 5, what="96 kbps shown")
            self.assertEqual(self.profile.settings()["bitrate"], 96)
            self.assertEqual(text_of(s, "saveTxt"), "/".join(self.profile.out.split("/")[-2:]))

            # Convert: waiting, working with a moving bar, done.
            s.click("#goBtn")
            wait_until(lambda: text_of(s, "goBtn") == "Stop all", 10, what="the batch to start")
            self.assertFalse(visible(s, "clearDoneBtn"))
            self.assertFalse(visible(s, "clearAllBtn"))
            self.assertIsNone(self.rows(s)["three tracks.mkv"]["options"])
            long_row = self.wait_rows(
                s, lambda r: r["long talk.flac"]["status"] == "work"
                and r["long talk.flac"]["bar"] not in (None, "0%"), 60,
                "the long file to show progress")["long talk.flac"]
            self.assertRegex(long_row["st"], r"^\d{1,2}%( · .+)?$")
            self.assertEqual(long_row["buttons"], ["Cancel"])
            shots(s, ARGS.out, "convert-mid-conversion")
            # The long file has been seen working; stopping it keeps the road short (a fast
            # machine may have finished it already: both ends are fine here).
            self.click_row_button(s, long_row["id"], "data-cancel")
            rows = self.wait_rows(
                s, lambda r: all(r[n]["status"] == "done" for n in
                                 ("morning song.m4a", "holiday clip.mp4", "three tracks.mkv"))
                and r["long talk.flac"]["status"] in ("cancelled", "done"), 120,
                "every file to end")
            long_done = rows["long talk.flac"]["status"] == "done"
            converted = 4 if long_done else 3
            # The batch's summary counts the whole queue, the two unreadable rows included.
            self.wait_toast(s, f"Finished: {converted} converted, 2 failed.", timeout=10)
            wait_until(lambda: text_of(s, "goBtn") != "Stop all", 5, what="the batch to end")
            done = rows["three tracks.mkv"]
            self.assertEqual(done["sub"], "→ three tracks.opus")
            self.assertRegex(done["st"], r"^✓ Done · \d+ KB$")
            self.assertEqual(done["buttons"], ["Play", "Show in folder"])
            self.assertEqual(done["bar"], "100%")
            self.assertRegex(text_of(s, "statLine"), rf"^6 files · .* total · {converted} done$")
            shots(s, ARGS.out, "convert-finished")

            # The added folder keeps its place in the output folder.
            self.assertEqual(os.listdir(self.profile.out), ["road"])
            out = os.path.join(self.profile.out, "road")
            outputs = {n: os.path.join(out, n) for n in
                       ("morning song.opus", "holiday clip.opus", "three tracks.opus")}
            if long_done:
                outputs["long talk.opus"] = os.path.join(out, "long talk.opus")
            self.assertEqual(sorted(os.listdir(out)), sorted(outputs))
            seconds, codec = probe_duration(outputs["three tracks.opus"])
            self.assertEqual(codec, "opus")
            self.assertAlmostEqual(seconds, 3.0, delta=0.3)  # track 2 lasts 3 s

            # Play and Show in folder reach the desktop's default application. The summary
            # toast sits over the last row's buttons until it goes (4.8 s).
            wait_until(lambda: not s.execute(TOASTS_JS), 10, what="the toasts to go")
            s.execute("document.getElementById(arguments[0]).scrollIntoView({block: 'center'});",
                      f'q{done["id"]}')
            self.click_row_button(s, done["id"], "data-play")
            opened = self.wait_opened(1)
            self.assertEqual(uri_path(opened[0]), outputs["three tracks.opus"])
            self.click_row_button(s, done["id"], "data-open")
            opened = self.wait_opened(2)
            self.assertEqual(uri_path(opened[1]).rstrip("/"), out)

            # Clear finished keeps the failed (and a cancelled) rows.
            wait_until(lambda: visible(s, "clearDoneBtn"), 5, what="Clear finished")
            s.click("#clearDoneBtn")
            rows = self.wait_rows(s, lambda r: len(r) == 6 - converted, 5,
                                  "the finished rows to go")
            self.assertEqual(sorted(rows), sorted(["broken.mp4", "silent film.mp4"] +
                                                  ([] if long_done else ["long talk.flac"])))
            self.assertFalse(visible(s, "clearDoneBtn"))
            self.assertTrue(visible(s, "clearAllBtn"))

            # The history lists the outputs with their format and quality.
            s.click('.nav[data-page="history"]')
            items = wait_until(lambda: (lambda v: v if len(v) == converted else None)(s.execute(
                "return Array.from(document.querySelectorAll('#hList .h-item'))"
                ".map(function (h) { return h.textContent; });")), 10,
                what="a history row per output")
            self.assertTrue(all("OPUS 96 kbps" in i for i in items), items)
            self.assertTrue(any("from three tracks.mkv" in i for i in items), items)


class CancelAndStop(Flow):
    def test_cancel_one_file_then_stop_all(self):
        folder = os.path.join(WORK, "batch")
        make_long_sources(folder, 6, 3600)
        self.profile.write_settings(folder=self.profile.out, save_mode="folder", format="opus",
                                    bitrate=128, parallel=2)
        with self.app() as s:
            self.add_folder(s, folder)
            wait_until(lambda: text_of(s, "goBtn") == "Convert 6 files", 30,
                       what="six files to be queued")
            s.click("#goBtn")
            rows = self.wait_rows(
                s, lambda r: len(r) == 6
                and sum(x["status"] == "work" for x in r.values()) == 2
                and sum(x["status"] == "wait" for x in r.values()) == 4, 40,
                "two files working and four waiting")
            self.assertEqual(text_of(s, "goBtn"), "Stop all")
            self.assertTrue(all(r["st"] == "Waiting…" for r in rows.values()
                                if r["status"] == "wait"))
            working = sorted(r["id"] for r in rows.values() if r["status"] == "work")
            victim = working[0]
            out = wait_until(lambda: s.execute("return files.get(arguments[0]).out;", victim),
                             10, what="the output path of the working file")
            wait_until(lambda: os.path.exists(out), 10, what="the partial output to appear")

            self.click_row_button(s, victim, "data-cancel")
            row = self.wait_rows(s, lambda r: any(x["id"] == victim and x["status"] == "cancelled"
                                                  for x in r.values()), 10,
                                 "the file to be cancelled")
            row = next(x for x in row.values() if x["id"] == victim)
            self.assertEqual(row["st"], "Cancelled")
            self.assertEqual(row["buttons"], ["Try again", "Remove"])
            wait_until(lambda: not os.path.exists(out), 5, what="the partial output to go")
            # A waiting file takes the freed place.
            self.wait_rows(s, lambda r: sum(x["status"] == "work" for x in r.values()) == 2,
                           20, "a waiting file to start")

            before = {n for n, r in self.rows(s).items() if r["status"] in ("wait", "work")}
            s.click("#goBtn")  # Stop all
            # Every file still waiting or working is stopped; on a slow machine one may have
            # finished just before the press.
            rows = self.wait_rows(s, lambda r: all(x["status"] in ("cancelled", "done")
                                                   for x in r.values()), 20,
                                  "every file to end")
            cancelled = [n for n, r in rows.items() if r["status"] == "cancelled"]
            finished = [n for n, r in rows.items() if r["status"] == "done"]
            self.assertGreaterEqual(len(before - set(finished)), 3, rows)
            self.assertLessEqual(len(finished), 1, rows)
            wait_until(lambda: text_of(s, "goBtn") == f"Convert {len(cancelled)} files", 10,
                       what="the batch to end")
            self.assertTrue(visible(s, "clearAllBtn"))
            time.sleep(0.5)
            summaries = [t["text"] for t in s.execute(TOASTS_JS)
                         if "Finished:" in t["text"] or "All done" in t["text"]]
            self.assertEqual(len(summaries), 1 if finished else 0, summaries)
            if finished:
                self.assertTrue(summaries[0].endswith("All done — 1 file converted."))
            # Partial outputs are deleted; only a finished file's output stays.
            expected = sorted(n.replace(".flac", ".opus") for n in finished)
            out = os.path.join(self.profile.out, "batch")  # the added folder's place
            wait_until(lambda: sorted(os.listdir(out) if os.path.isdir(out) else []) == expected,
                       5, what="partial outputs to be deleted")
            with open(self.profile.history_file()) if os.path.exists(
                    self.profile.history_file()) else open(os.devnull) as f:
                stored = json.loads(f.read() or "[]")
            self.assertEqual(len(stored), len(finished))


class RememberedQueue(Flow):
    NAMES = ["0 broken.mp4", "1 quick.flac", "2 quick.flac", "3 long.flac", "4 tracks.mkv",
             "5 quick.flac"]

    def make_sources(self, folder):
        os.makedirs(folder)
        with open(os.path.join(folder, "0 broken.mp4"), "wb") as f:
            f.write(b"\x00\x00\x00\x18ftypmp42" + bytes(range(256)) * 40)
        for name in ("1 quick.flac", "2 quick.flac", "5 quick.flac"):
            ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                   os.path.join(folder, name))
        # Long enough to be seen converting when the program is killed.
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=600",
               os.path.join(folder, "3 long.flac"))
        # Tracks of 2, 3 and 4 seconds: an output's length tells which one was converted.
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:duration=2",
               "-f", "lavfi", "-i", "sine=frequency=500:duration=3",
               "-f", "lavfi", "-i", "sine=frequency=700:duration=4",
               "-map", "0", "-map", "1", "-map", "2", "-c:a", "flac",
               os.path.join(folder, "4 tracks.mkv"))

    def remembered(self):
        """The rows queue.json holds now: (file name, track, status)."""
        rows = self.profile.queue_rows()
        if rows is None:
            return None
        return [(os.path.basename(r["path"]), r["track"], r["status"]) for r in rows]

    def test_rows_not_converted_come_back_after_a_kill_and_convert_once(self):
        folder = os.path.join(WORK, "remembered")
        tree = os.path.join(self.profile.out, "remembered")  # the added folder keeps its place
        self.make_sources(folder)
        self.profile.write_settings(folder=self.profile.out, save_mode="folder", format="opus",
                                    bitrate=128, parallel=1)
        left = [("0 broken.mp4", 0, "error"), ("3 long.flac", 0, "ready"),
                ("4 tracks.mkv", 1, "ready"), ("5 quick.flac", 0, "ready")]
        with self.app() as s:
            self.add_folder(s, folder)
            wait_until(lambda: text_of(s, "goBtn") == "Convert 5 files", 30,
                       what="the files to be queued")
            self.assertEqual(list(self.rows(s)), self.NAMES)
            mkv = self.rows(s)["4 tracks.mkv"]["id"]
            s.execute("var sel = document.querySelector('select[data-track=\"' + arguments[0]"
                      " + '\"]'); sel.value = '1';"
                      " sel.dispatchEvent(new Event('change', {bubbles: true}));", mkv)
            wait_until(lambda: self.remembered() == [("0 broken.mp4", 0, "error")] + [
                (n, 1 if n == "4 tracks.mkv" else 0, "ready") for n in self.NAMES[1:]], 10,
                what="the queue with its track choice to be remembered")
            s.click("#goBtn")
            self.wait_rows(s, lambda r: r["1 quick.flac"]["status"] == "done"
                           and r["2 quick.flac"]["status"] == "done"
                           and r["3 long.flac"]["status"] == "work", 60,
                           "two files converted and the long one converting")
            for pid in _pids_named(self.profile.home, "tonefold"):
                os.kill(pid, signal.SIGKILL)
            wait_until(lambda: not _pids_named(self.profile.home, "tonefold"), 10,
                       what="the program to be gone")
        # The converted rows left the file before their "done" reached the page.
        self.assertEqual(self.remembered(), left)

        with self.app() as s:
            rows = self.wait_rows(s, lambda r: list(r) == [n for n, _, _ in left]
                                  and r["4 tracks.mkv"]["status"] == "ready", 30,
                                  "the rows not converted to come back")
            self.assertEqual([r["status"] for r in rows.values()],
                             ["error", "ready", "ready", "ready"])
            self.assertEqual(rows["0 broken.mp4"]["sub"],
                             "This file can't be read (damaged or not a media file).")
            self.assertEqual(rows["4 tracks.mkv"]["chosen"], 1)
            # The output cut short by the kill is deleted at start.
            wait_until(lambda: sorted(os.listdir(tree)) ==
                       ["1 quick.opus", "2 quick.opus"], 10, what="the partial output to go")
            self.assertEqual(text_of(s, "goBtn"), "Convert 3 files")
            s.click("#goBtn")
            self.wait_rows(s, lambda r: all(x["status"] == "done" for n, x in r.items()
                                            if n != "0 broken.mp4"), 120,
                           "the three files to be converted")
            wait_until(lambda: self.remembered() == [("0 broken.mp4", 0, "error")], 10,
                       what="only the failed row to stay remembered")
        # Nothing was converted twice: one output per source, each in the history once, all in
        # the added folder's place in the output folder, before the restart and after it.
        self.assertEqual(os.listdir(self.profile.out), ["remembered"])
        self.assertEqual(sorted(os.listdir(tree)),
                         [n.rsplit(".", 1)[0] + ".opus" for n in self.NAMES[1:]])
        seconds, _ = probe_duration(os.path.join(tree, "4 tracks.opus"))
        self.assertAlmostEqual(seconds, 3, delta=0.2)
        with open(self.profile.history_file()) as f:
            sources = sorted(os.path.basename(e["src"]) for e in json.load(f))
        self.assertEqual(sources, self.NAMES[1:])

        with self.app() as s:
            self.wait_rows(s, lambda r: list(r) == ["0 broken.mp4"], 30,
                           "only the failed row to come back")

    def test_removed_and_cleared_rows_are_forgotten_gone_and_changed_files_read_anew(self):
        folder = os.path.join(WORK, "forgotten")
        os.makedirs(folder)
        names = ["a.flac", "b.flac", "c.flac"]
        for name in names:
            ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                   os.path.join(folder, name))
        with self.app() as s:
            self.add_folder(s, folder)
            wait_until(lambda: self.remembered() == [(n, 0, "ready") for n in names], 30,
                       what="the added rows to be remembered")
            self.click_row_button(s, self.rows(s)["b.flac"]["id"], "data-rm")
            wait_until(lambda: self.remembered() == [("a.flac", 0, "ready"),
                                                     ("c.flac", 0, "ready")], 10,
                       what="the removed row to be forgotten")
        # Meanwhile one file goes and the other is overwritten: each row comes back read anew,
        # with the error any add of it would give.
        os.remove(os.path.join(folder, "a.flac"))
        with open(os.path.join(folder, "c.flac"), "wb") as f:
            f.write(b"\x00\x00\x00\x18ftypmp42" + bytes(range(256)) * 40)
        with self.app() as s:
            rows = self.wait_rows(s, lambda r: list(r) == ["a.flac", "c.flac"] and all(
                x["status"] == "error" for x in r.values()), 30,
                "the rows not removed to come back")
            self.assertEqual(rows["a.flac"]["sub"], "The file is no longer there.")
            self.assertEqual(rows["c.flac"]["sub"],
                             "This file can't be read (damaged or not a media file).")
            s.click("#clearAllBtn")
            wait_until(lambda: self.remembered() == [], 10,
                       what="the cleared queue to be forgotten")
        with self.app() as s:
            # The page sends its queue only once the remembered rows are back: the first rows
            # written after this add are all that came back, and the added one.
            self.add_folder(s, os.path.join(folder, "b.flac"))  # one file, as a drop of it
            wait_until(lambda: self.remembered() == [("b.flac", 0, "ready")], 30,
                       what="only the added row to be remembered")
            self.assertEqual(list(self.rows(s)), ["b.flac"])


class HistoryPage(Flow):
    def seed(self, count):
        outs = os.path.join(self.profile.root, "music")
        os.makedirs(outs)
        entries = []
        now = int(time.time())
        for i in range(count):
            fmt, ext, br = (("FLAC", "flac", 0) if i % 4 == 0 else ("MP3", "mp3", 192))
            name = f"song {i:03d}.{ext}"
            path = os.path.join(outs, name)
            with open(path, "wb") as f:
                f.write(b"\0" * (1000 + i))
            entries.append({"at": now - i * 60, "bitrate": br, "file": path, "format": fmt,
                            "name": name, "size": 1000 + i,
                            "src": f"/home/user/Videos/clip {i:03d}.mkv"})
        return entries

    def history_rows(self, s):
        return s.execute(
            "return Array.from(document.querySelectorAll('#hList .h-item:not(.waiting)')).map(function (h) {"
            " var t = h.querySelector('.h-t b');"
            " return {name: t.textContent, title: t.title, gone: h.classList.contains('gone'),"
            "  struck: getComputedStyle(t).textDecorationLine.indexOf('line-through') >= 0,"
            "  buttons: Array.from(h.querySelectorAll('.h-act button'))"
            "   .map(function (b) { return b.title; }), text: h.textContent}; });")

    def test_list_search_scroll_gone_remove_clear(self):
        entries = self.seed(200)
        os.remove(entries[1]["file"])  # deleted before the app starts: listed struck through
        self.profile.write_history(entries)

        with self.app(TFD_PAGE="history") as s:
            rows = wait_until(lambda: (lambda r: r if len(r) > 5 else None)(
                self.history_rows(s)), 15, what="the first history rows")
            self.assertEqual(rows[0]["name"], "song 000.flac")
            self.assertIn("FLAC · 1 KB · from clip 000.mkv", rows[0]["text"])
            self.assertIn("MP3 192 kbps", rows[2]["text"])
            self.assertEqual(rows[0]["buttons"], ["Play", "Show in folder", "Remove from history"])
            gone = rows[1]
            self.assertTrue(gone["gone"] and gone["struck"], gone)
            self.assertEqual(gone["buttons"], ["Remove from history"])
            self.assertEqual(text_of(s, "hCount"), "200 converted files.")
            shots(s, ARGS.out, "history")
            # Only the rows in view and a few around them are drawn; scrolled to the end, the
            # last ones come, each with its place in the list.
            self.assertLess(len(rows), 200)
            s.execute("document.querySelector('main').scrollTop = 1e7")
            wait_until(lambda: self.history_rows(s) and
                       self.history_rows(s)[-1]["name"] == "song 199.mp3", 10, what="the last rows")
            self.assertEqual(s.execute("var r = document.querySelectorAll('#hList .h-item');"
                                       "r = r[r.length - 1]; return [r.getAttribute('aria-posinset'),"
                                       " r.getAttribute('aria-setsize')]"), ["200", "200"])
            s.execute("document.querySelector('main').scrollTop = 0")

            # Search: the format, any letter case; spaces alone match everything.
            search = s.find("#hSearch")
            s._req("POST", f"/element/{search}/value", {"text": "fLaC"})
            wait_until(lambda: text_of(s, "hCount") == "50 files match.", 5, what="the FLAC entries")
            wait_until(lambda: self.history_rows(s) and
                       all(r["name"].endswith(".flac") for r in self.history_rows(s)), 5,
                       what="the FLAC rows")
            self.assertTrue(all(r["name"].endswith(".flac") for r in self.history_rows(s)))
            s._req("POST", f"/element/{search}/clear", {})
            s._req("POST", f"/element/{search}/value", {"text": "no such song"})
            wait_until(lambda: not self.history_rows(s), 5, what="no hits")
            # No match is said, not an empty card: its own text and the count line.
            self.assertTrue(visible(s, "hNoMatch"))
            self.assertFalse(visible(s, "hList"))
            self.assertFalse(visible(s, "hEmpty"))
            self.assertEqual(text_of(s, "hCount"), "No files match “no such song”.")
            s._req("POST", f"/element/{search}/clear", {})
            s._req("POST", f"/element/{search}/value", {"text": "   "})
            wait_until(lambda: text_of(s, "hCount") == "200 converted files.", 5,
                       what="everything again")
            s._req("POST", f"/element/{search}/clear", {})

            # An output deleted while the app runs is struck through at the next visit.
            os.remove(entries[2]["file"])
            s.click('.nav[data-page="settings"]')
            s.click('.nav[data-page="history"]')
            wait_until(lambda: (lambda r: len(r) > 3 and r[2]["gone"])(self.history_rows(s)),
                       10, what="the deleted output to be struck through")

            # Play and show reach the desktop.
            s.click(f'#hList button[data-hplay="{entries[0]["file"]}"]')
            self.assertEqual(uri_path(self.wait_opened(1)[0]), entries[0]["file"])
            s.click(f'#hList button[data-hopen="{entries[0]["file"]}"]')
            self.assertEqual(uri_path(self.wait_opened(2)[1]).rstrip("/"),
                             os.path.dirname(entries[0]["file"]))
            # One deleted after the page was drawn opens nothing and says so; the focus goes
            # to its row's Remove.
            os.remove(entries[5]["file"])
            s.click(f'#hList button[data-hplay="{entries[5]["file"]}"]')
            said = (f"{os.path.basename(entries[5]['file'])} cannot be opened: it is no longer "
                    "where it was saved.")
            wait_until(lambda: said in s.execute(
                "return document.getElementById('toasts').textContent"), 10, what="the toast")
            wait_until(lambda: s.execute("return document.activeElement.dataset.hrm") ==
                       entries[5]["file"], 10, what="the focus on the row's Remove")
            self.assertEqual(len(self.profile.opened()), 2)

            # Remove takes the entry off the list, not off the disk.
            s.click(f'#hList button[data-hrm="{entries[3]["file"]}"]')
            wait_until(lambda: self.history_rows(s)[3]["name"] == entries[4]["name"], 10,
                       what="the entry to be removed")
            self.assertTrue(os.path.exists(entries[3]["file"]))
            with open(self.profile.history_file()) as f:
                stored = json.load(f)
            self.assertEqual(len(stored), 199)
            self.assertNotIn(entries[3]["file"], [e["file"] for e in stored])

            # Clear asks first; declining changes nothing.
            s.click("#hClear")
            self.assertEqual(page_question(s), "Clear the whole history? (Your files are not deleted.)")
            answer_question(s, False)
            s.wait_js("document.activeElement === document.getElementById('hClear')")
            self.assertEqual(text_of(s, "hCount"), "199 converted files.")
            s.click("#hClear")
            page_question(s)
            answer_question(s, True)
            wait_until(lambda: visible(s, "hEmpty"), 10, what="the empty history")
            self.assertFalse(visible(s, "hList"))
            self.assertEqual(s.execute("return document.querySelector('#hEmpty h3').textContent;"),
                             "Nothing converted yet")
            with open(self.profile.history_file()) as f:
                self.assertEqual(json.load(f), [])
            self.assertTrue(os.path.exists(entries[0]["file"]))


class SettingsPage(Flow):
    def seg_on(self, s, seg):
        return s.execute("var b = document.querySelector('#' + arguments[0] + ' .on');"
                         "return b ? b.textContent.trim() : null;", seg)

    def test_settings_change_survive_a_restart_and_drive_the_chip(self):
        music = os.path.join(self.profile.home, "Music", "Tonefold")
        with self.app() as s:
            s.wait_js("state.formats.length > 0", what="the start-up")
            self.assertEqual(text_of(s, "saveTxt"), "Music/Tonefold")
            self.assertEqual(s.execute("return document.getElementById('saveChip').title;"),
                             music)
            self.assertTrue(visible(s, "empty"))
            self.assertFalse(visible(s, "queue"))
            shots(s, ARGS.out, "convert-empty")

            s.click("#saveChip")  # the chip opens the settings
            wait_until(lambda: s.execute("return document.getElementById('page-settings')"
                                         ".classList.contains('on');"), 5,
                       what="the settings page")
            self.assertEqual(text_of(s, "setFolder"), music)
            self.assertEqual(text_of(s, "ver"), "v" + build_version())
            s.click('#saveMode button[data-m="same"]')
            wait_until(lambda: text_of(s, "setFolder") == "Next to each source file", 5,
                       what="the save mode to change")
            self.assertFalse(visible(s, "changeFolderBtn"))
            self.assertTrue(visible(s, "openFolderBtn"))
            self.assertEqual(text_of(s, "saveTxt"), "Next to each video")
            for seg, attr, value in (("rate", "data-r", "48000"), ("chan", "data-c", "1"),
                                     ("parallel", "data-p", "6")):
                s.click(f'#{seg} button[{attr}="{value}"]')
                wait_until(lambda: s.execute(
                    "return document.querySelector('#' + arguments[0] + ' .on')"
                    ".getAttribute(arguments[1]);", seg, attr) == value, 5,
                    what=f"{seg} {value}")
            s.click("#tagsSw")
            wait_until(lambda: not s.execute("return document.getElementById('tagsSw')"
                                             ".classList.contains('on');"), 5,
                       what="the switch to go off")
            s.click('.th[data-t="ocean"]')
            wait_until(lambda: s.execute("return document.documentElement.dataset.theme;")
                       == "ocean", 5, what="the ocean theme")
            wait_until(lambda: (self.profile.settings() or {}).get("theme") == "ocean", 5,
                       what="the theme to be saved")
            shots(s, ARGS.out, "settings")
            # "Open" opens the saved folder whatever the save mode.
            os.makedirs(music, exist_ok=True)
            s.click("#openFolderBtn")
            self.assertEqual(uri_path(self.wait_opened(1)[0]).rstrip("/"), music)

        saved = self.profile.settings()
        self.assertEqual({k: saved[k] for k in ("save_mode", "sample_rate", "channels",
                                               "parallel", "keep_tags", "theme")},
                         {"save_mode": "same", "sample_rate": 48000, "channels": 1,
                          "parallel": 6, "keep_tags": False, "theme": "ocean"})

        chosen = os.path.join(self.profile.root, "Audio Out", "Converted")
        os.makedirs(chosen)
        with self.app(TFD_PAGE="settings") as s:
            s.wait_js("state.settings.theme === 'ocean'", what="the saved settings")
            self.assertEqual(s.execute("return document.documentElement.dataset.theme;"),
                             "ocean")
            self.assertEqual(self.seg_on(s, "saveMode"), "Next to the video")
            self.assertEqual(self.seg_on(s, "rate"), "48 kHz")
            self.assertEqual(self.seg_on(s, "chan"), "Mono")
            self.assertEqual(self.seg_on(s, "parallel"), "6")
            self.assertFalse(s.execute("return document.getElementById('tagsSw')"
                                       ".classList.contains('on');"))
            self.assertTrue(s.execute("return document.querySelector('.th[data-t=\"ocean\"]')"
                                      ".classList.contains('on');"))
            self.assertEqual(text_of(s, "saveTxt"), "Next to each video")

            # "In a folder", then "Change…" through the folder dialog.
            s.click('#saveMode button[data-m="folder"]')
            wait_until(lambda: visible(s, "changeFolderBtn"), 5, what="Change…")
            s.click("#changeFolderBtn")
            self.choose_in_dialog("Save converted files to", chosen)
            wait_until(lambda: (self.profile.settings() or {}).get("folder") == chosen, 15,
                       what="the chosen folder to be saved")
            self.assertEqual(self.profile.settings()["save_mode"], "folder")
            wait_until(lambda: text_of(s, "setFolder") == chosen, 5, what="the folder line")
            s.click('.nav[data-page="home"]')
            self.assertEqual(text_of(s, "saveTxt"), "Audio Out/Converted")
            self.assertEqual(s.execute("return document.getElementById('saveChip').title;"),
                             chosen)


class TestDeployment(Flow):
    """Flows against the test-deployment build: engine sources and the update server on a
    local HTTPS server whose authority, like the release key, is built into that executable."""

    def setUp(self):
        if not ARGS.testbed_binary or not os.path.exists(ARGS.testbed_binary):
            self.skipTest("the test-deployment window is not built")
        super().setUp()
        self.server = HttpsServer(ARGS.pki, ARGS.port, os.path.join(self.profile.root, "www"),
                                  os.path.join(self.profile.root, "requests.log"))

    def tearDown(self):
        self.server.stop()
        super().tearDown()


class EngineOverlay(TestDeployment):
    engine = False

    def test_download_progress_failure_try_again_ready(self):
        www = self.server.root
        archive_name = "ffmpeg/builds/ffmpeg-release-essentials.tar.xz"
        os.makedirs(os.path.join(www, "ffmpeg", "builds"))
        engine_archive(os.path.join(www, archive_name))
        gates = [os.path.join(self.profile.root, f"gate{i}") for i in (1, 2)]
        # First run: each source sends its first chunk, waits at a gate, then ends half way
        # through its announced length. An event sent before the page listens is lost, so the
        # page is loaded before the first gate opens.
        self.server.route("/tfd/engine/ffmpeg.zip", file=archive_name, length="short",
                          chunk=16384, gate=gates[0])
        self.server.route("/" + archive_name, length="short", chunk=16384, gate=gates[1])
        with self.app(ARGS.testbed_binary) as s:
            self.assertEqual(text_of(s, "engineTxt"), "Setting up…")
            open(gates[0], "w").close()
            wait_until(lambda: visible(s, "engineOv"), 20, what="the engine overlay")
            wait_until(lambda: len(self.server.requests()) >= 2, 20,
                       what="the second source to be asked")
            pct = wait_until(lambda: (lambda t: t if t not in ("", "0%") else None)(
                text_of(s, "ringPct")), 20, what="download progress on the ring")
            self.assertRegex(pct, r"^\d{1,2}%$")
            self.assertRegex(text_of(s, "engineSub"),
                             r"^One-time download · \d+ KB of (\d+ KB|\d+\.\d MB)$")
            # Text and ring read in one go: a progress event may land between two reads.
            pct, offset = s.execute("return [document.getElementById('ringPct').textContent.trim(),"
                                    " document.getElementById('ringFg').style.strokeDashoffset];")
            self.assertRegex(pct, r"^\d{1,2}%$")
            self.assertAlmostEqual(float(offset), 327 - 327 * int(pct[:-1]) / 100, delta=3.3)
            self.assertFalse(visible(s, "engineOvRetry"))
            self.assertEqual(text_of(s, "engineTxt"), "Downloading…")
            shots(s, ARGS.out, "engine-overlay")
            open(gates[1], "w").close()
            wait_until(lambda: visible(s, "engineOvRetry"), 30, what="Try again")
            self.assertEqual(text_of(s, "engineSub"),
                             "The download failed. Check your internet connection.")
            self.assertTrue(visible(s, "engineOv"))
            self.assertEqual(text_of(s, "engineTxt"), "Not installed — the download failed.")
            self.assertFalse(os.path.exists(os.path.join(self.profile.engine_dir(), "ffmpeg")))
            shots(s, ARGS.out, "engine-overlay-failed")

            # Try again with both sources whole: the first one serves the engine.
            self.server.route("/tfd/engine/ffmpeg.zip", file=archive_name, chunk=16384,
                              delay=0.05)
            self.server.route("/" + archive_name)
            s.click("#engineOvRetry")
            self.assertFalse(visible(s, "engineOvRetry"))
            wait_until(lambda: not visible(s, "engineOv"), 60, what="the overlay to close")
            self.assertEqual(text_of(s, "engineTxt"),
                             "Ready — ffmpeg converter engine installed.")
            self.assertTrue(s.execute("return state.engine_ready;"))
            self.assertTrue(os.path.isfile(os.path.join(self.profile.engine_dir(), "ffmpeg")))
            self.assertGreater(s.execute("return state.formats.length;"), 0)
        self.assertEqual(self.server.requests(),
                         ["/tfd/engine/ffmpeg.zip", "/" + archive_name,
                          "/tfd/engine/ffmpeg.zip"])


class UpdateBanner(TestDeployment):
    def test_signed_manifest_banner_and_restart_starts_the_installer(self):
        marker = os.path.join(self.profile.root, "installer-ran")
        installer = ("#!/bin/sh\n"
                     f"printf '%s\\n' \"$@\" > '{marker}'\n").encode()
        www = self.server.root
        os.makedirs(os.path.join(www, "tfd"))
        with open(os.path.join(www, "setup-1.1.0.run"), "wb") as f:
            f.write(installer)
        base = f"https://127.0.0.1:{ARGS.port}"
        manifest = release_manifest(ARGS.pki, ARGS.release_tag, "1.1.0",
                                    f"{base}/setup-1.1.0.run", installer, notes="Faster.")
        with open(os.path.join(www, "tfd", "latest.json"), "w") as f:
            json.dump(manifest, f)

        app = self.app(ARGS.testbed_binary, TFD_UPDATE_URL=f"{base}/tfd/latest.json")
        with app as s:
            self.assertFalse(visible(s, "updBanner"))
            s.click('.nav[data-page="settings"]')
            s.click("#updCheckBtn")
            # The banner sits on the Convert page, which is not shown now.
            try:
                wait_until(lambda: not s.execute("return document.getElementById('updBanner')"
                                                 ".classList.contains('hidden');"), 30,
                           what="the update banner")
            except AssertionError as e:
                raise AssertionError(f"{e}; update line {text_of(s, 'updTxt')!r}; "
                                     f"requests {self.server.requests()}") from None
            self.assertEqual(text_of(s, "updTitle"), "Version 1.1.0 is ready")
            wait_until(lambda: text_of(s, "updTxt") ==
                       "Version 1.1.0 is ready — restart to install.", 10,
                       what="the update line")
            self.assertEqual(text_of(s, "updCheckBtn"), "Check for updates")
            # The button kept the focus while it checked (it is never disabled).
            self.assertEqual(s.execute("return document.activeElement.id"), "updCheckBtn")
            s.click('.nav[data-page="home"]')
            self.assertTrue(visible(s, "updBanner"))
            shots(s, ARGS.out, "update-banner")
            try:
                s.click("#updBtn")
            except WebDriverError:
                pass  # the app may end before the click is answered
            wait_until(lambda: read_text(marker), 15, what="the installer to run")
            with open(marker) as f:
                self.assertEqual(f.read(), "/S\n")
            # The app ends once the installer has started.
            wait_until(lambda: app.driver.proc.poll() is not None or
                       not [p for p in _pids_named(self.profile.home, "tonefold")], 15,
                       what="the app to end")


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def _pids_named(home, name):
    from world import processes_with_home
    out = []
    for pid in processes_with_home(home):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith(name):
                    out.append(pid)
        except OSError:
            pass
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--testbed-binary", default="")
    parser.add_argument("--pki", default="")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--release-tag", default="")
    parser.add_argument("--out", required=True)
    run_suite(globals(), parser, "tonefold-flows-", 600)


if __name__ == "__main__":
    main()
