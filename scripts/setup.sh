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
