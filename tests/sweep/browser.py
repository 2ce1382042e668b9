"""Headless Chromium for the page tests, driven over the DevTools protocol
on a pipe (--remote-debugging-pipe: commands on fd 3, replies on fd 4, each
message JSON ended by a NUL byte), with Python's standard library alone.

A page is opened from disk with the browser's network off; what it logs as
an error, every exception it throws, every dialog it opens and every request
it makes are collected for the test to check."""
import fcntl
import json
import os
import pathlib
import select
import shutil
import subprocess
import tempfile
import time
from typing import Any, Dict, Optional

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--remote-debugging-pipe"]
# A hang guard, not a measure: a page that takes this long has failed.
TIMEOUT = 120.0


class BrowserError(Exception):
    pass


def find_chromium() -> Optional[str]:
    """BT_CHROMIUM, else chromium (Debian's) or chromium-browser on PATH."""
    given = os.environ.get("BT_CHROMIUM")
    if given:
        return given
    return shutil.which("chromium") or shutil.which("chromium-browser")


class Page:
    def __init__(self, browser: "Browser", session: str) -> None:
        self.browser, self.session = browser, session
        self.errors: list = []    # console errors, exceptions, the browser's own error log
        self.dialogs: list = []   # alert(), confirm(), ...
        self.requests: list = []  # every URL the page asked for

    def call(self, method: str, params: Optional[dict] = None) -> dict:
        return self.browser.call(method, params, self.session)

    def eval(self, expression: str) -> Any:
        """The value of a JavaScript expression (awaited when a promise),
        as JSON brings it back."""
        reply = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                               "awaitPromise": True})
        if "exceptionDetails" in reply:
            details = reply["exceptionDetails"]
            raise BrowserError(f"{expression[:80]}: " +
                               details.get("exception", {}).get("description", str(details)))
        return reply["result"].get("value")

    def wait_for(self, expression: str) -> None:
        end = time.monotonic() + TIMEOUT
        while not self.eval(expression):
            if time.monotonic() > end:
                raise BrowserError(f"never true: {expression}")
            time.sleep(0.02)

    def mouse(self, kind: str, x: float, y: float) -> None:
        """A real mouse event at viewport coordinates: "mouseMoved",
        "mousePressed" or "mouseReleased"."""
        params = {"type": kind, "x": x, "y": y}
        if kind != "mouseMoved":
            params.update(button="left", clickCount=1)
        self.call("Input.dispatchMouseEvent", params)

    def click(self, x: float, y: float) -> None:
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.mouse(kind, x, y)

    def event(self, message: dict) -> None:
        method, params = message.get("method"), message.get("params", {})
        if method == "Runtime.exceptionThrown":
            d = params.get("exceptionDetails", {})
            self.errors.append(d.get("exception", {}).get("description") or d.get("text"))
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            self.errors.append(" ".join(str(a.get("value", a.get("description")))
                                        for a in params.get("args", [])))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            self.errors.append(params["entry"].get("text"))
        elif method == "Page.javascriptDialogOpening":
            self.dialogs.append(params.get("message"))
            self.browser.send("Page.handleJavaScriptDialog", {"accept": False}, self.session)
        elif method == "Network.requestWillBeSent":
            self.requests.append(params["request"]["url"])


class Browser:
    """One headless Chromium with a new empty profile; close() ends it."""

    def __init__(self, width: int = 1400, height: int = 1000) -> None:
        exe = find_chromium()
        if exe is None:
            raise BrowserError("no chromium on PATH (Debian's package chromium; tools/setup "
                               "installs it), nor BT_CHROMIUM")
        self.profile = tempfile.TemporaryDirectory(prefix="page-test-browser-")
        flags = FLAGS + [f"--user-data-dir={self.profile.name}",
                         f"--window-size={width},{height}"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox will not start as root
        to_browser, self._commands = os.pipe()
        self._replies, from_browser = os.pipe()

        def as_fds_3_and_4() -> None:
            # Above any fd that dup2 is about to replace.
            a = fcntl.fcntl(to_browser, fcntl.F_DUPFD, 10)
            b = fcntl.fcntl(from_browser, fcntl.F_DUPFD, 10)
            os.dup2(a, 3)
            os.dup2(b, 4)
        # Its chatter to a file: a full pipe would stop it.
        self.log = tempfile.TemporaryFile()
        try:
            self.process = subprocess.Popen([exe, *flags, "about:blank"], pass_fds=(3, 4),
                                            preexec_fn=as_fds_3_and_4, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=self.log)
        except OSError as e:
            self.log.close()
            self.profile.cleanup()
            raise BrowserError(f"cannot start {exe}: {e.strerror}")
        finally:
            os.close(to_browser)
            os.close(from_browser)
        self._buffer, self._next = b"", 0
        self.pages: Dict[str, Page] = {}
        try:
            self.version = self.call("Browser.getVersion")["product"]
        except BrowserError as e:
            self.close()
            raise BrowserError(f"{exe} did not answer: {e}")

    def send(self, method: str, params: Optional[dict] = None,
             session: Optional[str] = None) -> int:
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        try:
            os.write(self._commands, json.dumps(message).encode() + b"\0")
        except OSError as e:
            raise BrowserError(f"the browser is gone ({e.strerror})")
        return self._next

    def _receive(self, deadline: float) -> dict:
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._replies], [], [], left)[0]:
                raise BrowserError("no answer from the browser")
            chunk = os.read(self._replies, 1 << 20)
            if not chunk:
                self.log.seek(0)
                why = self.log.read()[-2000:].decode(errors="replace").strip()
                raise BrowserError("the browser closed its pipe" + (f": {why}" if why else ""))
            self._buffer += chunk
        message, _, self._buffer = self._buffer.partition(b"\0")
        return json.loads(message)

    def call(self, method: str, params: Optional[dict] = None,
             session: Optional[str] = None) -> dict:
        want = self.send(method, params, session)
        deadline = time.monotonic() + TIMEOUT
        while True:
            message = self._receive(deadline)
            if message.get("id") == want:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error'].get('message')}")
                return message.get("result", {})
            page = self.pages.get(message.get("sessionId", ""))
            if page is not None:
                page.event(message)

    def open(self, path: str) -> Page:
        """The page at path, loaded with the network off."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target,
                                                      "flatten": True})["sessionId"]
        page = self.pages[session] = Page(self, session)
        for domain in ("Runtime", "Log", "Page", "Network"):
            page.call(domain + ".enable")
        page.call("Network.emulateNetworkConditions", {"offline": True, "latency": 0,
                                                       "downloadThroughput": -1,
                                                       "uploadThroughput": -1})
        url = pathlib.Path(path).resolve().as_uri()
        page.call("Page.navigate", {"url": url})
        page.wait_for(f"location.href === {json.dumps(url)} && document.readyState === 'complete'")
        return page

    def close(self) -> None:
        try:
            self.send("Browser.close")
            self.process.wait(timeout=10)
        except (BrowserError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        for fd in (self._commands, self._replies):
            try:
                os.close(fd)
            except OSError:
                pass
        self.log.close()
        self.profile.cleanup()
