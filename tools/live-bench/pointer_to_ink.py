#!/usr/bin/python3
"""Pointer-to-ink on the live page: from a mouse move to the first frame that shows its ink.

    pointer_to_ink.py [BUILD ...] [--runs N] [--canvases LIST] [--rates LIST]
                      [--json FILE] [--screenshot FILE]

BUILD is native, win64 or win32 (all three by default), built already (scripts/live-bench.sh
builds what is missing). For every build, preloaded canvas, rate and run: `dravel-host serve` on
a session that preloads the canvas, a fresh headless Chromium on its page, "Paint" ticked with a
click, then one drag across the first viewport with mouse moves sent through the browser's own
DevTools socket at a steady rate. A script put into the page before its own (sampler.js) notes
each pointer sample and reads the displayed pixels under it every animation frame; a sample's
latency is the time of the first frame that shows pure white there minus the sample's
timeStamp. Prints a Markdown table; --json writes every figure and every latency.

A benchmark, not a test: the figures depend on the machine and on what else runs on it.
Debian's python3 (/usr/bin/python3); nothing outside the standard library.
"""

import argparse
import base64
import json
import math
import os
import shutil
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tools", "browser"))
from devtools import Chromium  # noqa: E402
from live_support import Server, free_port, wait_for  # noqa: E402

sys.path.insert(0, HERE)
from figures import figures, goal, machine, ms, pooled, report  # noqa: E402

# ---- what is measured ----------------------------------------------------------------------------

BUILDS = {  # name: (program, module, under Wine)
    "native": ("build/native/bin/dravel-host", "build/native/bin/kesmo_dravel.so", False),
    "win64": ("build/win64/bin/dravel-host.exe", "build/win64/bin/kesmo_dravel_64.dll", True),
    "win32": ("build/win32/bin/dravel-host.exe", "build/win32/bin/kesmo_dravel_32.dll", True),
}
CANVASES = {"empty": (0, 0), "100x100": (100, 100), "999x999": (999, 999)}  # strokes, points
RATES_HZ = (60, 120)

# The first viewport is perspective, as a modeller's four views open (examples/quad.json).
VIEWPORTS_FILE = os.path.join(REPO, "examples", "quad.json")
WINDOW_SIZE = (1600, 1000)

# ---- the module's spacing and where things go on the canvas --------------------------------------

# The module keeps a point only when it lies more than 10 whole pixels from the last one kept,
# across or down, counted from the pixel's centre; the page's scaling may take a pixel off. So
# every sample is this many canvas pixels from the one before, on both axes.
STEP_PX = 13
# A preloaded stroke zigzags between two points this far apart on both axes (the module keeps
# each of them), starting at one of a few places in the top-left corner of the viewport.
PRELOAD_ZIGZAG_PX = 12
PRELOAD_AT_PX = 8
PRELOAD_SPREAD = 10   # starting places along each axis ...
PRELOAD_PITCH_PX = 2  # ... this far apart
PRELOAD_END_PX = (PRELOAD_AT_PX + PRELOAD_SPREAD * PRELOAD_PITCH_PX + PRELOAD_ZIGZAG_PX)
# The drag stays this share of the canvas away from its edges, where a page may put a frame or
# buttons, and below the preloaded corner.
EDGE_SHARE = 0.08
# Rows of the drag are this many steps apart (a row's zigzag takes one): a step of fresh pixels
# between one row's lines and the next row's samples.
ROW_PITCH_STEPS = 2
# The drag's samples: with 999 strokes preloaded the drag is the canvas's last stroke, and a
# stroke keeps at most 999 points, the press included.
MAX_MOVES = 990

# ---- deadlines -----------------------------------------------------------------------------------

SERVER_DEADLINE_S = 240   # a new Wine prefix, then a preload of a million points
PAGE_DEADLINE_S = 60
INK_DEADLINE_S = 300      # after the drag, for the last sample's ink
INK_STALL_S = 20          # no sample inked for this long while some wait: they are missing
POLL_S = 0.1
STATS_DEADLINE_S = 10

# ---- the preloaded sessions ----------------------------------------------------------------------


def preload_steps(strokes, points):
    """Paint on, the strokes, paint off: the drag ticks Paint itself, on every canvas."""
    steps = [{"do": "paint", "on": True}]
    for i in range(strokes):
        x = PRELOAD_AT_PX + (i % PRELOAD_SPREAD) * PRELOAD_PITCH_PX
        y = PRELOAD_AT_PX + (i // PRELOAD_SPREAD % PRELOAD_SPREAD) * PRELOAD_PITCH_PX
        zigzag = [[x, y], [x + PRELOAD_ZIGZAG_PX, y + PRELOAD_ZIGZAG_PX]]
        steps.append({"do": "stroke", "viewport": 0,
                      "points": [zigzag[k % 2] for k in range(points)]})
    steps.append({"do": "paint", "on": False})
    return steps


def write_sessions(folder, canvases):
    with open(VIEWPORTS_FILE) as f:
        viewports = json.load(f)["viewports"]
    files = {}
    for name in canvases:
        files[name] = os.path.join(folder, f"preload-{name}.json")
        with open(files[name], "w") as f:
            json.dump({"description": f"pointer-to-ink: {name}", "viewports": viewports,
                       "steps": preload_steps(*CANVASES[name])}, f, separators=(",", ":"))
    return files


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
        if not port:
            port = wait_for("address from the server", SERVER_DEADLINE_S,
                            lambda: announced_port(server))
        base = f"http://127.0.0.1:{port}"
        wait_for("answer from /api/state", SERVER_DEADLINE_S,
                 lambda: server.process.poll() is None and http_get(base + "/api/state"))
    except BaseException:
        server.stop()
        sys.stderr.write("---- server output\n" + server.output())
        raise
    return server, base


def announced_port(server):
    if server.process.poll() is not None:
        raise RuntimeError(f"the server exited with {server.process.returncode}")
    for line in server.output().splitlines():
        if line.startswith("serving http://"):
            return int(line.rstrip("/").rsplit(":", 1)[1])
    return None


def http_get(url, deadline_s=2):
    with urllib.request.urlopen(url, timeout=deadline_s) as answer:
        return answer.read()


def server_stats(base):
    """The server's own time per frame of input, when it keeps one; None otherwise."""
    try:
        stats = json.loads(http_get(base + "/api/stats", STATS_DEADLINE_S))
    except urllib.error.HTTPError as e:
        if e.code == 404:
            return None
        raise
    return {k: stats[k] for k in ("frames", "median_ms", "p95_ms") if k in stats}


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


def open_page(browser, base):
    page = browser.page
    page.call("Page.enable")  # without it, the script below is not put into new documents
    with open(os.path.join(HERE, "sampler.js")) as f:
        page.call("Page.addScriptToEvaluateOnNewDocument", source=f.read())
    page.call("Page.navigate", url=base + "/")
    wait_for("the page's Paint check box", PAGE_DEADLINE_S, lambda: page.evaluate(PAINT_BOX))
    wait_for("viewport 0's canvas", PAGE_DEADLINE_S, lambda: page.evaluate(FIRST_CANVAS))
    wait_for("an idle page", PAGE_DEADLINE_S, lambda: page.evaluate(IDLE) is not False)


def mouse(page, kind, x, y, wait=False, **more):
    params = dict(type=kind, x=x, y=y, button="left", **more)
    if wait:
        page.call("Input.dispatchMouseEvent", **params)
    else:
        page.send("Input.dispatchMouseEvent", **params)


def tick_paint(page):
    box = page.evaluate(PAINT_BOX)
    if not box["checked"]:
        mouse(page, "mousePressed", box["x"], box["y"], wait=True, buttons=1, clickCount=1)
        mouse(page, "mouseReleased", box["x"], box["y"], wait=True, buttons=0, clickCount=1)
    wait_for("Paint ticked", PAGE_DEADLINE_S, lambda: page.evaluate(PAINT_BOX)["checked"])
    wait_for("an idle page after ticking Paint", PAGE_DEADLINE_S,
             lambda: page.evaluate(IDLE) is not False)


# ---- the drag ------------------------------------------------------------------------------------


def zigzag(columns, rows):
    """Grid points of one drag in steps, each from the last by one step on both axes: rows that
    go right, then left, zigzagging over one step; between rows, a short zigzag down just
    beyond the row's end. Every point is a step or more from every line drawn before its own."""
    x, y, direction = 0, 0, 1
    points = [(x, y)]
    for row in range(rows):
        base = ROW_PITCH_STEPS * row
        for _ in range(columns):
            x, y = x + direction, base + 1 if y == base else base
            points.append((x, y))
        if row + 1 == rows:
            break
        out = direction
        while y < base + ROW_PITCH_STEPS:
            x, y, out = x + out, y + 1, -out
            points.append((x, y))
        direction = -direction
    return points


def plan_drag(canvas):
    """Client points of the drag over viewport 0, clear of its edges and the preloaded corner."""
    per_px = max(canvas["width"] / canvas["pixelsWide"], canvas["height"] / canvas["pixelsHigh"])
    step = math.ceil(STEP_PX * per_px)
    left = canvas["left"] + canvas["width"] * EDGE_SHARE + step  # a row's end goes a step out
    right = canvas["left"] + canvas["width"] * (1 - EDGE_SHARE) - step
    top = canvas["top"] + max(canvas["height"] * EDGE_SHARE,
                              PRELOAD_END_PX * canvas["height"] / canvas["pixelsHigh"] + 2 * step)
    bottom = canvas["top"] + canvas["height"] * (1 - EDGE_SHARE)
    columns = int((right - left) // step)
    rows = int((bottom - top - step) // (ROW_PITCH_STEPS * step)) + 1
    if columns < 2 or rows < 1:
        raise RuntimeError(f"viewport 0 is too small for the drag: {canvas}")
    grid = zigzag(columns, rows)[:MAX_MOVES + 1]
    return [(round(left + gx * step), round(top + gy * step)) for gx, gy in grid]


def sleep_until(when):
    left = when - time.perf_counter()
    if left > 0:
        time.sleep(left)


def drag(page, points, rate_hz):
    """Press, a move every 1/rate s by the clock (never waiting for the browser), release.
    Returns the longest gap between two moves sent, in ms."""
    period = 1 / rate_hz
    mouse(page, "mousePressed", *points[0], buttons=1, clickCount=1)
    start = time.perf_counter() + period
    sent = []
    for i, (x, y) in enumerate(points[1:]):
        sleep_until(start + i * period)
        sent.append(time.perf_counter())
        mouse(page, "mouseMoved", x, y, buttons=1)
    sleep_until(start + len(points[1:]) * period)
    mouse(page, "mouseReleased", *points[-1], buttons=0, clickCount=1)
    page.drain()
    if page.unanswered_errors:
        raise RuntimeError(f"the browser refused mouse events: {page.unanswered_errors[:3]}")
    return max((b - a for a, b in zip(sent, sent[1:])), default=0) * 1000


def await_ink(page):
    """Waits until every sample is inked, the page is idle, or inking has stalled."""
    end = time.monotonic() + INK_DEADLINE_S
    last_pending, last_change = None, time.monotonic()
    while time.monotonic() < end:
        progress = page.evaluate("__pointerToInk.progress()")
        if progress["pending"] == 0:
            return
        if progress["pending"] != last_pending:
            last_pending, last_change = progress["pending"], time.monotonic()
        elif time.monotonic() - last_change > INK_STALL_S:
            return
        if page.evaluate(IDLE):
            # Nothing more is coming: what two more frames do not show is missing.
            frames = progress["frames"]
            wait_for("two more frames", PAGE_DEADLINE_S,
                     lambda: page.evaluate("__pointerToInk.progress()")["frames"] >= frames + 2)
            return
        time.sleep(POLL_S)


# ---- one run -------------------------------------------------------------------------------------


def measure(build, rate_hz, session, work, screenshot=None):
    """One drag on a fresh server and browser; returns the run's figures."""
    server, base = start_server(build, session, work)
    browser = None
    try:
        browser = Chromium(os.path.join(work, "profile"), WINDOW_SIZE)
        page = browser.page
        open_page(browser, base)
        tick_paint(page)
        points = plan_drag(page.evaluate(FIRST_CANVAS))
        page.evaluate("__pointerToInk.arm()")
        longest_gap_ms = drag(page, points, rate_hz)
        await_ink(page)
        page.evaluate("__pointerToInk.disarm()")
        if screenshot:
            save_screenshot(page, screenshot)
        samples = page.evaluate("__pointerToInk.results()")
        stats = server_stats(base)
    except BaseException:
        sys.stderr.write("---- server output\n" + server.output())
        raise
    finally:
        if browser:
            browser.stop()
        server.stop()
    return figures(samples, len(points) - 1, longest_gap_ms, stats)


def save_screenshot(page, path):
    shot = page.call("Page.captureScreenshot", format="png")
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))


# ---- plan, run, report ---------------------------------------------------------------------------


def plan(args):
    return [(build, canvas, rate) for build in args.builds for canvas in args.canvases
            for rate in args.rates]


def run_all(args, cases, sessions, work):
    results = []
    for number, (build, canvas, rate) in enumerate(cases):
        runs = []
        for run in range(args.runs):
            folder = tempfile.mkdtemp(prefix=f"{build}-{canvas}-{rate}-{run}-", dir=work)
            shot = args.screenshot if number == 0 and run == 0 else None
            runs.append(measure(build, rate, sessions[canvas], folder, shot))
            shutil.rmtree(folder, ignore_errors=True)
            r = runs[-1]
            print(f"pointer-to-ink: {build} {canvas} {rate} Hz run {run + 1}: "
                  f"median {ms(r['median_ms'])}, p95 {ms(r['p95_ms'])}, {r['samples']} "
                  f"samples, {r['missing']} missing; moves sent at most "
                  f"{ms(r['longest_send_gap_ms'])} apart", file=sys.stderr, flush=True)
        results.append({"build": build, "canvas": canvas, "rate_hz": rate, "runs": runs,
                        **pooled(runs), "goal_ms": goal(BUILDS[build][2], canvas)})
    return results


def words(choices):
    def parse(text):
        chosen = [w for w in text.replace(",", " ").split() if w]
        unknown = [w for w in chosen if w not in choices]
        if unknown or not chosen:
            raise argparse.ArgumentTypeError(f"choose from {', '.join(map(str, choices))}")
        return chosen
    return parse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="*", metavar="BUILD", help=", ".join(BUILDS))
    parser.add_argument("--runs", type=int, default=1, help="runs of each case (default 1)")
    parser.add_argument("--canvases", type=words(CANVASES), default=list(CANVASES),
                        help="preloaded canvases: " + ", ".join(CANVASES))
    parser.add_argument("--rates", type=words([str(r) for r in RATES_HZ]),
                        default=[str(r) for r in RATES_HZ], help="mouse moves a second: 60, 120")
    parser.add_argument("--json", help="write every figure and latency here")
    parser.add_argument("--screenshot", help="a picture of the page after the first drag")
    args = parser.parse_args()
    args.builds = args.builds or list(BUILDS)
    unknown = [b for b in args.builds if b not in BUILDS]
    if unknown:
        parser.error(f"no build {', '.join(unknown)}; the builds are {', '.join(BUILDS)}")
    args.rates = [int(r) for r in args.rates]
    missing = [b for b in args.builds if not all(
        os.path.exists(os.path.join(REPO, f)) for f in BUILDS[b][:2])]
    if missing:
        parser.error(f"not built: {', '.join(missing)} (scripts/live-bench.sh builds them)")

    started_on = machine()
    work = tempfile.mkdtemp(prefix="dravel-pointer-to-ink-")
    try:
        sessions = write_sessions(work, args.canvases)
        results = run_all(args, plan(args), sessions, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(report(results, args, started_on))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": started_on, "runs": args.runs, "cases": results}, f, indent=1)


if __name__ == "__main__":
    main()
