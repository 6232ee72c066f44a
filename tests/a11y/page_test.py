"""The page for people who use the keyboard alone, a screen reader's checker, less motion and
more contrast, through the real window with Debian's ffmpeg under a private Xvfb display
(the harness of ../e2e; run inside dbus-run-session):

- a keyboard-only road: after the start, only key presses (xdotool) add a folder through
  the dialog, pick a format, convert, open the history and change a setting, checked by what
  they did (the queue, the files written, the settings file);
- axe-core injected through WebDriver on every page and state in every theme, with the
  desktop's default contrast and with a high-contrast desktop theme: no violation at all;
- reduced motion: with GTK's animations off, no CSS animation runs, and progress still shows.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import App, Profile, processes_left_behind, run_suite  # noqa: E402
from webdriver import wait_until  # noqa: E402

ARGS = None
DISPLAY = None
WORK = None

THEMES = ["light", "aurora", "sunset", "ocean", "dark", "system"]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=300,
                   stdin=subprocess.DEVNULL)


def make_media(folder, long_seconds=0):
    """A song, a file with three audio tracks and a damaged file; with long_seconds, also a
    long recording that takes a while to convert."""
    os.makedirs(folder, exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2", os.path.join(folder, "song.wav"))
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:duration=2",
           "-f", "lavfi", "-i", "sine=frequency=500:duration=2",
           "-f", "lavfi", "-i", "sine=frequency=700:duration=2",
           "-map", "0", "-map", "1", "-map", "2", "-c:a", "aac",
           "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
           os.path.join(folder, "three tracks.mkv"))
    with open(os.path.join(folder, "damaged.avi"), "wb") as f:
        f.write(os.urandom(4096))
    if long_seconds:
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency=220:duration={long_seconds}:sample_rate=48000",
               "-ac", "2", os.path.join(folder, "long talk.wav"))
    return folder


def desktop(reduced_motion=False, high_contrast=False):
    """The desktop's preferences as its settings daemon announces them to GTK (XSETTINGS):
    the theme (HighContrast asks for more contrast) and whether animations are on."""
    theme = "HighContrast" if high_contrast else "Adwaita"
    with open(DISPLAY.xsettings_conf, "w") as f:
        f.write(f'Net/ThemeName "{theme}"\nGtk/EnableAnimations {0 if reduced_motion else 1}\n')
    DISPLAY.xsettingsd.send_signal(signal.SIGHUP)


def media_matches(s, query):
    return s.execute("return matchMedia(arguments[0]).matches", query)


# axe-core's run over the whole document; the result is reduced to what the report needs.
AXE_RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then((r) => done(r.violations.map((v) => ({
  id: v.id, impact: v.impact,
  nodes: v.nodes.map((n) => ({target: n.target.join(' '), summary: n.failureSummary})),
}))), (e) => done([{id: 'axe-error', impact: 'critical', nodes: [{target: String(e), summary: ''}]}]));
"""


class AccessTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile(WORK, self.id().rsplit(".", 1)[-1])
        self.out = os.path.join(self.profile.root, "out")
        desktop()

    def tearDown(self):
        desktop()
        left = processes_left_behind(self.profile.home)
        self.assertEqual(left, [], "processes left behind")

    def app(self, **env):
        return App(ARGS.binary, DISPLAY, self.profile, self.profile.root, env)

    def key(self, *keys):
        for k in keys:
            DISPLAY.run("xdotool", "key", "--clearmodifiers", k)
            time.sleep(0.15)

    def focused(self, s):
        return s.execute("""
            const a = document.activeElement;
            return a ? (a.id || a.getAttribute('data-page') || a.getAttribute('data-f') ||
                        a.getAttribute('data-m') || a.getAttribute('data-t') ||
                        a.getAttribute('data-b') || a.textContent.trim()) : null;""")

    def tab_to(self, s, target, limit=80):
        """Presses Tab until the focus is on `target` (as focused() names it)."""
        for _ in range(limit):
            if self.focused(s) == target:
                return
            self.key("Tab")
        self.fail(f"Tab never reached {target!r} (last: {self.focused(s)!r})")

    def arrow_to(self, s, target, key, limit=25):
        """Presses an arrow key until the focus is on `target`: in a radio group the arrows
        move and choose."""
        for _ in range(limit):
            if self.focused(s) == target:
                return
            self.key(key)
        self.fail(f"{key} never reached {target!r} (last: {self.focused(s)!r})")

    def focus_window(self, title):
        for win in DISPLAY.run("xdotool", "search", "--onlyvisible", "--name", title,
                               check=False).split():
            if subprocess.run(["xdotool", "windowfocus", "--sync", win], env=DISPLAY.env,
                              capture_output=True, timeout=10).returncode == 0:
                return True
        return False

    # ---------- Keyboard alone ----------
    def test_keyboard_only_road(self):
        media = make_media(os.path.join(self.profile.root, "in"))
        self.profile.write_settings(folder=self.out, parallel=2, format="mp3", bitrate=192)
        # The folder dialog opens in the current folder rather than "Recent", as a desktop
        # configured so does: there, a typed path is chosen with Return.
        keyfile = os.path.join(self.profile.config, "glib-2.0", "settings", "keyfile")
        os.makedirs(os.path.dirname(keyfile), exist_ok=True)
        with open(keyfile, "w") as f:
            f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
        with self.app(GSETTINGS_BACKEND="keyfile") as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=30,
                      what="the start-up")
            wait_until(lambda: self.focus_window("^Tonefold "), 10, what="the window's focus")

            # Add a folder: its shortcut, then the dialog by keys alone.
            self.key("ctrl+shift+o")
            wait_until(lambda: self.focus_window("^Add a folder of videos$"), 15,
                       what="the folder dialog")
            self.key("ctrl+l")
            time.sleep(0.4)
            DISPLAY.run("xdotool", "type", "--delay", "5", media)
            for _ in range(4):
                time.sleep(0.6)
                if not DISPLAY.run("xdotool", "search", "--onlyvisible", "--name",
                                   "^Add a folder of videos$", check=False).split():
                    break
                self.key("Return")
            s.wait_js("files.size === 3", timeout=30, what="the folder's three files")

            # The format picker: opened from its button, the focus inside on the chosen
            # format; Tab goes round inside and never leaves.
            self.tab_to(s, "fmtBtn")
            self.key("Return")
            s.wait_js("!document.getElementById('fmtPop').classList.contains('hidden')")
            self.assertEqual(self.focused(s), "mp3")
            for _ in range(30):
                self.key("Tab")
                self.assertTrue(s.execute(
                    "return document.getElementById('fmtPop').contains(document.activeElement)"),
                    "the focus left the open picker")
            # Escape closes it and gives the focus back to the format button.
            self.key("Escape")
            s.wait_js("document.getElementById('fmtPop').classList.contains('hidden')")
            self.assertEqual(self.focused(s), "fmtBtn")
            self.key("Return")
            s.wait_js("!document.getElementById('fmtPop').classList.contains('hidden')")
            # The formats are one radio group: the arrows move to OGG (choosing each on the
            # way, the picker open), Space chooses it and closes.
            self.arrow_to(s, "ogg", "Right")
            self.key("space")
            s.wait_js("state.settings.format === 'ogg'", what="OGG to be chosen")
            s.wait_js("document.getElementById('fmtPop').classList.contains('hidden')")
            self.assertEqual(self.focused(s), "fmtBtn")

            # A quality (one Tab stop, the chosen one; the arrows choose), then convert with
            # the shortcut.
            self.tab_to(s, "192")
            self.arrow_to(s, "128", "Left")
            s.wait_js("state.settings.bitrate === 128", what="the bitrate to be saved")
            self.assertEqual(self.focused(s), "128", "the focus stays on the chosen quality")
            # Two short files may be converted before the page is next asked whether the
            # batch runs: it is waited for by its outcome.
            self.key("ctrl+Return")
            s.wait_js("running === false && Array.from(files.values())"
                      ".filter(e => e.status === 'done').length === 2",
                      timeout=60, what="the batch to convert both files")
            # The files keep the place of the added folder "in" below the output folder.
            written = sorted(os.listdir(os.path.join(self.out, "in")))
            self.assertEqual(written, ["song.ogg", "three tracks.ogg"])

            # Remove the failed row by keys: the focus moves on rather than being lost.
            row = s.execute("return Array.from(files.values()).find(e => e.name === 'damaged.avi').id")
            for _ in range(80):
                if s.execute("return document.activeElement.getAttribute('data-rm')") == str(row):
                    break
                self.key("Tab")
            self.key("Return")
            s.wait_js("files.size === 2", what="the row to be removed")
            self.assertNotEqual(s.execute("return document.activeElement.tagName"), "BODY")

            # The history page by its shortcut; its list holds both outputs.
            self.key("ctrl+2")
            s.wait_js("document.querySelectorAll('#hList .h-item').length === 2",
                      what="the history's rows")
            self.assertEqual(s.execute("return document.activeElement.dataset.page"), "history")
            self.tab_to(s, "hSearch")
            DISPLAY.run("xdotool", "type", "--delay", "20", "three")
            s.wait_js("document.querySelectorAll('#hList .h-item').length === 1",
                      what="the search to filter")

            # A setting: Settings by its shortcut, then "Mono" and the tags switch.
            self.key("ctrl+3")
            for _ in range(80):
                if s.execute("return document.getElementById('chan')"
                             ".contains(document.activeElement)"):
                    break
                self.key("Tab")
            self.arrow_to(s, "Mono", "Right")
            wait_until(lambda: (self.profile.settings() or {}).get("channels") == 1, 10,
                       what="channels 1 in the settings file")
            self.tab_to(s, "tagsSw")
            before = (self.profile.settings() or {}).get("keep_tags")
            self.key("space")
            wait_until(lambda: (self.profile.settings() or {}).get("keep_tags") == (not before),
                       10, what="keep_tags to change in the settings file")
            self.assertEqual(s.execute("return document.getElementById('tagsSw').getAttribute('aria-checked')"),
                             "true" if not before else "false")
            # Back to Convert with Ctrl+1: the current page is marked for a screen reader.
            self.key("ctrl+1")
            self.assertEqual(s.execute("return document.querySelector('.nav[aria-current=page]').dataset.page"),
                             "home")

    def test_arrow_keys_in_every_radio_group(self):
        """Each one-of-many choice is a radio group: one Tab stop, the arrows move and
        choose (right and down forward, left and up back, round at the ends), Home and End go
        to the first and last; what is chosen is saved."""
        self.profile.write_settings(folder=self.out, format="mp3", bitrate=192, theme="light",
                                    save_mode="folder", sample_rate=0, channels=0, parallel=2,
                                    loudness=0, existing="rename", after="keep")
        # [group, how the page shows it, the setting, the chosen radio's value at start]
        groups = [("quality", "go('home')", "bitrate", "192"),
                  ("themes", "go('settings')", "theme", "light"),
                  ("saveMode", "go('settings')", "save_mode", "folder"),
                  ("rate", "go('settings')", "sample_rate", "0"),
                  ("chan", "go('settings')", "channels", "0"),
                  ("parallel", "go('settings')", "parallel", "2"),
                  ("loud", "go('settings')", "loudness", "0"),
                  ("existing", "go('settings')", "existing", "rename"),
                  ("after", "go('settings')", "after", "keep"),
                  ("fmtGrid", "go('home'); openPicker()", "format", "mp3")]
        radios = """
            return Array.from(document.getElementById(arguments[0])
                .querySelectorAll('[role=radio]')).map(r => ({
                  value: Object.values(r.dataset)[0], checked: r.getAttribute('aria-checked'),
                  tab: r.tabIndex, focused: r === document.activeElement}));"""
        with self.app() as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=30,
                      what="the start-up")
            wait_until(lambda: self.focus_window("^Tonefold "), 10, what="the window's focus")
            for group, show, setting, start in groups:
                with self.subTest(group=group):
                    s.execute(show)
                    s.execute("document.getElementById(arguments[0])"
                              ".querySelector('[aria-checked=true]').focus()", group)
                    before = s.execute(radios, group)
                    values = [r["value"] for r in before]
                    at = values.index(start)
                    # One Tab stop: the chosen radio, the others out of the Tab order.
                    self.assertEqual([r["tab"] for r in before],
                                     [0 if i == at else -1 for i in range(len(values))])
                    for key, expect in (("Right", (at + 1) % len(values)),
                                        ("Left", at), ("Down", (at + 1) % len(values)),
                                        ("Up", at), ("End", len(values) - 1), ("Home", 0)):
                        self.key(key)
                        want = values[expect]
                        wait_until(lambda: str(s.execute("return state.settings[arguments[0]]",
                                                         setting)) == want, 10,
                                   what=f"{key} to choose {want} in {group}")
                        now = s.execute(radios, group)
                        self.assertEqual([r["checked"] for r in now],
                                         ["true" if v == want else "false" for v in values],
                                         (group, key))
                        self.assertTrue(now[expect]["focused"], (group, key))
                    # Tab leaves the group from the chosen radio.
                    if group != "fmtGrid":
                        self.key("Tab")
                        self.assertFalse(s.execute(
                            "return document.getElementById(arguments[0])"
                            ".contains(document.activeElement)", group), group)
                    else:
                        self.key("Escape")

    def test_shortcuts_in_tooltips_help_and_tree(self):
        """Each shortcut a button's tooltip gives is the one it declares to assistive
        technology and one that `tonefold --help` lists."""
        run = subprocess.run([ARGS.binary, "--help"], capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, HOME=self.profile.home))
        self.assertEqual(run.returncode, 0, run.stderr)
        with self.app() as s:
            pairs = s.execute("""
                return Array.from(document.querySelectorAll('[aria-keyshortcuts]'))
                  .map(b => [b.id || b.dataset.page, b.title, b.getAttribute('aria-keyshortcuts')]);""")
        self.assertEqual(sorted(p[0] for p in pairs),
                         ["addBtn", "addFolderBtn", "goBtn", "history", "home", "settings"])
        for name, title, keys in pairs:
            combo = title[title.rindex("(") + 1:-1]
            self.assertEqual(combo.replace("Ctrl", "Control"), keys, name)
            listed = combo if not combo[-1].isdigit() else "Ctrl+1, 2, 3"
            self.assertIn(f"  {listed} ", run.stdout, name)

    def test_focus_ring_visible_in_every_theme(self):
        """The focused control has a ring of at least 3:1 against the page in every theme,
        with and without more contrast."""
        with self.app() as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=30,
                      what="the start-up")
            wait_until(lambda: self.focus_window("^Tonefold "), 10, what="the window's focus")
            self.tab_to(s, "addBtn")
            for contrast in (False, True):
                desktop(high_contrast=contrast)
                wait_until(lambda: media_matches(s, "(prefers-contrast: more)") == contrast, 10,
                           what="the contrast preference to reach the page")
                for theme in THEMES:
                    s.execute("applyTheme(arguments[0])", theme)
                    time.sleep(0.6)  # the page's background fades to the theme's in .4 s
                    ring = s.execute(FOCUS_RING)
                    self.assertEqual(ring["id"], "addBtn")
                    self.assertEqual(ring["style"], "solid", (theme, ring))
                    self.assertGreaterEqual(ring["width"], 2, (theme, ring))
                    self.assertGreaterEqual(ring["contrast"], 3, (theme, contrast, ring))

    # ---------- axe-core ----------
    def test_axe_every_page_state_and_theme(self):
        media = make_media(os.path.join(self.profile.root, "in"))
        more = make_media(os.path.join(self.profile.root, "more"))
        self.profile.write_settings(folder=self.out, parallel=2)
        with open(ARGS.axe) as f:
            axe_source = f.read()
        report = {}
        with self.app() as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=30,
                      what="the start-up")
            # Real history: a batch converted by the core.
            s.execute("addPaths([arguments[0]])", media)
            s.wait_js("files.size === 3", timeout=30)
            s.execute("pressGo()")
            # Three tiny files may convert between two looks: wait for every row to have
            # ended rather than for the batch to be seen running.
            s.wait_js("!running && Array.from(files.values()).every("
                      "f => !['ready', 'wait', 'work'].includes(f.status))",
                      timeout=60, what="the batch to end")
            # A second folder in the queue: a ready file with a track choice, a ready file
            # that the page shows as converting, besides the earlier done and failed rows.
            s.execute("addPaths([arguments[0]])", more)
            s.wait_js("files.size === 6", timeout=30)
            s.execute("""
                const e = Array.from(files.values()).filter(f => f.status === 'ready')
                  .find(f => f.name === 'song.wav');
                onEvent({type: 'start', id: e.id, out: '/tmp/song.mp3'});
                onEvent({type: 'progress', id: e.id, pct: 42.5, speed: '12.3x'});
                onEvent({type: 'update', state: 'ready', version: '9.9.9'});""")
            s.execute(axe_source + "\nreturn typeof axe;")

            def state_convert():
                s.execute("go('home')")
            def state_picker():
                s.execute("go('home'); openPicker()")
            def state_history():
                s.execute("go('history')")
                s.wait_js("document.querySelectorAll('#hList .h-item').length === 2")
            def state_settings():
                s.execute("go('settings')")
            def state_overlay():
                s.execute("onEvent({type: 'engine', state: 'downloading', pct: 40, "
                          "got: 41943040, total: 83886080})")
            def leave_overlay():
                s.execute("onEvent({type: 'engine', state: 'ready'})")
            def leave_picker():
                s.execute("document.getElementById('fmtClose').click()")
            # Even loudness on: its tag in the output bar, the converting row measuring and a
            # converted row with the ceiling's note; then back as they were.
            loud_rows = """
                const work = Array.from(files.values()).find(f => f.status === 'work');
                const done = Array.from(files.values()).find(f => f.status === 'done');
                state.settings.loudness = arguments[0] ? -14 : 0;
                renderOutbar();
                onEvent({type: 'progress', id: work.id, pct: 42.5,
                         phase: arguments[0] ? 'measure' : '', speed: arguments[0] ? '' : '12.3x'});
                onEvent({type: 'done', id: done.id, out: done.out, size: done.outSize,
                         loudness: arguments[0] ? {target: -14, limited: true} : null});
                go('home');"""
            def state_loudness():
                s.execute(loud_rows, True)
            def leave_loudness():
                s.execute(loud_rows, False)
            def state_ask():
                s.execute("go('history'); document.getElementById('hClear').click()")
                s.wait_js("!document.getElementById('askOv').classList.contains('hidden')")
            def leave_ask():
                s.execute("document.getElementById('askNo').click()")
            search = ("go('history'); const f = document.getElementById('hSearch');"
                      "f.value = arguments[0]; f.dispatchEvent(new Event('input'));")
            def state_no_match():
                s.execute(search, "no such file")
            def leave_no_match():
                s.execute(search, "")
            states = [("convert", state_convert, None),
                      ("loudness", state_loudness, leave_loudness),
                      ("picker", state_picker, leave_picker),
                      ("history", state_history, None), ("ask", state_ask, leave_ask),
                      ("no match", state_no_match, leave_no_match),
                      ("settings", state_settings, None),
                      ("overlay", state_overlay, leave_overlay)]
            failures = []
            for contrast in (False, True):
                desktop(high_contrast=contrast)
                wait_until(lambda: media_matches(s, "(prefers-contrast: more)") == contrast, 10,
                           what="the contrast preference to reach the page")
                for theme in THEMES:
                    s.execute("applyTheme(arguments[0])", theme)
                    for name, enter, leave in states:
                        enter()
                        time.sleep(0.4)  # the page's own fade-in
                        found = s.execute_async(AXE_RUN, timeout=120)
                        if contrast and theme in ("light", "dark") and name in ("convert", "picker", "settings"):
                            os.makedirs(ARGS.out, exist_ok=True)
                            s.screenshot(os.path.join(ARGS.out, f"more-contrast-{theme}-{name}.png"))
                        if leave:
                            leave()
                        key = f"{'more' if contrast else 'default'}/{theme}/{name}"
                        report[key] = {v["id"]: len(v["nodes"]) for v in found}
                        failures.extend((key, v) for v in found)
            os.makedirs(ARGS.out, exist_ok=True)
            with open(os.path.join(ARGS.out, "axe-report.json"), "w") as f:
                json.dump(report, f, indent=1, sort_keys=True)
            self.assertEqual(failures, [], json.dumps(failures, indent=1)[:6000])

    # ---------- Reduced motion ----------
    def test_reduced_motion_stops_every_animation_but_progress_shows(self):
        media = make_media(os.path.join(self.profile.root, "in"))
        with self.app() as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=30,
                      what="the start-up")
            s.execute("addPaths([arguments[0]])", media)
            s.wait_js("files.size === 3", timeout=30)
            row = s.execute("""
                const e = Array.from(files.values()).find(f => f.name === 'song.wav');
                onEvent({type: 'start', id: e.id, out: '/tmp/song.mp3'});
                onEvent({type: 'progress', id: e.id, pct: 10, speed: '1x'});
                flushRows();
                return e.id;""")
            # The styles are brought up to date first (a layout), so that what is asked is
            # what the page shows now.
            running = ("document.body.getBoundingClientRect();"
                       "return document.getAnimations().filter(a => a.playState === 'running')"
                       ".map(a => (a.animationName || a.transitionProperty || 'script') + ' ' +"
                       " (a.effect && a.effect.target ? a.effect.target.className : ''))")
            # With the desktop's animations on, a drag over the window moves the drop zone:
            # the check below would see it.
            s.execute("__tonefoldDeliver('drag', {state: 'enter', paths: ['/nowhere/a.mp4']})")
            self.assertTrue(s.execute(running), "nothing moves with animations on")
            desktop(reduced_motion=True)
            wait_until(lambda: media_matches(s, "(prefers-reduced-motion: reduce)"), 10,
                       what="reduced motion to reach the page")
            try:
                wait_until(lambda: s.execute(running) == [], 10, what="the animations to stop")
            except AssertionError:
                self.fail(f"still running with reduced motion: {s.execute(running)}")
            s.execute("__tonefoldDeliver('drag', {state: 'leave', paths: []})")
            for page in ("home", "history", "settings", "home"):
                s.execute("go(arguments[0])", page)
                s.execute("toast('A notice')")
                s.execute("openPicker()")
                self.assertEqual(s.execute(running), [], f"animations on {page}")
                s.execute("document.getElementById('fmtClose').click()")
            # Progress still shows: the bar and its value follow the events.
            s.execute("onEvent({type: 'progress', id: arguments[0], pct: 60, speed: '2x'}); flushRows();", row)
            bar = s.execute("""
                const b = document.querySelector('#q' + arguments[0] + ' .q-bar');
                return {w: b.firstElementChild.style.width, v: b.getAttribute('aria-valuenow'),
                        t: document.querySelector('#q' + arguments[0] + ' .q-st').textContent};""", row)
            self.assertEqual(bar, {"w": "60%", "v": "60", "t": "60% · 2x"})
            self.assertEqual(s.execute(running), [])


# The focus ring of the focused control: its style, width and contrast
# against the page's background colour.
FOCUS_RING = """
const el = document.activeElement;
const cs = getComputedStyle(el);
function rgb(c) { return c.match(/[\\d.]+/g).slice(0, 3).map(Number); }
function lum(c) {
  const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  const [r, g, b] = rgb(c);
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
}
const bg = getComputedStyle(document.body).backgroundColor;
const a = lum(cs.outlineColor), b = lum(bg);
return {id: el.id, style: cs.outlineStyle, width: parseFloat(cs.outlineWidth), color: cs.outlineColor, bg: bg,
        contrast: (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)};
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--axe", required=True)
    parser.add_argument("--out", required=True)
    run_suite(globals(), parser, "tonefold-a11y-", 1500)


if __name__ == "__main__":
    main()
