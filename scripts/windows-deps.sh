#!/usr/bin/env bash
# Builds the libraries and the engine that the Windows build and its tests need, with Debian's
# MinGW-w64, from Debian's own source packages (or the sources Debian ships in /usr/src), into a
# cache folder outside the checkout:
#
#   $TONEFOLD_WINDOWS_DEPS (default /var/cache/tonefold/windows-deps)
#     include/ lib/ share/   GoogleTest + GoogleMock, nlohmann-json (headers), libsodium, lame
#     bin/ffmpeg.exe         a small static engine for the tests under Wine
#     stamps/                one file per dependency: the source version and the build options
#
# Safe to run again: a dependency whose stamp matches is skipped, so a second run takes seconds.
# Needs root (or sudo) once, to add deb-src entries for the machine's Debian mirror.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${TONEFOLD_WINDOWS_DEPS:-/var/cache/tonefold/windows-deps}"
host=x86_64-w64-mingw32
toolchain="$repo/cmake/toolchains/mingw-w64-x86_64.cmake"
jobs="$(nproc)"
work="$deps/work"
mkdir -p "$deps"/{include,lib,bin,stamps} "$work"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

log() { printf 'windows-deps: %s\n' "$*"; }

# Everything a stamp depends on besides the source version: the compiler and this script's
# options for that dependency.
compiler="$($host-gcc-posix -dumpversion)"

# is_current NAME KEY: the stamp of NAME says it was built from KEY.
is_current() { [ -f "$deps/stamps/$1" ] && [ "$(cat "$deps/stamps/$1")" = "$2" ]; }
stamp() { printf '%s' "$2" >"$deps/stamps/$1"; }

# --- Debian source packages ------------------------------------------------------------

# Adds deb-src entries for the mirrors and suites the machine's Debian binary entries name
# (deb822 .sources and one-line sources.list alike), then refreshes the package lists once.
enable_sources() {
  local list=/etc/apt/sources.list.d/tonefold-deb-src.sources
  local wanted
  wanted="$(
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      # Each paragraph whose Types holds "deb" again, as deb-src.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           {
             n = split($0, line, "\n"); out = ""; binary = 0; off = 0
             for (i = 1; i <= n; i++) {
               if (line[i] ~ /^#/) continue
               if (line[i] ~ /^Types:/) {
                 if (line[i] ~ /[ \t]deb([ \t]|$)/) binary = 1
                 line[i] = "Types: deb-src"
               }
               if (line[i] ~ /^Enabled:[ \t]*no/) off = 1
               out = out line[i] "\n"
             }
             if (binary && !off) printf "%s\n", out
           }' /etc/apt/sources.list.d/debian.sources
    fi
    if [ -f /etc/apt/sources.list ]; then
      # One-line entries become a paragraph each.
      awk '$1 == "deb" {
             i = 2; opts = ""
             if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ }; opts = opts " " $i; i++ }
             uri = $i; suite = $(i + 1); comps = ""
             for (j = i + 2; j <= NF; j++) comps = comps " " $j
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, comps
             if (opts ~ /signed-by=/) { sub(/.*signed-by=/, "", opts); sub(/[] ].*/, "", opts); printf "Signed-By: %s\n", opts }
             printf "\n"
           }' /etc/apt/sources.list
    fi
  )"
  if [ -z "$wanted" ]; then
    log "no Debian binary entries found to mirror as deb-src" >&2
    exit 1
  fi
  if [ ! -f "$list" ] || [ "$(cat "$list")" != "$wanted" ]; then
    log "adding deb-src entries ($list)"
    printf '%s\n' "$wanted" | $sudo tee "$list" >/dev/null
    $sudo apt-get update -qq
  elif ! apt-get source --print-uris -qq libsodium >/dev/null 2>&1; then
    $sudo apt-get update -qq
  fi
}

# The Debian version (without epoch) of source package NAME that apt-get source would fetch.
source_version() {
  apt-get source --print-uris -qq "$1" 2>/dev/null |
    awk -v p="$1" '$2 ~ "^" p "_.*\\.dsc$" { v = $2; sub("^" p "_", "", v); sub(/\.dsc$/, "", v); print v }'
}

# Unpacks source package NAME (version VER, as source_version gives it) under $work and
# prints the folder.
fetch_source() {
  local name="$1" ver="$2" dir="$work/$1"
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$name" >/dev/null 2>"$dir.log") || {
    cat "$dir.log" >&2
    exit 1
  }
  [ -f "$dir/${name}_$ver.dsc" ] || { log "apt-get source $name did not give version $ver" >&2; exit 1; }
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# --- The dependencies -------------------------------------------------------------------

build_googletest() {
  local ver key
  ver="$(dpkg-query -W -f='${Version}' googletest)"
  key="googletest $ver mingw $compiler static release"
  is_current googletest "$key" && return
  log "GoogleTest $ver"
  rm -rf "$work/googletest"
  cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTONEFOLD_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$work/googletest" -j "$jobs" >/dev/null
  cmake --install "$work/googletest" >/dev/null
  rm -rf "$work/googletest"
  stamp googletest "$key"
}

# Headers only: the Debian package's files (headers, CMake and pkg-config files) copied as they
# are, so the MinGW include path never holds the Linux system's /usr/include.
copy_nlohmann_json() {
  local ver key
  ver="$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
  key="nlohmann-json $ver copy"
  is_current nlohmann-json "$key" && return
  log "nlohmann-json $ver"
  dpkg-query -L nlohmann-json3-dev | while read -r f; do
    [ -f "$f" ] || continue
    case "$f" in
    /usr/include/* | /usr/share/cmake/* | /usr/share/pkgconfig/* | /usr/lib/cmake/*)
      install -D -m644 "$f" "$deps/${f#/usr/}"
      ;;
    esac
  done
  stamp nlohmann-json "$key"
}

# An autotools source package, configured for MinGW and installed into the cache.
build_autotools() {
  local name="$1"
  shift
  local ver key src
  ver="$(source_version "$name")"
  [ -n "$ver" ] || { log "no source package $name" >&2; exit 1; }
  key="$name $ver mingw $compiler $*"
  is_current "$name" "$key" && return
  log "$name $ver (from Debian's source)"
  src="$(fetch_source "$name" "$ver")"
  (
    cd "$src"
    [ -x configure ] || autoreconf -fi >"$work/$name-autoreconf.log" 2>&1 ||
      { tail -n 40 "$work/$name-autoreconf.log" >&2; exit 1; }
    ./configure --host=$host --prefix="$deps" --disable-shared --enable-static \
      CC=$host-gcc-posix CFLAGS="-O2" "$@" >"$work/$name-configure.log" 2>&1 ||
      { tail -n 40 "$work/$name-configure.log" >&2; exit 1; }
    make -j"$jobs" >"$work/$name-build.log" 2>&1 || { tail -n 40 "$work/$name-build.log" >&2; exit 1; }
    make install >/dev/null 2>&1
  )
  rm -rf "${work:?}/$name" "$work/$name"-*.log "$work/$name.log"
  stamp "$name" "$key"
}

# What the engine is built with: the demuxers and decoders of the media the tests make (and
# the common media people convert), the muxers and encoders of the output formats that build
# from Debian's sources without further libraries, lavfi for making test media, and the
# filters the conversion's -ar/-ac/-vn options and the test media use.
# shellcheck disable=SC2054  # the commas are ffmpeg's list separators
ffmpeg_options=(
  --disable-everything --disable-autodetect --disable-network --disable-doc --disable-debug
  --disable-ffprobe --disable-ffplay --disable-x86asm --enable-static --disable-shared
  --enable-libmp3lame
  --enable-protocol=file,pipe
  --enable-indev=lavfi
  --enable-filter=abuffer,abuffersink,buffer,buffersink,aresample,aformat,anull,atrim,volume,pan,sine,anullsrc,testsrc,color,format,null,scale,trim
  --enable-demuxer=wav,w64,flac,mp3,aac,mov,ogg,matroska,asf,aiff,ac3,eac3,dts,wv,tta,caf,au,amr,avi,mpegts,pcm_s16le,pcm_s16be
  --enable-decoder='pcm_*,flac,mp3*,mp2*,aac,aac_latm,alac,vorbis,opus,ac3,eac3,dca,wmav1,wmav2,wavpack,tta,amrnb,amrwb,mpeg4,rawvideo'
  --enable-parser=aac,aac_latm,ac3,flac,mpegaudio,opus,vorbis,dca,mpeg4video
  --enable-bsf=aac_adtstoasc
  --enable-encoder=libmp3lame,aac,pcm_s16le,pcm_s16be,pcm_s24le,flac,wmav2,alac,ac3,eac3,dca,mp2,wavpack,tta,mpeg4,rawvideo
  --enable-muxer=mp3,ipod,mp4,mov,wav,flac,ogg,opus,adts,asf,aiff,ac3,eac3,dts,mp2,wv,tta,caf,au,amr,matroska,matroska_audio,webm,avi,null
)

build_ffmpeg() {
  local ver key src
  ver="$(source_version ffmpeg)"
  [ -n "$ver" ] || { log "no source package ffmpeg" >&2; exit 1; }
  key="ffmpeg $ver mingw $compiler lame:$(cat "$deps/stamps/lame") ${ffmpeg_options[*]}"
  is_current ffmpeg "$key" && [ -f "$deps/bin/ffmpeg.exe" ] && return
  log "ffmpeg $ver (from Debian's source; the longest step)"
  # The built tree is kept: with other options only the objects that depend on them are
  # made again.
  if [ -f "$work/ffmpeg/ffmpeg_$ver.dsc" ]; then
    src="$(find "$work/ffmpeg" -mindepth 1 -maxdepth 1 -type d | head -n1)"
  else
    src="$(fetch_source ffmpeg "$ver")"
  fi
  (
    cd "$src"
    PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" ./configure --prefix="$deps" --arch=x86_64 --target-os=mingw32 \
      --cross-prefix=$host- --cc=$host-gcc-posix --cxx=$host-g++-posix \
      --extra-cflags="-I$deps/include" \
      --extra-ldflags="-static -L$deps/lib" "${ffmpeg_options[@]}" \
      >"$work/ffmpeg-configure.log" 2>&1 || { tail -n 40 "$work/ffmpeg-configure.log" >&2; exit 1; }
    make -j"$jobs" ffmpeg.exe >"$work/ffmpeg-build.log" 2>&1 ||
      { tail -n 40 "$work/ffmpeg-build.log" >&2; exit 1; }
    install -m755 ffmpeg.exe "$deps/bin/ffmpeg.exe"
  )
  rm -f "$work"/ffmpeg-*.log "$work/ffmpeg.log"
  stamp ffmpeg "$key"
}

enable_sources
build_googletest
copy_nlohmann_json
build_autotools libsodium
build_autotools lame --disable-frontend --disable-decoder --disable-gtktest
build_ffmpeg
log "ready in $deps"
