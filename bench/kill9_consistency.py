#!/usr/bin/env python3
"""Crash consistency under SIGKILL: a headless host on a private data folder saves settings,
removes history entries (each a whole rewrite of history.json) and converts tiny files (each
adding a history entry) in a loop and is killed with SIGKILL at a
random moment, KILLS times (200 by default). After each kill, settings.json and history.json
must each be a whole file: settings equal to one of the records written, history a JSON array
of entries for outputs the run could have made, each output once. The next host is started on
the same folder; once it has answered, nothing but the data files may remain in the folder.
Prints the counts and exits non-zero when any check failed."""

import json
import os
import random
import signal
import subprocess
import sys
import time

from headless import Host, temp_dir

KILLS = int(sys.argv[1]) if len(sys.argv) > 1 else 200
SEED = int(sys.argv[2]) if len(sys.argv) > 2 else 1
SEEDED = 400  # history entries written before the first start

THEMES = ["light", "aurora", "ocean", "sunset", "dark", "system"]
RATES = [0, 22050, 44100, 48000]
DATA_FILES = {"settings.json", "history.json"}


def random_record(rng, folder):
    return {"folder": folder, "save_mode": "folder", "format": rng.choice(["mp3", "wav", "flac"]),
            "bitrate": rng.choice([64, 128, 192, 256, 320]), "sample_rate": rng.choice(RATES),
            "channels": rng.randint(0, 2), "parallel": rng.randint(1, 8),
            "keep_tags": rng.random() < 0.5, "theme": rng.choice(THEMES),
            "loudness": rng.choice([0, -23, -16, -14])}


def main():
    rng = random.Random(SEED)
    failures = {"settings": 0, "history": 0, "stray": 0}
    examples = []
    with temp_dir() as work:
        home = os.path.join(work, "home")
        data = os.path.join(home, "config", "Tonefold")
        out = os.path.join(work, "out")
        os.makedirs(out)
        src = os.path.join(work, "tone.wav")
        subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f",
                        "lavfi", "-i", "sine=duration=0.2", src], check=True)
        written = []       # every settings record sent (each is a whole record)
        outputs = set()    # every output name a conversion may have written
        next_item = 1
        # A history of known entries to start from: each history_remove below rewrites the
        # whole file with one entry fewer, so writes happen even while conversions are slow.
        os.makedirs(data, exist_ok=True)
        seeded = [os.path.join(out, f"seed-{i}.mp3") for i in range(SEEDED)]
        outputs.update(seeded)
        with open(os.path.join(data, "history.json"), "w") as f:
            json.dump([{"name": os.path.basename(x), "file": x, "src": src, "format": "MP3",
                        "bitrate": 192, "size": 1000, "at": 1} for x in seeded], f)
        history_writes = 0
        history_seen = 0
        host = Host(home)
        host.call("get_state", {})
        for kill in range(KILLS):
            # Work for a random time, then SIGKILL without warning.
            deadline = time.monotonic() + rng.uniform(0.02, 0.6)
            while time.monotonic() < deadline:
                rec = random_record(rng, out)
                written.append(json.dumps(rec, sort_keys=True))
                host.send("save_settings", {"patch": rec})
                host.send("history_remove", {"file": rng.choice(seeded)})
                history_writes += 1
                host.send("convert", {"items": [{"id": next_item, "path": src}]})
                next_item += 1
                time.sleep(rng.uniform(0, 0.05))
            host.proc.send_signal(signal.SIGKILL)
            host.proc.wait()
            # The outputs this run could have made: any name in the folder now, or listed.
            outputs.update(os.path.join(out, n) for n in os.listdir(out))

            settings_path = os.path.join(data, "settings.json")
            if os.path.exists(settings_path):
                try:
                    with open(settings_path, "rb") as f:
                        s = json.loads(f.read())
                    if json.dumps(s, sort_keys=True) not in written:
                        raise ValueError("a record never written")
                except ValueError as e:
                    failures["settings"] += 1
                    examples.append(f"kill {kill}: settings.json: {e}")
            history_path = os.path.join(data, "history.json")
            if os.path.exists(history_path):
                try:
                    with open(history_path, "rb") as f:
                        h = json.loads(f.read())
                    if not isinstance(h, list):
                        raise ValueError("not an array")
                    files = [e["file"] for e in h]
                    history_seen += 1
                    if len(files) != len(set(files)):
                        raise ValueError("an output listed twice")
                    unknown = [x for x in files if x not in outputs]
                    if unknown:
                        raise ValueError(f"unknown outputs {unknown[:2]}")
                except (ValueError, KeyError, TypeError) as e:
                    failures["history"] += 1
                    examples.append(f"kill {kill}: history.json: {e}")

            # The next start may clear what the killed one left; after its first answer only
            # the data files may remain.
            host = Host(home)
            host.call("get_state", {})
            stray = sorted(set(os.listdir(data)) - DATA_FILES)
            if stray:
                failures["stray"] += 1
                examples.append(f"kill {kill}: stray files after the next start: {stray}")
            # Outputs are not under test here: keep the folder small (their names stay known).
            for n in os.listdir(out):
                os.remove(os.path.join(out, n))
        host.close()
    print(f"kill -9 consistency: {KILLS} kills, {len(written)} settings saves, "
          f"{next_item - 1} conversions and {history_writes} history rewrites sent, "
          f"history.json checked after {history_seen} kills; bad settings.json {failures['settings']}, "
          f"bad history.json {failures['history']}, starts with stray files {failures['stray']}")
    for e in examples[:10]:
        print("  " + e)
    return 1 if any(failures.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
