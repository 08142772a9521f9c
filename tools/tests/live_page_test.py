#!/usr/bin/python3
"""The live page in a real browser, against `dravel-host serve` on one build's module.

    live_page_test.py --host PROGRAM --module FILE --width NAME [--runner SCRIPT]
                      [--screenshot FILE]

Starts the server on a free loopback port with a journal and opens the page in headless
Chromium. Once the page has given every viewport its displayed size, it ticks "Paint", draws
through the perspective viewport with mouse moves sent at a steady 120 Hz over the browser's
DevTools socket, and checks that every point the module kept shows in the page's canvas. A second
stroke is then undone and redone with the buttons and the keys, each time leaving the saved
session with exactly the steps not undone and the page showing just those. Then the camera
gestures of three views, a smaller browser window (a resize step per viewport) and "Freeze
Frame". Then what changes no object: a stroke dragged out of its view (the server gets the
positions outside it), Frame all, the time field's refusals, Save and reload's question, and a
second page of another window size (after it has given the views its sizes, neither page takes
a step of its own). The server is stopped with an interrupt; the saved session replays with
`dravel-host run` to the server's OBJ, byte for byte, and its pictures, each of the new size; the
journal replays to the same OBJ. --runner runs the Windows programs (cmake/wine-run.sh). Every wait has a
deadline; the server and the browser are stopped whatever happens.

Debian's selenium (and the trio-websocket it brings) is seen only by /usr/bin/python3.
"""

import argparse
import itertools
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

import trio
import trio_websocket
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.mouse_button import MouseButton
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))
from live_support import Server, chromium_flags, find_program, free_port, wait_for  # noqa: E402

# A Wine server may first have to create its prefix (about 15 s); a native one answers at once.
START_DEADLINE_S = 90
PAGE_DEADLINE_S = 30
REPLAY_DEADLINE_S = 120

# The window the page opens in, and the one it is made for the resize: both leave each of the
# four viewports a few hundred pixels across, which keeps the pictures quick to compare.
WINDOW = (1000, 700)
SMALLER_WINDOW = (800, 600)

# The module keeps a point only when it lies more than this many whole pixels from the last one
# kept, across or down. The host points at a pixel's centre, and the module counts the whole
# pixels from there to the last point kept.
MIN_SPACING = 10
RATE_HZ = 120
# The drawn stroke: this many mouse moves after the press, each this many pixels from the one
# before on both axes, bouncing inside the top part of the viewport.
MOVES = 40
STEP = 14
MARGIN = 20
TOP_SHARE = 0.55
# The second stroke, the one undone and redone: a short line across the bottom of the viewport,
# well clear of the first.
SECOND = [(0.2 + 0.08 * i, 0.85) for i in range(5)]
# Pure white: the module's strokes. The grid behind them is never quite white.
WHITE = (255, 255, 255)


def fail(message):
    raise AssertionError(message)


class Api:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def get(self, path, timeout=10):
        with urllib.request.urlopen(self.base + path, timeout=timeout) as answer:
            return answer.read()

    def state(self):
        return json.loads(self.get("/api/state", timeout=2))

    def steps(self):
        """The saved session's steps, without the redraws it ends with."""
        steps = json.loads(self.get("/api/session.json"))["steps"]
        while steps and steps[-1]["do"] == "redraw":
            steps.pop()
        return steps


# ---- PNG, with the standard library -------------------------------------------------------------


def unfilter(kind, line, previous, channels):
    """One scanline with its PNG filter undone, given the row above it, undone already."""
    if kind == 0:
        return line
    if kind == 2:
        return bytes((x + y) & 0xFF for x, y in zip(line, previous))
    out = bytearray(line)
    for i in range(len(out)):
        a = out[i - channels] if i >= channels else 0
        if kind == 1:
            out[i] = (out[i] + a) & 0xFF
        elif kind == 3:
            out[i] = (out[i] + (a + previous[i]) // 2) & 0xFF
        else:
            b, c = previous[i], previous[i - channels] if i >= channels else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            out[i] = (out[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
    return bytes(out)


class Picture:
    """An 8-bit RGB, RGBA or palette PNG without interlace, decoded with the standard library;
    a palette picture's rows are given as RGBA."""

    def __init__(self, data):
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            fail("the viewport's picture is not a PNG")
        pos, idat, header, palette, alphas = 8, b"", None, b"", b""
        while pos < len(data):
            size, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + size]
            if kind == b"IHDR":
                header = struct.unpack(">IIBBBBB", body)
            elif kind == b"IDAT":
                idat += body
            elif kind == b"PLTE":
                palette = body
            elif kind == b"tRNS":
                alphas = body
            pos += 12 + size
        self.width, self.height, depth, colour, _, _, interlace = header
        if depth != 8 or colour not in (2, 3, 6) or interlace:
            fail(f"unexpected PNG: depth {depth}, colour type {colour}, interlace {interlace}")
        self.channels = {2: 3, 3: 1, 6: 4}[colour]
        stride = self.width * self.channels
        raw = zlib.decompress(idat)
        self.rows, previous = [], bytes(stride)
        for y in range(self.height):
            start = y * (stride + 1)
            previous = unfilter(raw[start], raw[start + 1:start + 1 + stride], previous,
                                self.channels)
            self.rows.append(previous)
        if colour == 3:
            rgba = [palette[3 * i:3 * i + 3] + bytes([alphas[i] if i < len(alphas) else 255])
                    for i in range(len(palette) // 3)]
            self.rows = [b"".join(rgba[i] for i in row) for row in self.rows]
            self.channels = 4

    def __eq__(self, other):
        return (self.width, self.height, self.channels, self.rows) == (
            other.width, other.height, other.channels, other.rows)

    def rgb(self, x, y):
        at = x * self.channels
        return self.rows[y][at:at + 3]


# ---- processes -----------------------------------------------------------------------------------


def start_browser(profile, window=WINDOW):
    options = webdriver.ChromeOptions()
    options.binary_location = find_program("chromium")
    for flag in chromium_flags(profile, window) + ["--force-device-scale-factor=1"]:
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(find_program("chromedriver")), options=options)


# ---- the browser's DevTools socket ---------------------------------------------------------------


def page_socket(driver):
    """The DevTools websocket of the page the driver shows: Selenium's own CDP calls cost 10-30
    ms each, too slow for input at 120 Hz."""
    address = driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
    with urllib.request.urlopen(f"http://{address}/json", timeout=5) as answer:
        targets = json.load(answer)
    url = driver.current_url
    return next(t["webSocketDebuggerUrl"] for t in targets
                if t["type"] == "page" and t["url"] == url)


def dispatch_at_rate(socket_url, events, rate_hz):
    """Sends each Input.dispatchMouseEvent on a fixed clock, one every 1/rate_hz s, without
    waiting for the answers in between; then collects every answer. Returns the rate achieved."""

    async def send():
        with trio.fail_after(PAGE_DEADLINE_S):
            async with trio_websocket.open_websocket_url(
                    socket_url, message_queue_size=len(events) + 16) as ws:
                start = trio.current_time()
                for i, params in enumerate(events):
                    await trio.sleep_until(start + i / rate_hz)  # the input's clock, not a wait
                    await ws.send_message(json.dumps(
                        {"id": i + 1, "method": "Input.dispatchMouseEvent", "params": params}))
                took = trio.current_time() - start
                answered = set()
                while len(answered) < len(events):
                    reply = json.loads(await ws.get_message())
                    if "error" in reply:
                        fail(f"DevTools refused a mouse event: {reply}")
                    if reply.get("id"):
                        answered.add(reply["id"])
                return (len(events) - 1) / took if took > 0 else float("inf")

    return trio.run(send)


def mouse_drag(driver, client_points):
    """Press at the first client point, a move to each further one and a release at the last,
    all on the 120 Hz clock."""
    left = {"button": "left", "clickCount": 1}
    (x0, y0), (xn, yn) = client_points[0], client_points[-1]
    events = [{"type": "mouseMoved", "x": x0, "y": y0},
              {"type": "mousePressed", "x": x0, "y": y0, "buttons": 1, **left}]
    events += [{"type": "mouseMoved", "x": x, "y": y, "button": "left", "buttons": 1}
               for x, y in client_points[1:]]
    events.append({"type": "mouseReleased", "x": xn, "y": yn, "buttons": 0, **left})
    return dispatch_at_rate(page_socket(driver), events, RATE_HZ)


# ---- the page ------------------------------------------------------------------------------------


def canvas_of(driver, index):
    canvas = driver.find_element(By.CSS_SELECTOR, f'.viewport[data-index="{index}"] canvas')
    rect = driver.execute_script("const r = arguments[0].getBoundingClientRect();"
                                 "return [r.left, r.top, r.width, r.height];", canvas)
    return canvas, rect


def idle(driver):
    return driver.execute_script("return Boolean(window.dravelIdle && window.dravelIdle());")


def settled(driver, api):
    """The server's state once every viewport has the size its canvas is shown at (in device
    pixels) and the page has nothing unanswered; None before."""
    shown = driver.execute_script(
        "return Array.from(document.querySelectorAll('.viewport canvas'), (c) => {"
        " const r = c.getBoundingClientRect();"
        " return [Math.round(r.width * devicePixelRatio), Math.round(r.height * devicePixelRatio),"
        " c.width, c.height]; });")
    if not idle(driver):
        return None
    state = api.state()
    sizes = [[v["width"], v["height"]] * 2 for v in state["viewports"]]
    return state if shown == sizes else None


def white_at(driver, index, points):
    """For each viewport pixel, whether the page's canvas shows pure white at it or at one of its
    eight neighbours: the displayed pixels, read back from the canvas."""
    return driver.execute_script(
        "const c = document.querySelector(arguments[0]);"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "const white = (x, y) => x >= 0 && y >= 0 && x < c.width && y < c.height &&"
        "  d[4 * (y * c.width + x)] === 255 && d[4 * (y * c.width + x) + 1] === 255 &&"
        "  d[4 * (y * c.width + x) + 2] === 255;"
        "return arguments[1].map(([x, y]) => [-1, 0, 1].some((j) =>"
        "  [-1, 0, 1].some((i) => white(x + i, y + j))));",
        f'.viewport[data-index="{index}"] canvas', [list(p) for p in points])


def shows(driver, index, strokes):
    """True when the canvas shows each stroke (kept points, wanted) exactly as wanted: every
    point white when wanted, none when not."""
    for points, wanted in strokes:
        seen = white_at(driver, index, points)
        if not (all(seen) if wanted else not any(seen)):
            return False
    return True


def bouncing_path(width, height):
    """The first stroke's viewport pixels: the press, then MOVES moves of STEP pixels on both
    axes, turning back at the edges of the top of the viewport."""
    box = (MARGIN, MARGIN, width - MARGIN, int(height * TOP_SHARE))
    at, step, path = [MARGIN, MARGIN], [STEP, STEP], []
    for _ in range(MOVES + 1):
        path.append(tuple(at))
        for axis in (0, 1):
            if not box[axis] <= at[axis] + step[axis] <= box[axis + 2]:
                step[axis] = -step[axis]
            at[axis] += step[axis]
    return path


def draw(driver, index, pixels):
    """Drags through the viewport pixels, each at its centre in client pixels; returns the rate
    the moves went at."""
    canvas, (left, top, shown_w, shown_h) = canvas_of(driver, index)
    width, height = driver.execute_script("return [arguments[0].width, arguments[0].height];",
                                          canvas)
    client = [(left + (x + 0.5) * shown_w / width, top + (y + 0.5) * shown_h / height)
              for x, y in pixels]
    return mouse_drag(driver, client)


# ---- the module's rule, spelled here, and the OBJ ------------------------------------------------


def kept_points(points):
    kept = [points[0]]
    for x, y in points[1:]:
        lx, ly = kept[-1]
        if int(abs(x + 0.5 - lx)) > MIN_SPACING or int(abs(y + 0.5 - ly)) > MIN_SPACING:
            kept.append((x, y))
    return kept


def obj_objects(text):
    """{object name: (count of v, count of l)}, and the list of names in order."""
    names, counts, current = [], {}, None
    for line in text.splitlines():
        word = line.split(" ", 1)[0]
        if word == "o":
            current = line[2:].strip()
            names.append(current)
            counts.setdefault(current, [0, 0])
        elif word in ("v", "l") and current is not None:
            counts[current][0 if word == "v" else 1] += 1
    return names, counts


def stroke_step(steps, viewport_name, pixels):
    """The session's last step, which must be one whole stroke through the pixels (one pixel of
    rounding allowed where the page's scaling meets ours); its points."""
    step = steps[-1] if steps else {}
    points = [tuple(p) for p in step.get("points", [])]
    if (step.get("do") != "stroke" or step.get("viewport") != viewport_name or
            not step.get("up", True) or len(points) != len(pixels) or
            any(abs(p[0] - q[0]) > 1 or abs(p[1] - q[1]) > 1 for p, q in zip(points, pixels))):
        fail(f"the session does not end with one stroke through {pixels}: {step}")
    return points


# ---- camera gestures -----------------------------------------------------------------------------


def distance(a, b):
    return sum((p - q) ** 2 for p, q in zip(a, b)) ** 0.5


def button_drag(driver, index, button, step, count=10):
    """Drags from the middle of a viewport's picture by count steps of step client pixels."""
    _, (left, top, width, height) = canvas_of(driver, index)
    x, y = int(left + width / 2), int(top + height / 2)
    actions = ActionBuilder(driver, duration=10)
    actions.pointer_action.move_to_location(x, y)
    actions.pointer_action.pointer_down(button=button)
    for i in range(1, count + 1):
        actions.pointer_action.move_to_location(x + step[0] * i, y + step[1] * i)
    actions.pointer_action.pointer_up(button=button)
    actions.perform()
    return step[0] * count, step[1] * count


def without(camera, *keys):
    return {k: v for k, v in camera.items() if k not in keys}


def check_orbit(was, now, moved, per_pixel):
    # The eye turns about the target at the same distance.
    return (now["target"] == was["target"] and distance(now["eye"], was["eye"]) > 0.5 and
            abs(distance(now["eye"], now["target"]) - distance(was["eye"], was["target"])) < 1e-3)


def check_zoom(was, now, moved, per_pixel):
    # The wheel turned away zooms in: fewer world units across the view, about the pointer. It
    # was at the picture's middle, so the view slides by less than a pixel, eye and target alike.
    shift = [n - w for n, w in zip(now["target"], was["target"])]
    return (now["height"] < was["height"] and distance(shift, [0, 0, 0]) < per_pixel and
            all(abs(n - w - s) < 1e-5 for n, w, s in zip(now["eye"], was["eye"], shift)) and
            without(now, "height", "eye", "target") == without(was, "height", "eye", "target"))


def check_pan(was, now, moved, per_pixel):
    # The front view looks down -z with y up: dragging right and down carries the scene with the
    # pointer, so the view slides left and up by as many world units as the pointer went.
    shift = [n - w for n, w in zip(now["target"], was["target"])]
    want = [-moved[0] * per_pixel, moved[1] * per_pixel, 0]
    return ([n - w for n, w in zip(now["eye"], was["eye"])] == shift and
            all(abs(s - w) <= 0.05 * abs(w) + 1e-6 for s, w in zip(shift, want)) and
            without(now, "eye", "target") == without(was, "eye", "target"))


# (viewport name, gesture, check): each gesture on the page must reach the server as a camera.
CAMERA_MOVES = [
    ("perspective", "right drag", check_orbit),
    ("top", "wheel", check_zoom),
    ("front", "middle drag", check_pan),
]


def move_cameras(driver, api, viewports):
    """Each camera gesture on its viewport; the server must then have the camera it implies."""
    by_name = {v["name"]: v for v in viewports}
    moves = []
    for name, gesture, check in CAMERA_MOVES:
        view = by_name[name]
        canvas, (_, _, width, _) = canvas_of(driver, view["index"])
        moved = (0, 0)
        if gesture == "wheel":
            ActionChains(driver).scroll_from_origin(ScrollOrigin.from_element(canvas), 0,
                                                    -300).perform()
        else:
            button = MouseButton.RIGHT if gesture == "right drag" else MouseButton.MIDDLE
            moved = button_drag(driver, view["index"], button, (8, 3))
        # World units per client pixel, for a pan or a zoom: the picture may be shown scaled.
        camera = view["camera"]
        per_pixel = camera.get("height", 0) / view["height"] * view["width"] / width
        moves.append((view, gesture, check, moved, per_pixel))

    # Once the page has sent everything, the server has the last camera of each gesture.
    wait_for("idle page after the camera moves", PAGE_DEADLINE_S, lambda: idle(driver))
    cameras = {v["name"]: v["camera"] for v in api.state()["viewports"]}
    for view, gesture, check, moved, per_pixel in moves:
        if not check(view["camera"], cameras[view["name"]], moved, per_pixel):
            fail(f"{gesture} on {view['name']} gave {cameras[view['name']]}, "
                 f"from {view['camera']}")


# ---- undo and redo -------------------------------------------------------------------------------


def press_button(driver, id):
    # The page enables the button once the server's state says there is something to take back
    # or put back.
    button = driver.find_element(By.ID, id)
    wait_for(f"#{id} enabled", PAGE_DEADLINE_S, button.is_enabled)
    button.click()


def press_keys(driver, *keys):
    """A shortcut typed into whatever has the focus, as a user's would be."""
    chain = ActionChains(driver)
    for key in keys[:-1]:
        chain.key_down(key)
    chain.send_keys(keys[-1])
    for key in reversed(keys[:-1]):
        chain.key_up(key)
    chain.perform()


# (how, +1 a redo or -1 an undo): the first straight after the drawing, with the focus wherever
# drawing left it. Two undos in a row and two redos show that they come back in order.
HISTORY = [
    ("Ctrl+Z", -1, lambda d: press_keys(d, Keys.CONTROL, "z")),
    ("the Undo button", -1, lambda d: press_button(d, "undo")),
    ("Ctrl+Shift+Z", +1, lambda d: press_keys(d, Keys.CONTROL, Keys.SHIFT, "z")),
    ("the Redo button", +1, lambda d: press_button(d, "redo")),
    ("Ctrl+Z once more", -1, lambda d: press_keys(d, Keys.CONTROL, "z")),
]


def undo_and_redo(driver, api, index, steps, first, second):
    """Runs HISTORY over the session's last two steps, the strokes first and second (their kept
    points). After each, the saved session has exactly the steps not undone, the state as many
    redoable, and the page shows the strokes that remain and not the others."""
    def at(done, undone):
        if not idle(driver):
            return False
        state = api.state()
        return (state["steps"], state["redoable"]) == (done, undone)

    done, undone = len(steps), 0
    for how, change, act in HISTORY:
        act(driver)
        done, undone = done + change, undone - change
        wait_for(f"{done} steps and {undone} redoable after {how}", PAGE_DEADLINE_S,
                 lambda: at(done, undone))
        if api.steps() != steps[:done]:
            fail(f"after {how} the saved session is not its first {done} steps:\n"
                 f"{api.steps()}\n{steps}")
        wanted = [(first, done >= len(steps) - 1), (second, done == len(steps))]
        wait_for(f"the page showing the strokes not undone after {how}", PAGE_DEADLINE_S,
                 lambda: shows(driver, index, wanted))


# ---- the artist's words and the viewport basics ---------------------------------------------------


def last_steps(api, count):
    return api.steps()[count:]


def drag_past_the_edge(driver, api, state):
    """A stroke in the top view that leaves it to the left and below: the page keeps the pointer
    and the server gets its real positions, left of the view (negative) and below it."""
    view = next(v for v in state["viewports"] if v["name"] == "top")
    start = (40, view["height"] - 40)
    pixels = [(start[0] - 30 * i, start[1] + 15 * i) for i in range(9)]
    draw(driver, view["index"], pixels)
    wait_for("idle page after the drag past the edge", PAGE_DEADLINE_S, lambda: idle(driver))
    points = stroke_step(api.steps(), view["name"], pixels)
    if not (min(x for x, _ in points) < 0 and max(y for _, y in points) >= view["height"]):
        fail(f"the drag past the edge reached the server as {points}")


def window_of(camera, width, height, point):
    """The host's projection: a world point's window pixel, y down."""
    def sub(a, b):
        return [p - q for p, q in zip(a, b)]

    def dot(a, b):
        return sum(p * q for p, q in zip(a, b))

    def cross(a, b):
        return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]

    def unit(a):
        return [p / dot(a, a) ** 0.5 for p in a]

    forward = unit(sub(camera["target"], camera["eye"]))
    right = unit(cross(forward, camera["up"]))
    up = cross(right, forward)
    d = sub(point, camera["eye"])
    if camera["kind"] == "orthographic":
        per_pixel = camera["height"] / height
    else:
        per_pixel = 2 * dot(d, forward) * math.tan(math.radians(camera["fov"]) / 2) / height
    return width / 2 + dot(d, right) / per_pixel, height / 2 - dot(d, up) / per_pixel


def frame_all(driver, api, state):
    """"A" over the panned front view: a camera that holds the state's bounds (every corner in
    the view), or with none the view's home; the other views keep theirs."""
    front = next(v for v in state["viewports"] if v["name"] == "front")
    if front["camera"] == front["home"]:
        fail("the front view is at home before Frame all, which then shows nothing")
    canvas, _ = canvas_of(driver, front["index"])
    ActionChains(driver).move_to_element(canvas).send_keys("a").perform()
    wait_for("the front view's camera to change", PAGE_DEADLINE_S, lambda: idle(driver) and (
        api.state()["viewports"][front["index"]]["camera"] != front["camera"]))
    now = api.state()
    camera = now["viewports"][front["index"]]["camera"]
    bounds = now.get("bounds")
    if bounds is None:
        if camera != front["home"]:
            fail(f"Frame all with nothing to frame gave {camera}, not the home {front['home']}")
    else:
        for corner in itertools.product(*zip(bounds["min"], bounds["max"])):
            x, y = window_of(camera, front["width"], front["height"], corner)
            if not (0 <= x <= front["width"] and 0 <= y <= front["height"]):
                fail(f"Frame all left the corner {corner} of {bounds} at {x:.1f}, {y:.1f}")
    others = [(v["name"], v["camera"]) for v in now["viewports"] if v["name"] != "front"]
    if others != [(v["name"], v["camera"]) for v in state["viewports"] if v["name"] != "front"]:
        fail(f"Frame all over the front view moved another view: {others}")


TIME_WORDS = "a time from 0 to 1,000,000 seconds"
# (what is typed, whether it is refused, the time the server has after it): a bad value is
# refused in words and the field shows the last good one; a good one goes.
TIMES = [
    ("2000000", True, 0),
    ("-1", True, 0),
    ("soon", True, 0),
    ("2.5", False, 2.5),
]


def time_field(driver, api):
    field = driver.find_element(By.ID, "time")
    for typed, refused, wanted in TIMES:
        before = len(api.steps())
        driver.execute_script("document.querySelectorAll('#notes .note').forEach((n) => "
                              "n.remove());")
        field.click()
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).perform()
        field.send_keys(typed + Keys.ENTER)
        wait_for(f"the time {wanted} after {typed!r}", PAGE_DEADLINE_S, lambda: idle(driver) and
                 api.state()["time"] == wanted and field.get_attribute("value") == f"{wanted:g}")
        notes = [n.text for n in driver.find_elements(By.CSS_SELECTOR, "#notes .note")]
        if refused != any(TIME_WORDS in n for n in notes):
            fail(f"after {typed!r} in the time field the notes are {notes}")
        if len(api.steps()) != before + (not refused):
            fail(f"{typed!r} in the time field gave the steps {last_steps(api, before)}")


def save_and_reload(driver, api):
    """With strokes on the canvas the page asks first, saying that they are not kept with the
    scene: dismissed, nothing is done; accepted, the canvas is saved and loaded and its strokes
    go."""
    if not api.state()["strokes"]:
        fail("no strokes before Save and reload: there is nothing for it to ask about")
    button = driver.find_element(By.ID, "canvas-save-load")
    for accept in (False, True):
        before = len(api.steps())
        button.click()
        alert = wait_for("Save and reload to ask", PAGE_DEADLINE_S, lambda: driver.switch_to.alert)
        if "not kept with the scene" not in alert.text:
            fail(f"Save and reload asked {alert.text!r}")
        if accept:
            alert.accept()
            wait_for("the canvas saved and loaded", PAGE_DEADLINE_S, lambda: idle(driver) and (
                api.state()["strokes"] == 0))
            if [s["do"] for s in last_steps(api, before)] != ["save-load"]:
                fail(f"Save and reload gave the steps {last_steps(api, before)}")
        else:
            alert.dismiss()
            wait_for("idle page", PAGE_DEADLINE_S, lambda: idle(driver))
            if len(api.steps()) != before:
                fail(f"Save and reload declined gave the steps {last_steps(api, before)}")


def idle_pages(driver, api, work):
    """A second page in a window of another size gives the views its sizes; then neither page
    takes a step of its own: a time set on the second reaches both, and is the only step."""
    second = start_browser(os.path.join(work, "profile-second"), WINDOW)
    try:
        second.get(api.base + "/")
        wait_for("the second page's sizes on the server", PAGE_DEADLINE_S,
                 lambda: settled(second, api))
        wait_for("both pages idle", PAGE_DEADLINE_S, lambda: idle(driver) and idle(second))
        before = len(api.steps())
        field = second.find_element(By.ID, "time")
        field.click()
        ActionChains(second).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).perform()
        field.send_keys("3.25" + Keys.ENTER)

        def shown(page):
            return idle(page) and page.find_element(By.ID, "time").get_attribute(
                "value") == "3.25"

        wait_for("the time on both pages", PAGE_DEADLINE_S, lambda: shown(driver) and shown(second))
        taken = last_steps(api, before)
        if [s["do"] for s in taken] != ["time"]:
            fail(f"two idle pages of other sizes took the steps {taken}")
    finally:
        second.quit()


# ---- the test ------------------------------------------------------------------------------------


def check_page(args, work):
    port = free_port()
    journal = os.path.join(work, "journal.jsonl")
    command = ([args.runner] if args.runner else []) + [
        args.host, "serve", "--module", args.module, "--port", str(port), "--journal", journal]
    server = Server(command, args.host, args.runner, work)
    api = Api(port)
    driver = None
    try:
        state = wait_for("answer from /api/state", START_DEADLINE_S,
                         lambda: server.process.poll() is None and api.state())
        if state["width"] != args.width:
            fail(f"the server says width {state['width']!r}, expected {args.width!r}")
        view = state["viewports"][0]  # the view Freeze Frame unprojects through
        if view["camera"]["kind"] != "perspective":
            fail(f"the first viewport is not the perspective one: {view}")

        driver = start_browser(os.path.join(work, "profile"))
        driver.get(api.base + "/")
        paint = wait_for('"Paint" check box', PAGE_DEADLINE_S, lambda: driver.find_elements(
            By.XPATH, "//label[normalize-space(.)='Paint']//input[@type='checkbox']"))[0]
        # The page renders every view at the size it shows it, not the session's 640 by 400.
        state = wait_for("viewports at their displayed sizes", PAGE_DEADLINE_S,
                         lambda: settled(driver, api))
        view = state["viewports"][0]
        if [view["width"], view["height"]] == [640, 400]:
            fail(f"the perspective viewport kept the session's size: {view}")

        paint.click()
        wait_for('"Paint" ticked on the server', PAGE_DEADLINE_S, lambda: any(
            c["label"] == "Paint" and c["value"] == 1 for c in api.state()["panel"]["controls"]))

        # The first stroke, at 120 Hz: each move far enough from the one before for the module to
        # keep it, so that every sample is a point of the stroke.
        path = bouncing_path(view["width"], view["height"])
        if any(white_at(driver, 0, path)):
            fail("the page shows white where the stroke is to go before it is drawn")
        rate = draw(driver, 0, path)
        wait_for("idle page after the drag", PAGE_DEADLINE_S, lambda: idle(driver))
        steps = api.steps()
        first = kept_points(stroke_step(steps, view["name"], path))
        if len(first) != len(path):
            fail(f"the module keeps {len(first)} of the stroke's {len(path)} points: {first}")
        wait_for("every point of the stroke on the page", PAGE_DEADLINE_S,
                 lambda: shows(driver, 0, [(first, True)]))
        print(f"live page: {len(path) - 1} moves at {rate:.0f} Hz, every point shown")

        second_path = [(round(fx * view["width"]), round(fy * view["height"])) for fx, fy in SECOND]
        draw(driver, 0, second_path)
        wait_for("idle page after the second drag", PAGE_DEADLINE_S, lambda: idle(driver))
        steps = api.steps()
        second = kept_points(stroke_step(steps, view["name"], second_path))
        wait_for("the second stroke on the page", PAGE_DEADLINE_S,
                 lambda: shows(driver, 0, [(first, True), (second, True)]))
        if args.screenshot:
            os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
            driver.save_screenshot(args.screenshot)

        undo_and_redo(driver, api, 0, steps, first, second)

        move_cameras(driver, api, state["viewports"])

        # A smaller window: each viewport's new size is a step of the session.
        before = api.steps()
        old = [[v["width"], v["height"]] for v in api.state()["viewports"]]

        def resized_state():
            state = settled(driver, api)
            return state if state and all([v["width"], v["height"]] != size for v, size in
                                          zip(state["viewports"], old)) else None

        driver.set_window_size(*SMALLER_WINDOW)
        state = wait_for("viewports at their new sizes", PAGE_DEADLINE_S, resized_state)
        resized = api.steps()[len(before):]
        sizes = {v["name"]: [v["width"], v["height"]] for v in state["viewports"]}
        last = {}
        for step in resized:
            if step["do"] != "resize":
                fail(f"the window's resize gave a {step['do']} step: {resized}")
            last[step["viewport"]] = [step["width"], step["height"]]
        if last != sizes:
            fail(f"the resize steps {resized} do not end at the viewports' sizes {sizes}")

        freeze = driver.find_element(By.XPATH, "//button[normalize-space(.)='Freeze Frame']")
        freeze.click()
        wait_for("the frozen object", PAGE_DEADLINE_S, lambda: any(
            o["name"] == "dravelObj_0" for o in api.state()["objects"]))
        wait_for("idle page after Freeze Frame", PAGE_DEADLINE_S, lambda: idle(driver))
        obj = api.get("/api/scene.obj")
        # The undone stroke is not in the module's canvas: only the first is frozen.
        names, counts = obj_objects(obj.decode())
        if names.count("dravelObj_0") != 1:
            fail(f"the OBJ has objects {names}, not one dravelObj_0")
        if counts["dravelObj_0"] != [len(first), len(first) - 1]:
            fail(f"dravelObj_0 has {counts['dravelObj_0'][0]} v and {counts['dravelObj_0'][1]} l;"
                 f" the stroke has {len(first)} points")

        session_text = api.get("/api/session.json")
        pictures = {v["name"]: api.get(f"/api/viewport/{v['index']}.png")
                    for v in state["viewports"]}

        # What follows changes no object, so the journal still replays to the OBJ above.
        state = api.state()
        drag_past_the_edge(driver, api, state)
        frame_all(driver, api, state)
        time_field(driver, api)
        save_and_reload(driver, api)
        idle_pages(driver, api, work)
    except BaseException:
        if driver:
            driver.quit()
            driver = None
        server.stop()
        sys.stderr.write("---- server output\n" + server.output())
        raise
    finally:
        if driver:
            driver.quit()

    status = server.stop()
    if status != 0:
        fail(f"the server ended with {status} on an interrupt, not 0:\n{server.output()}")
    return journal, session_text, obj, pictures, sizes


def replay(args, work, journal, session_text, obj, pictures, sizes):
    """Replays the saved session and the journal, side by side."""
    session = os.path.join(work, "session.json")
    with open(session, "wb") as f:
        f.write(session_text)
    runs = {}
    for name, source in (("session", session), ("journal", journal)):
        out = os.path.join(work, "replay-" + name)
        command = ([args.runner] if args.runner else []) + [
            args.host, "run", source, "--module", args.module, "--out", out]
        runs[name] = (out, subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                            text=True))
    for name, (out, process) in runs.items():
        output, _ = process.communicate(timeout=REPLAY_DEADLINE_S)
        if process.returncode != 0:
            fail(f"dravel-host run on the {name} failed ({process.returncode}):\n{output}")
        with open(os.path.join(out, "scene.obj"), "rb") as f:
            if f.read() != obj:
                fail(f"the {name}'s replayed OBJ differs from the one the server gave")
    # The saved session ends with a redraw of every viewport, under its name.
    out = runs["session"][0]
    for name, shown in pictures.items():
        with open(os.path.join(out, name + ".png"), "rb") as f:
            replayed = Picture(f.read())
        if [replayed.width, replayed.height] != sizes[name]:
            fail(f"the replayed {name} is {replayed.width} x {replayed.height}, "
                 f"not the resized {sizes[name]}")
        if replayed != Picture(shown):
            fail(f"the replayed picture of {name} differs from the one the server gave")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", required=True, help="dravel-host or dravel-host.exe")
    parser.add_argument("--module", required=True)
    parser.add_argument("--width", required=True, choices=["native", "x86-64", "i686"])
    parser.add_argument("--runner", help="runs a Windows program (cmake/wine-run.sh)")
    parser.add_argument("--screenshot", help="where to save a picture of the page")
    args = parser.parse_args()
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="dravel-live-")
    try:
        replay(args, work, *check_page(args, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"live page: {args.width}: passed in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    main()
