#!/bin/sh
# Makes Tonefold-setup-VERSION.run: the loader (loader.sh), the setup script (stub.sh) and a
# tar.xz of an installed tree (bin/, share/ as `cmake --install` lays them out).
#
# The loader is the only part of the file that runs before it is checked. It is one
# compound command, so sh parses all of it before running any of it, and it ends in exec or
# exit, so sh never reads on. It copies the whole file into a private temporary folder and
# compares the copy's SHA-256 with the digest it carries, computed over the whole file with
# that digest's 64 characters as zeros (they sit at byte 14: after "#!/bin/sh\n{ d="). Only
# then does it run the setup script's text from the copy; the payload is read from the copy
# too.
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

# The payload's offset is padded to a fixed width, so the script's length does not depend on it.
script() {
  sed -e "s|@VERSION@|$version|g" -e "s|@OFFSET@|$(printf '%12s' "$1")|" "$here/stub.sh"
}
script 0 >"$work/script"
script_size=$(wc -c <"$work/script" | tr -d ' ')
script_line=$(($(wc -l <"$here/loader.sh") + 1))
loader() {
  sed -e "s|@DIGEST@|$1|" -e "s|@BODYSIZE@|$script_size|" -e "s|@BODYLINE@|$script_line|" \
    "$here/loader.sh"
}
zeros=$(printf '%064d' 0)
loader "$zeros" >"$work/loader"
loader_size=$(wc -c <"$work/loader" | tr -d ' ')
script $((loader_size + script_size)) >"$work/script"
[ "$(wc -c <"$work/script" | tr -d ' ')" = "$script_size" ] &&
  [ "$(head -c 78 "$work/loader" | tail -c 64)" = "$zeros" ] ||
  { echo "make-installer: the loader's layout is not the one it checks" >&2; exit 1; }
digest=$(cat "$work/loader" "$work/script" "$work/payload" | sha256sum | cut -d' ' -f1)
loader "$digest" >"$work/loader"

mkdir -p "$out"
target=$out/Tonefold-setup-$version.run
cat "$work/loader" "$work/script" "$work/payload" >"$target.tmp"
chmod 0755 "$target.tmp"
mv -f "$target.tmp" "$target"
echo "$target ($(wc -c <"$target" | tr -d ' ') bytes)"
