"""The window's accessibility tree as a screen reader reads it: through AT-SPI, on a private
accessibility bus (at-spi2-core's registry) that the suite starts, with Debian's Python
AT-SPI bindings. The real `tonefold` under Xvfb (the harness of ../e2e) converts with Debian's
ffmpeg; the tree is checked against a table of controls (role, name, states) before and after
actions, a converting row's progress value moves, and toasts reach live regions.

Exits 77 (skipped) when the accessibility bus cannot start on this machine."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import App, Profile, SessionBus, processes_left_behind, run_suite  # noqa: E402
from webdriver import wait_until  # noqa: E402

ARGS = None
DISPLAY = None
WORK = None
Atspi = None  # gi.repository.Atspi, imported once the bus address is set

# The interface getters (get_value_iface and the like) are deprecated in at-spi2 2.46, but
# they are the ones its introspection offers.
warnings.filterwarnings("ignore", category=DeprecationWarning)

SKIP = 77
REGISTRY = "/usr/libexec/at-spi2-registryd"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=300,
                   stdin=subprocess.DEVNULL)


class AccessibilityBus:
    """A private accessibility bus (a dbus-daemon of type "accessibility") with at-spi2's
    registry on it. Apps and this process find it through AT_SPI_BUS_ADDRESS."""

    def __init__(self, workdir):
        config = os.path.join(workdir, "a11y-bus.conf")
        with open(config, "w") as f:
            f.write(SessionBus.CONFIG.replace("<type>session</type>",
                                              "<type>accessibility</type>"))
        read_fd, write_fd = os.pipe()
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={config}", f"--print-address={write_fd}"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.address = f.readline().strip()
        self.registry = None
        if not self.address:
            self.close()
            raise RuntimeError("the accessibility bus did not start")
        self.registry = subprocess.Popen(
            [REGISTRY], env=dict(os.environ, AT_SPI_BUS_ADDRESS=self.address),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        for proc in (self.registry, self.bus):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)


A11Y = None

# The states a table row may name, by their AT-SPI nicks.
STATE_NAMES = ("focusable", "focused", "checked", "pressed", "selected", "expanded",
               "expandable", "modal", "enabled", "sensitive", "showing", "checkable")


def node_info(acc):
    st = acc.get_state_set()
    states = {n for n in STATE_NAMES if st.contains(getattr(Atspi.StateType, n.upper()))}
    value = None
    try:
        if "Value" in acc.get_interfaces():
            value = acc.get_value_iface().get_current_value()
    except Exception:  # noqa: BLE001 - a node that went away while read
        value = None
    try:
        attrs = dict(acc.get_attributes() or {})
    except Exception:  # noqa: BLE001
        attrs = {}
    return {"role": acc.get_role_name(), "name": acc.get_name() or "", "states": states,
            "value": value, "attrs": attrs, "acc": acc}


def document_of(app_name="app.tonefold.Tonefold", timeout=20):
    """The web document's node in our application's tree."""
    def find():
        desk = Atspi.get_desktop(0)
        for i in range(desk.get_child_count()):
            app = desk.get_child_at_index(i)
            if app is None or app.get_name() != app_name:
                continue
            stack = [app]
            while stack:
                acc = stack.pop()
                if acc.get_role_name() == "document web":
                    return acc
                stack.extend(acc.get_child_at_index(j) for j in range(acc.get_child_count()))
        return None
    return wait_until(find, timeout, interval=0.2, what="the page's document in the AT-SPI tree")


def walk(doc):
    """Every node below the document, in reading order, as node_info() gives them, each with
    the name of the node it is in ("in")."""
    out = []

    def visit(acc, depth, parent):
        if acc is None or depth > 60:
            return
        try:
            info = node_info(acc)
            info["in"] = parent
            out.append(info)
            for j in range(acc.get_child_count()):
                visit(acc.get_child_at_index(j), depth + 1, info["name"])
        except Exception:  # noqa: BLE001 - the tree changed under the walk
            return
    for j in range(doc.get_child_count()):
        visit(doc.get_child_at_index(j), 0, doc.get_name())
    return out


def visible(nodes):
    return [n for n in nodes if "showing" in n["states"]]


class AtspiTest(unittest.TestCase):
    table = []  # the rows of the report: (moment, role, name, states)

    def setUp(self):
        self.profile = Profile(WORK, self.id().rsplit(".", 1)[-1])

    def tearDown(self):
        left = processes_left_behind(self.profile.home)
        self.assertEqual(left, [], "processes left behind")

    def app(self, **env):
        env = dict(env, NO_AT_BRIDGE="0", AT_SPI_BUS_ADDRESS=A11Y.address)
        return App(ARGS.binary, DISPLAY, self.profile, self.profile.root, env)

    def find(self, doc, role, name, timeout=10, states=(), within=None):
        """Waits for a showing node with that role and name (and those states), inside the
        node named `within` when given. One that is there but scrolled out of the window is
        brought into view through AT-SPI, as a screen reader does when it moves to it."""
        def look():
            nodes = walk(doc)
            hidden = []
            for n in nodes:
                if (n["role"] == role and n["name"] == name and set(states) <= n["states"]
                        and (within is None or n["in"] == within)):
                    if "showing" in n["states"]:
                        return n
                    hidden.append(n)
            for n in hidden:
                try:
                    Atspi.Component.scroll_to(n["acc"], Atspi.ScrollType.ANYWHERE)
                except Exception:  # noqa: BLE001 - the node went away; the next look sees
                    pass
            return None
        try:
            return wait_until(look, timeout, interval=0.2,
                              what=f"{role} {name!r} with {sorted(states)} in the AT-SPI tree")
        except AssertionError as e:
            seen = [(n["role"], n["name"], sorted(n["states"]), n["in"])
                    for n in visible(walk(doc))
                    if n["role"] == role or n["name"].lower() == name.lower()]
            raise AssertionError(f"{e}; the tree has these {role} nodes: {seen}") from None

    def check_table(self, doc, moment, rows):
        """Each (role, name, states that must be there, states that must not) is in the
        tree; records the table for the report."""
        for row in rows:
            role, name, present, absent = row[:4]
            within = row[4] if len(row) > 4 else None
            node = self.find(doc, role, name, states=present, within=within)
            for st in absent:
                self.assertNotIn(st, node["states"], f"{moment}: {role} {name!r}")
            shown = sorted(node["states"] & {"focusable", "checked", "pressed", "selected",
                                              "expanded", "modal", "enabled"})
            extra = ""
            if node["value"] is not None:
                extra = f" value={node['value']:g}"
            for key in ("level", "current", "live", "container-live"):
                if key in node["attrs"]:
                    extra += f" {key}={node['attrs'][key]}"
            AtspiTest.table.append((moment, role, name + (f" (in {within})" if within else ""),
                                    ", ".join(shown) + extra))

    def live_regions(self, doc):
        """The nodes a screen reader watches as live regions (with their politeness)."""
        return [(n, n["attrs"]["live"]) for n in walk(doc)
                if n["attrs"].get("live") in ("polite", "assertive")]

    def live_text(self, regions, text, timeout=10):
        """Waits for `text` in one of the live regions; gives its role and politeness."""
        def look():
            for n, live in regions:
                if text in text_of(n["acc"]):
                    return (n["role"], live)
            return None
        return wait_until(look, timeout, interval=0.1, what=f"{text!r} in a live region")

    def test_tree_of_every_control_before_and_after_actions(self):
        media = os.path.join(self.profile.root, "in")
        os.makedirs(media)
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2", os.path.join(media, "song.wav"))
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:duration=2",
               "-f", "lavfi", "-i", "sine=frequency=500:duration=2",
               "-map", "0", "-map", "1", "-c:a", "aac", os.path.join(media, "two tracks.mkv"))
        with open(os.path.join(media, "damaged.avi"), "wb") as f:
            f.write(os.urandom(4096))
        # Long enough to be seen converting: half an hour of sound.
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=220:duration=1800:sample_rate=48000",
               "-ac", "2", "-c:a", "flac", os.path.join(media, "long talk.flac"))
        self.profile.write_settings(folder=os.path.join(self.profile.root, "out"), parallel=2,
                                    format="mp3", bitrate=192, keep_tags=True, channels=0)
        with self.app() as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=30,
                      what="the start-up")
            doc = document_of()
            self.check_table(doc, "start, Convert page", [
                ("landmark", "Pages", [], []),
                ("push button", "Change colour theme", ["focusable"], []),
                ("push button", "Minimize", ["focusable"], []),
                ("push button", "Maximize", ["focusable"], []),
                ("push button", "Close", ["focusable"], []),
                ("push button", "Convert", ["focusable"], []),
                ("push button", "History", ["focusable"], []),
                ("push button", "Settings", ["focusable"], []),
                ("push button", "Help", ["focusable"], []),
                ("heading", "Turn any video into audio", [], []),
                ("push button", "Add files", ["focusable"], []),
                ("push button", "Add folder", ["focusable"], []),
                ("push button", "MP3 Plays everywhere", ["focusable", "expandable"], ["expanded"],
                 "Convert to"),
                ("radio button", "192", ["focusable", "checked"], [], "Quality (kbps)"),
                ("radio button", "128", ["focusable"], ["checked"], "Quality (kbps)"),
                ("push button", "Save to test_tree_of_every_control_before_and_after_actions/out",
                 ["focusable"], []),
                ("heading", "Files", [], []),
            ])
            nav_convert = [n for n in visible(walk(doc))
                           if n["role"] == "push button" and n["name"] == "Convert"][0]
            self.assertEqual(nav_convert["attrs"].get("current"), "page")

            # The picker: a modal dialog whose formats say which one is chosen.
            s.execute("openPicker()")
            self.check_table(doc, "format picker open", [
                ("dialog", "Choose the audio format", ["modal"], []),
                ("heading", "Choose the audio format", [], []),
                ("radio button", "MP3 Plays everywhere", ["focusable", "checked"], [],
                 "Popular formats"),
                ("radio button", "FLAC Lossless, smaller than WAV", ["focusable"], ["checked"]),
                ("push button", "Close", ["focusable"], [], "Choose the audio format"),
            ])
            s.execute("document.querySelector('.fo[data-f=flac]').click()")
            s.wait_js("state.settings.format === 'flac'")
            s.execute("openPicker()")
            self.check_table(doc, "FLAC chosen", [
                ("radio button", "FLAC Lossless, smaller than WAV", ["checked"], []),
                ("radio button", "MP3 Plays everywhere", [], ["checked"]),
            ])
            s.execute("document.getElementById('fmtClose').click()")

            # Settings: the current page, the switches and the segments.
            s.execute("go('settings')")
            self.check_table(doc, "Settings page", [
                ("heading", "Settings", [], []),
                ("heading", "Appearance", [], []),
                ("radio button", "Light", ["focusable", "checked"], [], "Appearance"),
                ("radio button", "Dark", ["focusable"], ["checked"], "Appearance"),
                ("radio button", "In a folder", ["checked"], [], "Save converted files"),
                ("radio button", "Original", ["checked"], [], "Sample rate"),
                ("radio button", "Original", ["checked"], [], "Channels"),
                ("radio button", "Mono", ["focusable"], ["checked"], "Channels"),
                ("radio button", "2", ["checked"], [], "Files at the same time"),
                ("radio button", "Off", ["focusable", "checked"], [], "Even loudness"),
                ("radio button", "\u221214 LUFS (music streaming)", ["focusable"], ["checked"],
                 "Even loudness"),
                ("toggle button", "Keep title & tags", ["focusable", "checkable", "checked"], []),
                ("toggle button", "Keep folder structure",
                 ["focusable", "checkable", "checked"], []),
                ("push button", "Check for updates", ["focusable"], []),
            ])
            settings_nav = [n for n in visible(walk(doc))
                            if n["role"] == "push button" and n["name"] == "Settings"][0]
            self.assertEqual(settings_nav["attrs"].get("current"), "page")
            # Pressed through AT-SPI's own action, as a screen reader's user does.
            switch = self.find(doc, "toggle button", "Keep title & tags")
            switch["acc"].get_action_iface().do_action(0)
            s.wait_js("state.settings.keep_tags === false", what="the switch to act")
            mono = self.find(doc, "radio button", "Mono", within="Channels")
            mono["acc"].get_action_iface().do_action(0)
            s.wait_js("state.settings.channels === 1", what="Mono to act")
            speech = self.find(doc, "radio button", "\u221216 LUFS (speech, podcasts)",
                               within="Even loudness")
            speech["acc"].get_action_iface().do_action(0)
            s.wait_js("state.settings.loudness === -16", what="the loudness target to act")
            folders = self.find(doc, "toggle button", "Keep folder structure")
            folders["acc"].get_action_iface().do_action(0)
            s.wait_js("state.settings.keep_folders === false", what="the folder switch to act")
            self.check_table(doc, "after the switches, Mono and a loudness target", [
                ("toggle button", "Keep title & tags", ["checkable"], ["checked"]),
                ("radio button", "Mono", ["checked"], [], "Channels"),
                ("radio button", "Original", [], ["checked"], "Channels"),
                ("radio button", "\u221216 LUFS (speech, podcasts)", ["checked"], [],
                 "Even loudness"),
                ("radio button", "Off", [], ["checked"], "Even loudness"),
                ("toggle button", "Keep folder structure", ["checkable"], ["checked"]),
            ])

            # A toast appears in a live region.
            s.execute("go('home'); toast('Theme: Ocean')")
            regions = self.live_regions(doc)
            role, live = self.live_text(regions, "Theme: Ocean")
            AtspiTest.table.append(("toast", role, "Theme: Ocean", f"live {live}"))

            # Convert: a working row is a progress bar whose value moves; a failed row is
            # announced.
            s.execute("addPaths([arguments[0]])", media)
            s.wait_js("files.size === 4", timeout=30)
            self.check_table(doc, "queue", [
                ("list", "Files", [], []),
                ("combo box", "Audio track", ["focusable"], []),
                ("push button", "Remove", ["focusable"], []),
            ])
            # A row's buttons say which file they act on.
            removes = sorted(n["acc"].get_description() for n in visible(walk(doc))
                             if n["role"] == "push button" and n["name"] == "Remove")
            self.assertEqual(removes, ["damaged.avi", "long talk.flac", "song.wav",
                                       "two tracks.mkv"])
            s.execute("pressGo()")
            bar = wait_until(lambda: next((n for n in visible(walk(doc))
                                           if n["role"] == "progress bar"
                                           and n["name"] == "long talk.flac"), None),
                             30, interval=0.3, what="the long file's progress bar")
            # Its ticks are not read out: the bar is in no live region.
            self.assertNotIn("container-live", bar["attrs"])
            first = bar["value"] or 0
            later = wait_until(lambda: (lambda v: v if v and v > first else None)(
                bar["acc"].get_value_iface().get_current_value()), 60, interval=0.5,
                what="the progress value to move")
            AtspiTest.table.append(("converting", "progress bar", "long talk.flac",
                                    f"value {first:g} → {later:g}"))
            # Stop all once the short files are done: the batch's end is a toast in a live
            # region.
            s.wait_js("Array.from(files.values()).filter(e => e.status === 'done').length === 2",
                      timeout=60, what="the two short files to be converted")
            s.execute("pressGo()")
            s.wait_js("running === false", timeout=60, what="the batch to end")
            role, live = self.live_text(regions, "Finished: 2 converted, 1 failed.")
            AtspiTest.table.append(("batch end", role, "Finished: 2 converted, 1 failed.",
                                    f"live {live}"))

            # A row that fails while converting shows its error (what a screen reader hears of
            # it, through the window's notification, is orca_test's): the output folder is a
            # file.
            blocker = os.path.join(self.profile.root, "not a folder")
            with open(blocker, "w") as f:
                f.write("x")
            s.execute_async("const done = arguments[arguments.length - 1];"
                            "invoke('save_settings', {patch: {folder: arguments[0]}}).then(done, done);",
                            blocker)
            s.execute("pressGo()")
            s.wait_js("running === false && Array.from(files.values())"
                      ".some(e => e.name === 'long talk.flac' && e.status === 'error')",
                      timeout=60, what="the long file to fail")
            failed = self.find(doc, "list item", "long talk.flac", within="Files")
            AtspiTest.table.append(("row error", "list item", "long talk.flac",
                                    ", ".join(sorted(failed["states"]))))

    def test_a_library_of_twenty_thousand_files(self):
        """A tree of 20,000 files added at once: every row is queued and counted, each shows
        the folder it sits in, the keyboard reaches the last row (End), which a screen reader
        reads with its name and its place in the whole list, and Clear all empties the
        queue. Only a window of rows is ever drawn."""
        lib = os.path.join(self.profile.root, "Library")
        tiny = os.path.join(self.profile.root, "tiny.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.05:sample_rate=8000",
               "-ac", "1", tiny)
        artists, albums, tracks = 20, 10, 100
        for a in range(artists):
            for b in range(albums):
                album = os.path.join(lib, f"Artist {a:02d}", f"Album {b:02d}")
                os.makedirs(album)
                for n in range(tracks):
                    shutil.copyfile(tiny, os.path.join(album, f"track {n:03d}.wav"))
        total = artists * albums * tracks
        with self.app(TFD_ADD=lib) as s:
            s.wait_js(f"files.size === {total}", timeout=240, what="every file in the queue")
            s.wait_js("document.getElementById('readLine').classList.contains('hidden')",
                      timeout=30, what="the reading to end")
            facts = s.execute("""
                const all = Array.from(files.values());
                const rows = document.querySelectorAll('#queue .q-item');
                return {ready: all.filter(e => e.status === 'ready').length,
                        go: document.getElementById('goBtn').textContent,
                        stat: document.getElementById('statLine').textContent,
                        drawn: rows.length,
                        where: rows[0].querySelector('.q-where').textContent};""")
            self.assertEqual(facts["ready"], total)
            self.assertEqual(facts["go"], f"Convert {total:,} files")
            self.assertTrue(facts["stat"].startswith(f"{total:,} files"), facts["stat"])
            self.assertLess(facts["drawn"], 200)
            self.assertEqual(facts["where"], "Artist 00 / Album 00")

            doc = document_of()
            s.execute("document.querySelector('#queue .q-item').focus()")
            DISPLAY.run("xdotool", "key", "--clearmodifiers", "End")
            last = f"track {tracks - 1:03d}.wav, in Artist {artists - 1:02d} / Album {albums - 1:02d}"
            s.wait_js(f"document.activeElement.getAttribute('aria-label') === {last!r}",
                      timeout=10, what="the last row to take the focus")
            row = self.find(doc, "list item", last, states=["focused"], within="Files")
            self.assertEqual((row["attrs"].get("posinset"), row["attrs"].get("setsize")),
                             (str(total), str(total)), row["attrs"])
            AtspiTest.table.append(("the last of 20,000 rows", "list item", last,
                                    f"focused, posinset={row['attrs'].get('posinset')}, "
                                    f"setsize={row['attrs'].get('setsize')}"))

            s.click("#clearAllBtn")
            s.wait_js("files.size === 0 && document.getElementById('queue').classList.contains('hidden')"
                      " && document.getElementById('statLine').textContent === ''",
                      timeout=10, what="the queue to be empty")

    @classmethod
    def tearDownClass(cls):
        os.makedirs(ARGS.out, exist_ok=True)
        with open(os.path.join(ARGS.out, "atspi-table.md"), "w") as f:
            f.write("| moment | role | name | states |\n|---|---|---|---|\n")
            for row in cls.table:
                f.write("| " + " | ".join(row) + " |\n")


def text_of(acc):
    """The node's whole text (its own name and its children's)."""
    parts = [acc.get_name() or ""]
    for k in range(acc.get_child_count()):
        child = acc.get_child_at_index(k)
        if child is not None:
            parts.append(text_of(child))
    try:
        text = acc.get_text_iface()
        if text is not None:
            parts.append(text.get_text(0, -1) or "")
    except Exception:  # noqa: BLE001
        pass
    return " ".join(p for p in parts if p)


def main():
    global A11Y, Atspi
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    if not os.path.exists(REGISTRY):
        print(f"SKIP: {REGISTRY} is missing (install at-spi2-core)")
        sys.exit(SKIP)
    try:
        import gi
        gi.require_version("Atspi", "2.0")
    except (ImportError, ValueError) as e:
        print(f"SKIP: Python's AT-SPI bindings are missing ({e}); install python3-pyatspi")
        sys.exit(SKIP)
    work = tempfile.mkdtemp(prefix="tonefold-a11y-bus-")
    try:
        A11Y = AccessibilityBus(work)
    except (OSError, RuntimeError) as e:
        print(f"SKIP: the accessibility bus cannot start here: {e}")
        shutil.rmtree(work, ignore_errors=True)
        sys.exit(SKIP)
    try:
        os.environ["AT_SPI_BUS_ADDRESS"] = A11Y.address
        from gi.repository import Atspi as atspi
        Atspi = atspi
        run_suite(globals(), parser, "tonefold-a11y-atspi-", 600)
    finally:
        A11Y.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
