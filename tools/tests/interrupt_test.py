#!/usr/bin/env python3
"""A run stopped while its child hangs: SIGINT and SIGTERM end the child and remove everything
staged (the pictures in the output folder, the child's report in the temporary folder), and the
run ends by that signal; after SIGKILL the child ends too, and the next run in the folder removes
what was left staged, as the next run anywhere removes the dead run's report. The runs write their
files into an --expect folder as well (--update), which the run makes: an interrupted run removes
it again.

The module's Freeze Frame never returns, so the child hangs after it has staged its picture: the
test waits until the child's report says Freeze Frame began, then signals the parent."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"interrupt_test: timed out waiting for {what}")
        time.sleep(0.01)


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def leftovers(folder, temp, pid):
    found = [os.path.join(folder, n) for n in os.listdir(folder)] if os.path.isdir(folder) else []
    return found + [os.path.join(temp, n) for n in os.listdir(temp) if f"-{pid}-" in n]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--hanging-module", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--session", required=True)
    parser.add_argument("--scratch", required=True)
    args = parser.parse_args()

    temp = os.path.join(args.scratch, "interrupt-temp")
    shutil.rmtree(temp, ignore_errors=True)
    os.makedirs(temp)
    env = dict(os.environ, TMPDIR=temp)
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
        out = os.path.join(args.scratch, f"interrupt-{sig.name}")
        expected = out + "-expected"
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(expected, ignore_errors=True)
        update = ["--expect", expected, "--update"]
        run = subprocess.Popen([args.host, "run", args.session, "--module", args.hanging_module,
                                "--out", out] + update, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        staged = os.path.join(out, ".three.png.tmp")
        report = os.path.join(temp, f"dravel-host-run-{run.pid}-1.txt")

        def in_freeze():
            # The child's report says it began the last step, Freeze Frame, after the picture.
            try:
                with open(report) as f:
                    return any('"step"' in line and '"index":5' in line.replace(" ", "")
                               for line in f)
            except FileNotFoundError:
                return False
        wait_for(in_freeze, 120, f"{report} to reach Freeze Frame (the hang)")
        if not os.path.exists(staged):
            sys.exit(f"interrupt_test: {sig.name}: {staged} was not staged")
        child = children(run.pid)
        if len(child) != 1:
            sys.exit(f"interrupt_test: {sig.name}: expected one child, found {child}")
        run.send_signal(sig)
        _, err = run.communicate(timeout=60)
        wait_for(lambda: not running(child[0]), 30, f"the child {child[0]} to end ({sig.name})")
        if run.returncode != -sig:
            sys.exit(f"interrupt_test: {sig.name}: exit status {run.returncode}:\n{err}")
        left = leftovers(out, temp, run.pid)
        if sig != signal.SIGKILL:
            if left or os.path.exists(expected):
                sys.exit(f"interrupt_test: {sig.name} left {left or expected}")
            if "interrupted at steps[5] (freeze); nothing was written" not in err:
                sys.exit(f"interrupt_test: {sig.name}: no word of the interruption:\n{err}")
            print(f"{sig.name}: the child ended, nothing left")
            continue
        # Killed outright, the run could clean nothing: the next one does.
        if not left:
            sys.exit("interrupt_test: SIGKILL left nothing to clean: the test shows nothing")
        subprocess.run([args.host, "run", args.session, "--module", args.module, "--out", out] +
                       update, env=env, stdout=subprocess.DEVNULL, check=True)
        names = sorted(os.listdir(out))
        expected_names = sorted(os.listdir(expected))
        reports = [n for n in os.listdir(temp) if f"-{run.pid}-" in n]
        if names != [".dravel-host", "scene.obj", "three.png"] or expected_names != names or reports:
            sys.exit(f"interrupt_test: after the next run: {names}, {expected_names}, "
                     f"reports {reports}")
        print(f"SIGKILL: the child ended; the next run removed {left}")


if __name__ == "__main__":
    main()
