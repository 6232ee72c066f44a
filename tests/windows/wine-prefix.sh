# Sourced by the scripts that run Windows programs: a private Wine prefix for this run.
#   wine_prefix_start   makes $WINEPREFIX in a temporary folder and sets $WINE to the 64-bit
#                       loader; an exit trap ends the prefix's wineserver and removes it.
# Wine stays quiet (WINEDEBUG=-all), installs no Mono or Gecko, and needs no display: the
# programs run here are console programs.
wine_prefix_start() {
  WINE=""
  for w in /usr/lib/wine/wine64 wine64 wine; do
    if command -v "$w" >/dev/null 2>&1; then WINE="$(command -v "$w")"; break; fi
  done
  [ -n "$WINE" ] || { echo "wine64 not found (scripts/setup.sh installs it)" >&2; exit 1; }
  WINESERVER="$(dirname "$WINE")/wineserver"
  [ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver)"
  WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/tonefold-wine.XXXXXX")"
  export WINE WINESERVER WINEPREFIX WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree=;mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  trap 'wine_prefix_end' EXIT
  trap 'exit 130' INT TERM
  "$WINE" wineboot -i >/dev/null 2>&1
  "$WINESERVER" -w
}

wine_prefix_end() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}

# A Linux path as Wine's programs see it (the root is drive Z:).
wine_path() { printf 'Z:%s' "$1" | tr / '\\'; }
