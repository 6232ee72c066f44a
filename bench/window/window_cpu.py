#!/usr/bin/env python3
"""The window's processor use: CPU seconds per second of the program and WebKit's web and
network processes (utime + stime from /proc/PID/stat, summed over the processes), measured
over 10 s from 5 s after the start, one start per state, under one Xvfb display with a
window manager (the end-to-end tests' harness):

- bare: a bare WebKitGTK window showing an empty page (bench-bare-webview), the floor;
- home: the Convert page at rest, the queue empty;
- queue_200: 200 files queued (TFD_ADD, real probes) and left alone, measured from 2 s after
  the page has had them remembered (queue.json) when that comes later than 5 s after the start;
- settings: the Settings page (TFD_PAGE);
- history_100: the History page with 100 entries;
- covered: the Convert page under another window that covers the whole screen;
- minimised: the Convert page with its window minimised;
- batch_8: 8 long files converting at once (TFD_ADD with TFD_AUTOCONVERT, parallel 8); the
  engines are not counted, and the figure holds only while all 8 still run at the end.

Goals: at rest at most 0.01 in every state, during the batch at most 0.10.

usage: bench/window/window_cpu.py [--rounds N] [--only STATE,...] [build folder]
       (default 1 round, every state, build/release)
Runs itself inside dbus-run-session. Not run by CI."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from harness import Display, Profile, SessionBus, processes_with_home  # noqa: E402
from webdriver import wait_until  # noqa: E402
from window_memory import COUNTED, comm  # noqa: E402

START_S = 5
SPAN_S = 10
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
STATES = ("bare", "home", "queue_200", "settings", "history_100", "covered", "minimised",
          "batch_8")


def cpu_ticks(pid):
    """utime + stime of the process (all its threads), in clock ticks; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The name in brackets may hold spaces: the fields are counted after its end.
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def counted(home):
    return {pid: comm(pid) for pid in processes_with_home(home) if comm(pid) in COUNTED}


def measure(home):
    """CPU seconds per second of the counted processes over SPAN_S, and the parts by process."""
    before = {pid: cpu_ticks(pid) for pid in counted(home)}
    t0 = time.monotonic()
    time.sleep(SPAN_S)
    after_names = counted(home)
    after = {pid: cpu_ticks(pid) for pid in after_names}
    elapsed = time.monotonic() - t0
    parts = {}
    for pid, name in after_names.items():
        if after[pid] is None:
            continue
        used = after[pid] - (before.get(pid) or 0)
        parts[f"{name}:{pid}"] = round(used / CLOCK_TICKS / elapsed, 4)
    return round(sum(parts.values()), 4), parts


def ffmpeg(*args, timeout=600):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=timeout,
                   stdin=subprocess.DEVNULL)


def make_media(work):
    """200 short WAVs for the queue and 8 long FLACs for the batch (3 h each, half a minute to
    convert to OPUS, which resamples them to 48 kHz)."""
    short = os.path.join(work, "short")
    long = os.path.join(work, "long")
    os.makedirs(short)
    os.makedirs(long)
    first = os.path.join(short, "clip 000.wav")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "1", first)
    shorts = [first]
    for i in range(1, 200):
        path = os.path.join(short, f"clip {i:03d}.wav")
        shutil.copyfile(first, path)
        shorts.append(path)
    # Eight files of their own: the probe counts one file under several names once.
    longs = []
    for i in range(8):
        path = os.path.join(long, f"long {i}.flac")
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency={300 + 20 * i}:sample_rate=8000:duration=10800",
               path)
        longs.append(path)
    return shorts, longs


def history_entries(work, count):
    folder = os.path.join(work, "converted")
    os.makedirs(folder, exist_ok=True)
    entries = []
    now = int(time.time())
    for i in range(count):
        path = os.path.join(folder, f"song {i:03d}.mp3")
        with open(path, "wb") as f:
            f.write(b"\0" * 1000)
        entries.append({"name": os.path.basename(path), "file": path,
                        "src": f"/videos/song {i:03d}.mp4", "format": "mp3", "bitrate": 192,
                        "size": 1000, "at": now - i * 60})
    return entries


def queue_rows(profile):
    return len(profile.queue_rows() or [])


def window_of(display, pid):
    out = display.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
    ids = out.split()
    return ids[-1] if ids else None


def run_state(state, build, display, work, media):
    profile = Profile(work, state)
    bus = SessionBus(profile.root)
    env = profile.env(display, {"DBUS_SESSION_BUS_ADDRESS": bus.address})
    env.pop("TFD_WEBDRIVER", None)
    shorts, longs = media
    if state == "bare":
        program = [os.path.join(build, "bench/window/bench-bare-webview")]
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    else:
        program = [os.path.join(build, "src/window/tonefold")]
    settings = {}
    if state == "settings":
        env["TFD_PAGE"] = "settings"
    elif state == "history_100":
        env["TFD_PAGE"] = "history"
        os.makedirs(os.path.join(profile.config, "Tonefold"), exist_ok=True)
        with open(os.path.join(profile.config, "Tonefold", "history.json"), "w") as f:
            json.dump(history_entries(profile.root, 100), f)
    elif state == "queue_200":
        env["TFD_ADD"] = "|".join(shorts)
    elif state == "batch_8":
        env["TFD_ADD"] = "|".join(longs)
        env["TFD_AUTOCONVERT"] = "1"
        out = os.path.join(profile.root, "out")
        settings = {"format": "opus", "parallel": 8, "folder": out, "save_mode": "folder"}
    if settings:
        profile.write_settings(**settings)
    cover = None
    start = time.monotonic()
    proc = subprocess.Popen(program, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_until(lambda: window_of(display, proc.pid), 30, interval=0.1,
                   what="the window to be shown")
        wait_until(lambda: "WebKitWebProces" in counted(profile.home).values(), 30,
                   interval=0.1, what="the web process")
        if state in ("covered", "minimised"):
            # Once the page has had a moment to start, as a user would leave it.
            time.sleep(max(0.0, 2.5 - (time.monotonic() - start)))
            if state == "covered":
                cover = subprocess.Popen(["xmessage", "-geometry", "1920x1080+0+0",
                                          "a window over Tonefold"], env=display.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                display.run("xdotool", "windowminimize", window_of(display, proc.pid))
        if state == "queue_200":
            # Adding 200 files (their probes, the rows, the remembered queue) outlasts the first
            # 5 s on a busy machine: the queue is at rest once the page has had its rows
            # remembered.
            wait_until(lambda: queue_rows(profile) >= len(shorts), 60, interval=0.2,
                       what="the 200 rows to be remembered")
            time.sleep(2)
        time.sleep(max(0.0, START_S - (time.monotonic() - start)))
        engines_before = [p for p in processes_with_home(profile.home) if comm(p) == "ffmpeg"]
        total, parts = measure(profile.home)
        result = {"cpu": total, "processes": parts}
        if state == "batch_8":
            engines = [p for p in processes_with_home(profile.home) if comm(p) == "ffmpeg"]
            result["engines_at_start"] = len(engines_before)
            result["engines_at_end"] = len(engines)
        return result
    finally:
        if cover:
            cover.terminate()
            cover.wait(10)
        try:
            os.killpg(proc.pid, 15)
        except ProcessLookupError:
            pass
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait(10)
        wait_until(lambda: not processes_with_home(profile.home), 20,
                   what="the program's processes to end")
        bus.close()


def main():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--only", default=",".join(STATES))
    ap.add_argument("build", nargs="?", default="build/release")
    args = ap.parse_args()
    states = [s for s in args.only.split(",") if s]
    for s in states:
        if s not in STATES:
            sys.exit(f"unknown state {s}; the states: {', '.join(STATES)}")
    work = tempfile.mkdtemp(prefix="tonefold-cpu-")
    display = None
    results = {s: [] for s in states}
    try:
        media = make_media(work)
        display = Display(work)
        for r in range(args.rounds):
            for state in states:
                result = run_state(state, args.build, display, os.path.join(work, f"r{r}"),
                                   media)
                results[state].append(result)
                print(f"round {r} {state}: {json.dumps(result)}", flush=True)
    finally:
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)
    print()
    print(f"{'state':12} {'CPU s/s':>8}  goal")
    for state, runs in results.items():
        figures = sorted(x["cpu"] for x in runs)
        median = figures[len(figures) // 2]
        goal = 0.10 if state == "batch_8" else 0.01
        note = ""
        if state == "batch_8" and runs[-1].get("engines_at_end", 0) < 8:
            note = f" (only {runs[-1].get('engines_at_end', 0)} engines ran to the end)"
        mark = "" if state == "bare" else ("ok" if median <= goal else "over")
        print(f"{state:12} {median:8.3f}  {'' if state == 'bare' else goal} {mark}{note}")


if __name__ == "__main__":
    main()
