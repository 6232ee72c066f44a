#!/usr/bin/env bash
# Sets up the machine, builds Tonefold and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

# Until the window lands: the headless host answers a sample request.
echo '{"id":1,"cmd":"get_state","args":{}}' | build/release/src/headless/tonefold-headless
