#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tonefold needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  clang libclang-rt-14-dev  # the fuzz targets (libFuzzer)
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev libcurl4-openssl-dev libsodium-dev
  libavformat-dev libavcodec-dev libavutil-dev  # the media reader (src/reader/)
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # run
  ffmpeg libarchive-tools libgl1-mesa-dri ca-certificates
  fonts-noto-color-emoji  # the page shows a few emoji (toasts, the update banner)
  # the page in every language: Chinese and Japanese faces; Cyrillic is in DejaVu
  fonts-noto-cjk fonts-dejavu-core
  gettext  # the translation catalogues: msgfmt at build time, xgettext for the template
  # tests, screenshots and the icon renderer
  python3 openssl xvfb xauth xdotool webkit2gtk-driver dbus openbox imagemagick librsvg2-bin
  xsettingsd x11-utils
  man-db groff-base  # the command line's man page, rendered by its test (man -l)
  musepack-tools  # a Musepack file for the folder scan's test: the engine cannot write one
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0  # the accessibility tree, read by tests/a11y
  orca  # the screen reader whose debug log the announcement test reads
  # the desktop entry and metainfo validators, and the Debian package build
  desktop-file-utils appstream dpkg-dev file
  # the installer: what it is made with and what it runs on the user's machine
  xz-utils util-linux coreutils libc-bin
  # the Windows build: the MinGW-w64 cross compiler and Wine to run what it makes
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64
  autoconf automake libtool  # libsodium's Debian source has no generated configure
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# axe-core for tests/a11y, from the npm registry: the version and integrity pinned in
# tests/a11y/axe-core.pin, checked before anything is unpacked, kept in a cache outside the
# checkout (TONEFOLD_TEST_DEPS) where the suite's CMake finds it.
if ! command -v npm >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends npm
fi
axe_version=$(sed -n 's/^version=//p' "$(dirname "$0")/../tests/a11y/axe-core.pin")
axe_integrity=$(sed -n 's/^integrity=//p' "$(dirname "$0")/../tests/a11y/axe-core.pin")
axe_dir="${TONEFOLD_TEST_DEPS:-/var/cache/tonefold/test-deps}/axe-core-$axe_version"
if [ ! -f "$axe_dir/axe.min.js" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "axe-core@$axe_version" >/dev/null)
  got="sha512-$(openssl dgst -sha512 -binary "$tmp/axe-core-$axe_version.tgz" | base64 -w0)"
  if [ "$got" != "$axe_integrity" ]; then
    echo "axe-core $axe_version does not match its pinned integrity (got $got)" >&2
    exit 1
  fi
  tar -xzf "$tmp/axe-core-$axe_version.tgz" -C "$tmp" package/axe.min.js package/LICENSE
  mkdir -p "$axe_dir"
  mv "$tmp/package/LICENSE" "$axe_dir/LICENSE"
  mv "$tmp/package/axe.min.js" "$axe_dir/axe.min.js.part"
  mv "$axe_dir/axe.min.js.part" "$axe_dir/axe.min.js"
  rm -rf "$tmp"
  trap - EXIT
fi
