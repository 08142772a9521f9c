#!/usr/bin/python3
"""The pictures of the live page in docs/: a star and a circle drawn in the perspective view and
frozen, at a window size and a device scale factor.

    page_pictures.py --host PROGRAM --module FILE OUT.png WIDTHxHEIGHT[@SCALE] [--help-open]

    page_pictures.py --host build/native/bin/dravel-host \\
        --module build/native/bin/kesmo_dravel.so docs/live.png 1600x1000

Serves the module on a free loopback port with a journal in a scratch folder, opens the page in
headless Chromium at that size (CSS pixels; SCALE, 1 unless given, is the device scale factor),
ticks the module's first check box, draws the two strokes with the mouse, presses the module's
first button and saves a screenshot once the page has nothing unanswered. --help-open shows the
page's keys and mouse help over it. Every wait has a deadline. Debian's python3, the standard
library only.
"""

import argparse
import base64
import math
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from devtools import Chromium  # noqa: E402
from live_support import Server, free_port, wait_for  # noqa: E402

START_DEADLINE_S = 30
PAGE_DEADLINE_S = 30

IDLE = "Boolean(window.dravelIdle && window.dravelIdle())"
# The centre, in client pixels, of the first element a selector finds; null before it shows.
CENTRE = """((selector) => {
    const e = document.querySelector(selector);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return r.width ? {x: r.left + r.width / 2, y: r.top + r.height / 2} : null;
})(%r)"""
FIRST_VIEW = """(() => {
    const r = document.querySelector('.viewport[data-index="0"] canvas').getBoundingClientRect();
    return {left: r.left, top: r.top, width: r.width, height: r.height};
})()"""


def shapes(view):
    """A five-pointed star on the left of the view and a circle on the right, in client pixels."""
    size = min(view["width"], view["height"])
    left = (view["left"] + view["width"] * 0.33, view["top"] + view["height"] * 0.5)
    right = (view["left"] + view["width"] * 0.68, view["top"] + view["height"] * 0.5)
    star, circle = [], []
    for k in range(11):  # every second point of a pentagram, back to the first
        angle = -math.pi / 2 + k * 4 * math.pi / 5
        star.append((left[0] + 0.28 * size * math.cos(angle),
                     left[1] + 0.28 * size * math.sin(angle)))
    for k in range(49):
        angle = k * 2 * math.pi / 48
        circle.append((right[0] + 0.22 * size * math.cos(angle),
                       right[1] + 0.22 * size * math.sin(angle)))
    # The star's lines, walked in steps, so that the module keeps its corners.
    walked = []
    for (x0, y0), (x1, y1) in zip(star, star[1:]):
        walked += [(x0 + (x1 - x0) * t / 6, y0 + (y1 - y0) * t / 6) for t in range(6)]
    return [walked + [star[-1]], circle]


def click(page, selector):
    at = wait_for(selector, PAGE_DEADLINE_S, lambda: page.evaluate(CENTRE % selector))
    for kind, buttons in (("mousePressed", 1), ("mouseReleased", 0)):
        page.call("Input.dispatchMouseEvent", type=kind, x=at["x"], y=at["y"], button="left",
                  buttons=buttons, clickCount=1)


def drag(page, points):
    (x, y), rest = points[0], points[1:]
    page.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)
    page.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left",
              buttons=1, clickCount=1)
    for x, y in rest:
        page.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y, button="left",
                  buttons=1)
    page.call("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left",
              buttons=0, clickCount=1)


def picture(args, work):
    size, _, scale = args.size.partition("@")
    width, height = (int(n) for n in size.split("x"))
    port = free_port()
    server = Server([args.host, "serve", "--module", args.module, "--port", str(port),
                     "--journal", os.path.join(work, "journal.jsonl")], args.host, None, work)
    browser = None
    try:
        base = f"http://127.0.0.1:{port}"
        browser = Chromium(os.path.join(work, "profile"), (width, height))
        page = browser.page
        page.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=float(scale or 1), mobile=False)
        wait_for("the server", START_DEADLINE_S, lambda: server.process.poll() is None and
                 page.call("Page.navigate", url=base + "/"))
        wait_for("the module's panel", PAGE_DEADLINE_S,
                 lambda: page.evaluate(CENTRE % "#controls input[type=checkbox]"))
        wait_for("an idle page", PAGE_DEADLINE_S, lambda: page.evaluate(IDLE))
        click(page, "#controls input[type=checkbox]")
        wait_for("an idle page", PAGE_DEADLINE_S, lambda: page.evaluate(IDLE))
        for stroke in shapes(page.evaluate(FIRST_VIEW)):
            drag(page, stroke)
            wait_for("an idle page", PAGE_DEADLINE_S, lambda: page.evaluate(IDLE))
        click(page, "#controls button")
        wait_for("the frozen object", PAGE_DEADLINE_S, lambda: page.evaluate(
            "document.querySelector('#objects li:not(.empty)') !== null"))
        if args.help_open:
            click(page, "#help-button")
        # The pointer off every control, so that none shows as hovered.
        page.call("Input.dispatchMouseEvent", type="mouseMoved", x=width - 2, y=height - 2)
        wait_for("an idle page", PAGE_DEADLINE_S, lambda: page.evaluate(IDLE))
        shot = page.call("Page.captureScreenshot", format="png")
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        with open(args.out, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
    except BaseException:
        sys.stderr.write("---- server output\n" + server.output())
        raise
    finally:
        if browser:
            browser.stop()
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", required=True, help="dravel-host")
    parser.add_argument("--module", required=True)
    parser.add_argument("--help-open", action="store_true", help="show the page's help")
    parser.add_argument("out", help="the PNG to write")
    parser.add_argument("size", help="WIDTHxHEIGHT in CSS pixels, @SCALE for the scale factor")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="dravel-pictures-")
    try:
        picture(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
