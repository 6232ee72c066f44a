#!/bin/sh
# The engine built for Windows (scripts/windows-deps.sh), run under Wine in its own prefix:
# converts a test tone into every output format whose encoder it has, with the options the
# conversion job gives, and reads media made by Debian's Linux ffmpeg. Every output is probed
# with the Linux ffprobe for its codec and length.
#   engine_smoke.sh [path/to/ffmpeg.exe]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
engine="${1:-${TONEFOLD_WINDOWS_DEPS:-/var/cache/tonefold/windows-deps}/bin/ffmpeg.exe}"
[ -f "$engine" ] || { echo "no engine at $engine (run scripts/windows-deps.sh)" >&2; exit 1; }
. "$here/wine-prefix.sh"
wine_prefix_start
work="$WINEPREFIX/media"
mkdir -p "$work"
cp "$engine" "$work/ffmpeg.exe"
cd "$work"

engine() { "$WINE" ./ffmpeg.exe -hide_banner -nostdin -y -loglevel error "$@"; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# check FILE CODEC: the Linux ffprobe reads FILE as CODEC lasting about two seconds.
check() {
  got="$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name:format=duration \
    -of default=nw=1:nk=1 "$1" 2>&1 | tr '\n' ' ')" || true
  codec="${got%% *}"
  duration="$(echo "$got" | awk '{print $2}')"
  if [ "$codec" != "$2" ] || ! awk -v d="$duration" 'BEGIN { exit !(d >= 1.9 && d <= 2.2) }'; then
    fail "$1: expected $2 of 2 s, ffprobe says: $got"
  fi
}

encoders="$(engine -encoders 2>/dev/null | awk '$1 ~ /^A/ {print $2}')"

# The output formats: id, extension, encoder, codec as probed, bitrate (0: none), extra options.
offered=""
missing=""
while read -r id ext encoder probed rate extra; do
  [ -n "$id" ] || continue
  [ "$extra" = "-" ] && extra=""
  if [ "$encoder" != copy ] && ! echo "$encoders" | grep -qx "$encoder"; then
    missing="$missing $id"
    continue
  fi
  offered="$offered $id"
  out="out-$id.$ext"
  if [ "$encoder" = copy ]; then
    engine -f lavfi -i sine=frequency=440:duration=2 -c:a pcm_s16le copy-source.wav
    set -- -i copy-source.wav -map 0:a:0 -vn -c:a copy
  else
    set -- -f lavfi -i sine=frequency=440:duration=2 -map 0:a:0 -vn -map_metadata -1 -c:a "$encoder"
    [ "$rate" = 0 ] || set -- "$@" -b:a "${rate}k"
  fi
  # shellcheck disable=SC2086  # the extra options are words
  if engine "$@" $extra "$out"; then check "$out" "$probed"; else fail "$id: the engine failed"; fi
done <<'FORMATS'
mp3  mp3  libmp3lame mp3 192 -id3v2_version 3
m4a  m4a  aac aac 192 -movflags +faststart
wav  wav  pcm_s16le pcm_s16le 0 -
flac flac flac flac 0 -compression_level 5
ogg  ogg  libvorbis vorbis 192 -
opus opus libopus opus 128 -
aac  aac  aac aac 192 -f adts
m4r  m4r  aac aac 192 -f ipod
wma  wma  wmav2 wmav2 128 -
alac m4a  alac alac 0 -
aiff aiff pcm_s16be pcm_s16be 0 -
ac3  ac3  ac3 ac3 448 -
eac3 eac3 eac3 eac3 448 -
dts  dts  dca dts 1536 -strict -2
mp2  mp2  mp2 mp2 256 -
wv   wv   wavpack wavpack 0 -
tta  tta  tta tta 0 -
caf  caf  pcm_s16le pcm_s16le 0 -f caf
au   au   pcm_s16be pcm_s16be 0 -
amr  amr  libopencore_amrnb amr_nb 0 -ar 8000 -ac 1 -b:a 12.2k
mka  mka  copy pcm_s16le 0 -
FORMATS

# Media the tests make with Debian's Linux ffmpeg, read by the Windows engine.
lin() { ffmpeg -hide_banner -nostdin -y -loglevel error "$@"; }
tone="-f lavfi -i sine=frequency=660:duration=2"
# shellcheck disable=SC2086
{
  lin $tone -c:a libvorbis in-vorbis.ogg
  lin $tone -c:a libopus in-opus.opus
  lin $tone -c:a flac in-flac.mka
  lin -f lavfi -i testsrc=size=160x120:rate=10:duration=2 $tone -c:v mpeg4 -c:a aac -ac 2 in-video.mp4
  lin -f lavfi -i testsrc=size=160x120:rate=10:duration=2 $tone -c:v libvpx -c:a libopus in-video.webm
}
for input in in-vorbis.ogg in-opus.opus in-flac.mka in-video.mp4 in-video.webm; do
  if engine -i "$input" -map 0:a:0 -vn -c:a pcm_s16le -ac 2 -ar 44100 "read-$input.wav"; then
    check "read-$input.wav" pcm_s16le
  else
    fail "$input: the engine could not read it"
  fi
done

echo "offered:$offered"
echo "not offered:$missing"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "engine smoke: all passed"
