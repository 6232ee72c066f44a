#!/usr/bin/env bash
# Development helper: screenshots of the page in every preview scene, in the light and dark
# themes, through a real WebKitGTK view under Xvfb (needs the build packages of setup.sh).
#   tools/page-preview/shoot.sh OUTDIR [SCENE...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:?output folder}"; shift || true
mkdir -p "$out"
snap="$out/.snap"
cc "$here/snap.c" -o "$snap" $(pkg-config --cflags --libs webkit2gtk-4.1)
scenes=("$@")
((${#scenes[@]})) || scenes=(empty queue done picker settings history overlay overlay-error banner toasts)
themes=(${THEMES:-light dark})
for s in "${scenes[@]}"; do
  for t in "${themes[@]}"; do
    delay=2500
    [ "$s" = done ] && delay=8000
    echo "== $s $t: $(timeout 60 xvfb-run -a -s '-screen 0 1280x800x24' "$snap" \
      "file://$root/ui/index.html?scene=$s&theme=$t" "$out/$s-$t.png" "${W:-1080}" "${H:-720}" "$delay" \
      "$here/fake-bridge.js" 2>/dev/null | tail -1)"
  done
done
