#!/usr/bin/env python3
"""Memory of the folder walk: `probe_files` on one folder of COUNT empty files that are not
media (default 1,000,000), once, then four calls at once, in tonefold-headless. Prints the
host's peak RSS (VmHWM) and its RSS after each step, and how long each step took.

    bench/folder_walk_memory.py [COUNT] [HEADLESS]

HEADLESS: another build's tonefold-headless (to compare with an earlier version); by default
the one headless.py finds. The files take about COUNT inodes and no data blocks."""

import os
import sys
import time

import headless
from headless import Host, temp_dir

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
if len(sys.argv) > 2:
    headless.headless_binary = lambda: sys.argv[2]


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    with temp_dir() as work:
        folder = os.path.join(work, "notes")
        os.makedirs(folder)
        t0 = time.monotonic()
        for i in range(COUNT):
            os.close(os.open(os.path.join(folder, f"note {i:07d}.dat"), os.O_CREAT | os.O_WRONLY))
        print(f"{COUNT} empty files made in {time.monotonic() - t0:.1f} s")

        host = Host(os.path.join(work, "home"))
        host.event("formats")
        pid = host.proc.pid
        print(f"after start-up: peak {mib(status_kib(pid, 'VmHWM'))}, "
              f"now {mib(status_kib(pid, 'VmRSS'))}")

        t0 = time.monotonic()
        answer = host.call("probe_files", {"paths": [folder]})
        assert answer.get("ok") == [], answer
        print(f"one probe_files: {time.monotonic() - t0:.2f} s, peak {mib(status_kib(pid, 'VmHWM'))}, "
              f"now {mib(status_kib(pid, 'VmRSS'))}")

        t0 = time.monotonic()
        pending = {host.send("probe_files", {"paths": [folder]}) for _ in range(4)}
        while pending:  # the answers come in any order
            _, m = host.wait(lambda m: m.get("id") in pending)
            assert m.get("ok") == [], m
            pending.discard(m["id"])
        print(f"four at once: {time.monotonic() - t0:.2f} s, peak {mib(status_kib(pid, 'VmHWM'))}, "
              f"now {mib(status_kib(pid, 'VmRSS'))}")
        host.close()


if __name__ == "__main__":
    main()
