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
work="$WINEPREFIX/https"
mkdir -p "$work/root"
python3 "$here/../support/make_test_pki.py" "$work/pki"
echo "hello from the test server" >"$work/root/hello.txt"
python3 "$here/../support/https_server.py" --cert "$work/pki/server.pem" \
  --key "$work/pki/server.key" --root "$work/root" --log "$work/requests.log" >"$work/port" &
server=$!
trap 'kill $server 2>/dev/null || true; wine_prefix_end' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -n1 "$work/port")"
# localhost, not 127.0.0.1: Wine matches the server name against DNS names only, not IP
# addresses (the server listens on 127.0.0.1 alone either way).
url="https://localhost:$port/hello.txt"
cp "$client" "$work/winhttp_get.exe"
cp "$work/pki/ca.pem" "$work/ca.pem"
cd "$work"

if "$WINE" ./winhttp_get.exe "$url" >before.txt 2>&1; then
  echo "FAIL: the server's certificate was accepted before its authority was trusted" >&2
  cat before.txt >&2
  exit 1
fi
echo "before trusting the authority: $(tr '\n' ' ' <before.txt)"
if ! "$WINE" ./winhttp_get.exe --trust ca.pem "$url" >after.txt 2>&1; then
  echo "FAIL: the request failed with the authority in the prefix's root store" >&2
  cat after.txt >&2
  exit 1
fi
grep -q "hello from the test server" after.txt || { echo "FAIL: wrong body" >&2; exit 1; }
echo "after trusting the authority: $(tr '\n' ' ' <after.txt)"
