#!/usr/bin/env python3
"""A library's batch: COUNT tiny files (default 10,000 FLACs of 0.5 s in album folders of 20), read
by a streamed `probe_files` first (not timed), converted to MP3 through tonefold-headless, against the very same engine command lines run by
`xargs -P`, one run each. Tonefold's side is what the page does: the rows remembered
(`save_queue`, so each converted row leaves queue.json before its "done"), the batch started
with a first part of 500 items and the rest in parts of 10,000 (`convert` with `more`, then
`convert_more`), each file's events, its output check and its history entry. Wall time from the
first `convert` to "batch_done", and CPU time (the host with every engine it reaped, or xargs
with its engines) over the same span; the ratios (target <= 1.05). Parallel: as many files at
once as CPUs, at most 8. Run with all cores, then `taskset -c 0,1 bench/library_batch.py`.

  bench/library_batch.py [--count N]"""

import argparse
import os
import resource
import shutil
import subprocess
import time

from headless import Host, temp_dir

ALBUM = 20
FIRST_PART = 500
PART = 10000
TICKS = os.sysconf("SC_CLK_TCK")
# The command line the job runs for a FLAC without a cover into MP3 at 192 kb/s (as the engine
# log shows it), tags that name the source's own encoding blanked.
BLANKED = ["DURATION", "handler_name", "vendor_id", "BPS", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES",
           "_STATISTICS_TAGS", "_STATISTICS_WRITING_APP", "_STATISTICS_WRITING_DATE_UTC"]


def engine_args(src, out):
    blank = []
    for tag in BLANKED:
        blank += ["-metadata", f"{tag}=", "-metadata:s:a:0", f"{tag}="]
    return (["-hide_banner", "-nostdin", "-y", "-loglevel", "level+verbose", "-nostats",
             "-progress", "pipe:1", "-stats_period", "0.5", "-i", src, "-map", "0:a:0", "-vn",
             "-sn", "-dn", "-map_metadata", "0", "-map_metadata", "0:s:a:0"] + blank +
            ["-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "4", out])


def make_sources(root, count):
    seed = os.path.join(root, "seed.flac")
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f",
                    "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.5", "-ac",
                    "2", "-c:a", "flac", seed], check=True)
    data = open(seed, "rb").read()
    sources = []
    for i in range(count):
        album = os.path.join(root, "src", f"Album {i // ALBUM:04d}")
        if i % ALBUM == 0:
            os.makedirs(album)
        sources.append(os.path.join(album, f"{i % ALBUM:02d}.flac"))
        with open(sources[-1], "wb") as f:
            f.write(data)
    return sources


def cpu_seconds(pid):
    """utime + stime of a process and of the children it has reaped."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / TICKS


def count_outputs(out):
    return sum(len(names) for _, _, names in os.walk(out))


def run_tonefold(work, sources, parallel):
    out = os.path.join(work, "out-tf")
    shutil.rmtree(out, ignore_errors=True)
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    host = Host(home)
    host.event("formats")
    host.call("save_settings", {"patch": {"format": "mp3", "bitrate": 192, "parallel": parallel,
                                          "folder": out, "save_mode": "folder"}})
    # The files are read first, as the page reads them when a library is dropped (not timed).
    records = []
    i = host.send("probe_files", {"paths": [os.path.dirname(os.path.dirname(sources[0]))],
                                  "ticket": 1, "stream": True})
    while True:
        _, m = host.wait(lambda m: m.get("id") == i or (
            m.get("event") == "tfd" and m["payload"]["type"] == "probe_rows"), timeout=7200)
        if m.get("id") == i:
            break
        records += m["payload"]["records"]
    assert len(records) == len(sources), f"{len(records)} records"
    items = [{"id": r["id"], "path": r["path"], "duration": r["duration"]} for r in records]
    rows = [{"id": i["id"], "path": i["path"], "status": "ready"} for i in items]
    for at in range(0, len(rows), PART):  # the rows as the page keeps them
        host.call("queue_change", {"add": rows[at:at + PART]} if at else
                  {"clear": True, "add": rows[at:at + PART]})
    events = {"n": 0}
    cpu0 = cpu_seconds(host.proc.pid)
    t0 = time.monotonic()
    batch = host.call("convert", {"items": items[:FIRST_PART], "more": len(items) > FIRST_PART})
    batch = batch["ok"]["batch"] if len(items) > FIRST_PART else None
    for at in range(FIRST_PART, len(items), PART):
        end = min(len(items), at + PART)
        host.call("convert_more", {"batch": batch, "items": items[at:end],
                                   "more": end < len(items)})

    def seen(m):
        if m.get("event") == "tfd":
            events["n"] += 1
            return m["payload"]["type"] == "batch_done"
        return False
    host.wait(seen, timeout=7200)
    wall = time.monotonic() - t0
    cpu = cpu_seconds(host.proc.pid) - cpu0
    rss = host.peak_rss_kib()
    host.close()
    made = count_outputs(out)
    assert made == len(sources), f"{made} outputs of {len(sources)}"
    return wall, cpu, rss, events["n"]


def run_xargs(work, sources, parallel):
    out = os.path.join(work, "out-x")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    # Each input, then its output (the album in its name: one folder of outputs).
    lines = []
    for s in sources:
        album = os.path.basename(os.path.dirname(s)).replace(" ", "_")
        lines += [s, os.path.join(out, f"{album}-{os.path.basename(s)[:-5]}.mp3")]
    template = engine_args("{in}", "{out}")
    script = 'exec ffmpeg ' + " ".join(
        '"$1"' if a == "{in}" else '"$2"' if a == "{out}" else a for a in template)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    subprocess.run(["xargs", "-d", "\n", "-n", "2", "-P", str(parallel), "sh", "-c", script, "sh"],
                   input="\n".join(lines) + "\n", text=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    assert count_outputs(out) == len(sources)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10000)
    a = parser.parse_args()
    cpus = len(os.sched_getaffinity(0))
    parallel = max(1, min(8, cpus))
    with temp_dir() as work:
        sources = make_sources(work, a.count)
        print(f"{a.count} files, {cpus} CPUs, parallel {parallel}, load "
              f"{os.getloadavg()[0]:.1f}")
        xw, xc = run_xargs(work, sources, parallel)
        tw, tc, rss, events = run_tonefold(work, sources, parallel)
        print(f"xargs -P {parallel}:        wall {xw:.1f} s, CPU {xc:.1f} s")
        print(f"tonefold-headless: wall {tw:.1f} s, CPU {tc:.1f} s, {events} events, "
              f"peak RSS {rss / 1024:.0f} MiB")
        print(f"ratio wall {tw / xw:.3f}, CPU {tc / xc:.3f} (target <= 1.05); load "
              f"{os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
