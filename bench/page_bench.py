#!/usr/bin/env python3
"""The page's responsiveness with a large queue, in the real window (Xvfb, WebKitWebDriver,
Debian's ffmpeg as the engine). Run inside dbus-run-session:

  dbus-run-session -- python3 bench/page_bench.py --binary build/release/src/window/tonefold

Three figures, all taken inside the page with its own clock (performance.now):

1. queue render: 2000 files added through the page's addPaths (the core probes them for
   real); the time from the probe's answer to the queue's first paint (the rows in view,
   layout and two animation frames; with real probes, from the add, the records streaming in
   as they are read), and the whole add for context.
2. progress: eight jobs reporting four times a second each, for 10 s, delivered through the
   bridge's own delivery function into the page's event listener (the core's conversion jobs
   report at most twice a second, so the rate is produced here). Main-thread time per event =
   the listener's time plus the deferred row flushes, divided by the number of events.
3. a real batch: Convert on the 2000 files with eight files at a time; the longest main-thread
   task while the core's start/progress/done events stream in, then Stop all and the end of
   the batch (thousands of "cancelled" events).

The longest task is measured as the largest delay of a 10 ms heartbeat timer beyond its
period (WebKit has no long-task observer).
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "flows"))
from world import App, Display, FlowProfile, ffmpeg, wait_until  # noqa: E402

N = 2000

METER_JS = """
if (!window.__meter) {
  var m = window.__meter = {maxGap: 0, last: performance.now(), evMs: 0, ev: 0, evMax: 0,
                            flushMs: 0, flushes: 0, renderMs: 0, renders: 0};
  setInterval(function () {
    var now = performance.now();
    m.maxGap = Math.max(m.maxGap, now - m.last - 10);
    m.last = now;
  }, 10);
  m.reset = function () {
    m.maxGap = 0; m.last = performance.now(); m.evMs = 0; m.ev = 0; m.evMax = 0;
    m.flushMs = 0; m.flushes = 0; m.renderMs = 0; m.renders = 0;
  };
  // Files by status in the page's own records (rows of a long queue are built in slices).
  m.count = function (status) {
    return Array.from(files.values()).filter(function (e) { return e.status === status; }).length;
  };
  var timed = function (name, field, count) {
    var real = window[name];
    window[name] = function () {
      var t = performance.now();
      try { return real.apply(this, arguments); }
      finally { var d = performance.now() - t; m[field] += d; m[count]++; }
    };
  };
  timed('flushRows', 'flushMs', 'flushes');
  timed('renderQueue', 'renderMs', 'renders');
}
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--synthetic-probe", action="store_true",
                    help="answer probe_files in the page with one real record copied for "
                         "each of the 2000 files (2000 real probes take minutes here); the "
                         "batch still converts the real files")
    args = ap.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run inside dbus-run-session")
    work = tempfile.mkdtemp(prefix="tonefold-page-bench-")
    display = None
    try:
        media = os.path.join(work, "media")
        os.makedirs(media)
        first = os.path.join(media, "clip 0000.m4a")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", first)
        for i in range(1, N):
            shutil.copyfile(first, os.path.join(media, f"clip {i:04d}.m4a"))
        display = Display(work)
        profile = FlowProfile(work, "bench")
        profile.write_settings(folder=profile.out, save_mode="folder", format="wav", parallel=8)
        res = {}
        with App(args.binary, display, profile, profile.root) as s:
            s.wait_js("state.engine_ready && state.formats.length > 0", timeout=20)
            s.execute(METER_JS)

            if args.synthetic_probe:
                s.execute_async("""
                    var done = arguments[arguments.length - 1], n = arguments[1];
                    var real = window.invoke;
                    real('probe_files', {paths: [arguments[0]]}).then(function (recs) {
                      var one = recs[0];
                      window.invoke = function (c, a) {
                        if (c !== 'probe_files') return real(c, a);
                        var out = [];
                        var dir = one.path.slice(0, one.path.lastIndexOf('/') + 1);
                        for (var i = 0; i < n; i++) {
                          var name = 'clip ' + String(i).padStart(4, '0') + '.m4a';
                          out.push(Object.assign({}, one,
                                                 {id: 1000000 + i, path: dir + name, name: name}));
                        }
                        window.__tProbe = performance.now();
                        return Promise.resolve(out);
                      };
                      done(true);
                    });""", first, N, timeout=60)
            # 1. Queue render after adding 2000 files.
            r = s.execute_async("""
                var done = arguments[arguments.length - 1], m = window.__meter;
                var t0 = performance.now(), tProbe = 0;
                addPaths([arguments[0]]).then(function () {
                  document.body.offsetHeight;
                  var tLaid = performance.now();
                  tProbe = window.__tProbe || t0;
                  requestAnimationFrame(function () { requestAnimationFrame(function () {
                    done({add_total_ms: performance.now() - t0,
                          probe_ms: tProbe - t0,
                          render_until_laid_out_ms: tLaid - tProbe,
                          render_until_painted_ms: performance.now() - tProbe,
                          rows: document.querySelectorAll('.q-item').length});
                  }); });
                });""", media, timeout=900)
            res["add"] = r
            time.sleep(1)

            # 2. Eight jobs, four progress events a second each, through the bridge.
            r = s.execute_async("""
                var done = arguments[arguments.length - 1], secs = arguments[0];
                var m = window.__meter, deliver = window.__tonefoldDeliver;
                var ids = Array.from(files.keys()), next = 0;
                var send = function (p) {
                  var t = performance.now(); deliver('tfd', p);
                  var d = performance.now() - t; m.evMs += d; m.ev++; m.evMax = Math.max(m.evMax, d);
                };
                running = true;
                ids.forEach(function (id) { files.get(id).status = 'wait'; });
                renderQueue();
                requestAnimationFrame(function () { requestAnimationFrame(function () {
                  m.reset();
                  var jobs = [];
                  var startJob = function () {
                    var id = ids[next++];
                    send({type: 'start', id: id, out: '/tmp/x/' + id + '.wav'});
                    return {id: id, pct: 0};
                  };
                  for (var j = 0; j < 8; j++) jobs.push(startJob());
                  var timers = jobs.map(function (job, k) {
                    return setTimeout(function tick() {
                      job.pct += 5;
                      if (job.pct >= 100) {
                        send({type: 'done', id: job.id, out: '/tmp/x/' + job.id + '.wav',
                              size: 3145728, secs: 2.5});
                        var nj = startJob(); job.id = nj.id; job.pct = 0;
                      } else send({type: 'progress', id: job.id, pct: job.pct + 0.37,
                                   speed: '24.5x'});
                      timers[k] = setTimeout(tick, 250);
                    }, k * 31);
                  });
                  setTimeout(function () {
                    timers.forEach(clearTimeout);
                    requestAnimationFrame(function () { requestAnimationFrame(function () {
                      done({events: m.ev, listener_ms_per_event: m.evMs / m.ev,
                            listener_ms_max: m.evMax, flushes: m.flushes,
                            flush_ms_total: m.flushMs,
                            main_thread_ms_per_event: (m.evMs + m.flushMs) / m.ev,
                            longest_task_ms: m.maxGap});
                    }); });
                  }, secs * 1000);
                }); });""", args.seconds, timeout=args.seconds + 60)
            res["progress"] = r
            # Back to a clean queue for the real batch.
            s.execute("running = false; files.forEach(function (e) { e.status = 'ready'; "
                      "e.pct = 0; e.out = undefined; }); renderQueue();")
            time.sleep(1)

            # 3. A real batch: 8 at a time for a while, then Stop all and the end of the batch.
            s.execute("window.__meter.reset(); document.getElementById('goBtn').click();")
            wait_until(lambda: s.execute("return running;"), 30, what="the batch to start")
            t0 = time.monotonic()
            time.sleep(args.seconds)
            r = s.execute("var m = window.__meter; return {longest_task_ms: m.maxGap, "
                          "flushes: m.flushes, flush_ms_total: m.flushMs,"
                          "renders: m.renders, render_ms_total: m.renderMs,"
                          "done: window.__meter.count('done')};")
            r["seconds"] = time.monotonic() - t0
            res["batch"] = r
            s.execute("window.__meter.reset(); window.__tStop = performance.now();"
                      "document.getElementById('goBtn').click();")
            wait_until(lambda: not s.execute("return running;"), 120, what="the batch to end")
            r = s.execute("var m = window.__meter; return {longest_task_ms: m.maxGap,"
                          "stop_to_end_ms: performance.now() - window.__tStop,"
                          "flushes: m.flushes, flush_ms_total: m.flushMs,"
                          "renders: m.renders, render_ms_total: m.renderMs,"
                          "cancelled: window.__meter.count('cancelled')};")
            res["stop_all"] = r
        print(json.dumps(res, indent=2))
    finally:
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
