"""Headless Chromium driven over its own DevTools websocket, with the standard library only.

A call through chromedriver costs 10-31 ms, too slow for mouse moves at 120 Hz; the browser's
own socket takes a message in well under a millisecond. `send` does not wait for the answer, so
a script can pace input by its own clock; `call` waits for it, with a deadline.
"""

import base64
import itertools
import json
import os
import signal
import socket
import struct
import subprocess
import threading
import time
import urllib.request

from live_support import chromium_flags, find_program, wait_for

START_DEADLINE_S = 30
CALL_DEADLINE_S = 30
STOP_DEADLINE_S = 10

# RFC 6455 opcodes; a client masks every frame it sends.
TEXT, CONTINUATION, CLOSE, PING, PONG = 0x1, 0x0, 0x8, 0x9, 0xA
FINAL = 0x80
MASKED = 0x80


class DevToolsError(RuntimeError):
    pass


class WebSocket:
    """One client connection: whole text messages in and out."""

    def __init__(self, url):
        host_port, path = url.removeprefix("ws://").split("/", 1)
        host, port = host_port.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=START_DEADLINE_S)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        # No Origin header: Chromium then accepts the connection without --remote-allow-origins.
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise DevToolsError("the browser closed the DevTools socket during the handshake")
            answer += chunk
        head, self.buffer = answer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise DevToolsError(f"DevTools refused the websocket: {head.decode(errors='replace')}")
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()

    def send_frame(self, opcode, payload):
        mask = os.urandom(4)
        size = len(payload)
        if size < 126:
            header = struct.pack("!BB", FINAL | opcode, MASKED | size)
        elif size < 1 << 16:
            header = struct.pack("!BBH", FINAL | opcode, MASKED | 126, size)
        else:
            header = struct.pack("!BBQ", FINAL | opcode, MASKED | 127, size)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        with self.send_lock:
            self.sock.sendall(header + mask + body)

    def send_text(self, text):
        self.send_frame(TEXT, text.encode())

    def read_exactly(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(max(65536, count - len(self.buffer)))
            if not chunk:
                raise EOFError
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive_text(self):
        """The next whole message; answers pings; EOFError once the connection is closed."""
        parts = []
        while True:
            first, second = self.read_exactly(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", self.read_exactly(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", self.read_exactly(8))[0]
            payload = self.read_exactly(size)  # a server sends unmasked frames
            opcode = first & 0x0F
            if opcode == PING:
                self.send_frame(PONG, payload)
            elif opcode == CLOSE:
                raise EOFError
            elif opcode in (TEXT, CONTINUATION):
                parts.append(payload)
                if first & FINAL:
                    return b"".join(parts).decode()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Page:
    """The DevTools session of one page: commands, their answers, and errors of sent commands."""

    def __init__(self, url):
        self.socket = WebSocket(url)
        self.ids = itertools.count(1)
        self.answers = {}
        self.unanswered_errors = []
        self.pending = set()
        self.kept = {}  # event method: the events of it kept since listen()
        self.changed = threading.Condition()
        self.closed = False
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        try:
            while True:
                message = json.loads(self.socket.receive_text())
                if "id" not in message:
                    with self.changed:
                        if message.get("method") in self.kept:
                            self.kept[message["method"]].append(message.get("params", {}))
                    continue
                with self.changed:
                    if message["id"] in self.pending:
                        self.pending.discard(message["id"])
                        if "error" in message:
                            self.unanswered_errors.append(message["error"])
                    else:
                        self.answers[message["id"]] = message
                    self.changed.notify_all()
        except (EOFError, OSError):
            with self.changed:
                self.closed = True
                self.changed.notify_all()

    def listen(self, *methods):
        """Keeps the events of these methods from now on (their domain must be enabled)."""
        with self.changed:
            for method in methods:
                self.kept.setdefault(method, [])

    def take_events(self, method):
        """The events of a method kept since the last take, oldest first."""
        with self.changed:
            events, self.kept[method] = self.kept[method], []
        return events

    def send(self, method, **params):
        """Sends a command without waiting; its error, if any, is kept in unanswered_errors."""
        number = next(self.ids)
        with self.changed:
            self.pending.add(number)
        self.socket.send_text(json.dumps({"id": number, "method": method, "params": params}))

    def call(self, method, deadline_s=CALL_DEADLINE_S, **params):
        number = next(self.ids)
        self.socket.send_text(json.dumps({"id": number, "method": method, "params": params}))
        end = time.monotonic() + deadline_s
        with self.changed:
            while number not in self.answers:
                left = end - time.monotonic()
                if self.closed or left <= 0:
                    raise DevToolsError(f"no answer to {method} within {deadline_s} s")
                self.changed.wait(left)
            message = self.answers.pop(number)
        if "error" in message:
            raise DevToolsError(f"{method}: {message['error'].get('message', message['error'])}")
        return message.get("result", {})

    def drain(self, deadline_s=CALL_DEADLINE_S):
        """Waits until every sent command has been answered."""
        end = time.monotonic() + deadline_s
        with self.changed:
            while self.pending:
                left = end - time.monotonic()
                if self.closed or left <= 0:
                    raise DevToolsError(f"{len(self.pending)} commands unanswered after "
                                        f"{deadline_s} s")
                self.changed.wait(left)

    def evaluate(self, expression, deadline_s=CALL_DEADLINE_S):
        """The value of a JavaScript expression in the page (awaited when it is a promise)."""
        result = self.call("Runtime.evaluate", deadline_s, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise DevToolsError(f"the page threw: {text}")
        return result["result"].get("value")

    def close(self):
        self.socket.close()
        self.reader.join(STOP_DEADLINE_S)


class Chromium:
    """Headless Chromium with remote debugging on a port of its own choosing, and one page."""

    def __init__(self, profile, window_size):
        os.makedirs(profile, exist_ok=True)
        self.port_file = os.path.join(profile, "DevToolsActivePort")
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        command = [find_program("chromium"), *chromium_flags(profile, window_size),
                   "--remote-debugging-port=0", "about:blank"]
        self.log = open(os.path.join(profile, "chromium.log"), "w")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.page = None
        try:
            port = wait_for("DevTools port from Chromium", START_DEADLINE_S, self.read_port)
            self.page = Page(wait_for("a page target", START_DEADLINE_S,
                                      lambda: self.page_socket(port)))
        except BaseException:
            self.stop()
            raise

    def read_port(self):
        if self.process.poll() is not None:
            raise DevToolsError(f"Chromium exited with {self.process.returncode}")
        with open(self.port_file) as f:
            first = f.readline().strip()
        return int(first) if first else None

    @staticmethod
    def page_socket(port):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json", timeout=2) as answer:
            targets = json.load(answer)
        return next((t["webSocketDebuggerUrl"] for t in targets if t.get("type") == "page"),
                    None)

    def stop(self):
        if self.page:
            self.page.close()
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(STOP_DEADLINE_S)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(STOP_DEADLINE_S)
        self.log.close()
