"""The server and the page as every live-page benchmark drives them: `dravel-host serve` of one
build on a loopback port, a fresh headless Chromium on its page with sampler.js put in before the
page's own script, and real mouse and key events sent through the browser's DevTools socket."""

import base64
import contextlib
import json
import os
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tools", "browser"))
from devtools import Chromium  # noqa: E402
from live_support import Server, free_port, wait_for  # noqa: E402

BUILDS = {  # name: (program, module, under Wine)
    "native": ("build/native/bin/dravel-host", "build/native/bin/kesmo_dravel.so", False),
    "win64": ("build/win64/bin/dravel-host.exe", "build/win64/bin/kesmo_dravel_64.dll", True),
    "win32": ("build/win32/bin/dravel-host.exe", "build/win32/bin/kesmo_dravel_32.dll", True),
}

# The first viewport is perspective, as a modeller's four views open (examples/quad.json).
VIEWPORTS_FILE = os.path.join(REPO, "examples", "quad.json")
WINDOW_SIZE = (1600, 1000)

SERVER_DEADLINE_S = 240   # a new Wine prefix, then a preload of a million points
PAGE_DEADLINE_S = 60
POLL_S = 0.1
STATS_DEADLINE_S = 10

# ---- the preloaded canvases ----------------------------------------------------------------------

# A preloaded stroke zigzags between two points this far apart on both axes (the module keeps
# each of them), starting at one of a few places in the top-left corner of the viewport.
PRELOAD_ZIGZAG_PX = 12
PRELOAD_AT_PX = 8
PRELOAD_SPREAD = 10   # starting places along each axis ...
PRELOAD_PITCH_PX = 2  # ... this far apart
PRELOAD_END_PX = (PRELOAD_AT_PX + PRELOAD_SPREAD * PRELOAD_PITCH_PX + PRELOAD_ZIGZAG_PX)


def preload_steps(strokes, points, then=None):
    """Paint on, the strokes, then paint off: the drag ticks Paint itself, on every canvas. With
    `then`, those steps in place of paint off, so that they are the last."""
    steps = [{"do": "paint", "on": True}]
    for i in range(strokes):
        x = PRELOAD_AT_PX + (i % PRELOAD_SPREAD) * PRELOAD_PITCH_PX
        y = PRELOAD_AT_PX + (i // PRELOAD_SPREAD % PRELOAD_SPREAD) * PRELOAD_PITCH_PX
        zigzag = [[x, y], [x + PRELOAD_ZIGZAG_PX, y + PRELOAD_ZIGZAG_PX]]
        steps.append({"do": "stroke", "viewport": 0,
                      "points": [zigzag[k % 2] for k in range(points)]})
    steps += [{"do": "paint", "on": False}] if then is None else then
    return steps


# ---- the server ----------------------------------------------------------------------------------


def start_server(build, session, work):
    """The server on a loopback port; returns it and its address. Natively it picks the port
    itself and says which; under Wine its output waits until it exits, so one is chosen here."""
    program, module, wine = BUILDS[build]
    runner = os.path.join(REPO, "cmake", "wine-run.sh") if wine else None
    port = free_port() if wine else 0
    command = ([runner] if runner else []) + [
        os.path.join(REPO, program), "serve", "--module", os.path.join(REPO, module),
        "--session", session, "--port", str(port), "--journal", os.path.join(work, "journal.json")]
    server = Server(command, program, runner, work)
    try:
        # A server that exits ends each wait at once, and says so.
        def exited():
            return server.process.poll() is not None

        def gone():
            return RuntimeError(f"the server exited with {server.process.returncode}")

        if not port:
            port = wait_for("address from the server", SERVER_DEADLINE_S,
                            lambda: exited() or announced_port(server))
            if exited():
                raise gone()
        base = f"http://127.0.0.1:{port}"
        wait_for("answer from /api/state", SERVER_DEADLINE_S,
                 lambda: exited() or http_get(base + "/api/state"))
        if exited():
            raise gone()
    except BaseException:
        server.stop()
        sys.stderr.write("---- server output\n" + server.output())
        raise
    return server, base


def announced_port(server):
    for line in server.output().splitlines():
        if line.startswith("serving http://"):
            return int(line.rstrip("/").rsplit(":", 1)[1])
    return None


def http_get(url, deadline_s=2):
    with urllib.request.urlopen(url, timeout=deadline_s) as answer:
        return answer.read()


def server_stats(base):
    """The server's own time per message of the live channel, when it keeps one; else None."""
    try:
        stats = json.loads(http_get(base + "/api/stats", STATS_DEADLINE_S))
    except urllib.error.HTTPError as e:
        if e.code == 404:
            return None
        raise
    return {k: stats[k] for k in ("frames", "median_ms", "p95_ms") if k in stats}


@contextlib.contextmanager
def served(build, session, work):
    """A server and a fresh browser for one run; both stopped after it, the server's output
    shown when the run fails."""
    server, base = start_server(build, session, work)
    browser = None
    try:
        browser = Chromium(os.path.join(work, "profile"), WINDOW_SIZE)
        yield base, browser.page
    except BaseException:
        sys.stderr.write("---- server output\n" + server.output())
        raise
    finally:
        if browser:
            browser.stop()
        server.stop()


# ---- the page ------------------------------------------------------------------------------------

PAINT_BOX = """(() => {
    const label = [...document.querySelectorAll('#controls label')]
        .find((l) => l.textContent.trim() === 'Paint' && l.querySelector('input[type=checkbox]'));
    if (!label) return null;
    const box = label.querySelector('input[type=checkbox]');
    const r = box.getBoundingClientRect();
    return {x: r.left + r.width / 2, y: r.top + r.height / 2, checked: box.checked};
})()"""

FIRST_CANVAS = """(() => {
    const canvas = document.querySelector('.viewport canvas');
    if (!canvas || !canvas.width) return null;
    const r = canvas.getBoundingClientRect();
    return {left: r.left, top: r.top, width: r.width, height: r.height,
            pixelsWide: canvas.width, pixelsHigh: canvas.height};
})()"""

# With no dravelIdle, the page counts as idle once no sample waits for its ink.
IDLE = "window.dravelIdle ? Boolean(window.dravelIdle()) : null"


def prepare_page(page, cpu_slowdown=1):
    """What goes before the page's address: the sampler, and a slower processor if asked."""
    page.call("Page.enable")  # without it, the script below is not put into new documents
    with open(os.path.join(HERE, "sampler.js")) as f:
        page.call("Page.addScriptToEvaluateOnNewDocument", source=f.read())
    if cpu_slowdown != 1:
        page.call("Emulation.setCPUThrottlingRate", rate=cpu_slowdown)


def open_page(page, base, cpu_slowdown=1):
    prepare_page(page, cpu_slowdown)
    page.call("Page.navigate", url=base + "/")
    wait_for("the page's Paint check box", PAGE_DEADLINE_S, lambda: page.evaluate(PAINT_BOX))
    wait_for("viewport 0's canvas", PAGE_DEADLINE_S, lambda: page.evaluate(FIRST_CANVAS))
    wait_for("an idle page", PAGE_DEADLINE_S, lambda: page.evaluate(IDLE) is not False)


def mouse(page, kind, x, y, wait=False, button="left", **more):
    params = dict(type=kind, x=x, y=y, button=button, **more)
    if wait:
        page.call("Input.dispatchMouseEvent", **params)
    else:
        page.send("Input.dispatchMouseEvent", **params)


def click(page, x, y):
    mouse(page, "mousePressed", x, y, wait=True, buttons=1, clickCount=1)
    mouse(page, "mouseReleased", x, y, wait=True, buttons=0, clickCount=1)


# DevTools' modifier bits, and the keys the page's shortcuts use.
CTRL, SHIFT = 2, 8
KEYS = {"z": ("KeyZ", 90)}


def key(page, letter, modifiers):
    """A key pressed and released as a keyboard would send it, with its modifiers held."""
    code, virtual = KEYS[letter]
    typed = letter.upper() if modifiers & SHIFT else letter
    for kind in ("rawKeyDown", "keyUp"):
        page.call("Input.dispatchKeyEvent", type=kind, modifiers=modifiers, key=typed, code=code,
                  windowsVirtualKeyCode=virtual, nativeVirtualKeyCode=virtual)


def tick_paint(page):
    box = page.evaluate(PAINT_BOX)
    if not box["checked"]:
        click(page, box["x"], box["y"])
    wait_for("Paint ticked", PAGE_DEADLINE_S, lambda: page.evaluate(PAINT_BOX)["checked"])
    wait_for("an idle page after ticking Paint", PAGE_DEADLINE_S,
             lambda: page.evaluate(IDLE) is not False)


def save_screenshot(page, path):
    shot = page.call("Page.captureScreenshot", format="png")
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))


def sleep_until(when):
    left = when - time.perf_counter()
    if left > 0:
        time.sleep(left)
