#!/bin/sh
# Whether WinHTTP under Wine trusts the test authority once it is in the prefix's root store:
# a request to the local HTTPS test server fails before (the chain is checked) and succeeds
# after. Both runs share one private prefix.
#   https_trust.sh path/to/winhttp_get.exe
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
client="$1"
. "$here/wine-prefix.sh"
wine_prefix_start
. "$here/https-server.sh"
https_server_start
# localhost, not 127.0.0.1: Wine matches the server name against DNS names only, not IP
# addresses (the server listens on 127.0.0.1 alone either way).
url="https://localhost:$port/hello.txt"
cp "$client" "$work/winhttp_get.exe"
cp "$work/pki/ca.pem" "$work/ca.pem"
cd "$work"

# Wine's HTTP client says why a handshake failed only on its warning channel; "cert verify failed:
# 12045" is the authority refused.
export WINEDEBUG=-all,warn+winhttp
if "$WINE" ./winhttp_get.exe "$url" >before.txt 2>&1; then
  echo "FAIL: the server's certificate was accepted before its authority was trusted" >&2
  cat before.txt >&2
  exit 1
fi
grep -q "cert verify failed: 12045" before.txt || {
  echo "FAIL: the request failed, but not because the authority was unknown" >&2
  cat before.txt >&2
  exit 1
}
echo "before trusting the authority: $(tr '\n' ' ' <before.txt)"
if ! "$WINE" ./winhttp_get.exe --trust ca.pem "$url" >after.txt 2>&1; then
  echo "FAIL: the request failed with the authority in the prefix's root store" >&2
  cat after.txt >&2
  exit 1
fi
grep -q "hello from the test server" after.txt || { echo "FAIL: wrong body" >&2; exit 1; }
echo "after trusting the authority: $(tr '\n' ' ' <after.txt)"
