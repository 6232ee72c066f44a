"""The Debian package: made by CPack from the install rules of this build as a distribution
builds it (the self-updater off: a tree of its own when this build has it on), its control
fields and contents checked, then installed on this machine with apt-get (every dependency
already present, so nothing is fetched), the installed host run once from /usr/bin, and the
package purged again. A build with the self-updater on is never packaged."""

import argparse
import glob
import json
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layout import LAYOUT  # noqa: E402

ARGS = None
# The libraries the two programs link directly, as Debian packages them.
LIBRARIES = ("libc6", "libstdc++6", "libglib2.0-0", "libcurl4", "libsodium23", "libgtk-3-0",
             "libwebkit2gtk-4.1-0", "libavformat59", "libavutil57")


def run(*command, timeout=300, check=True):
    done = subprocess.run(list(command), capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} exited {done.returncode}:\n"
                             f"{done.stdout}{done.stderr}")
    return done


def as_root(*command):
    return (() if os.geteuid() == 0 else ("sudo", "-n")) + command


def cache_values(build):
    values = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"([A-Za-z0-9_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def self_updating(build):
    return cache_values(build).get("TONEFOLD_SELF_UPDATE", "ON").upper() not in (
        "OFF", "FALSE", "NO", "0", "N")


# What a package tree takes over from the tested build: how it compiles (so that a compiler
# cache serves it) and what it deploys.
CARRIED = ("CMAKE_BUILD_TYPE", "CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER",
           "CMAKE_C_COMPILER_LAUNCHER", "CMAKE_CXX_COMPILER_LAUNCHER", "TONEFOLD_WERROR",
           "TONEFOLD_BUILD_WINDOW", "TONEFOLD_VERSION", "TONEFOLD_ENGINE_SOURCES",
           "TONEFOLD_UPDATE_URL", "TONEFOLD_RELEASE_PUBKEY", "TONEFOLD_RELEASE_TAG",
           "TONEFOLD_EXTRA_CA_FILE")


def package_tree():
    """The build to package: this one when its self-updater is off, else a tree of its own
    beside the tests' output, configured like this one with the self-updater off, no tests and
    no benchmarks, as the deb preset does (kept, so later runs build only what changed)."""
    if not self_updating(ARGS.build):
        return ARGS.build
    cache = cache_values(ARGS.build)
    tree = os.path.join(ARGS.build, "tests", "desktop", "package-build")
    configure = [ARGS.cmake, "-S", ARGS.source, "-B", tree, "-G", cache["CMAKE_GENERATOR"],
                 "-DTONEFOLD_SELF_UPDATE=OFF", "-DTONEFOLD_BUILD_TESTS=OFF",
                 "-DTONEFOLD_BUILD_BENCH=OFF", "-DCMAKE_INSTALL_PREFIX=/usr"]
    configure += [f"-D{name}={cache[name]}" for name in CARRIED if name in cache]
    run(*configure, timeout=600)
    run(ARGS.cmake, "--build", tree, timeout=3000)
    return tree


def installed(package):
    q = run("dpkg-query", "-W", "-f=${Status}", package, check=False)
    return q.returncode == 0 and "install ok installed" in q.stdout


def ask_headless(host, home):
    """Starts the host with a fresh user and no TFD_ variables, asks get_state, ends it."""
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(home, "home"),
           "XDG_CONFIG_HOME": os.path.join(home, "config"),
           "XDG_DATA_HOME": os.path.join(home, "data"),
           "XDG_CACHE_HOME": os.path.join(home, "cache")}
    proc = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    try:
        proc.stdin.write(b'{"id":1,"cmd":"get_state","args":{}}\n')
        proc.stdin.flush()
        lines, buf, deadline = [], b"", time.monotonic() + 60
        while time.monotonic() < deadline and not any(
                '"id"' in line and json.loads(line).get("id") == 1 for line in lines):
            if select.select([proc.stdout], [], [], 1)[0]:
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                buf += chunk
                *done, buf = buf.split(b"\n")
                lines += [d.decode() for d in done]
        proc.stdin.close()
        proc.wait(30)
        return [json.loads(line) for line in lines], proc.returncode
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tonefold-package-")
        cls.tree = package_tree()
        run(ARGS.cpack, "-G", "DEB", "--config", os.path.join(cls.tree, "CPackConfig.cmake"),
            "-B", cls.tmp.name, timeout=600)
        debs = glob.glob(os.path.join(cls.tmp.name, "*.deb"))
        cls.deb = debs[0] if len(debs) == 1 else None
        cls.debs = [os.path.basename(d) for d in debs]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_named_for_its_version_and_architecture(self):
        self.assertEqual(self.debs, [f"tonefold_{ARGS.version}_amd64.deb"])

    def test_control_fields(self):
        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends", "Maintainer",
                     "Homepage", "Description"):
            fields[name] = run("dpkg-deb", "-f", self.deb, name).stdout.strip()
        print("Depends:", fields["Depends"])
        print("Size:", os.path.getsize(self.deb), "bytes; Installed-Size:",
              run("dpkg-deb", "-f", self.deb, "Installed-Size").stdout.strip(), "KiB")
        self.assertEqual(fields["Package"], "tonefold")
        self.assertEqual(fields["Version"], ARGS.version)
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertEqual(fields["Homepage"], ARGS.site)
        self.assertTrue(fields["Maintainer"] and fields["Description"])
        depends = [d.strip().split(" ")[0] for d in fields["Depends"].split(",")]
        for package in ("ffmpeg", "libarchive-tools") + LIBRARIES:
            self.assertIn(package, depends)

    def test_contents_are_the_installed_layout_under_usr(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout.splitlines()
        files = sorted(line.split()[-1].removeprefix("./") for line in listing
                       if not line.startswith("d"))
        self.assertEqual(files, ["usr/" + f for f in LAYOUT])
        # Nothing of the build tree is baked into the programs.
        unpacked = os.path.join(self.tmp.name, "unpacked")
        run("dpkg-deb", "-x", self.deb, unpacked)
        for program in ("bin/tonefold", "bin/tonefold-headless", "libexec/tonefold/tonefold-reader"):
            with open(os.path.join(unpacked, "usr", program), "rb") as f:
                data = f.read()
            for tree in (ARGS.source, ARGS.build, self.tree):
                self.assertNotIn(tree.encode(), data, f"{program} names {tree}")

    def test_installs_runs_from_usr_bin_and_removes_cleanly(self):
        self.assertFalse(installed("tonefold"),
                         "a tonefold package is installed on this machine already")
        # Every dependency is on a machine set up by scripts/setup.sh: apt-get installs the
        # one package and fetches nothing.
        planned = run("apt-get", "install", "-s", self.deb).stdout
        self.assertEqual([line.split()[1] for line in planned.splitlines()
                          if line.startswith("Inst ")], ["tonefold"], planned)
        try:
            run(*as_root("apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=120", self.deb))
            self.assertTrue(installed("tonefold"))
            for rel in LAYOUT:
                self.assertTrue(os.path.exists("/usr/" + rel), rel)
            with tempfile.TemporaryDirectory() as home:
                events, code = ask_headless("/usr/bin/tonefold-headless", home)
            answer = next(e for e in events if e.get("id") == 1)
            self.assertTrue(answer["ok"]["engine_ready"])  # Debian's ffmpeg, found on PATH
            self.assertIs(answer["ok"]["self_update"], False)  # the package manager updates it
            self.assertGreater(len(answer["ok"]["formats"]), 0)
            self.assertEqual(code, 0)
        finally:
            run(*as_root("apt-get", "purge", "-y", "-o", "DPkg::Lock::Timeout=120",
                         "tonefold"), check=False)
        self.assertFalse(installed("tonefold"))
        for rel in LAYOUT:
            self.assertFalse(os.path.lexists("/usr/" + rel), rel)
        self.assertTrue(installed("ffmpeg") and installed("libarchive-tools"))


class SelfUpdatingBuild(unittest.TestCase):
    def test_is_never_packaged(self):
        """A package of programs that update themselves would have them replace its files
        behind the package manager: cpack refuses, saying how to build a package instead."""
        if not self_updating(ARGS.build):
            self.skipTest("this build has the self-updater off")
        for generator in ("DEB", "TGZ"):
            with tempfile.TemporaryDirectory(prefix="tonefold-refused-") as out:
                done = run(ARGS.cpack, "-G", generator, "--config",
                           os.path.join(ARGS.build, "CPackConfig.cmake"), "-B", out,
                           timeout=600, check=False)
                said = " ".join((done.stdout + done.stderr).split())
                self.assertNotEqual(done.returncode, 0, said)
                self.assertIn("This build updates itself", said)
                self.assertIn("-DTONEFOLD_SELF_UPDATE=OFF", said)
                made = [f for f in glob.glob(os.path.join(out, "**"), recursive=True)
                        if os.path.isfile(f)]
                self.assertEqual(made, [], generator)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--cpack", "--cmake", "--build", "--source", "--version", "--site"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
