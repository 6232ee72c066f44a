#!/usr/bin/env bash
# Renders the application icon from tonefold.svg: the page's ui/icon.png (256 x 256) and the
# window and desktop sizes beside this script. The PNGs are committed, so building never
# depends on this; run it again after changing the SVG (needs rsvg-convert, librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
svg="$here/tonefold.svg"
for n in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$n" -h "$n" "$svg" -o "$here/tonefold-$n.png"
done
cp "$here/tonefold-256.png" "$here/../ui/icon.png"
