"""What the user flows need beyond the window suite's harness (tests/e2e/harness.py, reused by
import): media made with Debian's ffmpeg, a desktop whose default application records what it
was asked to open, a profile without an engine, the local HTTPS server and release signing for
the test-deployment build, and screenshots in both themes."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from harness import (App, Display, Profile, answer_question, build_version,  # noqa: E402,F401
                     page_question, processes_with_home, run_suite)
from harness import processes_left_behind as end_leftovers  # noqa: E402,F401
from webdriver import WebDriverError, wait_until  # noqa: E402,F401

FFMPEG = "/usr/bin/ffmpeg"
HTTPS_SERVER = os.path.join(SOURCE, "tests", "support", "https_server.py")

# The MIME types the recorder claims: every output the flows play, and folders (what "Show in
# folder" opens when no file manager answers on D-Bus).
RECORDED_TYPES = [
    "audio/mpeg", "audio/ogg", "audio/x-vorbis+ogg", "audio/x-opus+ogg", "audio/flac",
    "audio/x-flac", "audio/mp4", "audio/x-m4a", "audio/aac", "audio/x-wav", "audio/vnd.wave",
    "inode/directory",
]


def ffmpeg(*args, timeout=120):
    subprocess.run([FFMPEG, "-v", "error", "-y", *args], check=True, timeout=timeout,
                   stdin=subprocess.DEVNULL)


def probe_duration(path, stream="a:0"):
    """Duration in seconds of one stream of a file, read back with ffprobe."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
         "stream=codec_name,duration:format=duration", "-of", "json", path],
        check=True, capture_output=True, text=True, timeout=30).stdout
    info = json.loads(out)
    streams = info.get("streams", [])
    dur = streams[0].get("duration") if streams else None
    if dur in (None, "N/A"):
        dur = info.get("format", {}).get("duration")
    return float(dur), (streams[0].get("codec_name") if streams else None)


def make_media(folder):
    """The mixed folder of the conversion road, made with lavfi. Returns {key: path}. The
    three tracks of the Matroska file last 2, 3 and 4 seconds, so an output's length tells
    which track was converted."""
    os.makedirs(folder, exist_ok=True)
    p = {k: os.path.join(folder, n) for k, n in {
        "audio": "morning song.m4a",
        "video": "holiday clip.mp4",
        "tracks": "three tracks.mkv",
        "silent": "silent film.mp4",
        "damaged": "broken.mp4",
    }.items()}
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", p["audio"])
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2",
           "-f", "lavfi", "-i", "sine=frequency=550:duration=2",
           "-c:v", "mpeg4", "-c:a", "aac", "-shortest", p["video"])
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:duration=2",
           "-f", "lavfi", "-i", "sine=frequency=500:duration=3",
           "-f", "lavfi", "-i", "sine=frequency=700:duration=4",
           "-map", "0", "-map", "1", "-map", "2", "-c:a", "flac",
           "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu",
           "-metadata:s:a:2", "language=fra", p["tracks"])
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-c:v", "mpeg4",
           p["silent"])
    with open(p["damaged"], "wb") as f:
        f.write(b"\x00\x00\x00\x18ftypmp42" + bytes(range(256)) * 40)
    return p


def make_long_sources(folder, count, seconds):
    """`count` copies of one long tone as FLAC: small on disk and quick to read, but slow
    enough to convert (to OPUS, which always encodes at 48 kHz) to be seen working, cancelled
    and stopped."""
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, "long 01.flac")
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=300:sample_rate=8000:duration={seconds}",
           first)
    paths = [first]
    for i in range(2, count + 1):
        path = os.path.join(folder, f"long {i:02d}.flac")
        shutil.copyfile(first, path)
        paths.append(path)
    return paths


def path_without_engine(root):
    """A search path on which no ffmpeg is found (this machine has Debian's): one folder with
    links to the programs that are started by name, bsdtar by the app and WebKitWebDriver by
    the harness."""
    folder = os.path.join(root, "bin-without-engine")
    os.makedirs(folder, exist_ok=True)
    for tool in ("bsdtar", "WebKitWebDriver"):
        link = os.path.join(folder, tool)
        found = shutil.which(tool)
        if found and not os.path.lexists(link):
            os.symlink(found, link)
    return folder


class FlowProfile(Profile):
    """A window-suite profile whose desktop has one default application for audio files and
    folders: a script that appends every argument it is started with to `opened.log`."""

    def __init__(self, root, name, engine=True):
        super().__init__(root, name)
        self.engine = engine
        self.opened_log = os.path.join(self.root, "opened.log")
        self.out = os.path.join(self.root, "out")
        os.makedirs(self.out, exist_ok=True)
        recorder = os.path.join(self.root, "recorder.sh")
        with open(recorder, "w") as f:
            f.write("#!/bin/sh\n"
                    f"for a in \"$@\"; do printf '%s\\n' \"$a\" >> '{self.opened_log}'; done\n")
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "tonefold-flows-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %U\nNoDisplay=true\n"
                    f"MimeType={';'.join(RECORDED_TYPES)};\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in RECORDED_TYPES:
                f.write(f"{t}=tonefold-flows-recorder.desktop\n")

    def env(self, display, extra=None):
        env = super().env(display, extra)
        if not self.engine:
            env.pop("TFD_FFMPEG", None)
            env["PATH"] = path_without_engine(self.root)
        return env

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def history_file(self):
        return os.path.join(self.config, "Tonefold", "history.json")

    def write_history(self, entries):
        os.makedirs(os.path.dirname(self.history_file()), exist_ok=True)
        with open(self.history_file(), "w") as f:
            json.dump(entries, f, separators=(",", ":"))

    def engine_dir(self):
        return os.path.join(self.data, "Tonefold", "engine")


def uri_path(uri):
    """The path of a file:// URI as the recorder received it (or the argument itself)."""
    from urllib.parse import unquote, urlparse
    if uri.startswith("file://"):
        return unquote(urlparse(uri).path)
    return uri


class HttpsServer:
    """The tests' HTTPS server (tests/support/https_server.py) on 127.0.0.1 at a given port,
    serving `root`; `route(path, **behaviour)` changes what a path answers."""

    def __init__(self, pki, port, root, log):
        self.root = root
        self.log_path = log
        os.makedirs(root, exist_ok=True)
        self.routes = {}
        self._write_routes()
        self.proc = subprocess.Popen(
            [sys.executable, HTTPS_SERVER, "--cert", os.path.join(pki, "server.pem"),
             "--key", os.path.join(pki, "server.key"), "--root", root, "--log", log,
             "--port", str(port)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if line != str(port):
            self.stop()
            raise RuntimeError(f"the test server did not start on port {port} ({line!r})")

    def _write_routes(self):
        tmp = os.path.join(self.root, "routes.json.tmp")
        with open(tmp, "w") as f:
            json.dump(self.routes, f)
        os.replace(tmp, os.path.join(self.root, "routes.json"))

    def route(self, path, **behaviour):
        if behaviour:
            self.routes[path] = behaviour
        else:
            self.routes.pop(path, None)
        self._write_routes()

    def requests(self):
        try:
            with open(self.log_path) as f:
                return [json.loads(line)["path"] for line in f if line.strip()]
        except OSError:
            return []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.proc.stdout.close()


def sign_release(pki, tag, version, sha256_hex):
    """Signs tag + version + "|" + digest with the testbed's release key (openssl, Ed25519)."""
    with open(os.path.join(pki, "release.seed"), "rb") as f:
        seed = f.read()
    der = bytes.fromhex("302e020100300506032b657004220420") + seed
    with tempfile.TemporaryDirectory() as tmp:
        key = os.path.join(tmp, "k.der")
        msg = os.path.join(tmp, "msg")
        with open(key, "wb") as f:
            f.write(der)
        with open(msg, "wb") as f:
            f.write(f"{tag}{version}|{sha256_hex.lower()}".encode())
        sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-keyform", "DER",
                              "-inkey", key, "-in", msg], check=True, capture_output=True,
                             timeout=20).stdout
    return base64.b64encode(sig).decode()


def release_manifest(pki, tag, version, url, installer_bytes, notes=""):
    digest = hashlib.sha256(installer_bytes).hexdigest()
    return {"version": version, "url": url, "sha256": digest,
            "sig": sign_release(pki, tag, version, digest), "notes": notes}


def engine_archive(path):
    """A .tar.xz holding Debian's ffmpeg as bin/ffmpeg, like a release build's tree."""
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "ffmpeg-release", "bin")
        os.makedirs(tree)
        shutil.copy2(FFMPEG, os.path.join(tree, "ffmpeg"))
        subprocess.run(["bsdtar", "-cJf", path, "-C", tmp, "ffmpeg-release"], check=True,
                       timeout=60)


def set_theme_painted(session, theme):
    """Paints a theme on the page without saving it, and waits for its colours to settle."""
    session.execute("applyTheme(arguments[0]);", theme)
    time.sleep(0.6)


def shots(session, out, name):
    """Screenshots of the window as it is now, in the light and the dark theme; the page's
    saved theme is painted again afterwards."""
    os.makedirs(out, exist_ok=True)
    # A click may have scrolled the content; the pictures show each page from its top.
    session.execute("document.querySelector('main').scrollTop = 0;")
    saved = session.execute("return (state.settings && state.settings.theme) || 'light';")
    paths = []
    for theme in ("light", "dark"):
        set_theme_painted(session, theme)
        path = os.path.join(out, f"{name}-{theme}.png")
        session.screenshot(path)
        paths.append(path)
    session.execute("applyTheme(arguments[0]);", saved)
    return paths
