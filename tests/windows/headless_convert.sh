#!/bin/sh
# tonefold-headless.exe under Wine, driven over its JSON lines with the real ffmpeg.exe:
#   headless_convert.sh tonefold-headless.exe ffmpeg.exe
# It probes a tone made by the engine, then converts it into every format the engine offers
# (one batch per format, each into a folder of its own); every format must end "done" and its
# output must hold one audio stream of that format, as ffprobe reads it.
set -eu
headless="$1"
engine="$2"
. "$(dirname "$0")/wine-prefix.sh"
wine_prefix_start
work="$(mktemp -d "${TMPDIR:-/tmp}/tonefold-headless.XXXXXX")"
trap 'wine_prefix_end; rm -rf "$work"' EXIT

"$WINE" "$engine" -v error -nostdin -f lavfi -i "sine=frequency=440:duration=2" -ac 2 \
  "$(wine_path "$work/tone.wav")"

export TFD_FFMPEG="$(wine_path "$engine")"
run_host() { "$WINE" "$headless" >"$1" 2>"$work/stderr.txt"; }

# The formats the engine offers, as the host announces them.
run_host "$work/start.jsonl" </dev/null
python3 - "$work" "$(wine_path "$work")" <<'PY'
import json, sys
work, win = sys.argv[1], sys.argv[2]
events = [json.loads(l) for l in open(f"{work}/start.jsonl")]
formats = next(e["payload"]["formats"] for e in events
               if e.get("payload", {}).get("type") == "formats")
assert len(formats) >= 10, formats
lines = [{"id": 0, "cmd": "probe_files", "args": {"paths": [f"{win}\\tone.wav"]}}]
for n, f in enumerate(formats, 1):
    patch = {"format": f["id"], "save_mode": "folder", "folder": f"{win}\\out\\{f['id']}"}
    lines.append({"id": f"s{n}", "cmd": "save_settings", "args": {"patch": patch}})
    lines.append({"id": f"c{n}", "cmd": "convert",
                  "args": {"items": [{"id": n, "path": f"{win}\\tone.wav", "duration": 2}]}})
with open(f"{work}/requests.jsonl", "w") as out:
    for l in lines: out.write(json.dumps(l) + "\n")
json.dump(formats, open(f"{work}/formats.json", "w"))
PY

run_host "$work/answers.jsonl" <"$work/requests.jsonl"
python3 - "$work" <<'PY'
import json, os, subprocess, sys
work = sys.argv[1]
formats = json.load(open(f"{work}/formats.json"))
lines = [json.loads(l) for l in open(f"{work}/answers.jsonl")]
answers = {l["id"]: l for l in lines if "id" in l}
probe = answers[0]["ok"][0]
assert probe["duration"] == 2.0 and probe["tracks"][0]["channels"] == "stereo", probe
done = {e["payload"]["id"]: e["payload"] for e in lines
        if e.get("payload", {}).get("type") == "done"}
failed = []
for n, f in enumerate(formats, 1):
    assert "err" not in answers[f"c{n}"], answers[f"c{n}"]
    if n not in done:
        failed.append((f["id"], [e for e in lines if e.get("payload", {}).get("id") == n]))
        continue
    out = os.path.join(work, "out", f["id"], "tone." + f["ext"])
    facts = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                            "-of", "csv=p=0", out], capture_output=True, text=True)
    if facts.returncode != 0 or facts.stdout.split() != ["audio"]:
        failed.append((f["id"], facts.stdout + facts.stderr))
for f in failed: print("FAILED", f)
print(f"{len(formats) - len(failed)} of {len(formats)} formats converted and probed")
sys.exit(1 if failed else 0)
PY
