#!/bin/sh
# Makes Tonefold-setup-VERSION.run: the installer stub (stub.sh) followed by a tar.xz of an
# installed tree (bin/, share/ as `cmake --install` lays them out).
#
#   make-installer.sh --stage DIR --version VERSION --out FOLDER
#
# The CMake target `installer` runs it on the build's own `cmake --install --strip` tree.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
stage=''
version=''
out=''
while [ $# -gt 0 ]; do
  case $1 in
    --stage) stage=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 --stage DIR --version VERSION --out FOLDER" >&2; exit 2 ;;
  esac
done
[ -n "$stage" ] && [ -n "$version" ] && [ -n "$out" ] ||
  { echo "usage: $0 --stage DIR --version VERSION --out FOLDER" >&2; exit 2; }
case $version in
  '' | .* | *[!A-Za-z0-9._+-]*) echo "make-installer: unusable version: $version" >&2; exit 1 ;;
esac
[ -x "$stage/bin/tonefold" ] || { echo "make-installer: no bin/tonefold in $stage" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/tree"
cp -a "$stage/bin" "$work/tree/"
[ -d "$stage/share" ] && cp -a "$stage/share" "$work/tree/"
printf '%s\n' "$version" >"$work/tree/VERSION"
chmod -R u+rwX,go+rX,go-w "$work/tree"
tar -C "$work/tree" --sort=name --owner=0 --group=0 --numeric-owner -cf - . |
  xz -c -6 -T1 >"$work/payload"

size=$(wc -c <"$work/payload" | tr -d ' ')
sha=$(sha256sum "$work/payload" | cut -d' ' -f1)
# The numbers are padded to a fixed width, so the stub's length does not depend on them.
pad() { printf '%12s' "$1"; }
fill() {
  sed -e "s|@VERSION@|$version|g" -e "s|@OFFSET@|$(pad "$1")|" -e "s|@SIZE@|$(pad "$size")|" \
    -e "s|@SHA256@|$sha|" "$here/stub.sh"
}
fill 0 >"$work/stub"
offset=$(wc -c <"$work/stub" | tr -d ' ')
fill "$offset" >"$work/stub"

mkdir -p "$out"
target=$out/Tonefold-setup-$version.run
cat "$work/stub" "$work/payload" >"$target.tmp"
chmod 0755 "$target.tmp"
mv -f "$target.tmp" "$target"
echo "$target ($(wc -c <"$target" | tr -d ' ') bytes)"
