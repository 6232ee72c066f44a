#!/usr/bin/env bash
# Sets up the machine, builds Tonefold and opens its window.
# Without a display it shows what the window does instead: it starts the window under Xvfb,
# lets it convert a short sample clip made on the spot (TFD_ADD + TFD_AUTOCONVERT; the
# engine is Debian's ffmpeg, found on the search path as on a desktop), waits for the batch
# to end, saves a screenshot, prints where the audio file and the screenshot are, and exits.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
app="$PWD/build/release/src/window/tonefold"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi

# The sample run keeps everything in its own folder: settings, engine, output, log.
run="$PWD/build/release/sample-run"
rm -rf "$run"
mkdir -p "$run/config/Tonefold" "$run/data" "$run/cache" "$run/out" "$run/runtime"
chmod 700 "$run/runtime"
printf '{"folder": "%s", "save_mode": "folder", "format": "mp3", "bitrate": 192,
 "sample_rate": 0, "channels": 0, "parallel": 3, "keep_tags": true, "theme": "light"}' \
  "$run/out" >"$run/config/Tonefold/settings.json"
clip="$run/sample clip.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=5" \
  -f lavfi -i "sine=frequency=440:duration=5" -c:v libx264 -pix_fmt yuv420p -c:a aac \
  -shortest "$clip"

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 -u "$fd" display_number
exec {fd}<&-
export DISPLAY=":$display_number"

log="$run/events.log"
env XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" \
  XDG_RUNTIME_DIR="$run/runtime" TFD_ADD="$clip" TFD_AUTOCONVERT= \
  TFD_LOG="$log" NO_AT_BRIDGE=1 \
  dbus-run-session -- "$app" >"$run/window.log" 2>&1 &
pids+=($!)

for _ in $(seq 1 120); do
  grep -q '"type":"batch_done"' "$log" 2>/dev/null && break
  sleep 0.5
done
if ! grep -q '"type":"batch_done"' "$log" 2>/dev/null; then
  echo "The sample batch did not end within 60 s; see $run/window.log" >&2
  exit 1
fi
sleep 1  # let the page show the finished row and its toast

shot="$run/screenshot.png"
eval "$(xdotool search --name '^Tonefold 1' getwindowgeometry --shell | head -n 5)"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
audio=$(sed -n 's/.*"type":"done".*"out":"\([^"]*\)".*/\1/p' "$log" | head -n 1)
[ -n "$audio" ] || audio=$(sed -n 's/.*"out":"\([^"]*\)".*"type":"done".*/\1/p' "$log" | head -n 1)
echo "Audio file:  ${audio:-none (see $log)}"
echo "Screenshot:  $shot"
