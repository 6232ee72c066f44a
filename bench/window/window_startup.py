#!/usr/bin/env python3
"""Window start-up: time from launch to the page's first frame on screen, and the memory
(PSS) of the program and every process it starts, alternated in the same run under one Xvfb
display, for three programs:
- tonefold: the program;
- page: a bare WebKitGTK window of the same size and background showing Tonefold's own page
  from the files the build ships (src/window/page/, made from ui/; no bridge, no core):
  tonefold / page is what the program adds;
- bare: the same bare window showing an empty page: page / bare is what the page costs.
Without the bridge the page program always names system-ui first; where the desktop has no
interface face of its own the program tells its page to name sans-serif alone
(src/window/faces.h), so there it does less font work than the page program.

For Tonefold also the time until the page shows its state: the settings saved before the
start name FLAC, which the page's own markup does not show, so the output bar (format,
quality) looks as it does at the end only once `get_state` has been answered, the formats
taken in and the result painted (`bench-paint-probe --watch`). The same part of the page
program settles too, with the markup's MP3, once the page's fade-in (.35 s) has ended: that
is the floor for the state, which shows inside the same fading page.

usage: bench/window/window_startup.py [rounds] [build folder]   (default 5, build/release)
Runs itself inside dbus-run-session. Not run by CI."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

W, H, SW, SH = 1080, 720, 1920, 1080
# The output bar's format and quality, within the window (default theme and size).
STATE_PART = ["--watch", "130", "405", "440", "55"]


def main():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    build = sys.argv[2] if len(sys.argv) > 2 else "build/release"
    probe = os.path.join(build, "bench/window/bench-paint-probe")
    bare = os.path.join(build, "bench/window/bench-bare-webview")
    # The page as the build ships it (scripts/bundle-page.py), the files its program holds.
    page = os.path.realpath(os.path.join(build, "src/window/page/index.html"))
    programs = {
        "tonefold": [os.path.join(build, "src/window/tonefold")],
        "page": [bare, "file://" + page],
        "bare": [bare],
    }
    work = tempfile.mkdtemp(prefix="tonefold-bench-")
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                             f"{SW}x{SH}x24", "-nolisten", "tcp", "-br"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = ":" + f.readline().strip()
    results = {name: [] for name in programs}
    try:
        for r in range(rounds + 1):  # round 0 warms the caches and is not counted
            for name, program in programs.items():
                home = os.path.join(work, f"{name}-{r}")
                env = dict(os.environ, DISPLAY=display, HOME=home,
                           XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                           XDG_CACHE_HOME=home + "/cache", NO_AT_BRIDGE="1",
                           TFD_FFMPEG="/usr/bin/ffmpeg",
                           TFD_UPDATE_URL="https://127.0.0.1:9/latest.json",
                           # Tonefold picks this renderer itself on machines without a GPU
                           # render node; the baseline gets the same one.
                           WEBKIT_DISABLE_DMABUF_RENDERER="1")
                os.makedirs(home + "/config/Tonefold")
                with open(home + "/config/Tonefold/settings.json", "w") as f:
                    json.dump({"format": "flac"}, f)
                # The page program shows the markup's MP3 there, after the same fade-in.
                watch = STATE_PART if name != "bare" else []
                out = subprocess.run(
                    [probe, str((SW - W) // 2), str((SH - H) // 2), str(W), str(H), "F6F4FD",
                     "3000", "30000", *watch, "--", *program],
                    env=env, capture_output=True, text=True, timeout=60)
                result = json.loads(out.stdout)
                if r > 0:
                    results[name].append(result)
                shown = (f", state shown {result['settled_ms']:.0f} ms" if watch else "")
                print(f"round {r} {name}: {result['first_paint_ms']:.0f} ms{shown}, "
                      f"{result['pss_kb'] / 1024:.0f} MB PSS {result['processes']}", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    print()
    medians = {}
    for name, runs in results.items():
        painted = [x["first_paint_ms"] for x in runs if x["first_paint_ms"] >= 0]
        pss = statistics.median(x["pss_kb"] for x in runs) / 1024
        missed = len(runs) - len(painted)
        paint = (f"first paint median {statistics.median(painted):.0f} ms "
                 f"(min {min(painted):.0f}, max {max(painted):.0f})" if painted
                 else "never painted")
        print(f"{name:9} {paint}; {missed} of {len(runs)} not painted within 30 s; "
              f"PSS median {pss:.0f} MB")
        shown = [x["settled_ms"] for x in runs if x.get("settled_ms", -1) >= 0]
        if shown:
            print(f"{'':9} state shown median {statistics.median(shown):.0f} ms "
                  f"(min {min(shown):.0f}, max {max(shown):.0f})")
        medians[name] = (statistics.median(painted) if painted else None, pss,
                         statistics.median(shown) if shown else None)
    t, p, b = medians["tonefold"], medians["page"], medians["bare"]
    if t[0] and p[0]:
        print(f"what the program adds (tonefold / page): first paint {t[0] / p[0]:.2f}, "
              + (f"state shown {t[2] / p[0]:.2f} of the page's first paint, " if t[2] else "")
              + (f"{t[2] / p[2]:.2f} of the page's settled output bar, " if t[2] and p[2]
                 else "")
              + f"PSS {t[1] / p[1]:.2f}")
    if p[0] and b[0]:
        print(f"what the page costs (page / bare): first paint {p[0] / b[0]:.2f}, "
              f"PSS {p[1] / b[1]:.2f}")
    if t[0] and b[0]:
        print(f"tonefold / bare: first paint {t[0] / b[0]:.2f}, PSS {t[1] / b[1]:.2f}")


if __name__ == "__main__":
    main()
