"""Headless Chromium driven over the DevTools protocol on a pipe (no network, no extra packages).

    with Chromium() as browser:
        page = browser.open(path, (800, 600))
        png = page.screenshot()
        page.drag((400, 300), (500, 300))

Chromium reads commands on its file descriptor 3 and answers on 4, each
message JSON ended by a NUL byte. WebGL runs on SwiftShader, the CPU
renderer, so no GPU or display is needed. The benchmarks use this too.
"""

from __future__ import annotations

import base64
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Any

CANDIDATES = ("chromium", "chromium-browser")


def find_chromium() -> str | None:
    """The Chromium executable: $ZANDREL_CHROMIUM, else Debian's chromium on the PATH."""
    named = os.environ.get("ZANDREL_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    for name in CANDIDATES:
        found = shutil.which(name)
        if found:
            return found
    return None


class DevToolsError(RuntimeError):
    pass


class Chromium:
    """A headless Chromium process; `open` gives a page of a given size."""

    def __init__(self, executable: str | None = None, timeout: float = 60.0) -> None:
        exe = executable or find_chromium()
        if exe is None:
            raise FileNotFoundError("no chromium executable (apt-get install chromium, or set ZANDREL_CHROMIUM)")
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="zandrel-chromium-")
        to_child_r, to_child_w = os.pipe()
        from_child_r, from_child_w = os.pipe()
        # Above 9, so that moving them to 3 and 4 in the child clobbers neither.
        child_in = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)
        child_out = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
        os.close(to_child_r)
        os.close(from_child_w)
        args = [
            exe,
            "--headless=new",
            "--remote-debugging-pipe",
            f"--user-data-dir={self.profile}",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-extensions",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--mute-audio",
            "--hide-scrollbars",
            # WebGL on the CPU: SwiftShader through ANGLE.
            "--use-angle=swiftshader",
            "--enable-unsafe-swiftshader",
            "--ignore-gpu-blocklist",
            "--allow-file-access-from-files",
            "about:blank",
        ]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to sandbox as root
        self.process = subprocess.Popen(
            ["/bin/bash", "-c", f'exec "$0" "$@" 3<&{child_in} 4>&{child_out}', *args],
            pass_fds=(child_in, child_out),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            # The sanitized test run preloads its runtimes into Python; the browser needs none of them.
            env={
                k: v
                for k, v in os.environ.items()
                if not k.startswith(("LD_PRELOAD", "ASAN_", "UBSAN_", "PYTHONMALLOC"))
            },
        )
        os.close(child_in)
        os.close(child_out)
        self._write = to_child_w
        self._read = from_child_r
        self._buffer = b""
        self._next_id = 0
        self.events: list[dict[str, Any]] = []

    def __enter__(self) -> Chromium:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        try:
            self.call("Browser.close", timeout=5)
        except DevToolsError, OSError, TimeoutError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for fd in (self._write, self._read):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def _message(self, deadline: float) -> dict[str, Any]:
        while b"\0" not in self._buffer:
            import select

            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from chromium")
            ready, _, _ = select.select([self._read], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._read, 1 << 20)
            if not chunk:
                raise DevToolsError(f"chromium closed its pipe (exit status {self.process.poll()})")
            self._buffer += chunk
        raw, self._buffer = self._buffer.split(b"\0", 1)
        message: dict[str, Any] = json.loads(raw)
        return message

    def call(
        self,
        method: str,
        params: dict[str, Any] | None = None,
        session: str | None = None,
        timeout: float | None = None,
    ) -> dict[str, Any]:
        """Send one command and wait for its answer; events that arrive meanwhile are kept."""
        self._next_id += 1
        ident = self._next_id
        message: dict[str, Any] = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._write, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            answer = self._message(deadline)
            if answer.get("id") == ident:
                if "error" in answer:
                    raise DevToolsError(f"{method}: {answer['error']}")
                result: dict[str, Any] = answer.get("result", {})
                return result
            self.events.append(answer)

    def open(self, path: str | os.PathLike[str], size: tuple[int, int]) -> Page:
        """A new tab of exactly `size` CSS pixels showing the file at `path`."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session, size)
        self.call(
            "Emulation.setDeviceMetricsOverride",
            {"width": size[0], "height": size[1], "deviceScaleFactor": 1, "mobile": False},
            session,
        )
        page.navigate(Path(path).resolve().as_uri())
        return page


class Page:
    def __init__(self, browser: Chromium, session: str, size: tuple[int, int]) -> None:
        self.browser = browser
        self.session = session
        self.size = size

    def call(self, method: str, params: dict[str, Any] | None = None) -> dict[str, Any]:
        return self.browser.call(method, params, self.session)

    def navigate(self, url: str) -> None:
        self.started = time.monotonic()
        self.call("Page.navigate", {"url": url})

    def evaluate(self, expression: str) -> Any:
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise DevToolsError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression: str, timeout: float = 60.0) -> Any:
        """Poll `expression` until it is truthy; its value."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except DevToolsError:
                value = None  # the page is still loading
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"{expression!r} not true after {timeout} s")
            time.sleep(0.02)

    def frames(self) -> int:
        return int(self.evaluate("Number(document.documentElement.dataset.frames || 0)"))

    def wait_for_frame(self, after: int = 0, timeout: float = 60.0) -> int:
        """Wait until the viewer has drawn more than `after` frames; the count."""
        self.wait_for(f"Number(document.documentElement.dataset.frames || 0) > {after}", timeout)
        return self.frames()

    def screenshot(self) -> bytes:
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        return base64.b64decode(data)

    def mouse(self, kind: str, x: float, y: float, button: str = "left", buttons: int = 1) -> None:
        self.call(
            "Input.dispatchMouseEvent",
            {"type": kind, "x": x, "y": y, "button": button, "buttons": buttons, "clickCount": 1},
        )

    def drag(self, start: tuple[float, float], end: tuple[float, float], steps: int = 10, button: str = "left") -> None:
        """Press at `start`, move to `end` in `steps` moves, release: real input events."""
        held = {"left": 1, "right": 2, "middle": 4}[button]
        self.mouse("mouseMoved", *start, button="none", buttons=0)
        self.mouse("mousePressed", *start, button=button, buttons=held)
        for k in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * k / steps
            y = start[1] + (end[1] - start[1]) * k / steps
            self.mouse("mouseMoved", x, y, button=button, buttons=held)
        self.mouse("mouseReleased", *end, button=button, buttons=0)

    def touch(self, kind: str, points: list[tuple[float, float]]) -> None:
        """A touch event ("touchStart", "touchMove", "touchEnd") with fingers at `points`."""
        fingers = [{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)]
        self.call("Input.dispatchTouchEvent", {"type": kind, "touchPoints": fingers})

    def rectangles(self, selector: str) -> list[tuple[float, float, float, float]]:
        """(left, top, right, bottom) of every element matching `selector`."""
        rects = self.evaluate(
            f"[...document.querySelectorAll({json.dumps(selector)})].filter(e => !e.hidden)"
            ".map(e => {const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];})"
        )
        return [tuple(r) for r in rects]
