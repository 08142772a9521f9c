"""What the scripts that drive the live page share: the server, headless Chromium's flags, and
waiting with a deadline.

Debian's selenium is seen only by /usr/bin/python3; nothing here needs it.
"""

import os
import shutil
import signal
import socket
import subprocess
import time

STOP_DEADLINE_S = 20

# The browser window, unless a script asks for another size.
WINDOW_SIZE = (1400, 900)


def wait_for(what, deadline_s, probe, interval_s=0.05):
    """probe() until it returns something true; fails naming what was awaited."""
    end = time.monotonic() + deadline_s
    last_error = None
    while time.monotonic() < end:
        try:
            value = probe()
            if value:
                return value
        except Exception as e:  # a server that is still starting refuses connections
            last_error = e
        time.sleep(interval_s)
    raise AssertionError(f"no {what} within {deadline_s} s" +
                         (f" (last: {last_error})" if last_error else ""))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find_program(name):
    found = shutil.which(name) or (f"/usr/bin/{name}" if os.path.exists(f"/usr/bin/{name}")
                                   else None)
    if not found:
        raise AssertionError(f"{name} is not installed (scripts/install-deps.sh installs it)")
    return found


def chromium_flags(profile, window_size=WINDOW_SIZE):
    """Headless Chromium with nothing of its own on the network, in a profile of its own."""
    flags = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}", "--window-size={},{}".format(*window_size)]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return flags


def wine_environment(runner):
    env = dict(os.environ)
    repo = os.path.dirname(os.path.dirname(os.path.abspath(runner)))
    env.setdefault("WINEPREFIX", env.get("DRAVEL_WINEPREFIX", os.path.join(repo, "build",
                                                                           "wineprefix")))
    return env


class Server:
    """dravel-host serve in a process group of its own; through the runner for a Windows build."""

    def __init__(self, command, program, runner, log_dir):
        self.program = program
        self.runner = runner
        self.log = open(os.path.join(log_dir, "serve.log"), "w+")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def targets(self):
        """The processes to interrupt: the program itself, not the runner around it. Under Wine
        the program is a process of the runner's group, started through Wine's start.exe."""
        if not self.runner:
            return [self.process.pid]
        program = os.path.basename(self.program).lower()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    group = int(f.read().rsplit(")", 1)[1].split()[2])
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    first = f.read().split(b"\0", 1)[0].decode(errors="replace")
            except (OSError, IndexError, ValueError):
                continue  # gone meanwhile
            if group == self.process.pid and first.replace("\\", "/").lower().endswith(
                    "/" + program):
                found.append(int(entry))
        return found

    def stop(self):
        """Interrupts the server as Ctrl-C would; returns its exit status. Kills it past the
        deadline, and in any case leaves nothing of its process group running."""
        status = self.process.poll()
        if status is None:
            for target in self.targets():
                try:
                    os.kill(target, signal.SIGINT)
                except ProcessLookupError:
                    pass
            try:
                status = self.process.wait(STOP_DEADLINE_S)
            except subprocess.TimeoutExpired:
                status = None
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if status is None:
            self.process.wait(STOP_DEADLINE_S)
            if self.runner and shutil.which("wineserver"):
                subprocess.run(["wineserver", "-k"], timeout=STOP_DEADLINE_S,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=wine_environment(self.runner))
        return status

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()
