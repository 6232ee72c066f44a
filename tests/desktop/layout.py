"""What `cmake --install` puts where, shared by the install, package and installed-window
tests."""

import os
import subprocess

APP_ID = "app.tonefold.Tonefold"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

# Every installed file, relative to the prefix; nothing else may be installed.
LAYOUT = sorted(
    ["bin/tonefold", "bin/tonefold-headless", "libexec/tonefold/tonefold-reader",
     "share/man/man1/tonefold-headless.1.gz",
     "share/bash-completion/completions/tonefold-headless",
     f"share/applications/{APP_ID}.desktop",
     f"share/metainfo/{APP_ID}.metainfo.xml",
     f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
     "share/systemd/user/tonefold-watch.service"]
    + [f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES])


def stage(cmake, build, destdir, prefix):
    """Installs the build into destdir with that prefix; returns the prefix inside destdir."""
    subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True,
                   env=dict(os.environ, DESTDIR=destdir), stdout=subprocess.DEVNULL, timeout=120)
    return os.path.join(destdir, prefix.lstrip("/"))


def files_under(root):
    """Every file and link under root, relative to it, sorted."""
    found = []
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)
