#!/usr/bin/env bash
# Page responsiveness with 2000 queued files, in a real WebKitGTK view under Xvfb: the time to
# render the queue after adding them, the main-thread time per progress event while eight jobs
# report four times a second, and the longest main-thread task while adding, converting and at
# the end of the batch (a 10 ms heartbeat's largest delay). The page runs with the preview
# bridge of tools/page-preview, which answers like the core but without converting anything.
#   bench/page_queue.sh            prints one JSON line
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cc "$root/tools/page-preview/snap.c" -o "$tmp/snap" $(pkg-config --cflags --libs webkit2gtk-4.1)
timeout 900 xvfb-run -a -s '-screen 0 1280x800x24' "$tmp/snap" \
  "file://$root/ui/index.html?scene=bench&theme=light" "$tmp/bench.png" 1080 720 3000 \
  "$root/tools/page-preview/fake-bridge.js" 2>/dev/null | tail -1
