#!/usr/bin/env python3
"""Peak memory of a whole engine installation, for a small and a large archive.

Runs tonefold-headless-testbed (the headless host built with the testbed's engine sources on
127.0.0.1) against tests/support/https_server.py, once with an archive of the engine alone and
once with the engine plus PADDING_MIB of incompressible data, and prints the host's peak
resident size for each (its own and its reaped children's, as wait4 reports it). When the
archive is streamed to disk, the two figures stay close; a host that held the archive in
memory would grow by about the archive's size.

Usage: bench/engine_download_memory.py [BUILD_DIR] [PADDING_MIB]   (default build/ci, 256)
"""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_archive(work, padding_mib):
    tree = os.path.join(work, "tree", "ffmpeg-static")
    os.makedirs(tree)
    shutil.copy("/usr/bin/ffmpeg", os.path.join(tree, "ffmpeg"))
    if padding_mib:
        with open(os.path.join(tree, "padding.bin"), "wb") as f:
            for _ in range(padding_mib):
                f.write(os.urandom(1 << 20))
    out = os.path.join(work, "files", "tfd", "engine", "ffmpeg.zip")
    os.makedirs(os.path.dirname(out))
    subprocess.run(["bsdtar", "-a", "-cf", out, "-C", os.path.join(work, "tree"), "."],
                   check=True)
    shutil.rmtree(os.path.join(work, "tree"))
    return os.path.getsize(out)


def run_once(build, padding_mib):
    pki = os.path.join(build, "tests", "testbed", "pki")
    port = open(os.path.join(pki, "port")).read().strip()
    host = os.path.join(build, "tests", "testbed", "tonefold-headless-testbed")
    with tempfile.TemporaryDirectory() as work:
        size = make_archive(work, padding_mib)
        server = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "tests", "support", "https_server.py"),
             "--cert", os.path.join(pki, "server.pem"), "--key", os.path.join(pki, "server.key"),
             "--root", os.path.join(work, "files"), "--log", os.path.join(work, "log"),
             "--port", port], stdout=subprocess.PIPE)
        try:
            server.stdout.readline()
            # No ffmpeg on the search path, or the host would take the system's and not
            # download: only the unpacker.
            tools = os.path.join(work, "bin")
            os.makedirs(tools)
            os.symlink(shutil.which("bsdtar"), os.path.join(tools, "bsdtar"))
            env = {"PATH": tools, "HOME": os.path.join(work, "home"),
                   "XDG_CONFIG_HOME": os.path.join(work, "config"),
                   "XDG_DATA_HOME": os.path.join(work, "data"),
                   "XDG_CACHE_HOME": os.path.join(work, "cache")}
            app = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
            started = time.monotonic()
            state = None
            buf = b""
            while time.monotonic() - started < 300:
                ready, _, _ = select.select([app.stdout], [], [], 1)
                if not ready:
                    continue
                chunk = os.read(app.stdout.fileno(), 65536)
                if not chunk:
                    break
                buf += chunk
                *lines, buf = buf.split(b"\n")
                for line in lines:
                    p = json.loads(line).get("payload", {})
                    if p.get("type") == "engine" and p.get("state") in ("ready", "error"):
                        state = p
                    if p.get("type") == "formats":
                        app.stdin.close()
                if app.stdin.closed:
                    break
            seconds = time.monotonic() - started
            _, _, usage = os.wait4(app.pid, 0)
            return size, state, seconds, usage.ru_maxrss
        finally:
            server.kill()
            server.wait()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "ci")
    padding = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    for mib in (0, padding):
        size, state, seconds, rss_kib = run_once(build, mib)
        print(f"archive {size / 2**20:7.1f} MiB  outcome {state}  {seconds:5.1f} s  "
              f"peak RSS {rss_kib / 1024:6.1f} MiB")


if __name__ == "__main__":
    main()
