"""What the two alert benchmarks share: the local backend, a signed-in shell started through
WebKitWebDriver (the desktop tests' own Shell), the pop-up page's render probe, a bare realtime
websocket client and the processes' CPU counters."""

import argparse
import base64
import json
import os
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "desktop"))

from e2e import Failure, Shell, check, wait_until  # noqa: E402
from e2e_backend import Backend, alert_session, page_sign_in, switch_to, window_handles  # noqa: E402

__all__ = ["Failure", "Shell", "check", "wait_until", "Backend", "alert_session", "page_sign_in",
           "switch_to", "window_handles", "BenchEnv", "signed_in_world", "RealtimeClient",
           "POPUP_PROBE", "feed_request_ms", "process_ticks", "web_processes", "median"]


class BenchEnv:
    """What Shell and Backend read from the test tier's environment object."""

    def __init__(self, shell, probe, backend_url, backend_data):
        self.shell = os.path.abspath(shell)
        self.probe = os.path.abspath(probe)
        self.root = ROOT
        self.backend = Backend(ROOT, backend_url, backend_data)


def signed_in_world(env, shell):
    """A member of a fresh organisation signed in from the main page, its session handed to the
    shell as the main page hands it; returns (session, user id, organisation id)."""
    user_id, email = env.backend.make_user("bench-alerts")
    org_id = env.backend.sql("insert into public.lq_organizations (name, country, kind) "
                             "values ('Bench', 'RS', 'carrier') returning id")
    env.backend.sql(f"insert into public.lq_members (org_id, user_id, role) "
                    f"values ('{org_id}', '{user_id}', 'owner')")
    session = page_sign_in(shell, env.backend, email)
    reply = shell.invoke("set_alert_session", {"session": alert_session(session, env.backend.key)})
    check(reply == {"ok": None}, f"set_alert_session: {reply!r}")
    return session, user_id, org_id


# Installed in the pop-up page: for every change of the shown alert's text, the wall-clock time
# at which the shell's alert event reached the page, of the DOM change and of the second
# animation frame after it (the moment the page itself treats as rendered when it acknowledges
# the test alert).
POPUP_PROBE = """
if (!window.__alertProbe) {
  const seen = [];
  let event = null;
  window.__LORNAVI__.listen('lornav-alert', () => { event = Date.now(); });
  const read = () => {
    const m = document.querySelector('main');
    if (!m) return null;
    const t = m.querySelector('strong'), b = m.querySelector('p');
    return (t ? t.textContent : '') + '\\n' + (b ? b.textContent : '');
  };
  let last = read();
  new MutationObserver(() => {
    const text = read();
    if (text === last) return;
    last = text;
    const dom = Date.now();
    const at = event;
    requestAnimationFrame(() => requestAnimationFrame(() => seen.push({text, event: at, dom, painted: Date.now()})));
  }).observe(document.body, {subtree: true, childList: true, characterData: true});
  window.__alertProbe = seen;
}
return window.__alertProbe.length;
"""


class RealtimeClient:
    """A bare websocket client of the gateway's realtime service, joined the way the shell joins
    (protocol 1.0.0, the same topic and postgres_changes filter); notes the wall-clock arrival of
    every change by the row's id."""

    def __init__(self, origin, key, access_token, user_id):
        parts = urllib.parse.urlsplit(origin)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        nonce = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /realtime/v1/websocket?apikey={key}&vsn=1.0.0 HTTP/1.1\r\n"
                           f"Host: {parts.netloc}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {nonce}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            check(chunk, "the realtime service closed during the upgrade")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        check(head.startswith(b"HTTP/1.1 101"), f"realtime upgrade answered {head[:80]!r}")
        self.arrivals = {}
        self.joined = threading.Event()
        self.closed = False
        self.next_ref = 1
        topic = "realtime:lornav-native-alerts:" + user_id
        changes = [{"event": "INSERT", "filter": "user_id=eq." + user_id, "schema": "public", "table": table}
                   for table in ("lq_notifications", "lq_activity_alerts")]
        self.send({"event": "phx_join", "join_ref": "1", "payload": {
            "access_token": access_token,
            "config": {"broadcast": {"ack": False, "self": False}, "postgres_changes": changes,
                       "presence": {"enabled": False}, "private": False}},
            "ref": "1", "topic": topic})
        self.sock.settimeout(1.0)
        self.thread = threading.Thread(target=self._read_loop, daemon=True)
        self.thread.start()
        check(self.joined.wait(10), "the bare realtime client was not joined")

    def send(self, message, opcode=1):
        payload = json.dumps(message, sort_keys=True, separators=(",", ":")).encode() \
            if opcode == 1 else message
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _take(self, n):
        while len(self.buffer) < n:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                self._heartbeat_if_due()
                continue
            if not chunk:
                raise EOFError
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _heartbeat_if_due(self):
        if time.monotonic() - self.last_heartbeat >= 25:
            self.last_heartbeat = time.monotonic()
            self.next_ref += 1
            self.send({"event": "heartbeat", "payload": {}, "ref": str(self.next_ref), "topic": "phoenix"})

    def _read_loop(self):
        self.last_heartbeat = time.monotonic()
        try:
            while not self.closed:
                first, second = self._take(2)
                opcode, n = first & 0x0F, second & 0x7F
                if n == 126:
                    n = struct.unpack("!H", self._take(2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", self._take(8))[0]
                payload = self._take(n)
                arrived = time.time()
                if opcode == 1:
                    self._on_text(json.loads(payload), arrived)
                elif opcode == 9:
                    self.send(payload, opcode=10)
                elif opcode == 8:
                    return
                self._heartbeat_if_due()
        except (EOFError, OSError, ValueError):
            return

    def _on_text(self, message, arrived):
        payload = message.get("payload") or {}
        if message.get("event") == "phx_reply" and message.get("ref") == "1":
            if payload.get("status") == "ok":
                self.joined.set()
        elif message.get("event") == "postgres_changes":
            record = (payload.get("data") or {}).get("record") or {}
            if "id" in record:
                self.arrivals[record["id"]] = arrived

    def close(self):
        self.closed = True
        try:
            self.sock.close()
        except OSError:
            pass


def feed_request_ms(origin, key, access_token):
    """One alert feed request as the shell sends it (a fresh connection); wall time in ms."""
    request = urllib.request.Request(f"{origin}/rest/v1/rpc/lq_alert_feed", data=b"{}", method="POST", headers={
        "apikey": key, "Authorization": "Bearer " + access_token, "Content-Type": "application/json"})
    started = time.perf_counter()
    with urllib.request.urlopen(request, timeout=10) as response:
        body = response.read()
        status = response.status
    elapsed = (time.perf_counter() - started) * 1000.0
    check(status == 200 and body.startswith(b"["), f"the alert feed answered {status}: {body[:200]!r}")
    return elapsed


def process_ticks(pid):
    """utime + stime of a process (all its threads), in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def _stat(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
        return text[text.index("(") + 1:text.rindex(")")], int(text.rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def web_processes(pid):
    """The WebKit helper processes below `pid`: [(pid, name)]."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _stat(int(entry))
            if stat:
                parents.setdefault(stat[1], []).append((int(entry), stat[0]))
    out, todo = [], [pid]
    while todo:
        for child, name in parents.get(todo.pop(), []):
            todo.append(child)
            if name.startswith("WebKit"):
                out.append((child, name))
    return out


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) / 2.0


def run_benchmark(main, name):
    """Runs a benchmark's main(); ended from outside, the shell and its driver still end with it."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        sys.exit(main())
    except Failure as e:
        print(f"bench/alerts {name}: {e}", file=sys.stderr)
        sys.exit(1)


def bench_arguments():
    """The arguments both benchmarks take: the shell, the X11 probe and the local backend."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--probe", required=True, help="the desktop tests' X11 probe")
    parser.add_argument("--backend-url", required=True)
    parser.add_argument("--backend-data", required=True)
    return parser
