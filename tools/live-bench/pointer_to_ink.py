#!/usr/bin/python3
"""The live page from outside: from an input to the first frame that shows its result.

    pointer_to_ink.py [BUILD ...] [--cases LIST] [--runs N] [--canvases LIST] [--rates LIST]
                      [--json FILE] [--screenshot FILE]

BUILD is native, win64 or win32 (all three by default), built already (scripts/live-bench.sh
builds what is missing). The cases (all by default):

  ink     for every preloaded canvas, rate and run: `dravel-host serve` on a session that
          preloads the canvas, a fresh headless Chromium on its page, "Paint" ticked with a
          click, then one drag across the first viewport with mouse moves sent through the
          browser's own DevTools socket at a steady rate. A script put into the page before its
          own (sampler.js) notes each pointer sample and reads the displayed pixels under it
          every animation frame; a sample's latency is the time of the first frame that shows
          pure white there minus the sample's timeStamp.
  slow    the same with the page's processor slowed 4x (DevTools' CPU throttling), on the
          empty and the full canvas at 60, 120 and 240 moves a second.
  undo, orbit, freeze, open
          on a full canvas: Ctrl+Z and Ctrl+Shift+Z, one right-button move over frozen
          geometry, a click on Freeze Frame, and the page opened on a fresh server; each from
          its input event to the frame that shows its result (waits.py).

Prints Markdown tables; --json writes every figure and every latency.

A benchmark, not a test: the figures depend on the machine and on what else runs on it.
Debian's python3 (/usr/bin/python3); nothing outside the standard library.
"""

import argparse
import json
import math
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from driver import (BUILDS, FIRST_CANVAS, IDLE, PAGE_DEADLINE_S, POLL_S,  # noqa: E402
                    PRELOAD_END_PX, REPO, VIEWPORTS_FILE, mouse, open_page, preload_steps,
                    save_screenshot, served, server_stats, sleep_until, tick_paint, wait_for)
import waits  # noqa: E402
from figures import figures, goal, machine, ms, pooled, report, waits_report  # noqa: E402

# ---- what is measured ----------------------------------------------------------------------------

CANVASES = {"empty": (0, 0), "100x100": (100, 100), "999x999": (999, 999)}  # strokes, points
RATES_HZ = (60, 120)

# ---- the module's spacing and where things go on the canvas --------------------------------------

# The module keeps a point only when it lies more than 10 whole pixels from the last one kept,
# across or down, counted from the pixel's centre; the page's scaling may take a pixel off. So
# every sample is this many canvas pixels from the one before, on both axes.
STEP_PX = 13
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

INK_DEADLINE_S = 300      # after the drag, for the last sample's ink
INK_STALL_S = 20          # no sample inked for this long while some wait: they are missing

# ---- the preloaded sessions ----------------------------------------------------------------------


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


def measure(build, rate_hz, session, work, screenshot=None, cpu_slowdown=1):
    """One drag on a fresh server and browser; returns the run's figures."""
    with served(build, session, work) as (base, page):
        open_page(page, base, cpu_slowdown)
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
    return figures(samples, len(points) - 1, longest_gap_ms, stats)


# ---- plan, run, report ---------------------------------------------------------------------------

# The cases of the table: ink as it is, and ink with the page's processor this many times slower
# (DevTools' own throttling of the page's main thread).
INK_CASES = {"ink": 1, "slow": 4}
SLOW_CANVASES = ("empty", "999x999")
SLOW_RATES_HZ = (60, 120, 240)
CASES = (*INK_CASES, *waits.CASES)


def plan(args, case):
    slowdown = INK_CASES[case]
    canvases = args.canvases or (SLOW_CANVASES if slowdown != 1 else list(CANVASES))
    rates = args.rates or (SLOW_RATES_HZ if slowdown != 1 else RATES_HZ)
    return [(build, canvas, rate, slowdown) for build in args.builds for canvas in canvases
            for rate in rates]


def run_ink(args, case, sessions, work, first):
    results = []
    for number, (build, canvas, rate, slowdown) in enumerate(plan(args, case)):
        runs = []
        for run in range(args.runs):
            folder = tempfile.mkdtemp(prefix=f"{build}-{canvas}-{rate}-{run}-", dir=work)
            shot = args.screenshot if first and number == 0 and run == 0 else None
            runs.append(measure(build, rate, sessions[canvas], folder, shot, slowdown))
            shutil.rmtree(folder, ignore_errors=True)
            r = runs[-1]
            print(f"{case}: {build} {canvas} {rate} Hz run {run + 1}: "
                  f"median {ms(r['median_ms'])}, p95 {ms(r['p95_ms'])}, {r['samples']} "
                  f"samples, {r['missing']} missing; moves sent at most "
                  f"{ms(r['longest_send_gap_ms'])} apart", file=sys.stderr, flush=True)
        results.append({"case": case, "build": build, "canvas": canvas, "rate_hz": rate,
                        "cpu_slowdown": slowdown, "runs": runs, **pooled(runs),
                        "goal_ms": goal(BUILDS[build][2], canvas, slowdown)})
    return results


def words(choices):
    def parse(text):
        chosen = [w for w in text.replace(",", " ").split() if w]
        unknown = [w for w in chosen if w not in choices]
        if unknown or not chosen:
            raise argparse.ArgumentTypeError(f"choose from {', '.join(map(str, choices))}")
        return chosen
    return parse


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="*", metavar="BUILD", help=", ".join(BUILDS))
    parser.add_argument("--cases", type=words(CASES), default=list(CASES),
                        help="the parts to run: " + ", ".join(CASES) + " (default all)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each case (default 1)")
    parser.add_argument("--canvases", type=words(CANVASES),
                        help="preloaded canvases of ink and slow: " + ", ".join(CANVASES))
    parser.add_argument("--rates", type=words([str(r) for r in SLOW_RATES_HZ]),
                        help="mouse moves a second, of ink (60, 120) and slow (60, 120, 240)")
    parser.add_argument("--json", help="write every figure and latency here")
    parser.add_argument("--screenshot", help="a picture of the page after the first drag")
    args = parser.parse_args()
    args.builds = args.builds or list(BUILDS)
    unknown = [b for b in args.builds if b not in BUILDS]
    if unknown:
        parser.error(f"no build {', '.join(unknown)}; the builds are {', '.join(BUILDS)}")
    if args.rates:
        args.rates = [int(r) for r in args.rates]
    missing = [b for b in args.builds if not all(
        os.path.exists(os.path.join(REPO, f)) for f in BUILDS[b][:2])]
    if missing:
        parser.error(f"not built: {', '.join(missing)} (scripts/live-bench.sh builds them)")
    return args


def main():
    args = arguments()
    started_on = machine()
    work = tempfile.mkdtemp(prefix="dravel-pointer-to-ink-")
    results = {}
    try:
        ink = [c for c in args.cases if c in INK_CASES]
        if ink:
            sessions = write_sessions(work, args.canvases or list(CANVASES))
        for case in args.cases:
            if case in INK_CASES:
                results[case] = run_ink(args, case, sessions, work, case == ink[0])
            else:
                results[case] = waits.run(case, args.builds, args.runs, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"Started on: {started_on}; ended on: {machine()}; {args.runs} "
          f"run{'s' if args.runs != 1 else ''} a case.")
    for case in INK_CASES:
        if case in results:
            print("\n" + report(results[case], INK_CASES[case]))
    waited = [r for case in waits.CASES if case in results for r in results[case]]
    if waited:
        print("\n" + waits_report(waited))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": started_on, "runs": args.runs,
                       "cases": [r for rows in results.values() for r in rows]}, f, indent=1)


if __name__ == "__main__":
    main()
