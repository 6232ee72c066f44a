#!/bin/sh
# Runs the WinHTTP client's suite under Wine against the local HTTPS test server, whose
# authority is handed to the client as its extra authority (the prefix's store never has it).
#   http_client.sh path/to/tonefold_windows_http_tests.exe
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-prefix.sh"
wine_prefix_start
. "$here/https-server.sh"
https_server_start
# localhost: Wine matches the server name against DNS names only.
TFD_TEST_HTTPS="https://localhost:$port" \
TFD_TEST_CA="$(wine_path "$work/pki/ca.pem")" TFD_TEST_ROOT="$(wine_path "$work/root")" \
  "$WINE" "$1"
