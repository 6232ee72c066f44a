#!/usr/bin/env python3
"""A library with covers into Opus: 32 three-minute FLACs, each with a cover, read and then
converted to Opus with parallel 2 and 8 through tonefold-headless (its cover carried over as
an Ogg picture comment), against the same conversions run by `xargs -P N` with raw ffmpeg
(no cover: raw ffmpeg cannot write one into Ogg). Tonefold runs twice: through the media
reader (the file's read and the cover's copy in one long-lived process) and, for the figures
before it, by the engine (TFD_READER empty: an engine run to read each file and one to copy
each cover out). Prints wall time (the batch, from convert to batch_done) and processor time
(the host and every process it ran, the file reads included, less an idle host), and their
ratios to xargs (target <= 1.02). Run it whole under `taskset -c 0,1` for two cores."""

import os
import resource
import shutil
import subprocess
import sys
import time

from headless import Host, temp_dir

FILES = 32
SECONDS = 180


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def make_sources(folder):
    os.makedirs(folder)
    cover = os.path.join(folder, "cover.jpg")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=s=500x500:d=1", "-frames:v", "1", cover], check=True)
    first = os.path.join(folder, "t00.flac")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency=440:sample_rate=44100:duration={SECONDS}", "-ac", "2",
                    "-i", cover, "-map", "0", "-map", "1", "-c:a", "flac", "-c:v", "mjpeg",
                    "-disposition:v", "attached_pic", "-metadata", "title=Tone", first],
                   check=True)
    os.remove(cover)
    sources = [first]
    for i in range(1, FILES):
        sources.append(os.path.join(folder, f"t{i:02d}.flac"))
        shutil.copy(first, sources[-1])
    return sources


def run_tonefold(work, sources, parallel, reader):
    out = os.path.join(work, "out-tf")
    shutil.rmtree(out, ignore_errors=True)
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    cpu0 = children_cpu()
    host = Host(home, env_extra={} if reader else {"TFD_READER": ""})
    host.event("formats")
    host.call("save_settings", {"patch": {"format": "opus", "bitrate": 128,
                                          "parallel": parallel, "folder": out,
                                          "save_mode": "folder"}})
    records = host.call("probe_files", {"paths": sources})["ok"]
    items = [{"id": r["id"], "path": r["path"], "duration": SECONDS} for r in records]
    t0 = time.monotonic()
    host.call("convert", {"items": items})
    host.event("batch_done")
    wall = time.monotonic() - t0
    own = own_cpu(host.proc.pid)
    host.close()
    cpu = children_cpu() - cpu0
    outs = sorted(os.listdir(out))
    assert len(outs) == FILES, outs
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                            "-of", "csv=p=0", os.path.join(out, outs[0])],
                           capture_output=True, text=True).stdout
    tags = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                           "stream_tags=METADATA_BLOCK_PICTURE", "-of", "csv=p=0",
                           os.path.join(out, outs[0])], capture_output=True, text=True).stdout
    assert "audio" in probe and (tags.strip() or "video" in probe), "the cover did not come"
    return wall, cpu, own


def own_cpu(pid):
    """The host process's own processor time so far (its threads, not its children)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(work):
    cpu0 = children_cpu()
    host = Host(os.path.join(work, "idle"))
    host.event("formats")
    host.close()
    return children_cpu() - cpu0


def run_xargs(work, sources, parallel, niced=False):
    out = os.path.join(work, "out-x")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    stems = [os.path.splitext(os.path.basename(s))[0] for s in sources]
    src_dir = os.path.dirname(sources[0])
    template = ["-hide_banner", "-nostdin", "-y", "-loglevel", "level+info", "-nostats",
                "-progress", "pipe:1", "-stats_period", "0.5", "-i",
                os.path.join(src_dir, "{}.flac"), "-map", "0:a:0", "-vn", "-sn", "-dn",
                "-map_metadata", "0", "-c:a", "libopus", "-b:a", "128k",
                os.path.join(out, "{}.opus")]
    cpu0 = children_cpu()
    t0 = time.monotonic()
    # Tonefold runs its engines at a lower priority (nice 10), which on a busy machine costs
    # them wall time against ffmpeg at the normal one; the niced run compares like with like.
    nice = ["nice", "-n", "10"] if niced else []
    subprocess.run(nice + ["xargs", "-P", str(parallel), "-I", "{}", "ffmpeg"] + template,
                   input="\n".join(stems) + "\n", text=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    wall = time.monotonic() - t0
    cpu = children_cpu() - cpu0
    assert len(os.listdir(out)) == FILES
    return wall, cpu


def main():
    levels = [int(a) for a in sys.argv[1:]] or [2, 8]
    cores = len(os.sched_getaffinity(0))
    with temp_dir() as work:
        sources = make_sources(os.path.join(work, "src"))
        idle = idle_cpu(work)
        for parallel in levels:
            xw, xc = run_xargs(work, sources, parallel)
            nw, nc = run_xargs(work, sources, parallel, niced=True)
            print(f"{cores} cores, parallel {parallel}: xargs -P {parallel}: {xw:.2f} s wall, "
                  f"{xc:.2f} s processor; under nice 10: {nw:.2f} s wall, {nc:.2f} s processor",
                  flush=True)
            for reader in (True, False):
                w, c, own = run_tonefold(work, sources, parallel, reader)
                c -= idle
                name = "reader" if reader else "engine report"
                print(f"  tonefold ({name}): {w:.2f} s wall ({w / xw:.3f}; {w / nw:.3f} against "
                      f"nice 10), {c:.2f} s processor ({c / xc:.3f}; the host itself "
                      f"{own:.2f} s) (targets <= 1.02)",
                      flush=True)


if __name__ == "__main__":
    main()
