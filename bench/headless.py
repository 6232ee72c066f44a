"""A small driver for tonefold-headless used by the benchmarks: JSON lines in and out."""

import json
import os
import subprocess
import tempfile
import threading
import queue
import shutil
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def headless_binary():
    for preset in ("release", "ci", "debug"):
        p = os.path.join(ROOT, "build", preset, "src", "headless", "tonefold-headless")
        if os.path.exists(p):
            return p
    raise SystemExit("build tonefold-headless first (cmake --preset release && cmake --build --preset release)")


def make_env(home):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "TFD_FFMPEG": "/usr/bin/ffmpeg",
    }
    return env


class Host:
    def __init__(self, home, engine=None, binary=None, env_extra=None):
        env = make_env(home)
        if engine:
            env["TFD_FFMPEG"] = engine
        env.update(env_extra or {})
        self.proc = subprocess.Popen([binary or headless_binary()], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), json.loads(line)))
        self.lines.put((time.monotonic(), None))

    def send(self, cmd, args):
        i = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        return i

    def call(self, cmd, args, timeout=600):
        i = self.send(cmd, args)
        return self.wait(lambda m: m.get("id") == i, timeout)[1]

    def wait(self, pred, timeout=600):
        """Returns (arrival time, message) of the first message that matches."""
        deadline = time.monotonic() + timeout
        while True:
            t, m = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            if m is None:
                raise RuntimeError("host ended")
            if pred(m):
                return t, m

    def event(self, kind, timeout=600):
        return self.wait(lambda m: m.get("event") == "tfd" and m["payload"]["type"] == kind,
                         timeout)

    def peak_rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=600)


def make_media(path, seconds, video=True):
    args = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"]
    if video:
        args += ["-f", "lavfi", "-i", f"testsrc=size=320x240:rate=25:duration={seconds}"]
    args += ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={seconds}",
             "-ac", "2"]
    if video:
        args += ["-c:v", "mpeg4"]
    args += ["-c:a", "aac", path]
    subprocess.run(args, check=True)


def copies(folder, count, make):
    """`count` sources f00.mp4, f01.mp4, … in `folder`: the first made by `make(path)`, the
    others copies of it."""
    os.makedirs(folder)
    first = os.path.join(folder, "f00.mp4")
    make(first)
    sources = [first]
    for i in range(1, count):
        sources.append(os.path.join(folder, f"f{i:02d}.mp4"))
        shutil.copy(first, sources[-1])
    return sources


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="tonefold-bench-")
