#!/usr/bin/python3
"""The live page in a real browser, against `dravel-host serve` on one build's module.

    live_page_test.py --host PROGRAM --module FILE --width NAME [--runner SCRIPT]
                      [--screenshot FILE]

Starts the server on a free loopback port, opens the page in headless Chromium, ticks "Paint"
by clicking its check box, drags across the perspective viewport, checks the pointer steps the
server recorded and the stroke in its picture of that viewport and in the page's, presses
"Freeze Frame", checks the OBJ, orbits, zooms and pans three views, then stops the server with
an interrupt and replays the saved session with `dravel-host run`: the same OBJ to the byte and
the same pictures. --runner runs the Windows programs (cmake/wine-run.sh). Every wait has
a deadline; the server and the browser are stopped whatever happens.

Debian's selenium is seen only by /usr/bin/python3.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.mouse_button import MouseButton
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))
from live_support import Server, chromium_flags, find_program, free_port, wait_for  # noqa: E402

# A Wine server may first have to create its prefix (about 15 s); a native one answers at once.
START_DEADLINE_S = 90
PAGE_DEADLINE_S = 30
REPLAY_DEADLINE_S = 120

# The module keeps a point only when it lies more than this many whole pixels from the last one
# kept, across or down. The host points at a pixel's centre, and the module counts the whole
# pixels from there to the last point kept.
MIN_SPACING = 10
# The path across a viewport, as fractions of its width and height: 20 points in a V, each step
# about 4 % of the width and 7 % of the height, so that in a viewport of 640 by 400 the module
# keeps every point wherever the page's scaling rounds them.
PATH = [(0.12 + 0.04 * i, 0.15 + 0.07 * (1 + (i if i <= 9 else 18 - i))) for i in range(20)]


def fail(message):
    raise AssertionError(message)


# ---- HTTP ----------------------------------------------------------------------------------------


class Api:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def get(self, path, timeout=10):
        with urllib.request.urlopen(self.base + path, timeout=timeout) as answer:
            return answer.read()

    def state(self):
        return json.loads(self.get("/api/state", timeout=2))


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

    def stroke_near(self, x, y, reach=2):
        """Strokes are drawn white; the viewport's background is a dark grey."""
        return any(min(self.rgb(i, j)) >= 200
                   for j in range(max(0, y - reach), min(self.height, y + reach + 1))
                   for i in range(max(0, x - reach), min(self.width, x + reach + 1)))


def along(points):
    """Places a quarter, a half and three quarters along each segment of a polyline."""
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        for t in (0.25, 0.5, 0.75):
            yield round(x0 + (x1 - x0) * t), round(y0 + (y1 - y0) * t)


# ---- the module's rule, spelled here, and the OBJ ------------------------------------------------


def kept_points(down, moves):
    kept = [down]
    for x, y in moves:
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


# ---- processes -----------------------------------------------------------------------------------


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = find_program("chromium")
    for flag in chromium_flags(profile):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(find_program("chromedriver")), options=options)


# ---- the test ------------------------------------------------------------------------------------


def pointer_steps(session):
    """The pointer steps of a saved session, as (action, x, y), in order."""
    found = []
    for step in session["steps"]:
        if step.get("do") == "stroke":
            points = [tuple(p) for p in step["points"]]
            found += [("down", *points[0])] + [("move", *p) for p in points[1:]]
            if step.get("up", True):
                found.append(("up",))
        elif step.get("do") == "pointer":
            found.append((step["action"], step.get("x"), step.get("y")))
    return found


def canvas_of(driver, index):
    canvas = driver.find_element(By.CSS_SELECTOR, f'.viewport[data-index="{index}"] canvas')
    rect = driver.execute_script("const r = arguments[0].getBoundingClientRect();"
                                 "return [r.left, r.top, r.width, r.height];", canvas)
    return canvas, rect


def drag(driver, viewport):
    """Drags along PATH over the viewport's picture; returns the viewport pixels under the
    mouse, as the page should compute them."""
    _, (left, top, shown_w, shown_h) = canvas_of(driver, viewport["index"])
    w, h = viewport["width"], viewport["height"]
    client = [(round(left + (fx * w + 0.5) * shown_w / w),
               round(top + (fy * h + 0.5) * shown_h / h)) for fx, fy in PATH]
    under = [(int((cx - left) * w / shown_w), int((cy - top) * h / shown_h)) for cx, cy in client]
    actions = ActionBuilder(driver, duration=10)
    actions.pointer_action.move_to_location(*client[0])
    actions.pointer_action.pointer_down()
    for point in client[1:]:
        actions.pointer_action.move_to_location(*point)
    actions.pointer_action.pointer_up()
    actions.perform()
    return under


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
    # The wheel turned away zooms in: fewer world units across the view, nothing else moved.
    return now["height"] < was["height"] and without(now, "height") == without(was, "height")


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


def move_cameras(driver, api, viewports, idle):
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
        # World units per client pixel, for a pan: the picture may be shown scaled.
        camera = view["camera"]
        per_pixel = camera.get("height", 0) / view["height"] * view["width"] / width
        moves.append((view, gesture, check, moved, per_pixel))

    # Once the page has sent everything, the server has the last camera of each gesture.
    wait_for("idle page after the camera moves", PAGE_DEADLINE_S, idle)
    cameras = {v["name"]: v["camera"] for v in api.state()["viewports"]}
    for view, gesture, check, moved, per_pixel in moves:
        if not check(view["camera"], cameras[view["name"]], moved, per_pixel):
            fail(f"{gesture} on {view['name']} gave {cameras[view['name']]}, "
                 f"from {view['camera']}")


def check_page(args, work):
    port = free_port()
    journal = os.path.join(work, "journal.json")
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
        perspective = next(v for v in state["viewports"] if v["camera"]["kind"] == "perspective")

        driver = start_browser(os.path.join(work, "profile"))
        driver.get(api.base + "/")
        idle = lambda: driver.execute_script("return window.dravelIdle && window.dravelIdle();")
        paint = wait_for('"Paint" check box', PAGE_DEADLINE_S, lambda: driver.find_elements(
            By.XPATH, "//label[normalize-space(.)='Paint']//input[@type='checkbox']"))[0]
        wait_for("idle page", PAGE_DEADLINE_S, idle)
        before = Picture(api.get(f"/api/viewport/{perspective['index']}.png"))

        paint.click()
        wait_for('"Paint" ticked on the server', PAGE_DEADLINE_S, lambda: any(
            c["label"] == "Paint" and c["value"] == 1 for c in api.state()["panel"]["controls"]))
        under = drag(driver, perspective)
        wait_for("idle page after the drag", PAGE_DEADLINE_S, idle)
        lag = sorted(driver.execute_script("return window.dravelLag();"))
        if lag:
            print(f"picture behind the pointer: median {lag[len(lag) // 2]:.0f} ms, "
                  f"longest {lag[-1]:.0f} ms, over {len(lag)} pointer events")

        # What reached the module: one down, the moves in order, one up, at the pixels under
        # the mouse (one pixel of rounding allowed where the page's scaling meets ours).
        session = json.loads(api.get("/api/session.json"))
        sent = pointer_steps(session)
        if [s[0] for s in sent[:1]] != ["down"] or sent[-1][0] != "up":
            fail(f"the session's pointer steps are not one press to one release: {sent}")
        sent_points = [(s[1], s[2]) for s in sent if s[0] != "up"]
        at = -1
        for expected in under:
            at = next((i for i in range(at + 1, len(sent_points))
                       if abs(sent_points[i][0] - expected[0]) <= 1 and
                       abs(sent_points[i][1] - expected[1]) <= 1), None)
            if at is None:
                fail(f"no pointer step at {expected} in order; the steps: {sent_points}")
        stroke = kept_points(sent_points[0], sent_points[1:])
        if len(stroke) < len(PATH):
            fail(f"the path keeps {len(stroke)} points, fewer than its {len(PATH)}: {sent_points}")

        after = Picture(api.get(f"/api/viewport/{perspective['index']}.png"))
        for x, y in along(stroke):
            if before.stroke_near(x, y):
                fail(f"stroke pixels at ({x}, {y}) before the drag")
            if not after.stroke_near(x, y):
                fail(f"no stroke pixels at ({x}, {y}) along the path in the server's picture")
        # The page shows that picture too, scaled into its viewport.
        mid = stroke[len(stroke) // 2]
        shown = driver.execute_script(
            "const c = document.querySelector(arguments[0]);"
            "return Array.from(c.getContext('2d').getImageData(arguments[1] - 2, arguments[2] - 2,"
            " 5, 5).data);", f'.viewport[data-index="{perspective["index"]}"] canvas', *mid)
        if not any(min(shown[i:i + 3]) >= 200 for i in range(0, len(shown), 4)):
            fail(f"the page's picture has no stroke at {mid}")

        freeze = driver.find_element(By.XPATH, "//button[normalize-space(.)='Freeze Frame']")
        freeze.click()
        wait_for("the frozen object", PAGE_DEADLINE_S, lambda: any(
            o["name"] == "dravelObj_0" for o in api.state()["objects"]))
        wait_for("idle page after Freeze Frame", PAGE_DEADLINE_S, idle)
        obj = api.get("/api/scene.obj")
        names, counts = obj_objects(obj.decode())
        if names.count("dravelObj_0") != 1:
            fail(f"the OBJ has objects {names}, not one dravelObj_0")
        if counts["dravelObj_0"] != [len(stroke), len(stroke) - 1]:
            fail(f"dravelObj_0 has {counts['dravelObj_0'][0]} v and {counts['dravelObj_0'][1]} l;"
                 f" the stroke has {len(stroke)} points")

        move_cameras(driver, api, state["viewports"], idle)
        if args.screenshot:
            os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
            driver.save_screenshot(args.screenshot)
        session_text = api.get("/api/session.json")
        pictures = {v["name"]: Picture(api.get(f"/api/viewport/{v['index']}.png"))
                    for v in state["viewports"][:2]}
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
    # The journal holds every step; the saved session adds only the redraws of its pictures.
    with open(journal) as f:
        kept = json.load(f)["steps"]
    given = json.loads(session_text)["steps"]
    if given[:len(kept)] != kept or any(s.get("do") != "redraw" for s in given[len(kept):]):
        fail(f"the journal's steps are not the saved session's:\n{kept}\n{given}")
    return session_text, obj, pictures


def replay(args, work, session_text, obj, pictures):
    session = os.path.join(work, "session.json")
    with open(session, "wb") as f:
        f.write(session_text)
    out = os.path.join(work, "replay")
    command = ([args.runner] if args.runner else []) + [
        args.host, "run", session, "--module", args.module, "--out", out]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=REPLAY_DEADLINE_S)
    if done.returncode != 0:
        fail(f"dravel-host run on the saved session failed ({done.returncode}):\n"
             f"{done.stdout}{done.stderr}")
    with open(os.path.join(out, "scene.obj"), "rb") as f:
        replayed = f.read()
    if replayed != obj:
        fail("the replayed OBJ differs from the one the server gave")
    # The saved session ends with a redraw of every viewport, under its name.
    for name, shown in pictures.items():
        with open(os.path.join(out, name + ".png"), "rb") as f:
            if Picture(f.read()) != shown:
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
