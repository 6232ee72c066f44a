#!/usr/bin/env python3
"""Memory of the window with a long queue: PSS of the program and of WebKit's web and network
processes, for a bare WebKitGTK window showing an empty page and for Tonefold (driven through
WebKitWebDriver, Debian's ffmpeg as the engine) after start-up, with N files queued through the
page as a drop adds them (real probes), and after a batch has converted them to WAV.

usage: bench/window/window_memory.py [--files N] [--parallel P] [build folder]
       (default 2000 files, parallel 8, build/release)
Runs itself inside dbus-run-session. Not run by CI.

WebKitWebDriver, the session bus and the engine's own processes are not counted; the figures
are taken after the page has been quiet for a few seconds."""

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
sys.path.insert(0, os.path.join(SOURCE, "tests", "flows"))
from world import App, Display, FlowProfile, ffmpeg, processes_with_home, wait_until  # noqa: E402

SETTLE_S = 4
# /proc/PID/comm is cut at 15 characters.
COUNTED = ("tonefold", "bench-bare-webv", "WebKitWebProces", "WebKitNetworkPr")


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def app_pss(home):
    """Total PSS in kB of the counted processes running with HOME=home, and the parts."""
    parts = {}
    for pid in processes_with_home(home):
        name = comm(pid)
        if name in COUNTED:
            parts[f"{name}:{pid}"] = pss_kb(pid)
    return sum(parts.values()), parts


def mb(kb):
    return round(kb / 1024, 1)


def bare_window(build, display, profile):
    """The bare window started directly with the profile's environment; PSS once settled."""
    program = os.path.join(build, "bench/window/bench-bare-webview")
    env = profile.env(display, {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"})
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_until(lambda: any(comm(p) == "WebKitWebProces" for p in
                               processes_with_home(profile.home)), 30,
                   what="the bare window's web process")
        time.sleep(SETTLE_S + 2)
        return app_pss(profile.home)
    finally:
        os.killpg(proc.pid, 15)
        proc.wait(10)


def main():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--parallel", type=int, default=8)
    ap.add_argument("build", nargs="?", default="build/release")
    args = ap.parse_args()
    binary = os.path.join(args.build, "src/window/tonefold")
    work = tempfile.mkdtemp(prefix="tonefold-memory-")
    display = None
    try:
        media = os.path.join(work, "media")
        os.makedirs(media)
        first = os.path.join(media, "clip 0000.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.2", "-ac", "1", first)
        for i in range(1, args.files):
            shutil.copyfile(first, os.path.join(media, f"clip {i:04d}.wav"))
        display = Display(work)
        res = {}
        kb, parts = bare_window(args.build, display, FlowProfile(work, "bare"))
        res["bare"] = {"pss_mb": mb(kb), "processes": parts}
        print("bare window", json.dumps(res["bare"]), flush=True)

        profile = FlowProfile(work, "tonefold")
        out = os.path.join(work, "out")
        profile.write_settings(folder=out, save_mode="folder", format="wav",
                               parallel=args.parallel)

        def stage(name):
            time.sleep(SETTLE_S)
            kb, parts = app_pss(profile.home)
            res[name] = {"pss_mb": mb(kb), "ratio_to_bare": round(kb / 1024 / res["bare"]["pss_mb"], 2),
                         "processes": parts}
            print(name, json.dumps(res[name]), flush=True)

        with App(binary, display, profile, profile.root) as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=60)
            stage("tonefold_started")
            s.execute_async("var done = arguments[arguments.length - 1];"
                            "addPaths([arguments[0]]).then(function () { done(true); });",
                            media, timeout=1800)
            wait_until(lambda: s.execute("return files.size;") >= args.files, 60,
                       what="the files to be queued")
            stage("tonefold_queued")
            s.execute("document.getElementById('goBtn').click();")
            wait_until(lambda: s.execute("return running;"), 60, what="the batch to start")
            wait_until(lambda: not s.execute("return running;"), 3600, what="the batch to end")
            res["converted"] = s.execute(
                "return Array.from(files.values()).filter(function (e) "
                "{ return e.status === 'done'; }).length;")
            stage("tonefold_after_batch")
        print(json.dumps({k: (v["pss_mb"] if isinstance(v, dict) else v)
                          for k, v in res.items()}))
    finally:
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
