#!/bin/sh
# Runs the WinHTTP client's suite under Wine against the local HTTPS test server, whose
# authority is handed to the client as its extra authority (the prefix's store never has it).
#   http_client.sh path/to/tonefold_windows_http_tests.exe
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-prefix.sh"
wine_prefix_start
work="$WINEPREFIX/https"
mkdir -p "$work/root"
python3 "$here/../support/make_test_pki.py" "$work/pki"
echo "hello from the test server" >"$work/root/hello.txt"
python3 "$here/../support/https_server.py" --cert "$work/pki/server.pem" \
  --key "$work/pki/server.key" --root "$work/root" --log "$work/requests.log" >"$work/port" &
server=$!
trap 'kill $server 2>/dev/null || true; wine_prefix_end' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# localhost: Wine matches the server name against DNS names only.
TFD_TEST_HTTPS="https://localhost:$(head -n1 "$work/port")" \
TFD_TEST_CA="$(winpath "$work/pki/ca.pem")" TFD_TEST_ROOT="$(winpath "$work/root")" \
  "$WINE" "$1"
