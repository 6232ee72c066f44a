"""Releases as a user meets them: the installer (tools/installer) in a private home folder,
the update from an installed 1.0.0 to 1.0.1 through the window, and a distribution package's
build, whose updates come through the system.

The programs are twins of `tonefold` and `tonefold-headless` (tests/release/CMakeLists.txt):
the same sources, with their own version and with a local HTTPS server as update server and a
test release key. Manifests are signed with the release tool (tools/release)."""

import argparse
import base64
import hashlib
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "flows"))

from world import (App, FlowProfile, HttpsServer, end_leftovers, processes_with_home,  # noqa: E402
                   run_suite, wait_until, WebDriverError)
from harness import SessionBus  # noqa: E402

MAKE_INSTALLER = os.path.join(SOURCE, "tools", "installer", "make-installer.sh")
OLD, NEW = "1.0.0", "1.0.1"
INSTALLERS = {}  # version -> path of Tonefold-setup-VERSION.run


def text_of(s, element_id):
    return s.execute("return document.getElementById(arguments[0]).textContent.trim();",
                     element_id)


def visible(s, element_id):
    return s.execute(
        "var e = document.getElementById(arguments[0]);"
        "return !!e && !e.classList.contains('hidden') && e.getClientRects().length > 0;",
        element_id)


def started(s):
    """Waits for the page's start-up (its get_state) and returns the version it shows."""
    return wait_until(lambda: s.execute("return typeof state.version === 'string' && "
                                        "document.getElementById('ver').textContent.length > 1"
                                        " ? state.version : null;"), 20,
                      what="the page's start-up")


def invoke(s, command, args=None):
    """A command through the page's bridge: {"ok": answer} or {"err": text}."""
    return s.execute_async(
        "var done = arguments[arguments.length - 1];"
        "window.tonefold.invoke(arguments[0], arguments[1]).then("
        " function (v) { done({ok: v}); }, function (e) { done({err: e.message}); });",
        command, args or {})


def make_stage(root, window, headless):
    """An installed tree: what `cmake --install` lays out for the real build (the desktop
    entry, icons, metainfo), with the twins as the programs."""
    if os.path.exists(root):
        shutil.rmtree(root)
    subprocess.run(["cmake", "--install", ARGS.build, "--prefix", root, "--strip"], check=True,
                   capture_output=True, timeout=120)
    apps = os.path.join(root, "share", "applications")
    if not os.path.isdir(apps) or not os.listdir(apps):
        # Until the build installs its own desktop entry and icon.
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "app.tonefold.Tonefold.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Tonefold\n"
                    "Exec=tonefold %F\nTryExec=tonefold\nIcon=app.tonefold.Tonefold\n")
        icon = os.path.join(root, "share", "icons", "hicolor", "48x48", "apps")
        os.makedirs(icon, exist_ok=True)
        shutil.copy(os.path.join(SOURCE, "icons", "tonefold-48.png"),
                    os.path.join(icon, "app.tonefold.Tonefold.png"))
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    shutil.copy(window, os.path.join(bin_dir, "tonefold"))
    shutil.copy(headless, os.path.join(bin_dir, "tonefold-headless"))
    subprocess.run(["strip", os.path.join(bin_dir, "tonefold"),
                    os.path.join(bin_dir, "tonefold-headless")], check=True, timeout=120)
    return root


def make_installer(stage, version, out):
    subprocess.run(["sh", MAKE_INSTALLER, "--stage", stage, "--version", version, "--out", out],
                   check=True, capture_output=True, timeout=300)
    return os.path.join(out, f"Tonefold-setup-{version}.run")


def windows_of(version):
    """The X windows whose title names that version of Tonefold."""
    out = DISPLAY.run("xdotool", "search", "--name", f"^Tonefold {version}", check=False)
    return out.split()


def pids_named(home, name):
    """The processes with that name that run with that home folder."""
    out = []
    for pid in processes_with_home(home):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name:
                    out.append(pid)
        except OSError:
            pass
    return out


def tree(folder):
    """Every file and link under a folder with the digest of what it holds or where it
    leads: what the user has there."""
    found = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                found[path] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[path] = hashlib.sha256(f.read()).hexdigest()
    return found


def prepare():
    out = os.path.join(WORK, "installers")
    for version, window, headless in ((OLD, ARGS.old, ARGS.old_headless),
                                      (NEW, ARGS.new, ARGS.new_headless)):
        stage = make_stage(os.path.join(WORK, f"stage-{version}"), window, headless)
        INSTALLERS[version] = make_installer(stage, version, out)
    os.makedirs(ARGS.out, exist_ok=True)
    with open(os.path.join(ARGS.out, "installer-sizes.txt"), "w") as f:
        for version, path in INSTALLERS.items():
            f.write(f"{os.path.basename(path)} {os.path.getsize(path)}\n")


class Home(FlowProfile):
    """A private home folder with the user's XDG folders."""

    def __init__(self, name):
        super().__init__(WORK, name)
        self.bin = os.path.join(self.home, ".local", "bin")
        self.root_dir = os.path.join(self.data, "tonefold")
        # The installer's private copy of itself goes here, so a test sees what is left.
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp, exist_ok=True)

    def plain_env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TFD_")}
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                   XDG_CACHE_HOME=self.cache, XDG_RUNTIME_DIR=self.runtime,
                   TMPDIR=self.tmp, TFD_FFMPEG="/usr/bin/ffmpeg",
                   TFD_UPDATE_URL="https://127.0.0.1:9/latest.json")
        env.update(extra)
        return env

    def install(self, version, answer="y\n", args=(), path=None, env=None):
        return subprocess.run(["sh", path or INSTALLERS[version], *args], input=answer,
                              env=env or self.plain_env(), capture_output=True, text=True,
                              timeout=300)

    def headless_state(self):
        """get_state from the installed tonefold-headless, or None when it does not run."""
        try:
            done = subprocess.run(
                [os.path.join(self.bin, "tonefold-headless")],
                input='{"id":1,"cmd":"get_state","args":{}}\n', env=self.plain_env(),
                capture_output=True, text=True, timeout=60)
        except OSError:
            return None
        for line in done.stdout.splitlines():
            msg = json.loads(line)
            if msg.get("id") == 1:
                return msg.get("ok")
        return None

    def installed_version(self):
        state = self.headless_state()
        return state and state["version"]

    def seed_user_files(self):
        """Settings, history and an engine: what no installer may touch."""
        self.write_settings(theme="dark", parallel=3)
        self.write_history([{"at": 1700000000, "bitrate": 192, "file": "/music/a.mp3",
                             "format": "mp3", "name": "a.mp3", "size": 1234,
                             "src": "/videos/a.mkv"}])
        os.makedirs(self.engine_dir(), exist_ok=True)
        with open(os.path.join(self.engine_dir(), "ffmpeg"), "w") as f:
            f.write("engine")
        return self.user_files()

    def user_files(self):
        out = {}
        for path in (self.settings_path, self.history_file(),
                     os.path.join(self.engine_dir(), "ffmpeg")):
            with open(path) as f:
                out[path] = f.read()
        return out

    def versions(self):
        return sorted(os.listdir(os.path.join(self.root_dir, "versions")))


class Installer(unittest.TestCase):
    def setUp(self):
        self.home = Home(self.id().rsplit(".", 1)[-1])

    def tearDown(self):
        left = end_leftovers(self.home.home)
        if left:
            self.fail(f"processes left behind: {left}")

    def test_asks_installs_for_the_user_and_replaces_an_earlier_version(self):
        h = self.home
        user = h.seed_user_files()
        no = h.install(OLD, answer="n\n")
        self.assertEqual(no.returncode, 1)
        self.assertIn("This installs Tonefold 1.0.0", no.stdout)
        self.assertIn("Nothing was installed.", no.stdout)
        self.assertFalse(os.path.lexists(os.path.join(h.bin, "tonefold")))
        self.assertEqual(h.versions(), [])

        first = h.install(OLD)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(h.installed_version(), OLD)
        exe = os.path.join(h.bin, "tonefold")
        self.assertTrue(os.path.islink(exe))
        self.assertEqual(os.readlink(exe), os.path.join(h.root_dir, "current", "bin", "tonefold"))
        entry = os.path.join(h.data, "applications", "app.tonefold.Tonefold.desktop")
        with open(entry) as f:
            lines = f.read().splitlines()
        exec_lines = [l for l in lines if l.startswith("Exec=")]
        self.assertEqual(len(exec_lines), 1)
        self.assertTrue(exec_lines[0].startswith(f"Exec={exe}"), exec_lines[0])
        icons = [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(h.data, "icons"))
                 for f in fs]
        self.assertTrue(icons)
        self.assertTrue(all(os.path.exists(i) for i in icons))
        with open(os.path.join(h.root_dir, "installed-files")) as f:
            listed = f.read().splitlines()
        self.assertIn(exe, listed)
        self.assertIn(entry, listed)

        second = h.install(NEW)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("It replaces Tonefold 1.0.0.", second.stdout)
        self.assertEqual(h.installed_version(), NEW)
        self.assertEqual(h.versions(), [NEW])
        self.assertEqual(h.user_files(), user)
        # The same version again (a repair) installs beside itself and switches too.
        again = h.install(NEW)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(h.installed_version(), NEW)
        self.assertEqual(len(h.versions()), 1)

    def test_killed_half_way_or_damaged_the_old_version_stays_whole(self):
        h = self.home
        self.assertEqual(h.install(OLD).returncode, 0)
        # Killed after unpacking the new version, at its question, before the switch.
        proc = subprocess.Popen(["sh", INSTALLERS[NEW]], env=h.plain_env(),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        seen = b""
        deadline = time.monotonic() + 120
        while b"[y/N]" not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 1)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(10)
        proc.stdout.close()
        proc.stdin.close()
        self.assertIn(b"[y/N]", seen)
        self.assertEqual(h.installed_version(), OLD)
        self.assertTrue(any(v.startswith(".partial-") for v in h.versions()))

        # A damaged (cut short) installer changes nothing either.
        cut = os.path.join(h.root, "Tonefold-setup-1.0.1.run")
        with open(INSTALLERS[NEW], "rb") as src, open(cut, "wb") as dst:
            data = src.read()
            dst.write(data[:len(data) * 2 // 3])
        damaged = h.install(NEW, path=cut)
        self.assertEqual(damaged.returncode, 1)
        self.assertIn("incomplete or damaged", damaged.stderr)
        self.assertEqual(h.installed_version(), OLD)

        # The next whole run installs and clears what the killed one left.
        done = h.install(NEW)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(h.installed_version(), NEW)
        self.assertEqual(h.versions(), [NEW])

    def test_uninstall_removes_only_what_it_installed(self):
        h = self.home
        user = h.seed_user_files()
        self.assertEqual(h.install(OLD).returncode, 0)
        own = os.path.join(h.bin, "my-tool")
        with open(own, "w") as f:
            f.write("mine")
        with open(os.path.join(h.root_dir, "installed-files")) as f:
            listed = f.read().splitlines()
        self.assertTrue(listed)

        gone = h.install(OLD, answer="", args=("--uninstall",))
        self.assertEqual(gone.returncode, 0, gone.stderr)
        for path in listed:
            self.assertFalse(os.path.lexists(path), path)
        self.assertFalse(os.path.exists(h.root_dir))
        self.assertEqual(h.user_files(), user)
        self.assertTrue(os.path.exists(own))
        again = h.install(OLD, answer="", args=("--uninstall",))
        self.assertEqual(again.returncode, 0)
        self.assertIn("not installed", again.stdout)

    def test_missing_library_is_named_and_nothing_changes(self):
        h = self.home
        self.assertEqual(h.install(OLD).returncode, 0)
        # A program that needs a library this system does not have.
        build = os.path.join(h.root, "needs-lib")
        os.makedirs(build)
        with open(os.path.join(build, "absent.c"), "w") as f:
            f.write("int tonefold_absent(void) { return 1; }\n")
        with open(os.path.join(build, "main.c"), "w") as f:
            f.write("int tonefold_absent(void);\nint main(void) { return tonefold_absent(); }\n")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", "libtonefold-absent.so.1",
                        "-Wl,-soname,libtonefold-absent.so.1", "absent.c"], cwd=build, check=True,
                       timeout=120)
        subprocess.run(["cc", "-o", "tonefold", "main.c", "./libtonefold-absent.so.1"], cwd=build,
                       check=True, timeout=120)
        stage = os.path.join(h.root, "stage")
        os.makedirs(os.path.join(stage, "bin"))
        shutil.copy(os.path.join(build, "tonefold"), os.path.join(stage, "bin", "tonefold"))
        broken = make_installer(stage, "1.0.2", os.path.join(h.root, "out"))

        run = h.install("1.0.2", path=broken)
        self.assertEqual(run.returncode, 1)
        self.assertIn("these libraries are missing: libtonefold-absent.so.1", run.stderr)
        self.assertIn("Nothing was changed", run.stderr)
        self.assertEqual(h.installed_version(), OLD)
        self.assertEqual(len(h.versions()), 1)


    def test_links_in_its_folder_lead_to_nothing_it_writes_or_deletes(self):
        # After one install, an entry of the installer's folder is a link to the user's own
        # files; installing again must leave those files as they are.
        def versions_to_projects(h, docs):
            projects = os.path.join(docs, "Projects")
            os.makedirs(projects)
            with open(os.path.join(projects, "thesis.txt"), "w") as f:
                f.write("chapter one")
            versions = os.path.join(h.root_dir, "versions")
            os.rename(versions, os.path.join(projects, "moved-versions"))
            os.symlink(projects, versions)

        def link_to_note(entry):
            def make(h, docs):
                note = os.path.join(docs, entry + ".txt")
                with open(note, "w") as f:
                    f.write("the user's own words")
                path = os.path.join(h.root_dir, entry)
                if os.path.lexists(path):
                    os.remove(path)
                os.symlink(note, path)
            return make

        cases = [
            # (the entry replaced, how, whether the install goes ahead)
            ("versions", versions_to_projects, False),
            (".lock", link_to_note(".lock"), True),
            ("installed-files.tmp", link_to_note("installed-files.tmp"), True),
        ]
        for entry, replace, installs in cases:
            with self.subTest(entry=entry):
                h = Home(f"links-{entry}")
                self.assertEqual(h.install(OLD).returncode, 0)
                docs = os.path.join(h.home, "Documents")
                os.makedirs(docs)
                replace(h, docs)
                before = tree(docs)

                run = h.install(OLD)
                self.assertEqual(tree(docs), before)
                if installs:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(h.installed_version(), OLD)
                else:
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(f"{h.root_dir}/{entry} was not made by the Tonefold installer",
                                  run.stderr)
                    self.assertIn("nothing was changed", run.stderr)

    def test_a_damaged_or_cut_installer_runs_nothing_and_changes_nothing(self):
        with open(INSTALLERS[OLD], "rb") as f:
            whole = f.read()
        at = whole.index(b"target=$1")
        script_flip = whole[:at + 7] + b"%" + whole[at + 8:]
        middle = len(whole) * 3 // 4
        payload_flip = whole[:middle] + bytes([whole[middle] ^ 1]) + whole[middle + 1:]
        damaged = "this installer file is incomplete or damaged"
        cases = [
            # (what happened to the file, its bytes, what the user is told)
            ("a byte of its script flipped", script_flip, damaged),
            ("a byte of its payload flipped", payload_flip, damaged),
            ("cut after 950 bytes", whole[:950], damaged),
            # Inside the loader, which sh reads whole before running any of it.
            ("cut after 40 bytes", whole[:40], "Syntax error"),
        ]
        for what, data, told in cases:
            with self.subTest(what):
                h = Home("damaged-" + what.replace(" ", "-"))
                path = os.path.join(h.root, "Tonefold-setup-1.0.0.run")
                with open(path, "wb") as f:
                    f.write(data)
                run = h.install(OLD, path=path)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(told, run.stderr)
                self.assertNotIn("installed", run.stdout)
                self.assertFalse(os.path.lexists(h.root_dir))
                self.assertFalse(os.path.lexists(h.bin))
                self.assertEqual(os.listdir(h.tmp), [])

    def test_a_full_disk_leaves_nothing_behind(self):
        cases = [
            # (the folder on the full disk, what the user is told)
            ("XDG_DATA_HOME", "(is the disk full?)"),
            ("TMPDIR", "cannot copy the installer file"),
        ]
        for variable, told in cases:
            with self.subTest(variable):
                h = Home("full-" + variable)
                disk = os.path.join(h.root, "small-disk")
                os.makedirs(disk)
                mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs",
                                          disk], capture_output=True, timeout=30)
                if mounted.returncode != 0:
                    self.skipTest("a small disk needs a tmpfs mount, which only root may make")
                self.addCleanup(subprocess.run, ["umount", "-l", disk], timeout=30)
                free = os.statvfs(disk).f_bfree

                run = h.install(OLD, env=h.plain_env(**{variable: disk}))
                self.assertEqual(run.returncode, 1)
                self.assertIn(told, run.stderr)
                self.assertEqual(os.statvfs(disk).f_bfree, free)
                self.assertEqual([p for p in tree(disk) if ".partial-" in p], [])
                self.assertFalse(os.path.lexists(h.bin))

    def test_home_folder_names_that_cannot_be_used_are_refused(self):
        h = self.home
        refused = "Tonefold cannot be installed there, and nothing was changed"
        cases = [
            # (HOME's last name, XDG_DATA_HOME's last name or None, refused)
            (b"with\ttab", None, True),
            (b"line\nbreak", None, True),
            (b"caf\xe9", None, True),  # Latin-1, not UTF-8
            (b"me", b"data\twith tab", True),
            (b"me", b"\xff\xfe", True),
            (b"Zo\xc3\xab M\xc3\xbcller", None, False),  # UTF-8 with a space: fine
        ]
        for home_name, data_name, is_refused in cases:
            with self.subTest(home=home_name, data=data_name):
                parent = os.path.join(os.fsencode(h.root), f"homes-{len(os.listdir(h.root))}"
                                      .encode())
                home = os.path.join(parent, home_name)
                os.makedirs(home)
                env = {k.encode(): v.encode() for k, v in h.plain_env().items()}
                env[b"HOME"] = home
                env.pop(b"XDG_DATA_HOME")
                if data_name is not None:
                    env[b"XDG_DATA_HOME"] = os.path.join(parent, data_name)
                before = sorted(os.listdir(parent))
                run = subprocess.run(["sh", INSTALLERS[OLD]], input=b"y\n", env=env,
                                     capture_output=True, timeout=300)
                if is_refused:
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(refused.encode(), run.stderr)
                    self.assertEqual(sorted(os.listdir(parent)), before)
                    self.assertEqual(os.listdir(home), [])
                    continue
                self.assertEqual(run.returncode, 0, run.stderr)
                exe = os.path.join(home, b".local", b"bin", b"tonefold")
                self.assertTrue(os.path.exists(exe))
                entry = os.path.join(home, b".local", b"share", b"applications",
                                     b"app.tonefold.Tonefold.desktop")
                with open(entry, "rb") as f:
                    lines = f.read().splitlines()
                self.assertIn(b'Exec="' + exe + b'" %F', lines)
                check = subprocess.run(["desktop-file-validate", entry], capture_output=True,
                                       text=True, timeout=60)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_installing_over_an_open_window_closes_it(self):
        cases = [
            # (arguments, answer, whether the new version's window starts)
            (("/S",), "", True),
            ((), "y\n", False),
        ]
        for args, answer, starts in cases:
            with self.subTest(args=args):
                h = Home("open-window-" + ("silent" if args else "asked"))
                self.assertEqual(h.install(OLD).returncode, 0)
                bus = SessionBus(h.root)
                self.addCleanup(bus.close)
                env = h.plain_env(DISPLAY=DISPLAY.name, DBUS_SESSION_BUS_ADDRESS=bus.address,
                                  NO_AT_BRIDGE="1", GTK_USE_PORTAL="0")
                old = subprocess.Popen([os.path.join(h.bin, "tonefold")], env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                try:
                    wait_until(lambda: windows_of(OLD), 60, what="the window of 1.0.0")
                    run = h.install(NEW, answer=answer, args=args, env=env)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    # Closed as its update button closes it: a normal end.
                    self.assertEqual(old.wait(60), 0)
                    if starts:
                        wait_until(lambda: windows_of(NEW), 60, what="the window of 1.0.1")
                    else:
                        self.assertIn("Tonefold is open: it will be closed once the new "
                                      "version is in place", run.stdout)
                        self.assertEqual(pids_named(h.home, "tonefold"), [])
                    self.assertEqual(windows_of(OLD), [])
                finally:
                    if old.poll() is None:
                        old.kill()
                        old.wait(10)
                    for pid in pids_named(h.home, "tonefold"):
                        os.kill(pid, signal.SIGTERM)
                    end_leftovers(h.home)


class Update(unittest.TestCase):
    """From an installed 1.0.0 to 1.0.1 through the window, as a user does it."""

    def setUp(self):
        self.home = Home("update")
        self.server = HttpsServer(ARGS.pki, ARGS.port, os.path.join(self.home.root, "www"),
                                  os.path.join(self.home.root, "requests.log"))
        self.base = f"https://127.0.0.1:{ARGS.port}"

    def tearDown(self):
        self.server.stop()
        left = end_leftovers(self.home.home)
        if left:
            self.fail(f"processes left behind: {left}")

    def publish(self, version):
        www = self.server.root
        os.makedirs(os.path.join(www, "tfd"), exist_ok=True)
        os.makedirs(os.path.join(www, "dl"), exist_ok=True)
        name = os.path.basename(INSTALLERS[version])
        shutil.copy(INSTALLERS[version], os.path.join(www, "dl", name))
        # The test release key, as the release tool keeps one: the seed in base64, mode 0600.
        keys = os.path.join(self.home.root, "keys")
        os.makedirs(keys, mode=0o700)
        key = os.path.join(keys, "release.key")
        with open(os.path.join(ARGS.pki, "release.seed"), "rb") as f:
            seed = f.read()
        fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(base64.b64encode(seed).decode() + "\n")
        subprocess.run([ARGS.release_tool, "sign", "--key", key, "--installer",
                        INSTALLERS[version], "--version", version, "--url",
                        f"{self.base}/dl/{name}", "--previous", OLD, "--notes", "Smoother.",
                        "--out", os.path.join(www, "tfd", "latest.json")],
                       check=True, capture_output=True, timeout=60)

    def test_restart_and_update_installs_and_starts_the_new_version(self):
        h = self.home
        installed = h.install(OLD)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        h.write_history([{"at": 1700000000, "bitrate": 192, "file": "/music/a.mp3",
                          "format": "mp3", "name": "a.mp3", "size": 1234, "src": "/videos/a.mkv"}])
        self.publish(NEW)
        exe = os.path.join(h.bin, "tonefold")
        env = {"TFD_UPDATE_URL": f"{self.base}/tfd/latest.json"}

        app = App(exe, DISPLAY, h, h.root, env)
        with app as s:
            self.assertEqual(started(s), OLD)
            s.click('.nav[data-page="settings"]')
            self.assertIn("ok", invoke(s, "save_settings", {"patch": {"parallel": 4}}))
            s.click("#updCheckBtn")
            wait_until(lambda: text_of(s, "updTxt") ==
                       "Version 1.0.1 is ready — restart to install.", 120,
                       what="the update to be downloaded")
            s.click('.nav[data-page="home"]')
            self.assertTrue(visible(s, "updBanner"))
            self.assertEqual(text_of(s, "updTitle"), "Version 1.0.1 is ready")
            try:
                s.click("#updBtn")
            except WebDriverError:
                pass  # the app may end before the click is answered
            wait_until(lambda: app.driver.proc.poll() is not None or not windows_of(OLD), 30,
                       what="1.0.0 to end")
        # The installer has run with /S and started the new version by itself.
        wait_until(lambda: windows_of(NEW), 120, what="the window of 1.0.1")
        self.assertEqual(os.readlink(os.path.join(h.root_dir, "current")), "versions/1.0.1")
        title = DISPLAY.run("xdotool", "getwindowname", windows_of(NEW)[0])
        self.assertTrue(title.startswith("Tonefold 1.0.1"), title)
        # That instance inherited the test's automation switch from 1.0.0 and waits for a
        # WebDriver session that never comes; the page is looked at in a session of its own.
        for pid in pids_named(h.home, "tonefold"):
            os.kill(pid, signal.SIGTERM)
        end_leftovers(h.home)

        # The new version's window, its settings and its history.
        with App(exe, DISPLAY, h, h.root, env) as s:
            self.assertEqual(started(s), NEW)
            self.assertEqual(text_of(s, "ver"), "v1.0.1")
            self.assertEqual(s.execute("return state.settings.parallel;"), 4)
            history = invoke(s, "history_list", {})
            self.assertIn("ok", history, history)
            names = json.dumps(history["ok"])
            self.assertIn("a.mp3", names)
            s.click('.nav[data-page="settings"]')
            s.execute("document.querySelector('main').scrollTop = 1e6;")
            time.sleep(0.5)
            s.screenshot(os.path.join(ARGS.out, "updated-window.png"))



class PackageBuild(unittest.TestCase):
    """A distribution package's build: no request to the update server, ever."""

    def setUp(self):
        self.home = Home("package")
        self.server = HttpsServer(ARGS.pki, ARGS.port, os.path.join(self.home.root, "www"),
                                  os.path.join(self.home.root, "requests.log"))
        os.makedirs(os.path.join(self.server.root, "tfd"))
        with open(os.path.join(self.server.root, "tfd", "latest.json"), "w") as f:
            json.dump({"version": "9.9.9"}, f)
        self.url = f"https://127.0.0.1:{ARGS.port}/tfd/latest.json"

    def tearDown(self):
        self.server.stop()
        left = end_leftovers(self.home.home)
        if left:
            self.fail(f"processes left behind: {left}")

    def test_no_updater_in_the_window_or_the_headless_host(self):
        h = self.home
        with App(ARGS.package, DISPLAY, h, h.root, {"TFD_UPDATE_URL": self.url,
                                                    "TFD_AUTOUPDATE": "1"}) as s:
            self.assertEqual(started(s), OLD)
            self.assertIs(s.execute("return state.self_update;"), False)
            s.click('.nav[data-page="settings"]')
            self.assertEqual(text_of(s, "updTxt"), "Updates come with your system's packages.")
            self.assertFalse(visible(s, "updCheckBtn"))
            self.assertEqual(invoke(s, "check_update"),
                             {"ok": {"state": "latest", "current": "1.0.0", "ready": None}})
            self.assertEqual(invoke(s, "install_update"), {"err": "No update is ready."})
            self.assertEqual(text_of(s, "ver"), "v1.0.0")
        lines = [{"id": 1, "cmd": "get_state", "args": {}},
                 {"id": 2, "cmd": "check_update", "args": {}},
                 {"id": 3, "cmd": "install_update", "args": {}}]
        done = subprocess.run([ARGS.package_headless],
                              input="".join(json.dumps(l) + "\n" for l in lines),
                              env=h.plain_env(TFD_UPDATE_URL=self.url, TFD_AUTOUPDATE="1"),
                              capture_output=True, text=True, timeout=60)
        answers = {m["id"]: m for m in map(json.loads, done.stdout.splitlines()) if "id" in m}
        self.assertFalse(answers[1]["ok"]["self_update"])
        self.assertEqual(answers[2]["ok"], {"state": "latest", "current": "1.0.0", "ready": None})
        self.assertEqual(answers[3]["err"], "No update is ready.")
        self.assertEqual(self.server.requests(), [])


def main():
    parser = argparse.ArgumentParser()
    for name in ("build", "old", "old-headless", "new", "new-headless", "package",
                 "package-headless", "release-tool", "pki", "out"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    run_suite(globals(), parser, "tonefold-release-", 840, prepare=prepare)


if __name__ == "__main__":
    main()
