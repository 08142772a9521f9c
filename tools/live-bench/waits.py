"""What else an artist waits for on a full canvas, from the input to the frame that shows its
result: Undo and Redo by their keys, one step of an orbit over frozen geometry, Freeze Frame's
button, and opening the page on a fresh server.

Each try starts a watch in the page (sampler.js): the input's own event time, then the first
frame at which each watched view shows the result. The input is a real key, click or mouse move
sent through DevTools, never a call into the page. The server's own time per message
(GET /api/stats) is read once a server's tries are done: nothing else goes over its live
channel, so it speaks for those tries alone."""

import json
import os
import shutil
import sys
import tempfile
import time

from driver import (BUILDS, CTRL, FIRST_CANVAS, PAGE_DEADLINE_S, POLL_S, SHIFT, VIEWPORTS_FILE,
                    click, key, mouse, open_page, prepare_page, preload_steps, served,
                    server_stats, wait_for)
from figures import median_or_none, ms, percentile, wait_figures

CASES = ("undo", "orbit", "freeze", "open")

# Tries of each case on one server, and servers a run. Freeze Frame and opening are tried once
# a server: the first freeze, and the first look at a canvas replayed from a file, are what an
# artist waits for.
TRIES = {"undo": 5, "orbit": 10, "freeze": 1, "open": 1}
SERVERS_A_RUN = {"undo": 1, "orbit": 1, "freeze": 2, "open": 2}
# Undo, then Redo: (row, modifiers with Z, what the last stroke's points then show).
UNDO_REDO = (("undo", CTRL, "clear"), ("redo", CTRL | SHIFT, "inked"))

# A full canvas: 999 strokes of 999 points, every one but the last in the top-left corner of the
# first viewport as the pointer-to-ink canvases are; the last one, the one Undo takes back, a
# line across the middle drawn back and forth, where nothing else is. It is the session's last
# step (Paint stays ticked), or the last but Freeze Frame.
FULL_STROKES, FULL_POINTS = 999, 999
LAST_HALF_LENGTH_PX = (60, 30)
PROBE_SHARES = (0.25, 0.5, 0.75)  # of the way along the last stroke, where it is looked for

ORBIT_STEP_PX = 13  # one mouse move with the right button down, across

TRY_DEADLINE_S = 180   # one result on a full canvas under Wine
SETTLE_DEADLINE_S = 180
UNSEEN = {"latency_ms": None, "first_ms": None, "input": False, "answer_ms": None}

# Each case's goal, natively and under Wine: (median ms, p95 ms or None).
GOALS_MS = {
    "undo": {False: (100, 150), True: (150, 250)},
    "redo": {False: (100, 150), True: (150, 250)},
    "orbit": {False: (50, 85), True: (85, 120)},
    "freeze": {False: (500, None), True: (800, None)},
    "open": {False: (300, None), True: (500, None)},
}

# What each row measures, in the table's words.
ROWS = {
    "undo": "Undo (Ctrl+Z), full canvas: key to all four views",
    "redo": "Redo (Ctrl+Shift+Z), full canvas: key to all four views",
    "orbit": "orbit one move, frozen full canvas: move to view changed",
    "freeze": "Freeze Frame, full canvas: click to the other three views",
    "open": "open the page, full canvas: to all four views drawn",
}

# ---- the sessions --------------------------------------------------------------------------------


def last_stroke(size):
    """The full canvas's last stroke, in the middle of viewport 0, and the points to look at."""
    (width, height), (dx, dy) = size, LAST_HALF_LENGTH_PX
    cx, cy = width // 2, height // 2
    ends = [[cx - dx, cy - dy], [cx + dx, cy + dy]]
    stroke = {"do": "stroke", "viewport": 0,
              "points": [ends[k % 2] for k in range(FULL_POINTS)]}
    probes = [[round(cx - dx + 2 * dx * s), round(cy - dy + 2 * dy * s)] for s in PROBE_SHARES]
    return stroke, probes


def write_sessions(folder, sizes):
    """The full canvas and the frozen full canvas, their views at the sizes the page shows them,
    as a session saved from the page in this window holds them: no resize goes over the channel
    before the tries."""
    with open(VIEWPORTS_FILE) as f:
        viewports = json.load(f)["viewports"]
    for view, (width, height) in zip(viewports, sizes):
        view.update(width=width, height=height)
    stroke, probes = last_stroke(sizes[0])
    files = {}
    for name, then in (("full", [stroke]), ("frozen", [stroke, {"do": "freeze"}])):
        files[name] = os.path.join(folder, f"waits-{name}.json")
        with open(files[name], "w") as f:
            json.dump({"description": f"live-bench: {name}", "viewports": viewports,
                       "steps": preload_steps(FULL_STROKES - 1, FULL_POINTS, then)}, f,
                      separators=(",", ":"))
    return files, probes


SHOWN_SIZES = """(() => {
    const canvases = [...document.querySelectorAll('.viewport canvas')];
    const ratio = window.devicePixelRatio || 1;
    const sizes = canvases.map((c) => {
        const r = c.getBoundingClientRect();
        return [Math.round(r.width * ratio), Math.round(r.height * ratio), c.width, c.height];
    });
    return sizes.length && sizes.every(([w, h, cw, ch]) => w === cw && h === ch)
        ? sizes.map(([w, h]) => [w, h]) : null;
})()"""


def shown_sizes(build, work):
    """The size of each view on the page in this window, from a server on an empty canvas."""
    empty = os.path.join(work, "empty.json")
    with open(VIEWPORTS_FILE) as f, open(empty, "w") as out:
        json.dump({**json.load(f), "steps": []}, out)
    folder = tempfile.mkdtemp(prefix="sizes-", dir=work)
    with served(build, empty, folder) as (base, page):
        open_page(page, base)
        return wait_for("every view at the size it is shown", PAGE_DEADLINE_S,
                        lambda: page.evaluate(SHOWN_SIZES))


# ---- one try -------------------------------------------------------------------------------------


def one_try(page, act, on, test, views, probes=(), then=None):
    """Starts a watch, acts, and waits for every watched view to show the result; does `then`
    (a button released), and waits for an idle page. Returns the latency to the last of the
    views and to the first, in ms, or None for one not seen in time; and the answer time of the
    try's messages on the channel."""
    watched = json.dumps({"on": on, "test": test, "views": list(views), "probes": list(probes)})
    if not page.evaluate(f"__pointerToInk.watch({watched})"):
        raise RuntimeError(f"the page has no view {max(views)} to watch")
    for method in CHANNEL_EVENTS:
        page.take_events(method)
    act()
    end = time.monotonic() + TRY_DEADLINE_S
    seen = None
    while time.monotonic() < end:
        seen = page.evaluate("__pointerToInk.watched()")
        if seen["t"] is not None and all(s is not None for s in seen["seen"]):
            break
        time.sleep(POLL_S / 10)
    page.evaluate("__pointerToInk.unwatch()")
    if then:
        then()
    if seen is None or seen["t"] is None:
        return UNSEEN
    shown = [s for s in seen["seen"] if s is not None]
    done = len(shown) == len(seen["seen"])
    if done:
        settle(page)
    return {"latency_ms": max(shown) - seen["t"] if done else None,
            "first_ms": min(shown) - seen["t"] if shown else None, "input": True,
            "views_seen": len(shown), "answer_ms": answer_time(page) if done else None}


def settle(page):
    wait_for("an idle page", SETTLE_DEADLINE_S, lambda: page.evaluate(
        "window.dravelIdle ? Boolean(window.dravelIdle()) : true"))


# ---- the channel, seen from the browser's network layer -----------------------------------------

CHANNEL_EVENTS = ("Network.webSocketFrameSent", "Network.webSocketFrameReceived")
TEXT_OPCODE = 1


def watch_channel(page):
    """From here on, the browser reports the live channel's messages; call before the page
    opens it."""
    page.call("Network.enable")
    page.listen(*CHANNEL_EVENTS)


def texts(events):
    for event in events:
        frame = event.get("response", {})
        if frame.get("opcode") == TEXT_OPCODE:
            try:
                yield event["timestamp"], json.loads(frame.get("payloadData", ""))
            except ValueError:
                continue


def answer_time(page):
    """From each message the page sent to its answer ("ack"), at the browser's socket: the
    server's time for it and the loopback's, summed over the try's messages; None when the try
    sent none."""
    sent = {m["seq"]: t for t, m in texts(page.take_events(CHANNEL_EVENTS[0])) if "seq" in m}
    if not sent:
        return None
    answered = {}

    def acks():
        for t, m in texts(page.take_events(CHANNEL_EVENTS[1])):
            if m.get("type") == "ack" and m.get("seq") in sent:
                answered[m["seq"]] = t
        return len(answered) == len(sent)

    wait_for("the answers to the try's messages", SETTLE_DEADLINE_S, acks)
    return sum(answered[s] - sent[s] for s in sent) * 1000


def all_drawn(page):
    wait_for("every view drawn at its size", SETTLE_DEADLINE_S,
             lambda: page.evaluate("__pointerToInk.opened().sharp") is not None)


# ---- the cases -----------------------------------------------------------------------------------


def undo_run(build, sessions, probes, folder):
    tries = {"undo": [], "redo": []}
    with served(build, sessions["full"], folder) as (base, page):
        watch_channel(page)
        open_page(page, base)
        all_drawn(page)
        # The module draws a stroke at the same window pixels in every view, and the views are
        # of one size: the same points are looked at in all of them.
        views = range(page.evaluate("__pointerToInk.opened().views"))
        for name, modifiers, test in UNDO_REDO * TRIES["undo"]:
            tries[name].append(one_try(page, lambda: key(page, "z", modifiers), "key", test,
                                       views, probes))
            if tries[name][-1]["latency_ms"] is None:
                break  # what the page shows is no longer known
        stats = server_stats(base)
    return {name: (found, stats) for name, found in tries.items()}


def orbit_run(build, sessions, probes, folder):
    found = []
    with served(build, sessions["frozen"], folder) as (base, page):
        watch_channel(page)
        open_page(page, base)
        all_drawn(page)
        canvas = page.evaluate(FIRST_CANVAS)
        x, y = canvas["left"] + canvas["width"] / 2, canvas["top"] + canvas["height"] / 2
        for number in range(TRIES["orbit"]):
            step = ORBIT_STEP_PX if number % 2 == 0 else -ORBIT_STEP_PX

            def move():
                mouse(page, "mousePressed", x, y, wait=True, button="right", buttons=2,
                      clickCount=1)
                mouse(page, "mouseMoved", x + step, y, wait=True, button="right", buttons=2)

            def release():
                mouse(page, "mouseReleased", x + step, y, wait=True, button="right", buttons=0,
                      clickCount=1)

            found.append(one_try(page, move, "camera", "differs", [0], then=release))
            if found[-1]["latency_ms"] is None:
                break  # what the page shows is no longer known
        stats = server_stats(base)
    return {"orbit": (found, stats)}


FREEZE_BUTTON = """(() => {
    const button = [...document.querySelectorAll('#controls button')]
        .find((b) => b.textContent.trim() === 'Freeze Frame');
    if (!button) return null;
    const r = button.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
})()"""

# Freeze Frame unprojects through the first view, so there the geometry lies under the strokes
# that made it; the other views show it from their sides.
FROZEN_SHOWS_IN = (1, 2, 3)


def freeze_run(build, sessions, probes, folder):
    with served(build, sessions["full"], folder) as (base, page):
        watch_channel(page)
        open_page(page, base)
        all_drawn(page)
        x, y = wait_for("the Freeze Frame button", PAGE_DEADLINE_S,
                        lambda: page.evaluate(FREEZE_BUTTON))
        found = [one_try(page, lambda: click(page, x, y), "click", "differs", FROZEN_SHOWS_IN)]
        stats = server_stats(base)
    return {"freeze": (found, stats)}


def open_run(build, sessions, probes, folder):
    """From the document's start (the navigation) to every view drawn at the size it is shown;
    and to every view holding a picture of any size, in the JSON."""
    with served(build, sessions["full"], folder) as (base, page):
        prepare_page(page)
        page.call("Page.navigate", url=base + "/")
        end = time.monotonic() + TRY_DEADLINE_S
        opened = None
        while time.monotonic() < end:
            try:
                opened = page.evaluate("window.__pointerToInk && __pointerToInk.opened()")
            except Exception:
                opened = None  # between documents
            if opened and opened["sharp"] is not None:
                break
            time.sleep(POLL_S / 10)
        stats = server_stats(base)
    found = {"latency_ms": opened and opened["sharp"], "first_ms": opened and opened["painted"],
             "input": True, "views_seen": opened and opened["views"]}
    return {"open": ([found], stats)}


RUNS = {"undo": undo_run, "orbit": orbit_run, "freeze": freeze_run, "open": open_run}
ROWS_OF = {"undo": ("undo", "redo"), "orbit": ("orbit",), "freeze": ("freeze",),
           "open": ("open",)}


def one_server(case, build, sessions, probes, folder):
    """The tries of one server. When they fail (a deadline passed, the server or the browser
    gone), it says why, and every try counts as not seen: the other servers' still count."""
    try:
        return RUNS[case](build, sessions, probes, folder)
    except Exception as e:
        print(f"{case}: {build}: the tries failed: {e}", file=sys.stderr, flush=True)
        return {name: ([UNSEEN] * TRIES[case], None) for name in ROWS_OF[case]}


# ---- plan, run -----------------------------------------------------------------------------------


def run(case, builds, runs, work):
    """Every build's rows of one case: its tries pooled over the runs."""
    sizes = shown_sizes(builds[0], work)
    folder = tempfile.mkdtemp(prefix="waits-", dir=work)
    sessions, probes = write_sessions(folder, sizes)
    results = []
    for build in builds:
        rows = {}
        for number in range(runs * SERVERS_A_RUN[case]):
            work_of_run = tempfile.mkdtemp(prefix=f"{build}-{case}-{number}-", dir=work)
            tried = one_server(case, build, sessions, probes, work_of_run)
            for name, (found, stats) in tried.items():
                rows.setdefault(name, []).append({"tries": found, "server": stats})
                latencies = [t["latency_ms"] for t in found]
                seen = [v for v in latencies if v is not None]
                print(f"{name}: {build} server {number + 1}: {len(seen)} of {len(found)} seen, "
                      f"median {ms(median_or_none(seen))}, p95 {ms(percentile(seen, 95))}; "
                      f"server {stats}", file=sys.stderr, flush=True)
            shutil.rmtree(work_of_run, ignore_errors=True)
        under_wine = BUILDS[build][2]
        shared = " and ".join(n.capitalize() for n in rows) if len(rows) > 1 else None
        for name, runs_of_row in rows.items():
            results.append({"case": name, "build": build, "row": ROWS[name],
                            "goal_ms": GOALS_MS[name][under_wine], "sizes": sizes,
                            "server_shared": shared and f"{shared} together",
                            **wait_figures(runs_of_row)})
    shutil.rmtree(folder, ignore_errors=True)
    return results
