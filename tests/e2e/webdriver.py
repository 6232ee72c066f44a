"""A small W3C WebDriver client over HTTP (python3 standard library only) for
WebKitWebDriver driving the Tonefold window."""

import base64
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error
        self.message = message


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = predicate()
        if last:
            return last
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what} (last: {last!r})")
        time.sleep(interval)


class Driver:
    """One WebKitWebDriver process; the app it starts inherits `env`."""

    def __init__(self, env, log_path):
        self.port = free_port()
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._ready, 10, what="WebKitWebDriver to listen")

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError("WebKitWebDriver exited at start")
        try:
            return self.request("GET", "/status", timeout=1).get("ready", False)
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError(e.code, value.get("error"), value.get("message")) from None
        return payload.get("value") if isinstance(payload, dict) else payload

    def new_session(self, binary, args=(), timeout=30):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = self.request("POST", "/session", caps, timeout=timeout)
        return Session(self, value["sessionId"])

    def stop(self):
        """Ends the driver and everything it started (its process group)."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        self.log.close()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id
        self.closed = False

    def _req(self, method, path, body=None, timeout=30):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    def execute(self, script, *args):
        return self._req("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=20):
        """script gets its arguments and, last, the callback to call with the result."""
        self._req("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self._req("POST", "/execute/async", {"script": script, "args": list(args)},
                         timeout=timeout + 10)

    def find(self, css):
        value = self._req("POST", "/element", {"using": "css selector", "value": css})
        return value[ELEMENT]

    def click(self, css):
        self._req("POST", f"/element/{self.find(css)}/click", {})

    def text(self, css):
        return self._req("GET", f"/element/{self.find(css)}/text")

    def url(self):
        return self._req("GET", "/url")

    def title(self):
        return self._req("GET", "/title")

    # WebKit takes the picture from the next frame the page paints, and a page at rest paints
    # none: a few times soon after the request (however long it takes to get there), one pixel
    # in a corner is painted over or back with a colour far fainter than one step of any
    # channel, each time making a frame.
    PAINT_ONE_FRAME = """
    [30, 200, 1000, 4000].forEach(function (ms) {
      setTimeout(function () {
        var n = document.getElementById('__tfdPaint');
        if (n) { n.remove(); return; }
        n = document.createElement('div');
        n.id = '__tfdPaint';
        n.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;' +
          'background:rgba(0,0,0,.002);z-index:2147483647';
        document.documentElement.appendChild(n);
      }, ms);
    });
    """

    def screenshot(self, path):
        self.execute(self.PAINT_ONE_FRAME)
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._req("GET", "/screenshot")))

    def window_rect(self):
        return self._req("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self._req("POST", "/window/rect", rect)

    def alert_text(self):
        return self._req("GET", "/alert/text")

    def accept_alert(self):
        self._req("POST", "/alert/accept", {})

    def dismiss_alert(self):
        self._req("POST", "/alert/dismiss", {})

    def wait_js(self, expression, timeout=10, what=None):
        """Waits until the JavaScript expression is truthy and returns its value."""
        return wait_until(lambda: self.execute(f"return ({expression});"), timeout,
                          what=what or expression)

    def close(self):
        if not self.closed:
            self.closed = True
            try:
                self._req("DELETE", "", timeout=15)
            except (OSError, WebDriverError):
                pass
