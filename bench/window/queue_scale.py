#!/usr/bin/env python3
"""The page's queue at library scale: 100,000 small files (copies of one tiny WAV made by
the engine, in 5,000 album folders) added through the real window under Xvfb
(WebDriver), then

- the time from the add to the first row in view, and to every row in the queue,
- the longest frame while the rows arrive (gaps between animation frames),
- the web process's PSS above the same window with an empty queue (4 s after the last row,
  and 20 s later),
- scrolling by keyboard: Page Down from the first row, one key a frame, 600 times, then End
  to the last row: the longest frame of each,
- Remove (one row), Clear finished (half the rows done), Clear all and the head's counts: the
  page's time for each, at 100,000 rows,
- the click on Convert to the first "start" event.

With `--stand-in` the core's side is played in the page: probe_files answers with records
made from one real record, streamed as "probe_rows" events of 500 records eight times a second,
and convert / convert_more answer at once (the first "start" sent when the first part arrives),
so the figures are the page's own. Without it, the real core reads the tree and converts to
WAV (the batch is stopped after its first "start").

usage: bench/window/queue_scale.py [--files N] [--stand-in] [build folder]
       (default 100000 files, build/release); `taskset -c 0,1` in front for two cores.
Runs itself inside dbus-run-session. Not run by CI. One JSON line at the end."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "flows"))
sys.path.insert(0, HERE)
from world import App, Display, FlowProfile, ffmpeg, processes_with_home, wait_until  # noqa: E402
from window_memory import comm, pss_kb  # noqa: E402

ALBUMS = 5000
PAGE_KEYS = 600
SETTLE_S = 4
LATER_S = 20  # a second reading: what the collector has given back meanwhile

# Frames: the gap between animation frames, kept from the moment it is armed.
FRAMES = """
window.__frames = {max: 0, last: 0, on: true, n: 0};
(function beat(now) {
  var f = window.__frames;
  if (f.last && f.on) { f.max = Math.max(f.max, now - f.last); f.n++; }
  f.last = now;
  requestAnimationFrame(beat);
})(performance.now());
window.__resetFrames = function () { var f = window.__frames; f.max = 0; f.n = 0; f.last = 0; };
"""

# The core's side played in the page: records streamed for probe_files, convert answered.
STAND_IN = """
var n = arguments[0], one = arguments[1], real = window.invoke;
window.__standIn = {firstStart: 0};
window.invoke = function (c, a) {
  if (c === 'probe_files' && a.stream) {
    return new Promise(function (resolve) {
      var next = 0, id = 5000000;
      (function part() {
        var recs = [];
        for (var k = 0; k < 500 && next < n; k++, next++) {
          var album = Math.floor(next / (n / 5000));
          var folder = 'Library/Artist ' + Math.floor(album / 10) + '/Album ' + (album % 10);
          var name = 'track ' + next + '.wav';
          recs.push(Object.assign({}, one, {id: id++, path: '/lib/' + folder + '/' + name,
                                            name: name, folder: folder}));
        }
        onEvent({type: 'probe_rows', ticket: a.ticket, records: recs});
        onEvent({type: 'probe_progress', ticket: a.ticket, done: next, total: n});
        if (next < n) setTimeout(part, 125);
        else resolve({count: n, stopped: false, left_out: 0, left_out_at_least: false,
                      too_deep: 0, too_deep_at_least: false, limit: 100000, depth_limit: 8});
      })();
    });
  }
  if (c === 'convert') {
    setTimeout(function () { onEvent({type: 'start', id: a.items[0].id, out: '/out/x.wav'}); }, 0);
    return Promise.resolve(a.more ? {batch: 1} : null);
  }
  if (c === 'cancel') {
    setTimeout(function () {
      a.ids.forEach(function (i) { onEvent({type: 'cancelled', id: i}); });
      onEvent({type: 'batch_done'});
    }, 0);
    return Promise.resolve(null);
  }
  if (c === 'convert_more' || c === 'queue_change' || c === 'save_queue') {
    return Promise.resolve(null);
  }
  return real(c, a);
};
"""


def web_pss(home):
    return sum(pss_kb(p) for p in processes_with_home(home) if comm(p) == "WebKitWebProces")


def timed(s, script, *args):
    return s.execute("var t0 = performance.now();" + script +
                     "; document.body.offsetHeight; return performance.now() - t0;", *args)


def main():
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--stand-in", action="store_true")
    ap.add_argument("build", nargs="?", default="build/release")
    args = ap.parse_args()
    binary = os.path.join(args.build, "src/window/tonefold")
    work = tempfile.mkdtemp(prefix="tonefold-queue-scale-")
    display = None
    res = {"files": args.files, "stand_in": args.stand_in, "cpus": len(os.sched_getaffinity(0))}
    try:
        lib = os.path.join(work, "Library")
        tiny = os.path.join(work, "tiny.wav")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.05:sample_rate=8000",
               "-ac", "1", tiny)
        per = max(1, args.files // ALBUMS)
        if not args.stand_in:
            for i in range(args.files):
                album = os.path.join(lib, f"Artist {i // per // 10:03d}", f"Album {i // per % 10}")
                if i % per == 0:
                    os.makedirs(album, exist_ok=True)
                shutil.copyfile(tiny, os.path.join(album, f"track {i:06d}.wav"))
        display = Display(work)
        profile = FlowProfile(work, "tonefold")
        profile.write_settings(folder=os.path.join(work, "out"), save_mode="folder",
                               format="wav", parallel=2)
        with App(binary, display, profile, profile.root) as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=60)
            time.sleep(SETTLE_S)
            empty_kb = web_pss(profile.home)
            s.execute(FRAMES)
            if args.stand_in:
                one = s.execute_async("var done = arguments[arguments.length - 1];"
                                      "invoke('probe_files', {paths: [arguments[0]]})"
                                      ".then(function (r) { done(r[0]); });", tiny)
                s.execute(STAND_IN, args.files, one)
            s.execute("""
                window.__add = {t0: performance.now(), first: 0, all: 0};
                new MutationObserver(function (m, o) {
                  if (!__add.first && document.querySelector('#queue .q-item')) {
                    requestAnimationFrame(function () { __add.first = performance.now() - __add.t0; });
                    o.disconnect();
                  }
                }).observe(document.getElementById('queue'), {childList: true});
                __resetFrames();
                addPaths([arguments[0]]).then(function () { __add.all = performance.now() - __add.t0; });""",
                      lib)
            wait_until(lambda: s.execute("return __add.all > 0;"), 1800, interval=0.5,
                       what="every row")
            add = s.execute("return __add;")
            res["first_row_ms"] = round(add["first"])
            res["every_row_ms"] = round(add["all"])
            res["rows"] = s.execute("return files.size;")
            res["longest_frame_while_adding_ms"] = round(s.execute("return __frames.max;"), 1)
            time.sleep(SETTLE_S)
            res["web_pss_above_empty_mb"] = round((web_pss(profile.home) - empty_kb) / 1024, 1)
            time.sleep(LATER_S)
            res["web_pss_above_empty_later_mb"] = round((web_pss(profile.home) - empty_kb) / 1024, 1)
            print(json.dumps(res), flush=True)

            # Page Down from the first row, one key a frame, for PAGE_KEYS keys, then End: the
            # longest frame of each.
            res["scroll_by_keyboard"] = s.execute_async("""
                var done = arguments[arguments.length - 1], most = arguments[0];
                document.querySelector('#queue .q-item').focus();
                __resetFrames();
                var t0 = performance.now(), keys = 0;
                (function press() {
                  var a = document.activeElement;
                  if (keys === most) {
                    var pages = {keys: keys, ms: Math.round(performance.now() - t0),
                                 rows_passed: Number(a.getAttribute('aria-posinset')),
                                 longest_frame_ms: Math.round(__frames.max * 10) / 10};
                    __resetFrames();
                    a.dispatchEvent(new KeyboardEvent('keydown', {key: 'End', bubbles: true}));
                    requestAnimationFrame(function () { requestAnimationFrame(function () {
                      pages.end_longest_frame_ms = Math.round(__frames.max * 10) / 10;
                      pages.at_end = document.activeElement.getAttribute('aria-posinset') === String(files.size);
                      done(pages);
                    }); });
                    return;
                  }
                  a.dispatchEvent(new KeyboardEvent('keydown', {key: 'PageDown', bubbles: true}));
                  keys++;
                  requestAnimationFrame(press);
                })();""", PAGE_KEYS, timeout=900)
            print(json.dumps(res), flush=True)

            # A row's status changed and drawn again: the head's counts follow it.
            res["counts_ms"] = round(timed(
                s, "var e = files.get(files.keys().next().value); e.status = 'cancelled'; "
                   "renderRow(e)"), 2)
            res["remove_ms"] = round(timed(
                s, "document.querySelector('#queue [data-rm]').click()"), 2)
            # Half the rows converted, then Clear finished.
            s.execute("var k = 0; files.forEach(function (e) { if (k++ % 2) { e.status = 'done';"
                      " e.outSize = 1; } }); renderQueue();")
            res["clear_finished_ms"] = round(timed(
                s, "document.getElementById('clearDoneBtn').click()"), 2)
            res["rows_after_clear_finished"] = s.execute("return files.size;")
            print(json.dumps(res), flush=True)

            # Click to the first "start" at the queue's full length.
            if args.stand_in:
                s.execute("addPaths([arguments[0]])", lib)
                wait_until(lambda: s.execute("return files.size >= arguments[0];", args.files),
                           1800, interval=0.5, what="the queue again")
            wait_until(lambda: s.execute("return !document.getElementById('goBtn').disabled;"),
                       60, what="Convert")
            res["click_to_first_start_ms"] = round(s.execute_async("""
                var done = arguments[arguments.length - 1], t0 = performance.now();
                var first = null;
                files.forEach(function (e) {
                  if (!first && (e.status === 'ready' || e.status === 'cancelled')) first = e;
                });
                var watch = setInterval(function () {
                  if (first.status !== 'work' && first.status !== 'done') return;
                  clearInterval(watch);
                  done(performance.now() - t0);
                }, 2);
                document.getElementById('goBtn').click();""", timeout=120))
            s.execute("if (running) document.getElementById('goBtn').click();")
            wait_until(lambda: not s.execute("return running;"), 600, what="the batch to stop")
            res["clear_all_ms"] = round(timed(s, "document.getElementById('clearAllBtn').click()"), 2)
        print(json.dumps(res))
    finally:
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
