"""The world the window's end-to-end tests run in: a private X display (Xvfb) with a window
manager and an XSETTINGS daemon, temporary XDG folders, and the app started through
WebKitWebDriver."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from webdriver import Driver, wait_until

SCREEN_W, SCREEN_H = 1920, 1080


def build_version():
    """The version of the program under test, as the build sets it (CMake's PROJECT_VERSION,
    handed to the suite in TONEFOLD_BUILD_VERSION)."""
    version = os.environ.get("TONEFOLD_BUILD_VERSION")
    if not version:
        sys.exit("TONEFOLD_BUILD_VERSION is not set (run the suite through ctest)")
    return version


def _stop(proc, timeout=5):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout)


class Display:
    """Xvfb on a free display number, openbox (minimise, maximise and size limits need a
    window manager) and xsettingsd (the desktop's light / dark preference)."""

    def __init__(self, workdir):
        self.workdir = workdir
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.name)
        self.xsettings_conf = os.path.join(workdir, "xsettingsd.conf")
        self.set_dark(False, signal_daemon=False)
        self.xsettingsd = subprocess.Popen(
            ["xsettingsd", "-c", self.xsettings_conf], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)

    def set_dark(self, dark, signal_daemon=True):
        """The desktop's dark preference, as a desktop's settings daemon announces it."""
        theme = "Adwaita-dark" if dark else "Adwaita"
        with open(self.xsettings_conf, "w") as f:
            f.write(f'Net/ThemeName "{theme}"\n')
        if signal_daemon:
            self.xsettingsd.send_signal(signal.SIGHUP)

    def run(self, *args, timeout=10, check=True):
        return subprocess.run(list(args), env=self.env, timeout=timeout, check=check,
                              capture_output=True, text=True).stdout

    def screenshot(self, path):
        self.run("import", "-window", "root", path, timeout=20)

    def close(self):
        _stop(self.wm)
        _stop(self.xsettingsd)
        _stop(self.xvfb)


class SessionBus:
    """A private D-Bus session bus: the app's single-instance name and its notifications stay
    inside one run of the app, and nothing is started on demand (no service folders)."""

    CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

    def __init__(self, workdir):
        config = os.path.join(workdir, "session-bus.conf")
        with open(config, "w") as f:
            f.write(self.CONFIG)
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={config}",
             f"--print-address={write_fd}"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.address = f.readline().strip()
        if not self.address:
            _stop(self.proc)
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        _stop(self.proc)


class Profile:
    """The user's folders for one or more runs of the app: HOME and the XDG folders in a
    temporary folder; the engine is Debian's ffmpeg."""

    def __init__(self, root, name):
        self.root = os.path.join(root, name)
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        self.runtime = os.path.join(self.root, "runtime")
        for d in (self.home, self.config, self.data, self.cache, self.runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.settings_path = os.path.join(self.config, "Tonefold", "settings.json")

    def env(self, display, extra=None):
        env = dict(display.env)
        for key in list(env):
            if key.startswith("TFD_"):
                del env[key]
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                   XDG_CACHE_HOME=self.cache, XDG_RUNTIME_DIR=self.runtime,
                   TFD_FFMPEG="/usr/bin/ffmpeg", TFD_WEBDRIVER="1", NO_AT_BRIDGE="1",
                   GTK_USE_PORTAL="0")
        # No update server exists in these tests; checks fail fast on the closed port.
        env["TFD_UPDATE_URL"] = "https://127.0.0.1:9/latest.json"
        env.update(extra or {})
        return env

    def write_settings(self, **fields):
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        with open(self.settings_path, "w") as f:
            json.dump(fields, f)

    def settings(self):
        try:
            with open(self.settings_path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def queue_rows(self):
        """The rows the remembered queue holds now, as the next run reads them: queue.json (a
        bare array, or the object with its generation and keyed rows) with the lines of its
        journal queue.changes applied; None when there is no readable queue.json."""
        folder = os.path.join(self.config, "Tonefold")
        try:
            with open(os.path.join(folder, "queue.json")) as f:
                held = json.load(f)
        except (OSError, ValueError):
            return None
        if isinstance(held, list):
            return held
        rows = {r["key"]: r for r in held["rows"]}
        try:
            with open(os.path.join(folder, "queue.changes")) as f:
                lines = f.read().split("\n")
        except OSError:
            lines = []
        if not lines or not lines[0] or json.loads(lines[0]).get("generation") != held["generation"]:
            return list(rows.values())
        for line in lines[1:-1]:  # the last piece has no line break: not a whole line
            try:
                change = json.loads(line)
            except ValueError:
                break
            if change.get("clear"):
                rows.clear()
            for key in change.get("remove", []):
                rows.pop(key, None)
            for r in change.get("set", []):
                if r["key"] in rows:
                    rows[r["key"]] = r
            for r in change.get("add", []):
                rows[r["key"]] = r
        return [rows[k] for k in sorted(rows)]


class App:
    """The app started through WebKitWebDriver with `args`, on its own session bus (`bus`, or
    a new one that ends with the app); a context manager that always ends all of them."""

    def __init__(self, binary, display, profile, logdir, extra_env=None, args=(), bus=None):
        self.binary = binary
        self.display = display
        self.args = list(args)
        self.own_bus = bus is None
        self.bus = bus or SessionBus(profile.root)
        self.env = profile.env(display, dict(extra_env or {},
                                             DBUS_SESSION_BUS_ADDRESS=self.bus.address))
        try:
            self.driver = Driver(self.env, os.path.join(logdir, "driver.log"))
        except BaseException:
            self._close_bus()
            raise
        self.session = None

    def __enter__(self):
        try:
            self.session = self.driver.new_session(self.binary, self.args)
            self.session.wait_js("document.readyState === 'complete' && "
                                 "typeof window.tonefold === 'object'",
                                 timeout=20, what="the page to load")
        except BaseException:
            self.driver.stop()
            self._close_bus()
            raise
        return self.session

    def __exit__(self, *exc):
        if self.session:
            self.session.close()
        self.driver.stop()
        self._close_bus()
        return False

    def _close_bus(self):
        if self.own_bus:
            self.bus.close()

    def window_id(self):
        out = self.display.run("xdotool", "search", "--name",
                               "^Tonefold " + re.escape(build_version()), check=False)
        ids = out.split()
        return ids[0] if ids else None


def processes_with_home(home):
    """Pids of processes whose environment has HOME=home (the app, its WebKit helpers and
    the engine processes it started)."""
    needle = f"HOME={home}".encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def process_names(pids):
    names = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def processes_left_behind(home, timeout=10):
    """Waits for a profile's processes (the app, WebKit's helpers, ffmpeg) to end; kills
    those still running after `timeout` seconds and returns their names (empty when none)."""
    try:
        wait_until(lambda: not processes_with_home(home), timeout,
                   what="the app's processes to end")
        return []
    except AssertionError:
        left = processes_with_home(home)
        names = process_names(left)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return names


def run_suite(suite, parser, prefix, bound, prepare=None):
    """Runs the calling suite's tests on one private display in a temporary folder, removing
    both at the end, and exits with the suite's outcome. `suite` is the suite's globals():
    its ARGS, WORK and DISPLAY are set here before any test runs; `prepare` runs once WORK
    exists and before the display starts. `bound` is a last limit on the whole run, in
    seconds."""
    suite["ARGS"], rest = parser.parse_known_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run inside dbus-run-session")
    signal.alarm(bound)
    suite["WORK"] = tempfile.mkdtemp(prefix=prefix)
    try:
        if prepare:
            prepare()
        suite["DISPLAY"] = Display(suite["WORK"])
        try:
            program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
        finally:
            suite["DISPLAY"].close()
    finally:
        shutil.rmtree(suite["WORK"], ignore_errors=True)
    sys.exit(0 if program.result.wasSuccessful() else 1)


def page_question(s, timeout=5):
    """The text of the page's own confirmation once it is open and has the focus."""
    from webdriver import wait_until
    return wait_until(lambda: s.execute(
        "const o = document.getElementById('askOv');"
        "return !o.classList.contains('hidden') && o.contains(document.activeElement)"
        " ? document.getElementById('askText').textContent : null;"), timeout, interval=0.05,
        what="the page's confirmation")


def answer_question(s, yes):
    """Presses the confirmation's button that goes on (yes) or its safe one."""
    s.click("#askYes" if yes else "#askNo")

