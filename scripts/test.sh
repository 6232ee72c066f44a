#!/usr/bin/env bash
# Sets up the machine, checks the C/C++ formatting, builds Tonefold with warnings as errors
# and runs every test: the core's tests, the headless host's, and the window's end-to-end
# suite under Xvfb. Then builds the core under AddressSanitizer + UndefinedBehaviorSanitizer
# and runs the core's tests again there, builds the core under ThreadSanitizer and runs the
# concurrency tests there (the tsan presets say which), and last builds the parsers' fuzz
# targets (clang) and runs each for a short bounded time on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/check-format.sh

jobs=$(nproc)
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
