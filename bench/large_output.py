#!/usr/bin/env python3
"""Outputs past 4 GiB: a 6 h 50 min stereo recording (Matroska holding MP3 at 32 kb/s, made
by the engine) converted by tonefold-headless into FORMAT (default wav; 16-bit stereo at
44.1 kHz is 4.34 GB). Prints the event the host sent ("done" or "error" with its text), the
output's size and first bytes, the duration the engine reads from the output's header, how
far the engine gets when it decodes the output to its end, and how long the output check's
read-through of it takes. Not run by CI: it writes about 4.3 GB (removed at the end) and takes
minutes.

    bench/large_output.py [FORMAT] [BUILD_FOLDER_OF_TONEFOLD_HEADLESS]"""

import os
import re
import subprocess
import sys
import time

import headless
from headless import Host, temp_dir

MINUTES = 410  # 6 h 50 min: 4.34 GB as 16-bit stereo at 44.1 kHz


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", *args],
                   check=True)


def clock(seconds):
    s = int(seconds + 0.5)
    return f"{s // 3600}:{s % 3600 // 60:02d}:{s % 60:02d}"


def header_duration(path):
    err = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-i", path],
                         capture_output=True, text=True, errors="replace").stderr
    m = re.search(r"^  Duration: (\d+):(\d+):([\d.]+)", err, re.M)
    estimated = "Estimating duration from bitrate" in err
    if not m:
        return None, estimated
    h, mi, s = m.groups()
    return int(h) * 3600 + int(mi) * 60 + float(s), estimated


def read_back_seconds(path):
    """Wall time of the engine reading the output through as the output check does."""
    t0 = time.monotonic()
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "level+info", "-nostats",
                    "-progress", "pipe:1", "-i", path, "-map", "0:a:0", "-c", "copy", "-f",
                    "null", "-"], capture_output=True, check=False)
    return time.monotonic() - t0


def decoded_duration(path):
    """How far the engine gets when it reads the whole file (its last reported time)."""
    p = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-progress",
                        "pipe:1", "-i", path, "-f", "null", "-"],
                       capture_output=True, text=True, errors="replace")
    times = re.findall(r"^out_time_us=(\d+)$", p.stdout, re.M)
    return int(times[-1]) / 1e6 if times else None


def main():
    fmt = sys.argv[1] if len(sys.argv) > 1 else "wav"
    if len(sys.argv) > 2:
        binary = os.path.join(os.path.abspath(sys.argv[2]), "src", "headless", "tonefold-headless")
        headless.headless_binary = lambda: binary
    with temp_dir() as work:
        t0 = time.monotonic()
        part = os.path.join(work, "minute.mp3")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=60", "-ac",
               "2", "-c:a", "libmp3lame", "-b:a", "32k", part)
        listing = os.path.join(work, "parts.txt")
        with open(listing, "w") as f:
            f.write(f"file '{part}'\n" * MINUTES)
        source = os.path.join(work, "recording.mka")
        ffmpeg("-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", source)
        src_len, _ = header_duration(source)
        print(f"source: {clock(src_len)}, {os.path.getsize(source) / 1e6:.0f} MB "
              f"(made in {time.monotonic() - t0:.0f} s)")

        out = os.path.join(work, "out")
        host = Host(os.path.join(work, "home"))
        host.event("formats")
        host.call("save_settings", {"patch": {"format": fmt, "folder": out,
                                              "save_mode": "folder"}})
        t0 = time.monotonic()
        host.call("convert", {"items": [{"id": 1, "path": source, "duration": src_len}]})
        _, end = host.wait(lambda m: m.get("event") == "tfd"
                           and m["payload"]["type"] in ("done", "error"), timeout=3600)
        wall = time.monotonic() - t0
        host.event("batch_done")
        host.close()
        p = end["payload"]
        print(f"tonefold-headless: \"{p['type']}\" after {wall:.0f} s"
              + (f": {p['error']}" if p["type"] == "error" else f", {p['out']}"))
        files = os.listdir(out) if os.path.isdir(out) else []
        if p["type"] == "done":
            path = p["out"]
            with open(path, "rb") as f:
                magic = f.read(4)
            hdr, estimated = header_duration(path)
            print(f"output: {os.path.getsize(path)} bytes, starts with {magic!r}; header says "
                  f"{clock(hdr) if hdr else 'nothing'}{' (estimated)' if estimated else ''}; "
                  f"decoded to the end: {clock(decoded_duration(path) or 0)}; the check's "
                  f"read-through takes {read_back_seconds(path):.1f} s")
        else:
            print(f"output folder after the error: {files}")


if __name__ == "__main__":
    main()
