#!/usr/bin/env python3
"""An album ripped as one image: TRACKS tracks of MINUTES minutes each (a tone of its own pitch
per track, FLAC 44.1 kHz stereo, made by the engine) with its CUE sheet, split by
tonefold-headless into FORMAT (default flac). Prints the wall time of the split (one engine
run reads the image once for all its parts), the host's peak memory, whether the parts' sample
counts add up to the image's, and, for comparison, the time the same cuts take when each part
is read from the image's start by an engine run of its own (what a split without one shared
read costs). Not run by CI: it takes a minute or two.

    bench/split_album.py [FORMAT] [TRACKS] [MINUTES] [BUILD_FOLDER_OF_TONEFOLD_HEADLESS]"""

import json
import os
import resource
import subprocess
import sys
import time

import headless
from headless import Host, temp_dir

RATE = 44100


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", *args],
                   check=True)


def samples(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets",
                          "-show_entries", "stream=duration_ts,time_base", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    s = json.loads(out)["streams"][0]
    num, den = (int(x) for x in s["time_base"].split("/"))
    return round(int(s["duration_ts"]) * num * RATE / den)


def main():
    fmt = sys.argv[1] if len(sys.argv) > 1 else "flac"
    tracks = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    minutes = float(sys.argv[3]) if len(sys.argv) > 3 else 3
    if len(sys.argv) > 4:
        binary = os.path.join(os.path.abspath(sys.argv[4]), "src", "headless", "tonefold-headless")
        headless.headless_binary = lambda: binary
    with temp_dir() as work:
        seconds = int(minutes * 60)
        graph = ";".join(f"sine=f={220 + 20 * k}:d={seconds}:r={RATE}[t{k}]" for k in range(tracks))
        graph += ";" + "".join(f"[t{k}]" for k in range(tracks)) + \
            f"concat=n={tracks}:v=0:a=1,aformat=channel_layouts=stereo"
        image = os.path.join(work, "image.flac")
        t0 = time.monotonic()
        ffmpeg("-filter_complex", graph, image)
        made = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        with open(os.path.join(work, "image.cue"), "w") as f:
            f.write('TITLE "Bench Album"\nFILE "image.wav" WAVE\n')
            for k in range(tracks):
                at = k * seconds
                f.write(f'TRACK {k + 1:02d} AUDIO\nTITLE "Track {k + 1}"\n'
                        f"INDEX 01 {at // 60:02d}:{at % 60:02d}:00\n")
        total = tracks * seconds
        print(f"image: {tracks} tracks, {total // 60} min, {os.path.getsize(image) / 1e6:.0f} MB "
              f"(made in {time.monotonic() - t0:.0f} s); load {os.getloadavg()[0]:.1f}")

        out = os.path.join(work, "out")
        host = Host(os.path.join(work, "home"))
        host.event("formats")
        host.call("save_settings", {"patch": {"format": fmt, "folder": out,
                                              "save_mode": "folder"}})
        t0 = time.monotonic()
        host.call("convert", {"items": [{"id": 1, "path": image, "duration": total,
                                         "split": True}]})
        _, end = host.wait(lambda m: m.get("event") == "tfd"
                           and m["payload"]["type"] in ("done", "error"), timeout=3600)
        wall = time.monotonic() - t0
        host.event("batch_done")
        rss = host.peak_rss_kib()
        host.close()
        # The largest process this script has waited for, descendants included: the split's
        # engine when it is larger than the image's maker (which is said then).
        largest = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        engine = f"{largest / 1024:.0f} MiB" if largest > made else \
            f"at most {made / 1024:.0f} MiB (the image's maker is larger)"
        p = end["payload"]
        if p["type"] != "done":
            print(f"split failed: {p.get('error')}")
            sys.exit(1)
        parts = sorted(os.listdir(p["out"]))
        counted = sum(samples(os.path.join(p["out"], n)) for n in parts)
        print(f"split into {len(parts)} {fmt} files in {wall:.1f} s "
              f"({total / wall:.0f}x real time), host peak {rss / 1024:.0f} MiB, engine "
              f"{engine}; "
              f"samples {counted} of {total * RATE}"
              + (" (all)" if counted == total * RATE else ""))

        # The same cuts, each read from the image's start by a run of its own.
        t0 = time.monotonic()
        for k in range(tracks):
            first, last = k * seconds * RATE, (k + 1) * seconds * RATE
            ffmpeg("-i", image, "-af", f"atrim=start_sample={first}:end_sample={last},"
                   "asetpts=PTS-STARTPTS", "-c:a", fmt if fmt != "mp3" else "libmp3lame",
                   os.path.join(work, f"alone-{k}.{fmt}"))
        alone = time.monotonic() - t0
        print(f"each part from the start in a run of its own: {alone:.1f} s "
              f"({alone / wall:.1f}x the shared read)")


if __name__ == "__main__":
    main()
