"""When the page moves, through the real window with Debian's ffmpeg under a private Xvfb
display (the harness of ../e2e; run inside dbus-run-session): at rest, once its first
seconds' motion has settled, no animation runs on any page; a drag over the window or a
pointer over the drop zone starts the drop zone's loops, which settle again on their first
frame; a running batch moves with its own progress only; a covered or minimised window holds
everything."""

import argparse
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import App, Profile, processes_left_behind, run_suite  # noqa: E402
from webdriver import wait_until  # noqa: E402

ARGS = None
DISPLAY = None
WORK = None

# The animations running now, after the styles are brought up to date, each as its name and
# its element's classes; with `endless`, only those that would never end.
RUNNING = """
const endless = arguments[0] === true;
document.body.getBoundingClientRect();
return document.getAnimations().filter(a => a.playState === 'running' &&
    (!endless || a.effect.getComputedTiming().iterations === Infinity)).map(a =>
  (a.animationName || a.transitionProperty || 'script') + ' ' +
  (a.effect && a.effect.target ? a.effect.target.className : ''));
"""


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120,
                   stdin=subprocess.DEVNULL)


class MotionTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile(WORK, self.id().rsplit(".", 1)[-1])

    def tearDown(self):
        self.assertEqual(processes_left_behind(self.profile.home), [], "processes left behind")

    def app(self):
        return App(ARGS.binary, DISPLAY, self.profile, self.profile.root)

    def window_id(self):
        out = DISPLAY.run("xdotool", "search", "--onlyvisible", "--class", "app.tonefold.Tonefold",
                          check=False)
        ids = out.split()
        self.assertTrue(ids, "the window is not found")
        return ids[-1]

    def running(self, s):
        return s.execute(RUNNING)

    def settles(self, s, what):
        try:
            wait_until(lambda: self.running(s) == [], 10, what=what)
        except AssertionError:
            self.fail(f"{what}: still running {self.running(s)}")

    def test_at_rest_nothing_runs_and_a_drag_or_a_pointer_moves_the_drop_zone(self):
        with self.app() as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=30,
                      what="the start-up")
            self.settles(s, "the first seconds' motion to settle")
            self.assertIsNone(s.execute("return document.documentElement.getAttribute('data-move')"))
            for page in ("history", "settings", "home"):
                s.execute("go(arguments[0])", page)
                self.settles(s, f"the {page} page to come to rest")

            # Files dragged over the window (the bridge's "drag" channel, as the window sends
            # it): the drop zone's loops run, the drifting background stays still.
            s.execute("__tonefoldDeliver('drag', {state: 'enter', paths: ['/nowhere/a.mp4']})")
            names = {n.split()[0] for n in s.execute(RUNNING, True)}
            self.assertEqual(names, {"float", "nudge", "bob", "swing"})
            s.execute("__tonefoldDeliver('drag', {state: 'leave', paths: []})")
            self.settles(s, "the drop zone to settle after the drag")
            # It rests on its first frame: the orbs level, the arrow in its place.
            level = {"none", "matrix(1, 0, 0, 1, 0, 0)"}
            resting = ("return ['.d-orb', '.d-orb.o2', '.d-arrow'].map(c =>"
                       " getComputedStyle(document.querySelector(c)).transform)")
            self.assertTrue(set(s.execute(resting)) <= level, s.execute(resting))
            # So does a drop zone drawn anew (the page shown again).
            s.execute("go('settings'); document.body.getBoundingClientRect(); go('home')")
            self.assertTrue(set(s.execute(resting)) <= level, s.execute(resting))

            # A pointer over the drop zone, then away from it.
            rect = s.window_rect()
            at = s.execute("const r = document.getElementById('drop').getBoundingClientRect();"
                           "return [Math.round(r.left + 30), Math.round(r.top + 30)];")
            DISPLAY.run("xdotool", "mousemove", str(rect["x"] + at[0]), str(rect["y"] + at[1]))
            wait_until(lambda: "float" in " ".join(s.execute(RUNNING, True)), 10,
                       what="the pointer to move the drop zone")
            DISPLAY.run("xdotool", "mousemove", "0", "0")
            self.settles(s, "the drop zone to settle once the pointer has left")

    def test_a_batch_moves_with_its_progress_and_an_unseen_window_holds_still(self):
        media = os.path.join(self.profile.root, "in")
        os.makedirs(media)
        # Long enough to be seen converting on a busy machine; stopped once it has been seen.
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:sample_rate=8000:duration=3600",
               os.path.join(media, "long talk.flac"))
        self.profile.write_settings(format="opus", folder=os.path.join(self.profile.root, "out"),
                                    save_mode="folder")
        with self.app() as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=30,
                      what="the start-up")
            s.execute_async("var done = arguments[arguments.length - 1];"
                            "addPaths([arguments[0]]).then(function () { done(true); });",
                            media, timeout=30)
            self.settles(s, "the page to come to rest")
            s.execute("pressGo()")
            s.wait_js("running && Array.from(files.values()).some(e => e.status === 'work')",
                      timeout=30, what="the file to be converting")
            # The spinner and the bar move one step with each drawing of the row; nothing
            # loops between drawings.
            ticks = set()
            wait_until(lambda: ticks.add(s.execute(
                "return document.getElementById('queue').style.getPropertyValue('--tick')")) or
                len(ticks) >= 3, 15, what="the work's motion to step on")
            self.assertEqual(s.execute(RUNNING, True), [])
            spin = s.execute("return getComputedStyle(document.querySelector('.q-item.work .spin')).transform")
            wait_until(lambda: s.execute(
                "const sp = document.querySelector('.q-item.work .spin');"
                "return !!sp && getComputedStyle(sp).transform !== arguments[0];", spin), 10,
                what="the spinner to turn")

            # Covered by another window, then minimised: everything is held.
            cover = subprocess.Popen(["xmessage", "-geometry", "1920x1080+0+0", "over it"],
                                     env=DISPLAY.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                s.wait_js("document.documentElement.hasAttribute('data-away')", timeout=10,
                          what="the covered window to hold its motion")
                # Even a drag (were one possible) moves nothing there but its own fade.
                s.execute("__tonefoldDeliver('drag', {state: 'enter', paths: ['/nowhere/a.mp4']})")
                self.assertEqual(s.execute(RUNNING, True), [])
                s.execute("__tonefoldDeliver('drag', {state: 'leave', paths: []})")
            finally:
                cover.terminate()
                cover.wait(10)
            s.wait_js("!document.documentElement.hasAttribute('data-away')", timeout=10,
                      what="the uncovered window to move again")
            app_window = self.window_id()
            DISPLAY.run("xdotool", "windowminimize", app_window)
            s.wait_js("document.documentElement.hasAttribute('data-away')", timeout=10,
                      what="the minimised window to hold its motion")
            self.assertEqual(s.execute(RUNNING), [])
            DISPLAY.run("xdotool", "windowactivate", app_window, check=False)
            s.wait_js("!document.documentElement.hasAttribute('data-away')", timeout=10,
                      what="the restored window to move again")

            # Stop all: the batch ends, and the page is still again.
            s.execute("pressGo()")
            s.wait_js("!running", timeout=30, what="the batch to end")
            self.settles(s, "the page to come to rest after the batch")

            # Progress is drawn a quarter of a second later, once for a burst of events, and
            # asks for no frame of its own: a row's numbers do not change with each event.
            drawn = s.execute("""
                const e = files.values().next().value;
                onEvent({type: 'start', id: e.id, out: '/tmp/long talk.opus'});
                flushRows();
                const frame = window.requestAnimationFrame;
                let asked = 0;
                window.requestAnimationFrame = function (f) { asked++; return frame.call(window, f); };
                try {
                  [10, 20, 30].forEach(p => onEvent({type: 'progress', id: e.id, pct: p, speed: '3x'}));
                } finally {
                  window.requestAnimationFrame = frame;
                }
                return [e.id, document.querySelector('#q' + e.id + ' .st-t').textContent, asked];""")
            self.assertEqual(drawn[1:], ["0%", 0])
            wait_until(lambda: s.execute("return document.querySelector('#q' + arguments[0] +"
                                         " ' .st-t').textContent;", drawn[0]) == "30% · 3x", 5,
                       what="the progress to be drawn")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    run_suite(globals(), parser, "tonefold-motion-", 300)


if __name__ == "__main__":
    main()
