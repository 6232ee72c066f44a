#!/usr/bin/env python3
"""Screenshots of the window in every theme the page offers, for two builds, and the pixel
difference between them: a change that makes a frame cheaper to paint must not change how it
looks.

For each build and each theme (the page's THEMES; "system" once with a light and once with a
dark desktop) the real window is started under Xvfb through WebDriver, as the end-to-end
tests start it, with that theme saved in its settings and three files in its history. Once
the page has taken in its state and its first seconds' motion has settled, every animation
still running is stopped at one fixed moment (endless loops of a build that has them, the
fades), the pointer is moved off the window, and the Convert, Settings and History pages are
taken from the screen. Then files made with ffmpeg are queued as a drop adds them (real probes) and the
engine's events for them are fed to the page, so that the Convert page is taken once more
with a row in each state: ready (one with a track choice, one video), converting with its
bar, done, failed and cancelled. The two
builds' pictures are then compared with ImageMagick: the number of pixels that differ by more
than the fuzz (per channel, in per cent), and that count as a share of the picture.

usage: bench/window/theme_shots.py BEFORE_BUILD AFTER_BUILD [--fuzz PERCENT] [--out FOLDER]
       [--limit SHARE]
Exits 1 when a picture differs in more than SHARE of its pixels (default 0.001, 0.1 %).
Runs itself inside dbus-run-session. Not run by CI."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402


def page_themes():
    """The page's own list of themes, read from its script."""
    with open(os.path.join(ROOT, "ui", "frame", "frame.js")) as f:
        found = re.search(r"THEMES = \[([^\]]*)\]", f.read())
    return re.findall(r'"([a-z]+)"', found.group(1))


# Every running animation, finite or not, held at one moment: finite ones at their end,
# endless ones one second in, so that both builds are caught in the same frame. One the page
# holds itself (a decorative loop at rest) already shows the frame the page rests on.
FREEZE = """
document.getAnimations().forEach(function (a) {
  if (a.playState !== "running") return;
  var timing = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : {};
  if (timing.iterations === Infinity) { a.pause(); a.currentTime = 1000; } else { a.finish(); }
});
"""


SETTLED = ("document.getAnimations().every(function (a) {"
           " return a.playState !== 'running' || a.effect.getComputedTiming().iterations !== Infinity"
           " && a.effect.getComputedTiming().activeDuration < 1000; })")


def write_history(profile, media_files):
    """Three converted files in the history (the queue's media stand in for the outputs),
    the newest first, at fixed times so that both builds show the same dates."""
    entries = [{"name": os.path.basename(path), "file": path, "src": path, "format": "wav",
                "bitrate": 0, "size": 88278, "at": 1767225600 - i * 3600}
               for i, path in enumerate(media_files[:3])]
    folder = os.path.join(profile.config, "Tonefold")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "history.json"), "w") as f:
        json.dump(entries, f)


def make_queue_media(work):
    """The files queued for the populated Convert page, in queue order, made once per run."""
    media = os.path.join(work, "media")
    if os.path.isdir(media):
        return sorted(os.path.join(media, n) for n in os.listdir(media))
    os.makedirs(media)
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"]
    made = [("1 ready.wav", tone),
            ("2 two tracks.mka", tone + ["-f", "lavfi", "-i", "sine=frequency=660:duration=0.5",
                                         "-map", "0", "-map", "1", "-c:a", "pcm_s16le"]),
            ("3 video.mkv", ["-f", "lavfi", "-i", "testsrc=size=64x48:duration=0.5",
                             *tone, "-c:v", "mpeg4", "-c:a", "pcm_s16le"]),
            ("4 converting.wav", tone), ("5 done.wav", tone), ("6 failed.wav", tone),
            ("7 cancelled.wav", tone)]
    for name, args in made:
        subprocess.run(["ffmpeg", "-v", "error", "-y", *args, os.path.join(media, name)],
                       check=True, timeout=60, stdin=subprocess.DEVNULL)
    return [os.path.join(media, name) for name, _ in made]


# The engine's events for the queued files (by position in the queue), as the host sends them.
QUEUE_EVENTS = """
var ids = Array.from(files.keys());
var out = arguments[0];
onEvent({type: "start", id: ids[3], out: out + "/4 converting.wav"});
onEvent({type: "progress", id: ids[3], pct: 42.5, speed: "3.1x"});
onEvent({type: "start", id: ids[4], out: out + "/5 done.wav"});
onEvent({type: "done", id: ids[4], out: out + "/5 done.wav", size: 88278});
onEvent({type: "start", id: ids[5], out: out + "/6 failed.wav"});
onEvent({type: "error", id: ids[5], error: "The file could not be read."});
onEvent({type: "cancelled", id: ids[6]});
flushRows();
// "Reading files…" shows when the probes take long, which depends on the machine's load.
$("toasts").textContent = "";
"""


def shoot(binary, display, work, build_name, theme, dark, out):
    """Starts the window of `binary` with `theme` saved and takes its pages; returns the
    pictures' paths by page."""
    display.set_dark(dark)
    time.sleep(0.3)
    # One profile path for every run: the page shows paths under it (the output folder).
    shutil.rmtree(os.path.join(work, "profile"), ignore_errors=True)
    profile = harness.Profile(work, "profile")
    profile.write_settings(theme=theme)
    write_history(profile, media_files=make_queue_media(work))
    app = harness.App(binary, display, profile, profile.root)
    pictures = {}
    media = make_queue_media(work)
    with app as session:
        session.wait_js("state.settings && state.settings.theme === " + repr(theme) +
                        " && document.documentElement.getAttribute('data-theme')",
                        timeout=20, what="the saved theme to be painted")
        display.run("xdotool", "mousemove", "0", "0", check=False)
        shots = [("home", "document.querySelector('main').scrollTop = 0;"),
                 ("settings", "document.querySelector('main').scrollTop = 0;"),
                 ("history", "document.querySelector('main').scrollTop = 0;"),
                 ("queue", "$('queue').scrollIntoView({block: 'start'});")]
        for page, scroll in shots:
            if page == "queue":
                session.wait_js("state.engine_ready", timeout=60, what="the engine")
                session.execute_async("var done = arguments[arguments.length - 1];"
                                      "addPaths(arguments[0]).then(function () { done(true); });",
                                      media, timeout=60)
                session.execute(QUEUE_EVENTS, profile.root)
            session.execute("go(arguments[0]);" + scroll, page if page != "queue" else "home")
            time.sleep(0.8)
            # A page that brings its decoration to rest (its first seconds' motion) is taken
            # at rest; one whose loops never end is held at one moment.
            try:
                session.wait_js(SETTLED, timeout=6, what="the page's motion to settle")
            except AssertionError:
                pass
            session.execute(FREEZE)
            time.sleep(0.3)
            name = f"{theme}{'-dark-desktop' if theme == 'system' and dark else ''}-{page}"
            path = os.path.join(out, build_name, name + ".png")
            # The screen as the user sees it, cut to the window (WebDriver's own picture may
            # wait for a frame that stopped animations never ask for).
            rect = session.window_rect()
            display.run("import", "-window", "root", "-crop",
                        f"{rect['width']}x{rect['height']}+{rect['x']}+{rect['y']}", "+repage",
                        path, timeout=20)
            pictures[name] = path
    harness.processes_left_behind(profile.home)
    return pictures


def differing_pixels(a, b, fuzz):
    """Pixels of two same-sized pictures that differ by more than `fuzz` per cent, and the
    picture's size in pixels."""
    size = subprocess.run(["identify", "-format", "%w %h", a], capture_output=True, text=True,
                          check=True).stdout.split()
    total = int(size[0]) * int(size[1])
    run = subprocess.run(["compare", "-metric", "AE", "-fuzz", f"{fuzz}%", a, b, "null:"],
                         capture_output=True, text=True)
    if run.returncode > 1:  # 1 = they differ; more = could not compare (other sizes, say)
        return None, total
    return int(float(run.stderr.split()[0])), total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--fuzz", type=float, default=2.0)
    parser.add_argument("--limit", type=float, default=0.001)
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    builds = {"before": os.path.join(args.before, "src/window/tonefold"),
              "after": os.path.join(args.after, "src/window/tonefold")}
    work = tempfile.mkdtemp(prefix="tonefold-shots-")
    out = args.out or os.path.join(work, "pictures")
    for name in builds:
        os.makedirs(os.path.join(out, name), exist_ok=True)
    cases = [(t, False) for t in page_themes()] + [("system", True)]
    pictures = {name: {} for name in builds}
    display = harness.Display(work)
    try:
        for theme, dark in cases:
            for name, binary in builds.items():
                pictures[name].update(shoot(binary, display, work, name, theme, dark, out))
    finally:
        display.close()
    worst = 0.0
    print(f"{'picture':32} {'differing pixels':>16} {'share':>9}  (fuzz {args.fuzz} %)")
    for picture in pictures["before"]:
        count, total = differing_pixels(pictures["before"][picture], pictures["after"][picture],
                                        args.fuzz)
        if count is None:
            print(f"{picture:32} {'not comparable':>16}")
            worst = 1.0
            continue
        share = count / total
        worst = max(worst, share)
        print(f"{picture:32} {count:16d} {share:9.5%}")
    if args.out:
        print(f"pictures in {out}")
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if worst <= args.limit else 1)


if __name__ == "__main__":
    main()
