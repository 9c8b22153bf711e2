"""What the Python black-box checks share: collecting failed checks, driving
zv-invoke (line mode on a thread, or one command per process), reading a data
home's audit chain, and a scripted stand-in runtime on 127.0.0.1:11434.

The scripts run from this folder, so `import blackbox_support` finds it.
"""
import datetime
import json
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time

CHECK_CHAIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_audit_chain.py")
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def eventually(cond, seconds):
    """Whether `cond()` came to hold within `seconds`, looked at every few milliseconds."""
    deadline = time.monotonic() + seconds
    while not cond():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.01)
    return True


def conclude(passed):
    """Ends the script: exit 1 naming how many checks failed, else prints `passed`."""
    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        sys.exit(1)
    print(passed)


# --- a data home and its audit chain -------------------------------------------

def home_env(home):
    return dict(os.environ, XDG_DATA_HOME=home, HOME=home)


def hot(home):
    return os.path.join(home, "com.tamberlinsystems.zarn-vantor", "vault", "hot")


def _today():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")


def _today_lines(home, prefix):
    """Today's lines of the vault file named by `prefix`, parsed; [] when there is no such file."""
    path = os.path.join(hot(home), f"{prefix}{_today()}.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def chain(home):
    """Today's seals as parsed lines; [] when nothing was sealed."""
    return _today_lines(home, "audit-chain-")


def meta(home):
    """Today's meta lines, {sealHash, payload}; [] when none was written."""
    return _today_lines(home, "audit-meta-")


def chain_verifies(home):
    """Today's chain (and its anchor, when there is one) recomputed by the independent checker."""
    day = _today()
    args = [sys.executable, CHECK_CHAIN, os.path.join(hot(home), f"audit-chain-{day}.jsonl")]
    anchor = os.path.join(hot(home), f"audit-anchor-{day}.bin")
    if os.path.exists(anchor):
        args.append(anchor)
    return subprocess.run(args, capture_output=True).returncode == 0


# --- driving zv-invoke -----------------------------------------------------------

class Invoke:
    """zv-invoke in line mode, its output read on a thread and stamped with the time it arrived."""

    def __init__(self, zv_invoke, env, timeout_ms, wait):
        self.wait = wait
        self.proc = subprocess.Popen([zv_invoke, "--timeout-ms", str(timeout_ms)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.all = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), json.loads(line)))

    def send(self, cmd, args):
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()

    def next(self, pred, timeout=None):
        """(arrival time, line) of the first line `pred` accepts; every line read is kept in `all`."""
        deadline = time.monotonic() + (self.wait if timeout is None else timeout)
        while time.monotonic() < deadline:
            try:
                at, msg = self.lines.get(timeout=0.05)
            except queue.Empty:
                continue
            self.all.append(msg)
            if pred(msg):
                return at, msg
        raise TimeoutError("no matching line")

    def seen(self, pred, timeout=None):
        """The first line `pred` accepts among those read so far, or else the next one (as `next`)."""
        for msg in self.all:
            if pred(msg):
                return msg
        return self.next(pred, timeout)[1]

    def quiet(self, pred, seconds):
        """Whether no line `pred` accepts arrives for `seconds`: for what must not happen, where nothing tells
        that it won't. Stops at the first such line; every line read is kept in `all`."""
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            try:
                _, msg = self.lines.get(timeout=min(left, 0.05))
            except queue.Empty:
                continue
            self.all.append(msg)
            if pred(msg):
                return False
        return True

    def call(self, cmd, args):
        self.send(cmd, args)
        return self.next(lambda m: m.get("cmd") == cmd)[1]

    def finish(self, timeout=60):
        """Closes the input, waits for the process to end and returns every line it wrote."""
        self.proc.stdin.close()
        self.proc.wait(timeout=timeout)
        # The process has ended, but its last lines may still sit in the pipe: the reader ends at end of file.
        self.reader.join(timeout=timeout)
        while not self.lines.empty():
            self.all.append(self.lines.get()[1])
        return self.all


def one_shot(zv_invoke, cmd, args, timeout=60):
    """One command in a fresh data home: (every line written, the seals it left)."""
    with tempfile.TemporaryDirectory() as home:
        out = subprocess.run([zv_invoke, cmd, json.dumps(args)], env=home_env(home), capture_output=True, text=True,
                             timeout=timeout)
        return [json.loads(l) for l in out.stdout.splitlines()], chain(home)


# --- the stand-in runtime --------------------------------------------------------

class FakeRuntime:
    """Answers each request on 127.0.0.1:11434 with a script chosen by (method, path) and records it."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 11434))
        self.sock.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            part = conn.recv(65536)
            if not part:
                conn.close()
                return
            data += part
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        headers = {}
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            headers[name.strip().lower().decode()] = value.strip().decode()
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            body += conn.recv(65536)
        method, path = head.split(b" ")[:2]
        self.requests.append({"method": method.decode(), "path": path.decode(), "headers": headers, "body": body,
                              "raw": head + b"\r\n\r\n" + body})
        script = self.routes.get((method.decode(), path.decode()))
        try:
            if script is None:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            else:
                script(conn)
        except OSError:
            pass
        conn.close()


def reply(body, status="200 OK"):
    """A script answering with `body` as JSON, whole, then closing."""
    raw = body.encode()
    def script(conn):
        conn.sendall(b"HTTP/1.1 " + status.encode() + b"\r\nContent-Type: application/json\r\nContent-Length: "
                     + str(len(raw)).encode() + b"\r\nConnection: close\r\n\r\n" + raw)
    return script


def chunked(pieces, delay=0.0, finish=True, hold=False):
    """A script answering 200 NDJSON whose chunks are exactly `pieces` (bytes), `delay` seconds apart;
    without `finish` the closing chunk never comes, with `hold` the connection stays open until the client
    closes it (or a minute passes)."""
    def script(conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n")
        for p in pieces:
            conn.sendall(b"%x\r\n" % len(p) + p + b"\r\n")
            if delay:
                time.sleep(delay)
        if finish:
            conn.sendall(b"0\r\n\r\n")
        if hold:
            conn.settimeout(60)
            try:
                while conn.recv(65536):
                    pass
            except OSError:
                pass
    return script
