#!/usr/bin/env bash
# Sets up the machine, checks the C/C++ formatting and that the includes between the folders
# of src/ run one way (scripts/include-graph.py), builds Tonefold with warnings as errors
# and runs every test: the core's tests, the headless host's, and the window's end-to-end
# suite under Xvfb. Then builds the core under AddressSanitizer + UndefinedBehaviorSanitizer
# and runs the core's tests again there, builds the core under ThreadSanitizer and runs the
# concurrency tests there (the tsan presets say which), and last builds the parsers' fuzz
# targets (clang) and runs each for a short bounded time on its seed corpus. Last come the
# Windows suites under Wine.
#
# The Windows build (its libraries and test engine, built once into a cache outside the
# checkout, then the core and tonefold-headless cross-built with MinGW-w64) runs beside the
# Linux stages at the lowest priority: it takes the processors while the Linux tests wait on
# their programs and the fuzzing keeps one busy, and little from the Linux builds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/check-format.sh
python3 scripts/include-graph.py

jobs=$(nproc)

# Job control gives the background build a process group of its own, so that it can be ended
# as a whole; it stays in this session, where its priority counts against the Linux stages
# (the kernel weighs sessions against each other, not the processes of different sessions).
windows_log=$(mktemp /tmp/tonefold-windows-build.XXXXXX)
set -m
nice -n 19 bash -c '
  set -e
  bash scripts/windows-deps.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$1"' windows-build "$jobs" >"$windows_log" 2>&1 &
windows_build=$!
set +m
trap 'kill -- -"$windows_build" 2>/dev/null || true' EXIT

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz.sh 20

echo "waiting for the Windows build (log: $windows_log)"
if ! wait "$windows_build"; then
  tail -n 60 "$windows_log"
  echo "the Windows build failed (log: $windows_log)"
  exit 1
fi
trap - EXIT
ctest --preset windows
