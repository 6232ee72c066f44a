#!/usr/bin/env bash
# Checks that every C and C++ file tracked by git is formatted as .clang-format says
# (clang-format 14, the version Debian 12 ships). Prints each difference and fails on any.
# To format a file: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$clang_format" ]; then
  echo "check-format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
case "$("$clang_format" --version)" in
  *"version 14."*) ;;
  *) echo "check-format: needs clang-format 14, found: $("$clang_format" --version)" >&2; exit 1 ;;
esac

list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.c' '*.h' '*.cc' '*.cpp' '*.hpp'
  else  # an exported tree without git: the same folders' files
    find src tests tools bench fuzz -type f \( -name '*.c' -o -name '*.h' -o -name '*.cc' \
      -o -name '*.cpp' -o -name '*.hpp' \) -print0
  fi
}
list_sources | xargs -0 -r "$clang_format" --dry-run -Werror --style=file
echo "check-format: every tracked C/C++ file is formatted"
