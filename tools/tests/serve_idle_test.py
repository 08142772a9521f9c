#!/usr/bin/env python3
"""serve's time limit is each call's, not the server's: a server left idle for longer than
--timeout between calls is not taken for a hung module. It answers the next request, and a
pointer call after the wait is made and journalled; an interrupt then ends it with status 0.

    serve_idle_test.py --host PROGRAM --module FILE [--runner SCRIPT]

The wait is the point of the test (idle past the limit), not a guess at how long something takes:
every other wait is for a condition, with a deadline."""

import argparse
import json
import os
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))
from live_support import Server, free_port, wait_for  # noqa: E402

TIMEOUT_S = 1
IDLE_S = 3 * TIMEOUT_S
START_DEADLINE_S = 60


def request(port, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as answer:
        return answer.status, json.loads(answer.read())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--runner", default="")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="dravel-idle-") as work:
        port = free_port()
        journal = os.path.join(work, "journal.jsonl")
        command = ([args.runner] if args.runner else []) + [
            args.host, "serve", "--module", args.module, "--port", str(port), "--journal",
            journal, "--timeout", str(TIMEOUT_S)]
        server = Server(command, args.host, args.runner, work)
        try:
            wait_for("an answer from the server", START_DEADLINE_S,
                     lambda: request(port, "/api/state")[0] == 200)
            time.sleep(IDLE_S)
            if server.process.poll() is not None:
                sys.exit(f"serve_idle_test: the idle server ended:\n{server.output()}")
            status, _ = request(port, "/api/pointer",
                                {"viewport": 0, "action": "move", "x": 10, "y": 10})
            if status != 200:
                sys.exit(f"serve_idle_test: the pointer call after the wait got {status}")
            status, state = request(port, "/api/state")
            if status != 200 or state["steps"] != 1:
                sys.exit(f"serve_idle_test: the state after the wait: {status} {state['steps']}")
        finally:
            stopped = server.stop()
        if stopped != 0:
            sys.exit(f"serve_idle_test: the server ended with {stopped}:\n{server.output()}")
    print("serve_idle_test: passed")


if __name__ == "__main__":
    main()
