# Sourced after wine-prefix.sh by the scripts that need the local HTTPS test server:
#   https_server_start   makes a test authority and server certificate, serves $work/root
#                        (with hello.txt) on 127.0.0.1 and sets $port; an exit trap stops the
#                        server and ends the prefix.
https_server_start() {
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
}
