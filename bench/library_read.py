#!/usr/bin/env python3
"""Reading a library: 2,000 short files of mixed containers in album folders (100 albums of
20, eight containers in turn, covers in half of them), read by one probe_files call of
tonefold-headless, through the media reader and, for the figures before it, by the engine's
report (TFD_READER empty). Prints the wall time of the call and the processor time per file
(the host and every process it ran, less an idle host's start and end), target <= 2 ms.
Run it whole under `taskset -c 0,1` for the two-core figures."""

import os
import resource
import shutil
import subprocess
import sys
import time

from headless import Host, temp_dir

ALBUMS, TRACKS = 100, 20
KINDS = [  # extension, engine arguments, with a cover
    ("mp3", ["-c:a", "libmp3lame", "-b:a", "128k"], True),
    ("flac", ["-c:a", "flac"], True),
    ("m4a", ["-c:a", "aac", "-b:a", "96k"], True),
    ("ogg", ["-c:a", "libvorbis"], False),
    ("opus", ["-c:a", "libopus"], False),
    ("wav", [], False),
    ("wma", ["-c:a", "wmav2"], False),
    ("mka", ["-c:a", "libvorbis"], False),
]


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def make_kinds(folder):
    cover = os.path.join(folder, "cover.png")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=s=300x300:d=1", "-frames:v", "1", cover], check=True)
    made = []
    for ext, args, with_cover in KINDS:
        out = os.path.join(folder, f"track.{ext}")
        cmd = ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "sine=d=3:sample_rate=44100", "-ac", "2"]
        if with_cover:
            cmd += ["-i", cover, "-map", "0", "-map", "1", "-c:v", "png", "-disposition:v",
                    "attached_pic"]
        cmd += args + ["-metadata", "title=Track", out]
        subprocess.run(cmd, check=True)
        made.append(out)
    return made


def read_once(work, library, reader):
    env = {} if reader else {"TFD_READER": ""}
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    cpu0 = children_cpu()
    host = Host(home, env_extra=env)
    host.event("formats")
    t0 = time.monotonic()
    records = host.call("probe_files", {"paths": [library]})["ok"]
    wall = time.monotonic() - t0
    host.close()
    cpu = children_cpu() - cpu0
    assert len(records) == ALBUMS * TRACKS, len(records)
    assert all(not r.get("error") and r["tracks"] for r in records), \
        [r for r in records if r.get("error")][:3]
    return wall, cpu


def idle_cpu(work, reader):
    env = {} if reader else {"TFD_READER": ""}
    cpu0 = children_cpu()
    host = Host(os.path.join(work, "idle"), env_extra=env)
    host.event("formats")
    host.close()
    return children_cpu() - cpu0


def main():
    which = sys.argv[1:] or ["reader", "report"]
    with temp_dir() as work:
        kinds = make_kinds(work)
        library = os.path.join(work, "Library")
        for a in range(ALBUMS):
            album = os.path.join(library, f"Artist {a % 10}", f"Album {a:03d}")
            os.makedirs(album)
            for t in range(TRACKS):
                src = kinds[(a + t) % len(kinds)]
                shutil.copy(src, os.path.join(album, f"{t + 1:02d} Track{os.path.splitext(src)[1]}"))
        cores = len(os.sched_getaffinity(0))
        for mode in which:
            reader = mode == "reader"
            idle = idle_cpu(work, reader)
            wall, cpu = read_once(work, library, reader)
            per_file = (cpu - idle) / (ALBUMS * TRACKS) * 1000
            print(f"{mode:6} on {cores} cores: {ALBUMS * TRACKS} files read in {wall:.2f} s, "
                  f"{per_file:.2f} ms of processor time per file (target <= 2 ms)", flush=True)


if __name__ == "__main__":
    main()
