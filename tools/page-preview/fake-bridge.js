/* Development helper, never shipped: a stand-in for the window's `window.tonefold` that answers
   the commands with realistic data and fires events, so that every state of the page can be
   looked at. Choose a state with the query string: ?scene=NAME&theme=NAME.
   Scenes: empty, queue, done, picker, settings, history, overlay, overlay-error, banner, toasts,
   bench (2000 files, eight jobs), interactive (default). */
(function () {
  "use strict";
  var q = new URLSearchParams(location.search);
  var scene = q.get("scene") || "interactive";
  var theme = q.get("theme") || "light";
  try { localStorage.setItem("tfd-theme", theme); } catch (e) {}

  var listeners = { tfd: [], drag: [] };
  var calls = [];
  var errors = [];
  window.addEventListener("error", function (e) { errors.push(String(e.message) + " @" + e.lineno); });
  window.addEventListener("unhandledrejection", function (e) { errors.push("rejection: " + (e.reason && e.reason.message)); });

  function emit(p) { listeners.tfd.forEach(function (fn) { fn(p); }); }
  function drag(d) { listeners.drag.forEach(function (fn) { fn(d); }); }

  var FORMATS = [
    ["mp3", "MP3", "mp3", [64, 96, 128, 160, 192, 256, 320], 192, "Plays everywhere", "Popular"],
    ["m4a", "M4A (AAC)", "m4a", [64, 96, 128, 160, 192, 256, 320], 192, "iPhone, iTunes, Android", "Popular"],
    ["wav", "WAV", "wav", [], 0, "Uncompressed, editing", "Popular"],
    ["flac", "FLAC", "flac", [], 0, "Lossless, smaller than WAV", "Popular"],
    ["ogg", "OGG (Vorbis)", "ogg", [64, 96, 128, 160, 192, 256, 320], 192, "Open format, games", "Popular"],
    ["opus", "OPUS", "opus", [32, 48, 64, 96, 128, 160, 192, 256], 128, "Best quality at low size", "Popular"],
    ["aac", "AAC (ADTS)", "aac", [64, 96, 128, 160, 192, 256, 320], 192, "Raw AAC stream", "More"],
    ["m4r", "M4R (iPhone ringtone)", "m4r", [128, 160, 192, 256], 192, "iPhone ringtone", "More"],
    ["wma", "WMA", "wma", [64, 96, 128, 160, 192], 128, "Windows Media Audio", "More"],
    ["alac", "ALAC (Apple Lossless)", "m4a", [], 0, "Lossless for Apple", "More"],
    ["aiff", "AIFF", "aiff", [], 0, "Uncompressed for Mac", "More"],
    ["ac3", "AC3 (Dolby Digital)", "ac3", [128, 192, 256, 320, 448, 640], 448, "Surround sound", "More"],
    ["eac3", "E-AC3 (Dolby Digital Plus)", "eac3", [128, 192, 256, 320, 448, 640], 448, "Surround sound", "More"],
    ["dts", "DTS", "dts", [768, 1536], 1536, "Surround sound", "More"],
    ["mp2", "MP2", "mp2", [128, 192, 256, 320, 384], 256, "Broadcast audio", "More"],
    ["wv", "WavPack", "wv", [], 0, "Lossless", "More"],
    ["tta", "TTA (True Audio)", "tta", [], 0, "Lossless", "More"],
    ["caf", "CAF", "caf", [], 0, "Apple Core Audio", "More"],
    ["au", "AU", "au", [], 0, "Sun / Unix audio", "More"],
    ["amr", "AMR (voice)", "amr", [], 0, "Old phones, voice", "More"],
    ["mka", "Original audio (no re-encode)", "mka", [], 0, "Exact original sound, fastest", "More"],
  ].map(function (r) {
    return { id: r[0], name: r[1], ext: r[2], bitrates: r[3], default_br: r[4], desc: r[5], group: r[6] };
  });

  var settings = {
    folder: "/home/ada/Music/Tonefold", save_mode: "folder", format: "mp3", bitrate: 192,
    sample_rate: 0, channels: 0, parallel: 3, keep_tags: true, theme: theme, loudness: 0,
  };
  if (scene === "picker") settings.format = "flac";

  var nextId = 1;
  var aac = function (lang) { return { codec: "aac", rate: "48000 Hz", channels: "stereo", kbps: "128 kb/s", lang: lang || null }; };
  function rec(path, extra) {
    var name = path.slice(path.lastIndexOf("/") + 1);
    var dot = name.lastIndexOf(".");
    var r = { id: nextId++, path: path, name: name, ext: dot > 0 ? name.slice(dot + 1).toUpperCase() : "", size: 48234496,
      duration: 245.3, video: true, tracks: [aac("eng")], title: "" };
    return Object.assign(r, extra || {});
  }
  function sampleRecords() {
    return [
      rec("/home/ada/Videos/Holiday in Lisbon 2024.mp4", { size: 734003200, duration: 1834.2 }),
      rec("/home/ada/Videos/Concert — three audio tracks.mkv", { tracks: [aac("eng"), aac("fra"), { codec: "ac3", rate: "48000 Hz", channels: "5.1", kbps: "384 kb/s", lang: null }], duration: 3725 }),
      rec("/home/ada/Videos/Interview <draft> & notes.mov", { duration: 612.8, size: 220200960 }),
      rec("/home/ada/Music/Podcast episode 12.m4a", { video: false, duration: 2710, size: 43515904, tracks: [{ codec: "aac", rate: "44100 Hz", channels: "stereo", kbps: "128 kb/s", lang: "und" }] }),
      rec("/home/ada/Videos/Screen capture (no sound).webm", { tracks: [], error: "This file has no sound to convert.", duration: 33 }),
      rec("/home/ada/Videos/Drone footage 4K.mp4", { duration: 95, size: 1288490188 }),
      rec("/home/ada/Videos/broken-download.avi", { tracks: [], video: false, duration: 0, size: 1024, error: "This file is damaged or not a video." }),
      rec("/home/ada/Videos/Birthday party.mkv", { duration: 1402 }),
    ];
  }

  var history = [];
  (function makeHistory() {
    var fmts = [["MP3", 192, "mp3"], ["FLAC", 0, "flac"], ["M4A (AAC)", 256, "m4a"], ["OPUS", 128, "opus"]];
    var now = Date.UTC(2026, 11, 14, 9, 30) / 1000;
    var n = scene === "history" ? 200 : 5;
    for (var i = 0; i < n; i++) {
      var f = fmts[i % fmts.length];
      var name = (i === 1 ? "Interview <draft> & notes" : "Recording " + (n - i)) + "." + f[2];
      history.push({ name: name, file: "/home/ada/Music/Tonefold/" + name, src: "/home/ada/Videos/" + name.replace(/\.\w+$/, ".mp4"),
        format: f[0], bitrate: f[1], size: 3000000 + i * 771133, at: now - i * 5400, exists: i !== 2 });
    }
  })();

  function later(ms, fn) { setTimeout(fn, ms); }

  var batch = null;
  function runBatch(items) {
    var queue = items.slice();
    var active = 0;
    var cancelled = new Set();
    batch = { cancel: function (ids) { ids.forEach(function (i) { cancelled.add(i); }); },
      more: function (more) { queue = queue.concat(more); pump(); } };
    function pump() {
      while (active < settings.parallel && queue.length) {
        var it = queue.shift();
        if (cancelled.has(it.id)) { emit({ type: "cancelled", id: it.id }); continue; }
        active++;
        job(it);
      }
      if (!active && !queue.length) { batch = null; emit({ type: "batch_done" }); }
    }
    function job(it) {
      var out = settings.folder + "/" + it.path.slice(it.path.lastIndexOf("/") + 1).replace(/\.\w+$/, "." + settings.format);
      emit({ type: "start", id: it.id, out: out });
      var pct = 0;
      var t = setInterval(function () {
        if (cancelled.has(it.id)) { clearInterval(t); emit({ type: "cancelled", id: it.id }); active--; pump(); return; }
        pct += 7 + Math.random() * 9;
        if (pct >= 100) {
          clearInterval(t);
          if (/Birthday/.test(it.path)) emit({ type: "error", id: it.id, error: "The converter stopped: the file is damaged." });
          else emit({ type: "done", id: it.id, out: out, size: 5242880 + it.id * 1000, secs: 3.2 });
          active--; pump();
          return;
        }
        emit({ type: "progress", id: it.id, pct: Math.min(99.5, pct), speed: (20 + Math.random() * 30).toFixed(1) + "x" });
      }, 250);
    }
    later(0, pump);
  }

  var probeDelay = 120;
  var handlers = {
    get_state: function () {
      return {
        app: "Tonefold", version: "1.0.0", developer: "The Tonefold developers", site: "https://tonefold.app",
        settings: settings, engine_ready: scene !== "overlay" && scene !== "overlay-error", formats: FORMATS,
        update_ready: scene === "banner" ? "1.1.0" : null,
        self_update: true,
        start_page: scene === "picker" ? "formats" : scene === "settings" || scene === "history" ? scene : null,
      };
    },
    save_settings: function (a) {
      var p = a.patch || {};
      Object.keys(p).forEach(function (k) { if (k in settings) settings[k] = p[k]; });
      return JSON.parse(JSON.stringify(settings));
    },
    probe_files: function (a) {
      var recs = window.__benchPaths
        ? a.paths.map(function (p) { return rec(p, { duration: 60 + (nextId % 300), size: 10485760 }); })
        : sampleRecords();
      if (!a.stream) return recs;
      // Streamed as the core streams them: "probe_rows" in parts, then the counts.
      recs.forEach(function (r) { r.folder = "Videos/" + (r.video ? "Clips" : "Sound"); });
      for (var i = 0; i < recs.length; i += 500) {
        emit({ type: "probe_rows", ticket: a.ticket, records: recs.slice(i, i + 500) });
      }
      return { count: recs.length, stopped: false, left_out: 0, left_out_at_least: false,
        too_deep: 0, too_deep_at_least: false, limit: 100000, depth_limit: 8 };
    },
    stop_probe: function () { return null; },
    restore_queue: function () {
      return { count: 0, stopped: false, left_out: 0, left_out_at_least: false,
        too_deep: 0, too_deep_at_least: false, limit: 100000, depth_limit: 8 };
    },
    queue_change: function () { return null; },
    pick_files: function () { return ["/home/ada/Videos"]; },
    choose_folder: function () { return "/media/ada/External drive/Audio/Converted"; },
    convert: function (a) { runBatch(a.items); return a.more ? { batch: 1 } : null; },
    convert_more: function (a) { if (batch) batch.more(a.items); return null; },
    cancel: function (a) { if (batch) batch.cancel(a.ids); return null; },
    history_list: function () { return history.slice(); },
    history_remove: function (a) { history = history.filter(function (h) { return h.file !== a.file; }); return null; },
    history_clear: function () { history = []; return null; },
    history_page: function (a) {
      var q = String(a.query || "").toLowerCase();
      var hits = history.filter(function (h) {
        return !q || (String(h.name) + "\n" + String(h.src) + "\n" + String(h.format)).toLowerCase().indexOf(q) >= 0;
      });
      var from = a.offset || 0;
      return { count: history.length, total: hits.length, entries: hits.slice(from, from + Math.min(a.limit || 100, 500)) };
    },
    save_queue: function () { return null; },
    get_queue: function () { return []; },
    queue_change: function () { return null; },
    open_path: function () { return null; },
    open_url: function () { return null; },
    check_update: function () { return { state: "latest", current: "1.0.0", ready: null }; },
    retry_engine: function () { return FORMATS; },
    install_update: function () { return null; },
  };

  window.tonefold = Object.freeze({
    invoke: function (cmd, args) {
      calls.push(cmd);
      return new Promise(function (resolve, reject) {
        later(cmd === "probe_files" ? probeDelay : cmd === "check_update" ? 900 : 3, function () {
          var h = handlers[cmd];
          if (!h) { reject(new Error("unknown command")); return; }
          try { resolve(h(args || {})); } catch (e) { reject(e); }
        });
      });
    },
    on: function (name, fn) { if (listeners[name]) listeners[name].push(fn); },
    window: Object.freeze({ startDrag: function () {}, minimize: function () {}, toggleMaximize: function () {}, close: function () {} }),
  });


  /* Responsiveness bench: 2000 queued files, eight jobs reporting four times a second, then the
     end of the batch as a burst of per-file events. Figures land in window.__previewExtra. */
  window.__bench = async function () {
    var res = {};
    window.__previewExtra = res;
    window.__previewBusy = true;
    var N = 2000;
    var maxGap = 0, lastBeat = performance.now();
    var beat = setInterval(function () {
      var now = performance.now();
      maxGap = Math.max(maxGap, now - lastBeat - 10);
      lastBeat = now;
    }, 10);
    var frames = function () { return new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); }); };
    // Events from the window arrive as separate tasks; timers let the heartbeat run between them.
    var macrotask = function (fn) { setTimeout(fn, 0); };
    // Every event goes through the page's own listener, timed.
    var evTime = 0, evCount = 0, evMax = 0;
    var realEmit = emit;
    emit = function (p) {
      var t = performance.now();
      realEmit(p);
      var d = performance.now() - t;
      evTime += d; evCount++; evMax = Math.max(evMax, d);
    };
    var flushTime = 0, flushCount = 0, flushMax = 0;
    var realFlush = window.flushRows;
    window.flushRows = function () {
      var t = performance.now(); realFlush(); var d = performance.now() - t;
      flushTime += d; flushCount++; flushMax = Math.max(flushMax, d);
    };

    window.__benchPaths = true;
    probeDelay = 0;
    var paths = [];
    for (var i = 0; i < N; i++) paths.push("/bench/clip " + i + ".mp4");
    var t0 = performance.now();
    await window.addPaths(paths);
    document.body.offsetHeight;
    var t1 = performance.now();
    await frames();
    res.addRenderMs = Math.round(t1 - t0);
    res.addUntilPaintedMs = Math.round(performance.now() - t0);
    res.rowsAtFirstPaint = document.querySelectorAll(".q-item").length;
    await frames();
    res.addAllRowsMs = Math.round(performance.now() - t0);
    res.rows = document.querySelectorAll(".q-item").length;
    res.longestTaskAddMs = Math.round(maxGap);
    res.stage = "progress";

    // Eight jobs at four progress events a second each, for ten seconds, without a real batch.
    maxGap = 0; lastBeat = performance.now();
    var ids = Array.from(window.files.keys());
    window.running = true;
    ids.forEach(function (id) { window.files.get(id).status = "wait"; });
    window.renderQueue();
    await frames();
    maxGap = 0; lastBeat = performance.now();
    evTime = 0; evCount = 0; evMax = 0; flushTime = 0; flushCount = 0; flushMax = 0;
    var next = 0, jobs = [];
    function startJob() { var id = ids[next++]; emit({ type: "start", id: id, out: "/bench/out/" + id + ".mp3" }); return { id: id, pct: 0 }; }
    for (var j = 0; j < 8; j++) jobs.push(startJob());
    var ticks = 0;
    await new Promise(function (resolve) {
      var timers = jobs.map(function (job, k) {
        return setInterval(function () {
          job.pct += 10;
          if (job.pct >= 100) {
            emit({ type: "done", id: job.id, out: "/bench/out/" + job.id + ".mp3", size: 3145728, secs: 2.5 });
            var nj = startJob(); job.id = nj.id; job.pct = 0;
          } else emit({ type: "progress", id: job.id, pct: job.pct + 0.37, speed: "24.5x" });
        }, 250);
      });
      setTimeout(function () { timers.forEach(clearInterval); resolve(); }, 10000);
    });
    await frames();
    res.progressEvents = evCount;
    res.msPerEventAvg = +(evTime / Math.max(1, evCount)).toFixed(3);
    res.msPerEventMax = +evMax.toFixed(2);
    res.flushes = flushCount;
    res.msPerFlushAvg = +(flushTime / Math.max(1, flushCount)).toFixed(2);
    res.msPerFlushMax = +flushMax.toFixed(2);
    res.longestTaskProgressMs = Math.round(maxGap);

    res.stage = "end";
    // The end: every remaining file reports (half done, half cancelled), each event its own task.
    maxGap = 0; lastBeat = performance.now();
    evTime = 0; evCount = 0; evMax = 0; flushTime = 0; flushCount = 0; flushMax = 0;
    var tEnd = performance.now();
    await new Promise(function (resolve) {
      var k = 0;
      (function step() {
        var until = performance.now() + 2;
        while (k < ids.length && performance.now() < until) {
          var e = window.files.get(ids[k]);
          if (e.status !== "done") {
            if (k % 2) emit({ type: "done", id: ids[k], out: "/bench/out/" + ids[k] + ".mp3", size: 3145728, secs: 2.5 });
            else emit({ type: "cancelled", id: ids[k] });
          }
          k++;
        }
        if (k < ids.length) macrotask(step); else { emit({ type: "batch_done" }); resolve(); }
      })();
    });
    await frames();
    res.endEvents = evCount;
    res.endMs = Math.round(performance.now() - tEnd);
    res.endFlushMaxMs = +flushMax.toFixed(1);
    res.longestTaskEndMs = Math.round(maxGap);
    res.doneRows = document.querySelectorAll(".q-item.done").length;
    res.stat = document.getElementById("statLine").textContent;
    clearInterval(beat);
    res.stage = "finished";
    window.__previewBusy = false;
  };

  window.__preview = { emit: emit, drag: drag, calls: calls, errors: errors };
  window.__previewReport = function () {
    return JSON.stringify({ scene: scene, errors: errors, theme: document.documentElement.dataset.theme, extra: window.__previewExtra || null });
  };

  // Scene scripts run once the page has started.
  function whenStarted(fn) { later(250, fn); }

  var scenes = {
    queue: function () {
      window.addPaths(["/home/ada/Videos"]).then(function () {
        var f = Array.from(window.files.values());
        // Mid-conversion: two working, one waiting, one done, one failed, one cancelled.
        window.running = true;
        f[0].status = "wait"; f[5].status = "wait"; f[7].status = "wait"; f[3].status = "wait";
        window.renderQueue();
        emit({ type: "start", id: f[0].id, out: "/home/ada/Music/Tonefold/Holiday in Lisbon 2024.mp3" });
        emit({ type: "progress", id: f[0].id, pct: 42.7, speed: "31.4x" });
        emit({ type: "start", id: f[5].id, out: "/home/ada/Music/Tonefold/Drone footage 4K.mp3" });
        emit({ type: "progress", id: f[5].id, pct: 88.2, speed: "27.9x" });
        emit({ type: "start", id: f[3].id, out: "/home/ada/Music/Tonefold/Podcast episode 12.mp3" });
        emit({ type: "done", id: f[3].id, out: "/home/ada/Music/Tonefold/Podcast episode 12.mp3", size: 6502400, secs: 4.1 });
        emit({ type: "error", id: f[7].id, error: "The converter stopped: the file is damaged." });
        f[2].status = "cancelled"; window.renderRow(f[2]);
      });
    },
    done: function () {
      window.addPaths(["/home/ada/Videos"]).then(function () {
        var f = Array.from(window.files.values());
        window.files.delete(f[4].id); window.files.delete(f[6].id);
        window.renderQueue();
        window.pressGo();
      });
    },
    toasts: function () {
      window.toast("Reading files…");
      window.toast("All done — 6 files converted.", "ok");
      window.toast("Finished: 5 converted, 1 failed.", "err");
      window.toast("a<b>.mp4 & 'quotes' \"double\"");
    },
    overlay: function () {
      emit({ type: "engine", state: "downloading", pct: 0 });
      emit({ type: "engine", state: "downloading", pct: 50, got: 41943040, total: 83886080 });
    },
    "overlay-error": function () {
      emit({ type: "engine", state: "downloading", pct: 0 });
      emit({ type: "engine", state: "downloading", pct: 37, got: 31037849, total: 83886080 });
      emit({ type: "engine", state: "error", error: "Could not download the converter engine." });
    },
    bench: function () { if (window.__bench) window.__bench(); },
  };
  if (scene === "bench") window.__previewBusy = true;
  // The page's script is an async module, which may run after DOMContentLoaded; the load event
  // waits for it.
  if (scenes[scene]) window.addEventListener("load", function () { whenStarted(scenes[scene]); });
})();
