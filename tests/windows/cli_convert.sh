#!/bin/sh
# tonefold-headless.exe convert under Wine, with the real ffmpeg.exe:
#   cli_convert.sh tonefold-headless.exe ffmpeg.exe
# The exit codes of a usage error, of nothing to convert and of a converted file, and the
# plain lines of a run whose output is not a console.
set -eu
headless="$1"
engine="$2"
. "$(dirname "$0")/wine-prefix.sh"
wine_prefix_start
work="$(mktemp -d "${TMPDIR:-/tmp}/tonefold-cli.XXXXXX")"
trap 'wine_prefix_end; rm -rf "$work"' EXIT
mkdir "$work/empty"

"$WINE" "$engine" -v error -nostdin -f lavfi -i "sine=frequency=440:duration=2" -ac 2 \
  "$(wine_path "$work/tone.wav")"
export TFD_FFMPEG="$(wine_path "$engine")"

expect() {  # expect CODE ARGS...: runs `convert ARGS...`, which must end with CODE
  want="$1"
  shift
  set +e
  "$WINE" "$headless" convert "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null
  got=$?
  # 137: killed from outside (the program never sends itself SIGKILL). Under a heavy load
  # Wine's server can kill a process whose exit it finds slow; run that case once more.
  if [ "$got" = 137 ]; then
    "$WINE" "$headless" convert "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null
    got=$?
  fi
  set -e
  if [ "$got" != "$want" ]; then
    echo "convert $*: exit $got, not $want"
    cat "$work/out.txt" "$work/err.txt"
    exit 1
  fi
}

expect 0 --version
grep -q '^tonefold-headless [0-9]' "$work/out.txt"
expect 2 --bogus "$(wine_path "$work/tone.wav")"
grep -q 'Unknown option: --bogus\.' "$work/err.txt"
expect 3 "$(wine_path "$work/empty")"
expect 0 -n -f wav -o "$(wine_path "$work/out")" "$(wine_path "$work/tone.wav")"
tr -d '\r' <"$work/out.txt" | grep -q '^done  tone\.wav -> .*tone\.wav$'
tr -d '\r' <"$work/out.txt" | grep -q '^Converted: 1 of 1\. Failed: 0\.'
test -s "$work/out/tone.wav"
echo "convert: exit codes and lines as on Linux"
