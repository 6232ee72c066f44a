#!/usr/bin/env python3
"""Stalls of the window's GTK thread: the watchdog twin (bench-window-watchdog, see
window_watchdog.cpp) is driven through WebDriver under Xvfb as the end-to-end tests drive the
window, and the longest stall of its main loop is reported for each phase:
  start-up      launch until the page is usable and the start-up task has settled
  history_list  five listings of a history of 5000 entries whose files sit in one folder of
                10000 files
  save_settings ten saves
  batch         probe_files, save_queue and convert of 16 files, until "batch_done"
Stalls are split by whose code ran during them, as the watchdog's stack samples show:
"ours" (Tonefold's code on the GTK thread in at least one sample: the whole stall counts),
"toolkit" (GTK/WebKit only: painting, layout, IPC), "unsampled" (too short to be sampled,
under about 5 ms). "ours CPU" is the most CPU time the GTK thread had during one stall with our
code (the rest of such a stall it waited); the last column names the longest one's function of ours,
the innermost function it was in, how many of its samples showed our code and the CPU time
the GTK thread had during it (far under the stall's length: the thread waited, or other
processes had the CPUs).

usage: bench/window/window_stalls.py [build folder]   (default build/release)
With TFD_WATCHDOG_STACKS=<file> the stacks that showed our code are written to that file.
Runs itself inside dbus-run-session. Not run by CI. Figures on a loaded machine are only
relative: run it before and after a change, on the same machine, one after the other."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402

ENTRIES = 5000
BATCH = 16


def make_history(profile, root):
    music = os.path.join(root, "music")
    os.makedirs(music)
    stems = [f"Artist Name - Some Fairly Long Track Title {i}" for i in range(ENTRIES)]
    for i, stem in enumerate(stems):
        if i % 2 == 0:
            open(os.path.join(music, stem + ".mp3"), "w").close()
    for i in range(ENTRIES, 2 * ENTRIES):
        open(os.path.join(music, f"other {i}.ogg"), "w").close()
    entries = [{"at": 1760000000 + i, "bitrate": 192,
                "file": os.path.join(music, stem + ".mp3"), "format": "MP3",
                "name": stem + ".mp3", "size": 4812345 + i,
                "src": f"/home/user/Videos/Concerts/2025/{stem}.mp4"}
               for i, stem in enumerate(stems)]
    folder = os.path.join(profile.config, "Tonefold")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "history.json"), "w") as f:
        json.dump(entries, f, separators=(",", ":"), sort_keys=True)


def make_media(root):
    folder = os.path.join(root, "in")
    os.makedirs(folder)
    first = os.path.join(folder, "tone0.wav")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=20", first], check=True)
    paths = [first]
    for i in range(1, BATCH):
        path = os.path.join(folder, f"tone{i}.wav")
        shutil.copyfile(first, path)
        paths.append(path)
    return paths


def invoke(session, command, args=None, timeout=120):
    script = ("const done = arguments[arguments.length - 1];"
              "window.tonefold.invoke(arguments[0], arguments[1])"
              ".then(v => done({ok: v}), e => done({error: String(e.message)}));")
    answer = session.execute_async(script, command, args or {}, timeout=timeout)
    if "error" in answer:
        raise RuntimeError(f"{command}: {answer['error']}")
    return answer["ok"]


def run_batch(session, paths, out):
    invoke(session, "save_settings", {"patch": {"folder": out, "save_mode": "folder",
                                                "format": "mp3", "parallel": 4}})
    records = invoke(session, "probe_files", {"paths": paths})
    items = [{"id": r["id"], "path": r["path"], "track": 0, "duration": r.get("duration") or 0}
             for r in records]
    # The rows remembered as the page remembers them: each converted one then leaves queue.json
    # before its "done".
    invoke(session, "save_queue", {"rows": [{"id": i["id"], "path": i["path"], "track": 0,
                                             "status": "wait"} for i in items]})
    script = ("const done = arguments[arguments.length - 1];"
              "window.tonefold.on('tfd', e => { if (e.type === 'batch_done') done(true); });"
              "window.tonefold.invoke('convert', {items: arguments[0]})"
              ".catch(e => done(String(e.message)));")
    result = session.execute_async(script, items, timeout=300)
    if result is not True:
        raise RuntimeError(f"convert: {result}")


def read_stalls(path):
    stalls = []
    with open(path) as f:
        for line in f:
            start, length, cpu, whose, counts, symbol, inner = line.split()
            own, samples = (int(n) for n in counts.split("/"))
            stalls.append((int(start) / 1e6, int(length) / 1e3, whose, symbol, inner,
                           own, samples, int(cpu) / 1e3))
    return stalls


def report(phases, stalls):
    print(f"{'phase':14} {'longest':>9} {'ours':>9} {'ours CPU':>9} {'toolkit':>9} "
          f"{'>16 ms':>7}  longest of ours in")
    for name, (begin, end) in phases.items():
        inside = [s for s in stalls if s[0] < end and s[0] + s[1] / 1e3 > begin]

        def longest(kind=None):
            lengths = [s[1] for s in inside if kind is None or s[2] == kind]
            return max(lengths, default=0.0)
        ours = [s for s in inside if s[2] == "ours"]
        worst = max(ours, key=lambda s: s[1]) if ours else None
        where = (f"{worst[3][:60]} > {worst[4][:40]} ({worst[5]}/{worst[6]} samples, "
                 f"{worst[7]:.1f} ms CPU)" if worst else "-")
        # The most CPU time the GTK thread had in one stall with our code.
        part = max((s[7] for s in ours), default=0.0)
        over = sum(1 for s in inside if s[1] > 16)
        print(f"{name:14} {longest():8.1f}ms {longest('ours'):8.1f}ms {part:8.1f}ms "
              f"{longest('toolkit'):8.1f}ms {over:7d}  {where}")


def main():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    binary = os.path.abspath(os.path.join(build, "bench/window/bench-window-watchdog"))
    os.environ.setdefault("TONEFOLD_BUILD_VERSION", "0")
    work = tempfile.mkdtemp(prefix="tonefold-stalls-")
    display = harness.Display(work)
    try:
        profile = harness.Profile(work, "user")
        make_history(profile, work)
        paths = make_media(work)
        out = os.path.join(work, "out")
        os.makedirs(out)
        log = os.path.join(work, "watchdog.log")
        phases = {}
        begin = time.monotonic()
        env = {"TFD_WATCHDOG_LOG": log}
        if os.environ.get("TFD_WATCHDOG_STACKS"):
            env["TFD_WATCHDOG_STACKS"] = os.path.abspath(os.environ["TFD_WATCHDOG_STACKS"])
        app = harness.App(binary, display, profile, work, extra_env=env)
        with app as session:
            session.wait_js("document.querySelectorAll('.fmt-btn, [data-fmt]').length > 0 || "
                            "document.readyState === 'complete'", timeout=30)
            time.sleep(3)  # the start-up task (engine check, formats) settles
            phases["start-up"] = (begin, time.monotonic())

            begin = time.monotonic()
            for _ in range(5):
                # Only the count comes back: the whole listing handed to WebDriver would be
                # written out on the GTK thread, which the page's own use never does.
                listed = session.execute_async(
                    "const done = arguments[0]; window.tonefold.invoke('history_list', {})"
                    ".then(v => done(v.length), e => done(String(e.message)));", timeout=120)
                assert listed == ENTRIES, listed
            phases["history_list"] = (begin, time.monotonic())

            begin = time.monotonic()
            for i in range(10):
                invoke(session, "save_settings", {"patch": {"parallel": 1 + i % 8}})
            phases["save_settings"] = (begin, time.monotonic())

            begin = time.monotonic()
            run_batch(session, paths, out)
            phases["batch"] = (begin, time.monotonic())
        report(phases, read_stalls(log))
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
