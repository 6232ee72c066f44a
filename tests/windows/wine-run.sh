#!/bin/sh
# Runs one Windows program under Wine in a throwaway prefix and exits with its exit code:
#   wine-run.sh program.exe [args...]
# The prefix lives in a temporary folder; its wineserver and every process in it are ended and
# the folder removed however the program ends.
set -eu
. "$(dirname "$0")/wine-prefix.sh"
wine_prefix_start
set +e
"$WINE" "$@"
code=$?
set -e
exit "$code"
