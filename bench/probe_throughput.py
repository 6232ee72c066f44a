#!/usr/bin/env python3
"""Probe throughput: probe_files on a folder of 2000 small media files against the same
`ffmpeg -hide_banner -nostdin -i FILE` runs through `xargs -P 6`. Target ratio <= 1.05."""

import os
import shutil
import subprocess
import sys
import time

from headless import Host, make_media, temp_dir

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 2000


def main():
    with temp_dir() as work:
        folder = os.path.join(work, "media")
        os.makedirs(folder)
        first = os.path.join(folder, "c0000.m4a")
        make_media(first, 1, video=False)
        for i in range(1, COUNT):
            shutil.copy(first, os.path.join(folder, f"c{i:04d}.m4a"))
        names = sorted(os.listdir(folder))

        host = Host(os.path.join(work, "home"))
        host.event("formats")  # the host's start-up work is done; time the probe alone
        t0 = time.monotonic()
        answer = host.call("probe_files", {"paths": [folder]})
        tf = time.monotonic() - t0
        host.close()
        assert len(answer["ok"]) == COUNT, answer

        t0 = time.monotonic()
        subprocess.run(["xargs", "-P", "6", "-I", "{}", "ffmpeg", "-hide_banner", "-nostdin",
                        "-i", "{}"], input="\n".join(names) + "\n", text=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x = time.monotonic() - t0
        print(f"probe_files: {tf:.2f} s, xargs -P 6: {x:.2f} s for {COUNT} files; "
              f"ratio {tf / x:.3f} (target <= 1.05)")


if __name__ == "__main__":
    main()
