#!/usr/bin/env python3
"""Many files with random cancels: FILES short files (300 by default) converted eight at a
time while `cancel`s for random files arrive, ROUNDS times (2 by default) in one host. After
each batch: the host has no more open descriptors than before it, it has no zombie child, no
engine it started is still running, the output folder holds exactly the outputs reported
"done" (no partial file) with their reported sizes, and the history lists each of them once.
Prints the figures and exits non-zero when any check failed."""

import os
import queue
import random
import shutil
import subprocess
import sys
import time

from headless import Host, temp_dir

FILES = int(sys.argv[1]) if len(sys.argv) > 1 else 300
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 2
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 1
CANCEL_RATE = 0.4  # cancels sent per file started


def fd_count(pid):
    """Open descriptors, without the lock of the host's unfinished-output record: it is taken
    at the first conversion and held for the life of the process."""
    fds = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed meanwhile
        if not (os.path.basename(target).startswith("unfinished-") and target.endswith(".lock")):
            fds += 1
    return fds


def processes():
    """pid -> (ppid, state, name) for every process."""
    out = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        rest = stat[stat.rindex(")") + 2:].split()
        out[int(p)] = (int(rest[1]), rest[0], name)
    return out


def descendants(root, procs):
    kids = {}
    for pid, (ppid, _, _) in procs.items():
        kids.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        for c in kids.get(todo.pop(), []):
            found.append(c)
            todo.append(c)
    return found


def engines_on(out_dir, procs):
    """Engines anywhere on the machine writing into our output folder (orphans included)."""
    found = []
    for pid, (_, _, name) in procs.items():
        if name != "ffmpeg":
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if out_dir.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def main():
    rng = random.Random(SEED)
    problems = []
    figures = []
    with temp_dir() as work:
        src_dir = os.path.join(work, "src")
        out = os.path.join(work, "out")
        os.makedirs(src_dir)
        os.makedirs(out)
        first = os.path.join(src_dir, "f0000.wav")
        subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f",
                        "lavfi", "-i", "sine=duration=2", "-ac", "2", first], check=True)
        sources = [first]
        for i in range(1, FILES):
            p = os.path.join(src_dir, f"f{i:04d}.wav")
            shutil.copyfile(first, p)
            sources.append(p)

        host = Host(os.path.join(work, "home"))
        host.call("save_settings", {"patch": {"format": "mp3", "folder": out, "save_mode": "folder",
                                              "parallel": 8}})
        host.call("history_clear", {})
        pid = host.proc.pid
        fds_before = fd_count(pid)
        next_id = 1
        for rnd in range(ROUNDS):
            for n in os.listdir(out):
                os.remove(os.path.join(out, n))
            host.call("history_clear", {})
            ids = list(range(next_id, next_id + FILES))
            next_id += FILES
            items = [{"id": i, "path": p, "duration": 2} for i, p in zip(ids, sources)]
            t0 = time.monotonic()
            host.call("convert", {"items": items})
            done, cancelled, errors = {}, set(), {}
            cancels_sent = 0
            pending = set(ids)
            while True:
                try:
                    _, m = host.wait(lambda m: m.get("event") == "tfd", timeout=1)
                except queue.Empty:  # nothing yet
                    continue
                p = m["payload"]
                # As files start, now and then cancel one at random: running, waiting or ended.
                if p["type"] == "start" and rng.random() < CANCEL_RATE:
                    host.send("cancel", {"ids": [rng.choice(ids)]})
                    cancels_sent += 1
                if p["type"] == "done":
                    done[p["id"]] = (p["out"], p["size"])
                elif p["type"] == "cancelled":
                    cancelled.add(p["id"])
                elif p["type"] == "error":
                    errors[p["id"]] = p["error"]
                elif p["type"] == "batch_done":
                    break
            secs = time.monotonic() - t0
            time.sleep(0.5)  # let reaped children go
            procs = processes()
            kids = descendants(pid, procs)
            zombies = [k for k in kids if procs[k][1] == "Z"]
            engines = [k for k in kids if procs[k][2] == "ffmpeg"] + engines_on(out, procs)
            fds_after = fd_count(pid)
            on_disk = {os.path.join(out, n) for n in os.listdir(out)}
            reported = {o for o, _ in done.values()}
            partial = sorted(on_disk - reported)
            missing = sorted(reported - on_disk)
            wrong_size = [o for o, s in done.values() if o in on_disk and os.path.getsize(o) != s]
            history = host.call("history_list", {})["ok"]
            listed = [e["file"] for e in history]
            twice = sorted({f for f in listed if listed.count(f) > 1})
            not_listed = sorted(reported - set(listed))
            unaccounted = len(ids) - len(done) - len(cancelled) - len(errors)
            figures.append(f"round {rnd + 1}: {FILES} files in {secs:.1f} s, done {len(done)}, "
                           f"cancelled {len(cancelled)}, errors {len(errors)}, cancel requests "
                           f"{cancels_sent}; fds {fds_before} -> {fds_after}, zombies {len(zombies)}, "
                           f"engines left {len(set(engines))}, partial files {len(partial)}, "
                           f"missing {len(missing)}, wrong size {len(wrong_size)}, history "
                           f"twice {len(twice)}, not in history {len(not_listed)}, "
                           f"no final event {unaccounted}")
            if (fds_after > fds_before or zombies or engines or partial or missing or wrong_size
                    or twice or not_listed or unaccounted or errors):
                problems.append(f"round {rnd + 1}: partial {partial[:3]} missing {missing[:3]} "
                                f"errors {list(errors.values())[:3]}")
        host.close()
    print("batch with random cancels, parallel 8:")
    for f in figures:
        print("  " + f)
    for p in problems:
        print("  problem: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
