#!/bin/sh
# Tonefold @VERSION@ installer: installs Tonefold for the current user, no administrator
# rights needed.
#
#   Tonefold-setup-@VERSION@.run               says what it will do and asks first
#   Tonefold-setup-@VERSION@.run /S            installs without asking, then starts Tonefold
#   Tonefold-setup-@VERSION@.run --uninstall   removes what an installer put there
#
# Layout: the programs and files of each version live in $XDG_DATA_HOME/tonefold/versions/;
# "current" is a link to the installed one, and ~/.local/bin and the desktop's folders hold
# links through "current". A new version is unpacked beside the old one and "current" is
# switched by one rename, so a run that stops half-way leaves the old version whole.
# Settings, history and the converter engine are never touched.
#
# The payload, a tar.xz of the installed tree, follows this script at byte offset
# payload_offset.
set -u
umask 022
version='@VERSION@'
payload_offset='@OFFSET@'
payload_size='@SIZE@'
payload_sha256='@SHA256@'
payload_offset=$(printf '%s' "$payload_offset" | tr -d ' ')
payload_size=$(printf '%s' "$payload_size" | tr -d ' ')

silent=0
mode=install
for arg in "$@"; do
  case $arg in
    /S) silent=1 ;;
    --uninstall) mode=uninstall ;;
    -h | --help)
      sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      printf 'Tonefold installer: unknown argument: %s (use /S, --uninstall or --help)\n' "$arg" >&2
      exit 2
      ;;
  esac
done

say() { [ "$silent" = 1 ] || printf '%s\n' "$*"; }
fail() {
  printf 'Tonefold installer: %s\n' "$*" >&2
  exit 1
}

case ${HOME:-} in /*) ;; *) fail "HOME is not set to an absolute folder." ;; esac
data_home=${XDG_DATA_HOME:-}
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
bin_dir=$HOME/.local/bin
root=$data_home/tonefold
versions=$root/versions
current=$root/current
list=$root/installed-files

# Replaces `dest` with a link to `target` by one rename. A file or a link that is not ours
# (the user's own) is left alone.
place_link() {
  target=$1
  dest=$2
  if [ -L "$dest" ]; then
    old=$(readlink "$dest")
    [ "$old" = "$target" ] && return 0
    case $old in "$root"/*) ;; *)
      say "Left alone (not installed by Tonefold): $dest"
      return 1
      ;;
    esac
  elif [ -e "$dest" ]; then
    say "Left alone (not installed by Tonefold): $dest"
    return 1
  fi
  mkdir -p "$(dirname "$dest")" || fail "cannot create the folder of $dest"
  rm -f "$dest.tfd-new"
  ln -s "$target" "$dest.tfd-new" && mv -f -T "$dest.tfd-new" "$dest" ||
    fail "cannot place $dest"
}

# Removes a link only when it leads into our folder.
remove_link() {
  if [ -L "$1" ]; then
    case $(readlink "$1") in "$root"/*) rm -f "$1" ;; esac
  fi
}

# The links a version folder asks for, one "link-path<TAB>target" a line.
links_of() {
  (cd "$1" && find bin share/applications share/icons share/metainfo \
    \( -type f -o -type l \) 2>/dev/null) | LC_ALL=C sort | while IFS= read -r rel; do
    case $rel in
      bin/*) printf '%s\t%s\n' "$bin_dir/${rel#bin/}" "$current/$rel" ;;
      share/*) printf '%s\t%s\n' "$data_home/${rel#share/}" "$current/$rel" ;;
    esac
  done
}

refresh_desktop() {
  if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$data_home/applications" ]; then
    update-desktop-database -q "$data_home/applications" >/dev/null 2>&1 || :
  fi
  [ -d "$data_home/icons/hicolor" ] && touch "$data_home/icons/hicolor" 2>/dev/null
  :
}

# One installer at a time; the lock goes with the process, even a killed one.
take_lock() {
  mkdir -p "$root" || fail "cannot create $root"
  exec 9>"$root/.lock" || fail "cannot create $root/.lock"
  if command -v flock >/dev/null 2>&1; then
    flock -n 9 || fail "another Tonefold installation is running."
  fi
}

if [ "$mode" = uninstall ]; then
  if [ ! -e "$list" ] && [ ! -L "$current" ]; then
    say "Tonefold is not installed for $(id -un) (nothing in $root)."
    exit 0
  fi
  take_lock
  if [ -f "$list" ]; then
    while IFS= read -r f; do
      [ -n "$f" ] && remove_link "$f"
    done <"$list"
  fi
  rm -rf "$versions" "$current" "$list" "$root/.lock"
  rmdir "$root" 2>/dev/null
  refresh_desktop
  say "Tonefold was removed. Your settings, history and the converter engine were kept."
  exit 0
fi

# --- Install -------------------------------------------------------------------------------

system=$(uname -s 2>/dev/null)
machine=$(uname -m 2>/dev/null)
if [ "$system" != Linux ] || [ "$machine" != x86_64 ]; then
  fail "Tonefold $version is built for x86-64 Linux; this computer is $system $machine."
fi
for tool in xz tar tail sha256sum find; do
  command -v "$tool" >/dev/null 2>&1 ||
    fail "the program '$tool' is missing; install it with your system's package manager and run this installer again."
done

self=$0
total=$(wc -c <"$self" 2>/dev/null | tr -d ' ')
if [ -z "$total" ] || [ "$total" -ne $((payload_offset + payload_size)) ]; then
  fail "this installer file is incomplete or damaged ($self); download it again."
fi
sum=$(tail -c +$((payload_offset + 1)) "$self" | sha256sum | cut -d' ' -f1)
[ "$sum" = "$payload_sha256" ] || fail "this installer file is damaged ($self); download it again."

take_lock
mkdir -p "$versions" || fail "cannot create $versions"
# What an earlier run left half-way.
rm -rf "$versions"/.partial-*

old_version=''
[ -f "$current/VERSION" ] && old_version=$(cat "$current/VERSION")

say "Unpacking Tonefold $version…"
partial=$versions/.partial-$$
mkdir "$partial" || fail "cannot create $partial"
tail -c +$((payload_offset + 1)) "$self" | xz -dc | tar -xf - -C "$partial" ||
  fail "cannot unpack into $partial (is the disk full?)"
[ -f "$partial/VERSION" ] && [ "$(cat "$partial/VERSION")" = "$version" ] &&
  [ -x "$partial/bin/tonefold" ] || fail "the unpacked files are incomplete."

# Every library the programs need must be on this system.
missing=''
for program in "$partial"/bin/*; do
  [ -f "$program" ] || continue
  found=$(LC_ALL=C ldd "$program" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p')
  missing="$missing $found"
done
missing=$(printf '%s\n' $missing | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/^ *//; s/ *$//')
if [ -n "$missing" ]; then
  rm -rf "$partial"
  fail "Tonefold $version cannot run here: these libraries are missing: $missing. Install them with your system's package manager, then run this installer again. Nothing was changed."
fi

# The menu entry starts the program by its full path: ~/.local/bin may not be on PATH.
exe=$bin_dir/tonefold
case $exe in
  *[!A-Za-z0-9/._+-]*)
    case $exe in *[\"\`\$\\%]*) exec_value=tonefold ;; *) exec_value="\"$exe\"" ;; esac
    ;;
  *) exec_value=$exe ;;
esac
sed_value=$(printf '%s' "$exec_value" | sed 's/[\\&|]/\\&/g')
sed_path=$(printf '%s' "$exe" | sed 's/[\\&|]/\\&/g')
for entry in "$partial"/share/applications/*.desktop; do
  [ -f "$entry" ] || continue
  sed -e "s|^Exec=tonefold\( \)|Exec=$sed_value\1|" -e "s|^Exec=tonefold\$|Exec=$sed_value|" \
    -e "s|^TryExec=tonefold\$|TryExec=$sed_path|" "$entry" >"$entry.tmp" &&
    mv -f "$entry.tmp" "$entry" || fail "cannot prepare $entry"
done

if [ "$silent" = 0 ]; then
  say "This installs Tonefold $version for $(id -un) only; no administrator rights are needed:"
  say "  the programs tonefold and tonefold-headless in $bin_dir"
  say "  the menu entry, icons and program files under $data_home"
  if [ -n "$old_version" ]; then
    say "It replaces Tonefold $old_version."
  fi
  say "Settings, history and the converter engine stay as they are."
  printf 'Install Tonefold %s? [y/N] ' "$version"
  answer=''
  read -r answer || answer=''
  [ -t 0 ] || printf '\n'
  case $answer in
    y | Y | yes | Yes | YES) ;;
    *)
      rm -rf "$partial"
      say "Nothing was installed."
      exit 1
      ;;
  esac
fi

# Beside the old version, under its own name.
name=$version
n=1
while [ -e "$versions/$name" ]; do
  n=$((n + 1))
  name=$version-$n
done
mv "$partial" "$versions/$name" || fail "cannot move the new version into place."

# Links first (through "current", they lead to the old files until the switch), and the list
# of them before the switch, so an uninstall always finds every link there is.
new_links=$(links_of "$versions/$name")
placed=''
nl='
'
while IFS="$(printf '\t')" read -r dest target; do
  [ -n "$dest" ] || continue
  if place_link "$target" "$dest"; then placed="$placed$dest$nl"; fi
done <<LINKS
$new_links
LINKS
old_list=''
[ -f "$list" ] && old_list=$(cat "$list")
printf '%s\n%s' "$old_list" "$placed" | sed '/^$/d' | LC_ALL=C sort -u >"$list.tmp" &&
  mv -f "$list.tmp" "$list" || fail "cannot write $list"

# The switch: one rename.
rm -f "$root/current.tfd-new"
ln -s "versions/$name" "$root/current.tfd-new" && mv -f -T "$root/current.tfd-new" "$current" ||
  fail "cannot switch to the new version; the old one stays installed."

# Links the new version no longer has, and the old versions.
if [ -n "$old_list" ]; then
  printf '%s\n' "$old_list" | while IFS= read -r f; do
    case "$nl$placed" in *"$nl$f$nl"*) ;; *) [ -n "$f" ] && remove_link "$f" ;; esac
  done
fi
printf '%s' "$placed" | sed '/^$/d' | LC_ALL=C sort -u >"$list.tmp" && mv -f "$list.tmp" "$list"
for dir in "$versions"/*; do
  [ "$dir" = "$versions/$name" ] || rm -rf "$dir"
done
refresh_desktop

if [ "$silent" = 1 ]; then
  # Detached from the updater that started us: a session of its own, no terminal, no output,
  # and not holding the installers' lock.
  cd / || :
  if command -v setsid >/dev/null 2>&1; then
    setsid "$current/bin/tonefold" </dev/null >/dev/null 2>&1 9>&- &
  else
    nohup "$current/bin/tonefold" </dev/null >/dev/null 2>&1 9>&- &
  fi
else
  say "Tonefold $version is installed. Start it from your applications menu or with $exe."
  case ":${PATH:-}:" in *":$bin_dir:"*) ;; *) say "($bin_dir is not on your PATH.)" ;; esac
fi
exit 0
