# Tonefold @VERSION@ installer: installs Tonefold for the current user, no administrator
# rights needed.
#
# Layout: the programs and files of each version live in $XDG_DATA_HOME/tonefold/versions/;
# "current" is a link to the installed one, and ~/.local/bin and the desktop's folders hold
# links through "current". A new version is unpacked beside the old one and "current" is
# switched by one rename, so a run that stops half-way leaves the old version whole.
# Settings, history and the converter engine are never touched.
#
# This script never runs from the installer file itself: the loader in front of it
# (loader.sh) copies the whole file into a private temporary folder, checks the copy's
# SHA-256 and only then runs this script's text, taken from that copy, as `sh -c`. So $0 is
# the installer as it was started, $1 that private folder, and the payload (a tar.xz of the
# installed tree) is read from the checked copy `$1/setup`, at byte offset payload_offset.
#
# Nothing in our folder is reached through a link: `versions` must be a folder, `current` a
# link to one of its entries and `installed-files` a file, and clean-up removes only version
# folders, its own unpacking and the links that its list names and that lead into our folder.
set -u
umask 022
version='@VERSION@'
payload_offset='@OFFSET@'
payload_offset=$(printf '%s' "$payload_offset" | tr -d ' ')

work=$1
shift
case $work in /*) ;; *) work=$PWD/$work ;; esac
self=$work/setup

# What a run that ends early must not leave behind: the unpacking, the new version's folder
# until "current" leads to it, a half-written list and the checked copy.
partial=''
new_dir=''
list_tmp=''
clean_up() {
  [ -n "$partial" ] && rm -rf "$partial"
  [ -n "$new_dir" ] && rm -rf "$new_dir"
  [ -n "$list_tmp" ] && rm -f "$list_tmp"
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 1' HUP INT TERM

silent=0
mode=install
for arg in "$@"; do
  case $arg in
    /S) silent=1 ;;
    --uninstall) mode=uninstall ;;
    -h | --help)
      cat <<EOF
Tonefold $version installer: installs Tonefold for the current user, no administrator
rights needed.

  Tonefold-setup-$version.run               says what it will do and asks first
  Tonefold-setup-$version.run /S            installs without asking, then starts Tonefold
  Tonefold-setup-$version.run --uninstall   removes what an installer put there
EOF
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

# True when a folder name can go into links, the list of them and the menu entry: UTF-8 text
# (no overlong forms, surrogates or code points past U+10FFFF) without control characters.
# A tab or a line break would split the list's lines, and desktops refuse a menu entry whose
# text is not UTF-8.
is_plain_text() {
  printf '%s' "$1" | od -An -v -tu1 | awk '
    { for (i = 1; i <= NF; i++) b[n++] = $i + 0 }
    END {
      for (i = 0; i < n; i += len + 1) {
        c = b[i]
        if (c < 32 || c == 127) exit 1
        len = 0
        if (c < 128) continue
        lo = 128; hi = 191
        if (c >= 194 && c <= 223) len = 1
        else if (c == 224) { len = 2; lo = 160 }
        else if (c == 237) { len = 2; hi = 159 }
        else if (c >= 225 && c <= 239) len = 2
        else if (c == 240) { len = 3; lo = 144 }
        else if (c >= 241 && c <= 243) len = 3
        else if (c == 244) { len = 3; hi = 143 }
        else exit 1
        if (i + len >= n) exit 1
        if (b[i + 1] < lo || b[i + 1] > hi) exit 1
        for (k = 2; k <= len; k++) if (b[i + k] < 128 || b[i + k] > 191) exit 1
        if (c == 194 && b[i + 1] < 160) exit 1
      }
    }'
}

case ${HOME:-} in /*) ;; *) fail "HOME is not set to an absolute folder." ;; esac
is_plain_text "$HOME" ||
  fail "the folder named by HOME has a tab, a line break or another control character in its name, or a name that is not UTF-8 text; Tonefold cannot be installed there, and nothing was changed."
data_home=${XDG_DATA_HOME:-}
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
is_plain_text "$data_home" ||
  fail "the folder named by XDG_DATA_HOME has a tab, a line break or another control character in its name, or a name that is not UTF-8 text; Tonefold cannot be installed there, and nothing was changed."
bin_dir=$HOME/.local/bin
root=$data_home/tonefold
versions=$root/versions
current=$root/current
list=$root/installed-files

refuse() {
  fail "$1 was not made by the Tonefold installer (it is a link, or not the kind of file the installer makes there), so it was left alone and nothing was changed; move it away, then run the installer again."
}

# Our own folder is never a link: everything in it is written and deleted by name.
check_root() {
  if [ -L "$root" ] || { [ -e "$root" ] && [ ! -d "$root" ]; }; then refuse "$root"; fi
}

check_entries() {
  if [ -L "$versions" ] || { [ -e "$versions" ] && [ ! -d "$versions" ]; }; then
    refuse "$versions"
  fi
  if [ -L "$list" ] || { [ -e "$list" ] && [ ! -f "$list" ]; }; then refuse "$list"; fi
  if [ -L "$current" ]; then
    case $(readlink "$current") in
      versions/*/* | versions/. | versions/..) refuse "$current" ;;
      versions/?*) ;;
      *) refuse "$current" ;;
    esac
  elif [ -e "$current" ]; then
    refuse "$current"
  fi
}

# One installer at a time, locked on our folder itself; the lock goes with the process, even
# a killed one.
take_lock() {
  check_root
  mkdir -p "$root" || fail "cannot create $root"
  exec 9<"$root" || fail "cannot open $root"
  if command -v flock >/dev/null 2>&1; then
    flock -n 9 || fail "another Tonefold installation is running."
  fi
  check_entries
}

# A folder in versions/ that an installer unpacked: a real folder (never a link) with the
# VERSION file that every payload carries.
is_version_dir() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ -f "$1/VERSION" ] && [ ! -L "$1/VERSION" ]
}

# The places where the installer puts links; an entry of the list elsewhere is never acted on.
in_link_places() {
  case $1 in
    */../* | */.. | */./* | */.) return 1 ;;
    "$bin_dir"/?* | "$data_home"/applications/?* | "$data_home"/icons/?* | \
      "$data_home"/metainfo/?*) ;;
    *) return 1 ;;
  esac
  is_plain_text "$1"
}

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
  next=$dest.tfd-new
  # Our own temporary link from a run that was stopped; anything else stops ln below.
  if [ -L "$next" ]; then
    case $(readlink "$next") in "$root"/*) rm -f "$next" ;; esac
  fi
  ln -s -T "$target" "$next" && mv -f -T "$next" "$dest" || fail "cannot place $dest"
}

# Removes a listed link only when it is in one of our places and leads into our folder.
remove_link() {
  in_link_places "$1" || return 0
  if [ -L "$1" ]; then
    case $(readlink "$1") in "$root"/*) rm -f "$1" ;; esac
  fi
}

# Replaces the list by one rename from a new file of our own.
write_list() {
  list_tmp=$(mktemp "$root/installed-files.XXXXXX") || fail "cannot write $list"
  printf '%s' "$1" | sed '/^$/d' | LC_ALL=C sort -u >"$list_tmp" &&
    mv -f -T "$list_tmp" "$list" || fail "cannot write $list"
  list_tmp=''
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
  if [ -d "$data_home/icons/hicolor" ] && [ ! -L "$data_home/icons/hicolor" ]; then
    touch "$data_home/icons/hicolor" 2>/dev/null
  fi
  :
}

# Removes what earlier runs left in versions/: every version folder but `keep`, and
# unpackings that were stopped half-way.
remove_other_versions() {
  for dir in "$versions"/* "$versions"/.partial-*; do
    [ "$dir" = "$versions/$1" ] && continue
    case ${dir##*/} in
      .partial-*) [ -d "$dir" ] && [ ! -L "$dir" ] && rm -rf "$dir" ;;
      *) is_version_dir "$dir" && rm -rf "$dir" ;;
    esac
  done
  :
}

# This user's Tonefold windows that run from a version folder other than versions/$1 (the
# link behind `exe` ends in " (deleted)" once that folder is gone).
windows_of_other_versions() {
  real=$(cd "$versions" 2>/dev/null && pwd -P) || return 0
  for proc in /proc/[0-9]*; do
    [ -O "$proc" ] || continue
    comm=''
    read -r comm 2>/dev/null <"$proc/comm" || continue
    [ "$comm" = tonefold ] || continue
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    case $exe in
      "$real/$1/"*) ;;
      "$real"/*/bin/tonefold) printf '%s\n' "${proc#/proc/}" ;;
    esac
  done
}

# A running window of an older version would keep running from removed files, and a new
# start would only bring that window to the front. It is ended as its own update button ends
# it: a normal end (SIGTERM), which stops running conversions and removes their partial
# files. One that is still there after 30 seconds is killed. Fails when one survives even that.
end_other_versions() {
  pids=$(windows_of_other_versions "$1")
  [ -n "$pids" ] || return 0
  say "Closing Tonefold, which is open, so that version $version is the one that runs…"
  # shellcheck disable=SC2086 # one argument per process id
  kill -TERM $pids 2>/dev/null
  waited=0
  while [ -n "$pids" ]; do
    if [ "$waited" -ge 40 ]; then
      printf 'Tonefold installer: Tonefold (process %s) did not close; close it, then start Tonefold again.\n' \
        "$(printf '%s' "$pids" | tr '\n' ' ' | sed 's/ *$//')" >&2
      return 1
    fi
    # shellcheck disable=SC2086
    [ "$waited" -eq 30 ] && kill -KILL $pids 2>/dev/null
    sleep 1
    waited=$((waited + 1))
    pids=$(windows_of_other_versions "$1")
  done
}

if [ "$mode" = uninstall ]; then
  check_root
  if [ ! -e "$list" ] && [ ! -L "$list" ] && [ ! -L "$current" ]; then
    say "Tonefold is not installed for $(id -un) (nothing in $root)."
    exit 0
  fi
  take_lock
  if [ -f "$list" ]; then
    while IFS= read -r f; do
      [ -n "$f" ] && remove_link "$f"
    done <"$list"
  fi
  [ -L "$current" ] && rm -f "$current"
  if [ -d "$versions" ]; then
    remove_other_versions ''
    rmdir "$versions" 2>/dev/null
  fi
  rm -f "$list"
  # The lock file of earlier installers.
  if [ -f "$root/.lock" ] && [ ! -L "$root/.lock" ]; then rm -f "$root/.lock"; fi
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
for tool in xz tar tail find; do
  command -v "$tool" >/dev/null 2>&1 ||
    fail "the program '$tool' is missing; install it with your system's package manager and run this installer again."
done

take_lock
mkdir -p "$versions" || fail "cannot create $versions"
# What an earlier run left half-way.
for old in "$versions"/.partial-*; do
  [ -d "$old" ] && [ ! -L "$old" ] && rm -rf "$old"
done
for old in "$root"/installed-files.??????; do
  [ -f "$old" ] && [ ! -L "$old" ] && rm -f "$old"
done

old_version=''
[ -f "$current/VERSION" ] && old_version=$(cat "$current/VERSION")
case $old_version in *[!A-Za-z0-9._+-]*) old_version='' ;; esac

say "Unpacking Tonefold $version…"
partial=$versions/.partial-$$
mkdir "$partial" || {
  partial=''
  fail "cannot create $versions/.partial-$$"
}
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
  if [ -n "$(windows_of_other_versions '')" ]; then
    say "Tonefold is open: it will be closed once the new version is in place, and conversions under way will stop."
  fi
  say "Settings, history and the converter engine stay as they are."
  printf 'Install Tonefold %s? [y/N] ' "$version"
  answer=''
  read -r answer || answer=''
  [ -t 0 ] || printf '\n'
  case $answer in
    y | Y | yes | Yes | YES) ;;
    *)
      say "Nothing was installed."
      exit 1
      ;;
  esac
fi

# Beside the old version, under its own name.
name=$version
n=1
while [ -e "$versions/$name" ] || [ -L "$versions/$name" ]; do
  n=$((n + 1))
  name=$version-$n
done
mv -T "$partial" "$versions/$name" || fail "cannot move the new version into place."
new_dir=$versions/$name
partial=''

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
if [ -f "$list" ]; then
  while IFS= read -r f; do
    in_link_places "$f" && old_list="$old_list$f$nl"
  done <"$list"
fi
write_list "$old_list$nl$placed"

# The switch: one rename.
next=$root/current.tfd-new
if [ -L "$next" ]; then
  case $(readlink "$next") in versions/*) rm -f "$next" ;; esac
fi
ln -s -T "versions/$name" "$next" && mv -f -T "$next" "$current" ||
  fail "cannot switch to the new version; the old one stays installed."
new_dir=''

# Links the new version no longer has, the windows of the old version, and its files.
if [ -n "$old_list" ]; then
  printf '%s\n' "$old_list" | while IFS= read -r f; do
    case "$nl$placed" in *"$nl$f$nl"*) ;; *) [ -n "$f" ] && remove_link "$f" ;; esac
  done
fi
write_list "$placed"
closed=0
end_other_versions "$name" && closed=1
remove_other_versions "$name"
refresh_desktop
[ "$closed" = 1 ] || exit 1

if [ "$silent" = 1 ]; then
  # Detached from the updater that started us: a session of its own, no terminal, no output,
  # and not holding the installers' lock.
  cd / || :
  if command -v setsid >/dev/null 2>&1; then
    setsid "$current/bin/tonefold" </dev/null >/dev/null 2>&1 9<&- &
  else
    nohup "$current/bin/tonefold" </dev/null >/dev/null 2>&1 9<&- &
  fi
else
  say "Tonefold $version is installed. Start it from your applications menu or with $exe."
  case ":${PATH:-}:" in *":$bin_dir:"*) ;; *) say "($bin_dir is not on your PATH.)" ;; esac
fi
exit 0
