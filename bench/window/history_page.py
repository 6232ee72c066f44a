"""The History page with a long history: the real window (Xvfb, WebKitWebDriver) on a
history.json of N entries (default 100,000, written by the benchmark as conversions write them),
after the start has read it. For each round: the time from showing the History page to its
first rows drawn from the core's answer, a search typed into it (from the input event to the
count line of its result) and the way back, then End (the last entry focused, its row drawn);
and the PSS of the web process (and of the whole program) with the Convert page shown, then
after the History page was opened, searched and scrolled to its end.

usage: bench/window/history_page.py [--entries N] [--rounds R] [build folder]
       (default 100000 entries, 5 rounds, build/release)
Runs itself inside dbus-run-session. Not run by CI."""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "flows"))
sys.path.insert(0, HERE)
from world import App, Display, FlowProfile  # noqa: E402
from window_memory import app_pss, comm, mb, pss_kb, processes_with_home  # noqa: E402

SETTLE_S = 3


def web_pss(home):
    return sum(pss_kb(p) for p in processes_with_home(home) if comm(p) == "WebKitWebProces")


def write_history(profile, n):
    folder = os.path.join(profile.config, "Tonefold")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "history.json"), "w") as f:
        f.write("[")
        for i in range(n):
            album = f"/home/user/Music/Artist {i // 120}/Album {i // 12}/"
            title = f"{i % 12 + 1} - A Fairly Long Track Title {i}"
            if i:
                f.write(",")
            f.write(json.dumps({"at": 1760000000 - i, "bitrate": 192, "file": album + title + ".mp3",
                                "format": "MP3", "name": title + ".mp3", "size": 4812345 + i,
                                "src": album + title + ".flac"}, separators=(",", ":")))
        f.write("]")


# Runs `action` in the page, then waits (polling each frame) until `done` holds; the time in ms.
# (The page allows no code made from text, so both go into the script itself.)
def timed(s, action, done):
    script = ("const finish = arguments[arguments.length - 1]; const t0 = performance.now();"
              + action + ";"
              "(function poll() { if (" + done + ") finish(performance.now() - t0);"
              " else requestAnimationFrame(poll); })();")
    return round(s.execute_async(script, timeout=60), 1)


def main():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    ap = argparse.ArgumentParser()
    ap.add_argument("--entries", type=int, default=100000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("build", nargs="?", default="build/release")
    args = ap.parse_args()
    binary = os.path.join(args.build, "src/window/tonefold")
    work = tempfile.mkdtemp(prefix="tonefold-history-")
    display = None
    res = {"entries": args.entries}
    try:
        display = Display(work)
        profile = FlowProfile(work, "tonefold")
        write_history(profile, args.entries)
        drawn = "document.querySelectorAll('#hList .h-item:not(.waiting)').length > 0"
        with App(binary, display, profile, profile.root) as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=60)
            time.sleep(SETTLE_S)
            res["web_pss_mb_convert_page"] = mb(web_pss(profile.home))
            res["pss_mb_convert_page"] = mb(app_pss(profile.home)[0])
            opens, searches, backs, ends = [], [], [], []
            for _ in range(args.rounds):
                s.execute("go('home')")
                s.execute("document.querySelector('main').scrollTop = 0")
                time.sleep(0.3)
                opens.append(timed(s, "go('history')", drawn + " && document.getElementById('hCount')"
                                   ".textContent.indexOf('converted') >= 0"))
                searches.append(timed(
                    s, "const i = document.getElementById('hSearch'); i.value = 'title 4711';"
                       "i.dispatchEvent(new Event('input'))",
                    "document.getElementById('hCount').textContent.indexOf('match') >= 0"))
                backs.append(timed(
                    s, "const i = document.getElementById('hSearch'); i.value = '';"
                       "i.dispatchEvent(new Event('input'))",
                    "document.getElementById('hCount').textContent.indexOf('converted') >= 0"))
                s.execute("document.querySelector('#hList .h-item button[data-hrm]').focus()")
                ends.append(timed(
                    s, "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', "
                       "{key: 'End', bubbles: true}))",
                    "document.activeElement.closest('.h-item') && document.activeElement"
                    ".closest('.h-item').getAttribute('aria-posinset') === '%d'" % args.entries))
            res["open_ms (later opens show the rows drawn before at once)"] = opens
            for name, query in (("history_page_round_trip_ms", ""), ("history_page_search_round_trip_ms", "title 4711")):
                res[name] = [timed(s, "window.__page = null; window.tonefold.invoke('history_page', "
                                      "{query: %s, offset: 0, limit: 100}).then(function (r) "
                                      "{ window.__page = r; })" % json.dumps(query), "window.__page")
                             for _ in range(args.rounds)]
            res["search_ms (120 ms of it the typing pause)"] = searches
            res["search_cleared_ms"] = backs
            res["end_key_ms"] = ends
            res["rows_in_document"] = s.execute("return document.querySelectorAll('#hList .h-item').length")
            time.sleep(SETTLE_S)
            res["web_pss_mb_after_history"] = mb(web_pss(profile.home))
            res["pss_mb_after_history"] = mb(app_pss(profile.home)[0])
        print(json.dumps(res, indent=1))
    finally:
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
