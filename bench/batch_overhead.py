#!/usr/bin/env python3
"""Batch overhead: 16 files of about 20 s converted to MP3 with parallel 2 through
tonefold-headless, against the very same engine command lines run by `xargs -P 2`, alternated
in one run. Tonefold's side includes its check of every output and the remembered queue's
writes. Prints both wall times, their ratio (target <= 1.02) and the host's own peak RSS."""

import os
import shutil
import statistics
import subprocess
import sys
import time

from headless import Host, copies, make_media, temp_dir

FILES = 16
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 9


def engine_args(src, out):
    return ["-hide_banner", "-nostdin", "-y", "-loglevel", "level+info", "-nostats", "-progress",
            "pipe:1", "-stats_period", "0.5", "-i", src, "-map", "0:a:0", "-vn", "-sn", "-dn",
            "-map_metadata", "0", "-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "3", out]


def run_tonefold(work, sources):
    out = os.path.join(work, "out-tf")
    shutil.rmtree(out, ignore_errors=True)
    home = os.path.join(work, "home")
    host = Host(home)
    # Time the batch, not the host's start-up: its first task lists the engine's encoders,
    # and a user's first drop comes after the window is up.
    host.event("formats")
    host.call("save_settings", {"patch": {"format": "mp3", "bitrate": 192, "parallel": 2,
                                          "folder": out, "save_mode": "folder"}})
    # The files are read first, as the page reads them when they are added.
    records = host.call("probe_files", {"paths": sources})["ok"]
    items = [{"id": r["id"], "path": r["path"], "duration": 20} for r in records]
    # The rows are remembered as the window's page remembers them, so each converted file also
    # leaves queue.json before its "done".
    host.call("save_queue", {"rows": [{"id": i["id"], "path": i["path"], "status": "ready"}
                                      for i in items]})
    t0 = time.monotonic()
    host.call("convert", {"items": items})
    host.event("batch_done")
    wall = time.monotonic() - t0
    rss = host.peak_rss_kib()
    host.close()
    assert len(os.listdir(out)) == FILES
    return wall, rss


def run_xargs(work, sources):
    out = os.path.join(work, "out-x")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    # xargs puts each file's stem into the same argument list; no shell in between.
    stems = [os.path.splitext(os.path.basename(s))[0] for s in sources]
    src_dir = os.path.dirname(sources[0])
    template = engine_args(os.path.join(src_dir, "{}.mp4"), os.path.join(out, "{}.mp3"))
    t0 = time.monotonic()
    # Tonefold reads the engines' error streams; here they go nowhere, not to the terminal.
    subprocess.run(["xargs", "-P", "2", "-I", "{}", "ffmpeg"] + template,
                   input="\n".join(stems) + "\n", text=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    wall = time.monotonic() - t0
    assert len(os.listdir(out)) == FILES
    return wall


def main():
    with temp_dir() as work:
        sources = copies(os.path.join(work, "src"), FILES, lambda p: make_media(p, 20))
        tf_times, x_times, rss = [], [], 0
        for round_no in range(ROUNDS):
            # Alternate which side goes first, so neither always meets a warmer machine.
            if round_no % 2:
                x_times.append(run_xargs(work, sources))
            w, r = run_tonefold(work, sources)
            tf_times.append(w)
            rss = max(rss, r)
            if round_no % 2 == 0:
                x_times.append(run_xargs(work, sources))
        tf, x = statistics.median(tf_times), statistics.median(x_times)
        print(f"tonefold-headless: {', '.join(f'{t:.2f}' for t in tf_times)} s (median {tf:.2f})")
        print(f"xargs -P 2:        {', '.join(f'{t:.2f}' for t in x_times)} s (median {x:.2f})")
        print(f"ratio {tf / x:.3f} (target <= 1.02); tonefold-headless peak RSS {rss / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
