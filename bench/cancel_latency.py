#!/usr/bin/env python3
"""Cancel latency: from sending `cancel` to the "cancelled" event for a running conversion,
over 20 cancels. Prints median and maximum (must stay under 400 ms)."""

import os
import statistics
import sys
import time

from headless import Host, make_media, temp_dir

CANCELS = int(sys.argv[1]) if len(sys.argv) > 1 else 20


def main():
    with temp_dir() as work:
        src = os.path.join(work, "long.mp4")
        make_media(src, 60)
        host = Host(os.path.join(work, "home"))
        host.call("save_settings", {"patch": {"format": "flac", "folder": os.path.join(work, "out")}})
        lat = []
        for i in range(1, CANCELS + 1):
            host.call("convert", {"items": [{"id": i, "path": src, "duration": 60}]})
            host.wait(lambda m: m.get("event") == "tfd" and m["payload"]["type"] == "progress"
                      and m["payload"]["id"] == i)
            t0 = time.monotonic()
            host.send("cancel", {"ids": [i]})
            t1, _ = host.wait(lambda m: m.get("event") == "tfd"
                              and m["payload"]["type"] in ("cancelled", "done", "error")
                              and m["payload"]["id"] == i)
            host.event("batch_done")
            lat.append((t1 - t0) * 1000)
        host.close()
        print(f"cancel latency over {CANCELS}: median {statistics.median(lat):.1f} ms, "
              f"max {max(lat):.1f} ms (limit 400 ms)")


if __name__ == "__main__":
    main()
