#!/usr/bin/env python3
"""Makes the test certificate authority, a server certificate for 127.0.0.1 and a release
signing key, with the openssl command-line tool, into OUTDIR (kept when already there):

  ca.pem                     the test authority's certificate (what the client trusts)
  server.pem, server.key     the test server's certificate and key
  release.seed               32 random bytes: the Ed25519 private seed of the test signer
  release.pub                its public key as 44 characters of base64
  port                       a port number that was free when the files were made

Used at configure time by tests/testbed and by the Windows tests' HTTPS server. None of these
files ever enters the repository.
"""

import base64
import os
import socket
import subprocess
import sys
import tempfile


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# RSA, not ECDSA: Wine's certificate checks (the Windows tests run under Wine) refuse an ECDSA
# signature whose r or s has a leading zero byte, which about one signature in 128 has, so an
# EC authority made the Windows HTTPS tests fail now and then.
KEY = ("-newkey", "rsa:2048")


def make_certificates(out):
    ca_key = os.path.join(out, "ca.key")
    run("openssl", "req", "-x509", *KEY, "-nodes", "-keyout", ca_key,
        "-out", os.path.join(out, "ca.pem"), "-days", "3650", "-subj", "/CN=Tonefold test authority",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    csr = os.path.join(out, "server.csr")
    run("openssl", "req", *KEY, "-nodes", "-keyout", os.path.join(out, "server.key"),
        "-out", csr, "-subj", "/CN=127.0.0.1")
    ext = os.path.join(out, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(out, "ca.pem"),
        "-CAkey", ca_key, "-CAcreateserial", "-out", os.path.join(out, "server.pem"),
        "-days", "3650", "-extfile", ext)


def make_release_key(out):
    seed = os.urandom(32)
    # PKCS#8 wrapping of a raw Ed25519 seed, so that openssl can derive the public key.
    der = bytes.fromhex("302e020100300506032b657004220420") + seed
    with tempfile.TemporaryDirectory() as tmp:
        key = os.path.join(tmp, "k.der")
        with open(key, "wb") as f:
            f.write(der)
        pub = subprocess.run(["openssl", "pkey", "-inform", "DER", "-in", key, "-pubout",
                              "-outform", "DER"], check=True, capture_output=True).stdout
    with open(os.path.join(out, "release.seed"), "wb") as f:
        f.write(seed)
    with open(os.path.join(out, "release.pub"), "w") as f:
        f.write(base64.b64encode(pub[-32:]).decode())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if not os.path.exists(os.path.join(out, "server.pem")):
        make_certificates(out)
    if not os.path.exists(os.path.join(out, "release.pub")):
        make_release_key(out)
    if not os.path.exists(os.path.join(out, "port")):
        with open(os.path.join(out, "port"), "w") as f:
            f.write(str(free_port()))


if __name__ == "__main__":
    main()
