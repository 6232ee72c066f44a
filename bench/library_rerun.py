#!/usr/bin/env python3
"""A library converted again: 2000 small files (100 album folders of 20 two-second FLAC
tracks) converted to MP3 once through tonefold-headless, then the same run again with "Skip if
up to date", then once more after 20 new files were added. Two cores (the script pins itself
and its children to CPUs 0 and 1, as `taskset -c 0,1` would). The engine is a wrapper that
counts its own starts, so the figures say how many engines each run started and how many of
them converted a file. Targets: at most 10 s from Convert to "batch_done" for the second run,
no engine started for a skipped file, and exactly the 20 new files converted in the third."""

import os
import shutil
import stat
import sys
import time

from headless import Host, temp_dir

ALBUMS = 100
TRACKS = 20
NEW = 20
LIMIT = 2000  # the most files one probe_files call reads


def make_library(lib):
    first = os.path.join(lib, "Album 000", "t00.flac")
    os.makedirs(os.path.dirname(first))
    import subprocess
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f",
                    "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2",
                    "-c:a", "flac", first], check=True)
    for a in range(ALBUMS):
        folder = os.path.join(lib, f"Album {a:03d}")
        os.makedirs(folder, exist_ok=True)
        for t in range(TRACKS):
            path = os.path.join(folder, f"t{t:02d}.flac")
            if path != first:
                shutil.copy(first, path)
    return first


def counting_engine(work):
    """A wrapper that writes one line per start (its arguments' count and whether it converts)
    and then becomes Debian's engine."""
    log = os.path.join(work, "engine-starts.log")
    path = os.path.join(work, "ffmpeg-counting")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f"case \" $* \" in *' -progress '*) kind=convert ;; *) kind=other ;; esac\n"
                f"echo \"$kind\" >> '{log}'\n"
                "exec /usr/bin/ffmpeg \"$@\"\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path, log


def starts(log):
    if not os.path.exists(log):
        return {"convert": 0, "other": 0}
    with open(log) as f:
        lines = f.read().split()
    return {"convert": lines.count("convert"), "other": lines.count("other")}


def probe(host, folders):
    records = []
    # Several calls: one call reads at most LIMIT files.
    per_call = LIMIT // TRACKS
    for i in range(0, len(folders), per_call):
        answer = host.call("probe_files", {"paths": folders[i:i + per_call]})
        records += answer["ok"]
    return [{"id": r["id"], "path": r["path"], "duration": r["duration"]} for r in records]


def run(host, items, log):
    before = starts(log)
    t0 = time.monotonic()
    host.call("convert", {"items": items})
    outcomes = {"converted": 0, "up_to_date": 0, "error": 0}
    ids = {i["id"] for i in items}
    ended = 0
    while True:
        _, m = host.wait(lambda m: m.get("event") == "tfd")
        p = m["payload"]
        if p["type"] == "done" and p["id"] in ids:
            outcomes["up_to_date" if p.get("outcome") == "up_to_date" else "converted"] += 1
            ended += 1
        elif p["type"] in ("error", "cancelled") and p["id"] in ids:
            outcomes["error"] += 1
            ended += 1
        elif p["type"] == "batch_done":
            break
    wall = time.monotonic() - t0
    after = starts(log)
    engines = {k: after[k] - before[k] for k in after}
    return wall, outcomes, engines


def main():
    os.sched_setaffinity(0, {0, 1})
    with temp_dir() as work:
        lib = os.path.join(work, "Library")
        out = os.path.join(work, "Phone")
        make_library(lib)
        engine, log = counting_engine(work)
        host = Host(os.path.join(work, "home"), engine=engine)
        host.event("formats")
        host.call("save_settings", {"patch": {"format": "mp3", "bitrate": 128, "parallel": 2,
                                              "folder": out, "save_mode": "folder",
                                              "keep_folders": True}})
        folders = sorted(os.path.join(lib, d) for d in os.listdir(lib))
        items = probe(host, folders)
        assert len(items) == ALBUMS * TRACKS, len(items)

        first = run(host, items, log)
        host.call("save_settings", {"patch": {"existing": "skip"}})
        second = run(host, items, log)

        new_folder = os.path.join(lib, "Album new")
        os.makedirs(new_folder)
        for t in range(NEW):
            shutil.copy(os.path.join(lib, "Album 000", "t00.flac"),
                        os.path.join(new_folder, f"n{t:02d}.flac"))
        folders.append(new_folder)
        items = probe(host, folders)
        third = run(host, items, log)
        host.close()

        outputs = sum(len(files) for _, _, files in os.walk(out))
        for name, (wall, outcomes, engines) in (("first run", first), ("again, skip", second),
                                                 ("20 new files", third)):
            print(f"{name:>14}: {wall:7.2f} s from Convert to batch_done; converted "
                  f"{outcomes['converted']}, already up to date {outcomes['up_to_date']}, "
                  f"failed {outcomes['error']}; engines started {engines['convert']} converting, "
                  f"{engines['other']} other")
        print(f"outputs in the output folder: {outputs}")
        ok = (second[0] <= 10 and second[2]["convert"] + second[2]["other"] == 0
              and second[1]["up_to_date"] == ALBUMS * TRACKS
              and third[1]["converted"] == NEW and third[2]["convert"] == NEW
              and third[1]["up_to_date"] == ALBUMS * TRACKS and outputs == ALBUMS * TRACKS + NEW)
        print("targets met" if ok else "TARGETS MISSED")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
