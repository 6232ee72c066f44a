"""`cmake --install` into a staging folder (DESTDIR) with two prefixes: exactly the two
programs, the desktop entry, the icons and the metainfo; both checked by Debian's validators."""

import argparse
import configparser
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layout import APP_ID, LAYOUT, files_under, stage  # noqa: E402

ARGS = None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def media_extensions(source):
    """The media extensions the probe walks for, as src/probe/probe.h lists them."""
    with open(os.path.join(source, "src", "probe", "probe.h")) as f:
        text = f.read()
    block = re.search(r"kMediaExtensions = \{(.*?)\};", text, re.S).group(1)
    return re.findall(r'"([^"]+)"', block)


def registered_types():
    """Extension -> MIME types, from the shared MIME database's globs."""
    types = {}
    with open("/usr/share/mime/globs2") as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split(":")
            if len(parts) >= 3 and parts[2].startswith("*.") and "*" not in parts[2][2:]:
                types.setdefault(parts[2][2:].lower(), set()).add(parts[1])
    return types


def linguas(source):
    with open(os.path.join(source, "po", "LINGUAS"), encoding="utf-8") as f:
        return [w for line in f for w in line.split("#")[0].split()]


def is_media_type(mime):
    # The containers that the database files under application/ are video files too.
    return mime.split("/")[0] in ("video", "audio") or mime in (
        "application/vnd.ms-asf", "application/vnd.rn-realmedia", "application/mxf")


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tonefold-install-")
        cls.destdirs = {}
        for prefix in ("/usr", "/opt/tonefold"):
            destdir = os.path.join(cls.tmp.name, prefix.strip("/").replace("/", "-"))
            stage(ARGS.cmake, ARGS.build, destdir, prefix)
            cls.destdirs[prefix] = destdir
        cls.root = os.path.join(cls.destdirs["/usr"], "usr")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_layout_is_the_same_for_any_prefix_and_nothing_else(self):
        for prefix, destdir in self.destdirs.items():
            with self.subTest(prefix=prefix):
                root = os.path.join(destdir, prefix.lstrip("/"))
                self.assertEqual(files_under(destdir),
                                 [os.path.join(prefix.lstrip("/"), f) for f in LAYOUT])
                for program in ("bin/tonefold", "bin/tonefold-headless",
                                "libexec/tonefold/tonefold-reader"):
                    self.assertTrue(os.access(os.path.join(root, program), os.X_OK))

    def test_icons_have_the_size_of_their_folder(self):
        icons = os.path.join(self.root, "share", "icons", "hicolor")
        for rel in LAYOUT:
            m = re.match(r"share/icons/hicolor/(\d+)x(\d+)/", rel)
            if m:
                self.assertEqual(png_size(os.path.join(self.root, rel)),
                                 (int(m.group(1)), int(m.group(2))), rel)
        with open(os.path.join(icons, "scalable", "apps", f"{APP_ID}.svg")) as f:
            self.assertEqual(ET.fromstring(f.read()).tag, "{http://www.w3.org/2000/svg}svg")

    def test_validators_accept_the_desktop_entry_and_the_metainfo(self):
        desktop = os.path.join(self.root, "share", "applications", f"{APP_ID}.desktop")
        metainfo = os.path.join(self.root, "share", "metainfo", f"{APP_ID}.metainfo.xml")
        for command in (["desktop-file-validate", desktop],
                        ["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                        ["appstreamcli", "validate-tree", "--no-net", self.root]):
            run = subprocess.run(command, capture_output=True, text=True, timeout=60)
            print(" ".join(command[:-1]), "->", (run.stdout + run.stderr).strip() or "(silent)")
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_desktop_entry(self):
        entry = configparser.ConfigParser(interpolation=None, strict=True)
        entry.optionxform = str
        entry.read(os.path.join(self.root, "share", "applications", f"{APP_ID}.desktop"))
        e = entry["Desktop Entry"]
        for key, value in (("Name", "Tonefold"), ("GenericName", "Audio Converter"),
                           ("Exec", "tonefold %F"), ("Icon", APP_ID), ("Terminal", "false"),
                           ("StartupWMClass", APP_ID), ("Type", "Application")):
            self.assertEqual(e[key], value, key)
        self.assertTrue(e["Comment"])
        self.assertIn("AudioVideo", e["Categories"].split(";"))
        self.assertTrue(e["Keywords"].strip(";"))
        # Every catalogue's translations are merged in (the validators pass without them too).
        for lang in linguas(ARGS.source):
            for key in ("GenericName", "Comment", "Keywords"):
                self.assertTrue(e.get(f"{key}[{lang}]"), f"{key}[{lang}]")
                self.assertNotEqual(e[f"{key}[{lang}]"], e[key], f"{key}[{lang}]")
        # Every video and audio type registered for a media extension is offered, and every
        # type offered is one the database knows.
        offered = set(filter(None, e["MimeType"].split(";")))
        types = registered_types()
        wanted = {t for ext in media_extensions(ARGS.source) for t in types.get(ext, ())
                  if is_media_type(t)}
        self.assertEqual(sorted(wanted - offered), [])
        known = {t for ts in types.values() for t in ts}
        self.assertEqual(sorted(offered - known), [])

    def test_metainfo(self):
        tree = ET.parse(os.path.join(self.root, "share", "metainfo", f"{APP_ID}.metainfo.xml"))
        c = tree.getroot()
        self.assertEqual(c.findtext("id"), APP_ID)
        self.assertEqual(c.find("launchable").text, f"{APP_ID}.desktop")
        self.assertEqual(c.find("launchable").get("type"), "desktop-id")
        self.assertEqual(c.findtext("name"), "Tonefold")
        self.assertEqual([r.get("version") for r in c.iter("release")], [ARGS.version])
        self.assertEqual(c.find("url[@type='homepage']").text, ARGS.site)
        self.assertIsNotNone(c.find("content_rating[@type='oars-1.1']"))
        lang_attr = "{http://www.w3.org/XML/1998/namespace}lang"
        summaries = {s.get(lang_attr): s.text for s in c.findall("summary")}
        for lang in linguas(ARGS.source):
            self.assertTrue(summaries.get(lang), f"summary in {lang}")
            self.assertNotEqual(summaries[lang], summaries[None], f"summary in {lang}")
            self.assertTrue(c.findall(f"description/p[@{lang_attr}='{lang}']"), lang)
        # Every screenshot is published from the site and kept in the source tree.
        images = [i.text for i in c.iter("image")]
        self.assertGreaterEqual(len(images), 2)
        for url in images:
            self.assertTrue(url.startswith(ARGS.site + "/screenshots/"), url)
            kept = os.path.join(ARGS.source, "data", "screenshots", url.rsplit("/", 1)[1])
            self.assertTrue(os.path.isfile(kept), kept)

    def test_command_line_man_page_and_completion(self):
        page = os.path.join(self.root, "share", "man", "man1", "tonefold-headless.1.gz")
        run = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                             timeout=60, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING=""))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        for text in ("tonefold-headless convert [OPTIONS] PATH...", "--format ID", "--dry-run",
                     "--existing rename|skip|replace", "EXIT STATUS", "130"):
            self.assertIn(text, run.stdout)
        completion = os.path.join(self.root, "share", "bash-completion", "completions",
                                  "tonefold-headless")
        # The words an option takes: the format ids, the rules for existing outputs and sources.
        for option, words in (("-f", ["flac", "opus"]),
                              ("--existing", ["rename", "skip", "replace"]),
                              ("--after", ["keep", "trash"])):
            with self.subTest(option=option):
                script = (f'source "$1"; COMP_WORDS=(tonefold-headless convert {option} ""); '
                          'COMP_CWORD=3; _tonefold_headless; printf "%s\\n" "${COMPREPLY[@]}"')
                run = subprocess.run(["bash", "--norc", "-c", script, "bash", completion],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                for word in words:
                    self.assertIn(word, run.stdout.split())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--cmake", "--build", "--source", "--version", "--site"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
