#!/ usr / bin / env python3
"""A small HTTPS server for the tests, on 127.0.0.1 only.

Serves the files of --root. The file routes.json in --root, read afresh for every request,
can give a path (without its query) another behaviour:

  {
  "/a.zip" : {
    "status" : 404
  }
}
answer that status, no file {
  "/a.zip" : {
    "file" : "b.zip"
  }
}
serve another file of the root {
  "/a.zip" : {
    "length" : "none"
  }
}
no Content - Length;
the body ends at close {
  "/a.zip" : {
    "length" : "short"
  }
}
announce the whole length, send half, close {
  "/a.zip" : {
    "redirect" : "http://..."
  }
}
302 to that address {
  "/a.zip" : {
    "gate" : "/path/file"
  }
}
send the first chunk, then wait(at most 30 s) until that file exists {
  "/a.zip" : {
    "chunk" : 4096, "delay" : 0.01
  }
}
chunk size and a pause after each chunk

Every request is appended to --log as one JSON line {"path": ..., "ua": ...} before it is
answered. The chosen port is printed on the first line of standard output.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            with open(args.log, "a") as log:
                log.write(json.dumps({"path": self.path,
                                      "ua": self.headers.get("User-Agent", "")}) + "\n")
            path = self.path.split("?", 1)[0]
            route = {}
            try:
                with open(os.path.join(args.root, "routes.json")) as f:
                    route = json.load(f).get(path, {})
            except (OSError, ValueError):
                pass

            if "redirect" in route:
                self.send_response(302)
                self.send_header("Location", route["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "status" in route:
                body = b"no such thing\n"
                self.send_response(route["status"])
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return

            name = route.get("file", path.lstrip("/"))
            full = os.path.realpath(os.path.join(args.root, name))
            if not full.startswith(os.path.realpath(args.root) + os.sep) or not os.path.isfile(full):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(full, "rb") as f:
                data = f.read()

            length = route.get("length", "exact")
            self.send_response(200)
            if length == "none":
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()

            if length == "short":
                data = data[: len(data) // 2]
                self.close_connection = True
            chunk = int(route.get("chunk", 65536))
            delay = float(route.get("delay", 0))
            gate = route.get("gate")
            for i in range(0, len(data), chunk):
                self.wfile.write(data[i:i + chunk])
                self.wfile.flush()
                if gate:
                    deadline = time.monotonic() + 30
                    while not os.path.exists(gate) and time.monotonic() < deadline:
                        time.sleep(0.02)
                    gate = None
                if delay:
                    time.sleep(delay)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    # Clients that hang up early are part of the tests, not errors worth a trace.
    server.handle_error = lambda request, address: None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
