#!/usr/bin/env python3
"""A library read as the page reads it: COUNT small files (default 100,000, a few KB each, in
album folders of 20) made by the script, read by `probe_files` through tonefold-headless.
With `stream`, the time from the call to the first "probe_rows" event and to the answer (every
record); a build without streaming (the second argument: another build's tonefold-headless)
is timed on its plain answer instead. Run with all cores, then with two:
`taskset -c 0,1 bench/library_stream.py`.

  bench/library_stream.py [--count N] [--no-engine] [--before PATH]

--no-engine reads with no engine at hand (every record "pending"): the walk, the ids and the
events alone, without the per-file read."""

import argparse
import json
import os
import shutil
import subprocess
import time

from headless import Host, headless_binary, temp_dir

ALBUM = 20


def make_library(root, count):
    """count copies of one small MP3 (0.5 s, mono, 32 kb/s: about 2 KB) in album folders."""
    seed = os.path.join(root, "seed.mp3")
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f",
                    "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=0.5", "-ac",
                    "1", "-c:a", "libmp3lame", "-b:a", "32k", seed], check=True)
    data = open(seed, "rb").read()
    library = os.path.join(root, "Library")
    for i in range(count):
        album = os.path.join(library, f"Artist {i // (ALBUM * 10):04d}",
                             f"Album {i // ALBUM % 10:02d}")
        if i % ALBUM == 0:
            os.makedirs(album)
        with open(os.path.join(album, f"{i % ALBUM:02d}.mp3"), "wb") as f:
            f.write(data)
    return library, len(data)


def read(binary, library, engine, stream):
    with temp_dir() as home:
        env_engine = engine if engine else os.path.join(home, "no-engine")
        host = Host(home, engine=env_engine, binary=binary)
        host.event("formats", timeout=120)
        args = {"paths": [library], "ticket": 1}
        if stream:
            args["stream"] = True
        t0 = time.monotonic()
        i = host.send("probe_files", args)
        first, count = None, 0
        while True:
            t, m = host.wait(lambda m: m.get("id") == i or
                             (m.get("event") == "tfd" and m["payload"]["type"] == "probe_rows"),
                             timeout=7200)
            if m.get("id") == i:
                answer = m["ok"]
                if not stream:
                    first, count = t, len(answer)
                break
            if first is None:
                first = t
            count += len(m["payload"]["records"])
        done = t
        rss = host.peak_rss_kib()
        host.close()
        return first - t0, done - t0, count, rss, answer if stream else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--no-engine", action="store_true")
    parser.add_argument("--before", help="another build's tonefold-headless (plain answer)")
    a = parser.parse_args()
    engine = None if a.no_engine else "/usr/bin/ffmpeg"
    cpus = len(os.sched_getaffinity(0))
    with temp_dir() as work:
        library, size = make_library(work, a.count)
        print(f"{a.count} files of {size} bytes, {a.count // ALBUM} albums, {cpus} CPUs, "
              f"{'no engine' if a.no_engine else 'engine ' + engine}")
        if a.before:
            first, done, count, rss, _ = read(a.before, library, engine, stream=False)
            print(f"before (plain answer): {count} records, first {first:.2f} s, "
                  f"all {done:.2f} s, peak RSS {rss / 1024:.0f} MiB")
        first, done, count, rss, answer = read(headless_binary(), library, engine, stream=True)
        print(f"streamed: {count} records, first {first:.3f} s, all {done:.2f} s, "
              f"peak RSS {rss / 1024:.0f} MiB; answer {json.dumps(answer)}")


if __name__ == "__main__":
    main()
