#!/usr/bin/env python3
"""Even loudness: 8 videos of about 20 s converted to MP3 with parallel 2 through
tonefold-headless with the loudness evened to -16 LUFS, against the same batch with it off, and
against the same two engine passes per file run by hand (two files at a time: the measuring
pass, its summary read, the converting pass with the gain; at the engines' background priority,
as Tonefold runs them), alternated in one run. Prints the
three wall times (medians), the ratio of evened to hand-run passes (target <= 1.05) and the
ratio of evened to plain conversion."""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from headless import Host, copies, temp_dir

FILES = 8
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
TARGET = -16


def make_video(path, seconds):
    # A tone that swells and fades, so the measured range is above 0 (loudnorm's linear mode).
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc=size=320x240:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i",
                    f"aevalsrc=0.05*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*1.5*t))|"
                    f"0.05*sin(2*PI*550*t)*(0.6+0.4*sin(2*PI*1.5*t)):s=44100:d={seconds}",
                    "-c:v", "mpeg4", "-c:a", "aac", "-shortest", path], check=True)


def run_tonefold(work, sources, loudness):
    out = os.path.join(work, f"out-tf{loudness}")
    shutil.rmtree(out, ignore_errors=True)
    host = Host(os.path.join(work, "home"))
    host.event("formats")
    host.call("save_settings", {"patch": {"format": "mp3", "bitrate": 192, "parallel": 2,
                                          "folder": out, "save_mode": "folder",
                                          "loudness": loudness}})
    items = [{"id": i + 1, "path": s, "duration": 20} for i, s in enumerate(sources)]
    t0 = time.monotonic()
    host.call("convert", {"items": items})
    host.event("batch_done")
    wall = time.monotonic() - t0
    host.close()
    assert len(os.listdir(out)) == FILES
    return wall


# Tonefold runs its engines at background priority (nice +10); the passes by hand do too, so
# that a busy machine treats both alike.
NICE = ["nice", "-n", "10"]


def decimal(v):
    return f"{v:.2f}"


def by_hand_one(src, out):
    base = NICE + ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "level+info", "-nostats",
            "-progress", "pipe:1", "-stats_period", "0.5", "-i", src, "-map", "0:a:0", "-vn",
            "-sn", "-dn"]
    first = subprocess.run(base + ["-af", f"loudnorm=I={TARGET}:TP=-1.00:print_format=json",
                                   "-f", "null", "-"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    summary = json.loads(re.search(r"\n(\{[^}]*\})", first.stderr).group(1))
    i, tp = float(summary["input_i"]), float(summary["input_tp"])
    lra, thresh = float(summary["input_lra"]), float(summary["input_thresh"])
    gain = min(TARGET - i, -1 - tp - 0.05)
    rate = re.search(r"Audio: .*?, (\d+) Hz", first.stderr).group(1)
    chain = (f"loudnorm=I={decimal(i + gain)}:TP=-1.00:LRA={decimal(max(7, lra))}:"
             f"measured_I={decimal(i)}:measured_TP={decimal(tp)}:measured_LRA={decimal(lra)}:"
             f"measured_thresh={decimal(thresh)}:offset=0.00:linear=true:print_format=json,"
             f"aresample={rate}")
    subprocess.run(NICE + ["ffmpeg", "-y"] + base[len(NICE) + 1:] + ["-map_metadata", "0", "-af", chain, "-c:a",
                                                 "libmp3lame", "-b:a", "192k", "-id3v2_version",
                                                 "3", out],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def run_by_hand(work, sources):
    out = os.path.join(work, "out-hand")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    t0 = time.monotonic()
    with ThreadPoolExecutor(2) as pool:
        jobs = [pool.submit(by_hand_one, s, os.path.join(out, os.path.basename(s) + ".mp3"))
                for s in sources]
        for j in jobs:
            j.result()
    wall = time.monotonic() - t0
    assert len(os.listdir(out)) == FILES
    return wall


def main():
    with temp_dir() as work:
        sources = copies(os.path.join(work, "src"), FILES, lambda p: make_video(p, 20))
        times = {"off": [], "even": [], "hand": []}
        runs = {"off": lambda: run_tonefold(work, sources, 0),
                "even": lambda: run_tonefold(work, sources, TARGET),
                "hand": lambda: run_by_hand(work, sources)}
        order = ["off", "even", "hand"]
        for round_no in range(ROUNDS):
            # Rotate which side goes first, so none always meets a warmer machine.
            for name in order[round_no % 3:] + order[:round_no % 3]:
                times[name].append(runs[name]())
        med = {k: statistics.median(v) for k, v in times.items()}
        for name, label in (("off", "tonefold, loudness off"), ("even", "tonefold, -16 LUFS"),
                            ("hand", "two passes by hand")):
            print(f"{label:24} {', '.join(f'{t:.2f}' for t in times[name])} s "
                  f"(median {med[name]:.2f})")
        print(f"evened / by hand {med['even'] / med['hand']:.3f} (target <= 1.05); "
              f"evened / plain conversion {med['even'] / med['off']:.2f}")


if __name__ == "__main__":
    main()
