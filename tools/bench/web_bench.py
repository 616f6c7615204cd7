#!/usr/bin/env python3
"""The hub's web page benchmarks, against cp290sim through kestreld at the real timing
(KESTREL_DELAY_SCALE=1), on a loopback port; prints Markdown table rows and ends with 1
when a limit is missed.

  load     the page on loopback, 50 times: the first byte of "/" after the request, and the
           page complete (its HTML, style and script, the session and the first state of
           its event stream); median and max (limit 100 ms each).
  report   a press of the CP290's buttons (cp290sim --control) to the event on an open
           page's stream: from the last byte of the CP290's report on the line (a relay
           between kestreld and the simulator stamps each byte) to the page's event; 50
           presses, median and max (limit 100 ms each).
  click    the page's POST of a command to the first byte of its direct frame on the line,
           the line idle; 50 commands, median (limit 50 ms).
  pages    50 pages open at once (each an event stream of its own): the hub's resident
           memory before, with them open, after 30 s idle and after 20 changes sent to all
           50 (flat: within 2 MiB of the open pages' figure), and its CPU over the 30 s idle
           (limit 0.1 % of a core).

usage: tools/bench/web_bench.py BUILD_DIR [load|report|click|pages|all]
"""

import http.client
import json
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from harness import Simulator, module_file  # noqa: E402
from mqtt_support import wait_for  # noqa: E402

PASSWORD = "bench pass phrase"
RUNS = 50


class Relay:
    """A pseudo-terminal for kestreld whose bytes go on to the simulator's and back, each
    byte stamped with its time and direction."""

    def __init__(self, device):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        self.sim = os.open(device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.sim)
        self.lock = threading.Lock()
        self.to_sim, self.from_sim = [], []  # monotonic times of each byte
        self.running = True
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while self.running:
            ready, _, _ = select.select([self.master, self.sim], [], [], 0.2)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                now = time.monotonic()
                with self.lock:
                    (self.to_sim if fd == self.master else self.from_sim).extend([now] * len(data))
                os.write(self.sim if fd == self.master else self.master, data)

    def first_to_sim_after(self, t):
        with self.lock:
            return next((w for w in self.to_sim if w >= t), None)

    def last_from_sim_before(self, t):
        with self.lock:
            before = [w for w in self.from_sim if w <= t]
        return before[-1] if before else None

    def close(self):
        self.running = False
        time.sleep(0.3)
        for fd in (self.master, self.slave, self.sim):
            os.close(fd)


class Stream:
    """An open page's event stream: the time and data of each "state" event."""

    def __init__(self, port, cookie):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                          f"Cookie: {cookie}\r\nAccept: text/event-stream\r\n\r\n".encode())
        self.events = []
        self.lock = threading.Lock()
        self.running = True
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        buffer = b""
        while self.running:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            now = time.monotonic()
            buffer += data
            while b"\n\n" in buffer:
                event, buffer = buffer.split(b"\n\n", 1)
                for line in event.split(b"\n"):
                    if line.startswith(b"data: "):
                        with self.lock:
                            self.events.append((now, json.loads(line[6:])))

    def count(self):
        with self.lock:
            return len(self.events)

    def after(self, index):
        with self.lock:
            return self.events[index:]

    def close(self):
        self.running = False
        self.sock.close()


class Setup:
    def __init__(self, tmp, relay):
        self.home = os.path.join(tmp, "home")
        os.makedirs(self.home)
        with open(os.path.join(self.home, "X10.DAT"), "wb") as f:
            f.write(module_file((b"CEILING FAN", b"FAN", "A", 1), (b"FRONT LIGHT", b"PORCH", "C", 3)))
        made = subprocess.run([harness.binary("kestreld"), "--hash-password", "bench"],
                              input=PASSWORD + "\n", capture_output=True, text=True, check=True)
        passwords = os.path.join(self.home, "web.passwd")
        with open(passwords, "w") as f:
            f.write(made.stdout)
        os.chmod(passwords, 0o600)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        harness.write_settings(self.home, WebListen=f"127.0.0.1:{self.port}",
                               WebPasswordFile=passwords)
        os.makedirs(os.path.join(tmp, "sim"))
        self.control = os.path.join(tmp, "control")
        self.sim = Simulator("--control", self.control, scale="1",
                             directory=os.path.join(tmp, "sim"))
        self.line = Relay(self.sim.device) if relay else None
        self.hub = harness.Hub(self.sim, scale="1", env={"KESTREL_HOME": self.home},
                               device=self.line.path if self.line else None)
        self.hub.wait_for("web page on")
        self.origin = f"http://127.0.0.1:{self.port}"
        status, headers, body = self.request("POST", "/api/login",
                                             json.dumps({"user": "bench", "password": PASSWORD}),
                                             {"Origin": self.origin})
        assert status == 200, body
        self.cookie = headers["Set-Cookie"].split(";")[0]
        self.token = json.loads(body)["token"]

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def press(self, line):
        with open(self.control, "w") as f:
            f.write(line + "\n")

    def stop(self):
        self.hub.stop()
        if self.line:
            self.line.close()
        self.sim.stop()


def row(name, measure, value):
    return f"| {name} | {measure} | {value} |"


def verdict(values, limit):
    return "PASS" if values <= limit else "FAIL"


def load(tmp):
    s = Setup(tmp, relay=False)
    try:
        first, complete = [], []
        for _ in range(RUNS):
            t0 = time.monotonic()
            connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
            connection.request("GET", "/", headers={"Cookie": s.cookie})
            response = connection.getresponse()
            first.append(time.monotonic() - t0)
            response.read()
            for path in ("/app.css", "/app.js", "/api/session"):
                connection.request("GET", path, headers={"Cookie": s.cookie})
                connection.getresponse().read()
            connection.close()
            stream = Stream(s.port, s.cookie)
            wait_for(lambda: stream.count() > 0, what="the first state")
            complete.append(stream.after(0)[0][0] - t0)
            stream.close()
        ok = statistics.median(first) <= 0.1 and max(first) <= 0.1 and \
            statistics.median(complete) <= 0.1 and max(complete) <= 0.1
        return ok, [
            row("Web page on loopback: first byte of `/` (50 loads)", "median / max",
                f"{statistics.median(first) * 1000:.2f} ms / {max(first) * 1000:.2f} ms "
                f"(limit 100 ms) {verdict(max(first), 0.1)}"),
            row("Web page complete: HTML, style, script, session, first state (50 loads)",
                "median / max", f"{statistics.median(complete) * 1000:.2f} ms / "
                f"{max(complete) * 1000:.2f} ms (limit 100 ms) {verdict(max(complete), 0.1)}")]
    finally:
        s.stop()


def report(tmp):
    s = Setup(tmp, relay=True)
    try:
        stream = Stream(s.port, s.cookie)
        wait_for(lambda: stream.count() > 0, what="the first state")
        delays = []
        for i in range(RUNS):
            on = i % 2 == 0
            seen = stream.count()
            time.sleep(0.2)
            s.press(f"press A1 {'ON' if on else 'OFF'}")

            def shown():
                for when, state in stream.after(seen):
                    fan = next(r for r in state["rows"] if r["target"] == "A1")
                    if fan["known"] and fan["on"] == on:
                        return when
                return None
            when = wait_for(shown, what="the press on the page")
            delays.append(when - s.line.last_from_sim_before(when))
        stream.close()
        median, worst = statistics.median(delays), max(delays)
        ok = median <= 0.1 and worst <= 0.1
        return ok, [row("A report of the CP290 (its last byte on the line) to the open page's "
                        "event, 50 presses", "median / max",
                        f"{median * 1000:.2f} ms / {worst * 1000:.2f} ms (limit 100 ms) "
                        f"{'PASS' if ok else 'FAIL'}")]
    finally:
        s.stop()


def click(tmp):
    s = Setup(tmp, relay=True)
    try:
        delays = []
        for i in range(RUNS):
            time.sleep(0.1)  # the line idle
            body = json.dumps({"target": "A1", "action": "on" if i % 2 == 0 else "off"})
            t0 = time.monotonic()
            status, _, answer = s.request("POST", "/api/command", body,
                                          {"Origin": s.origin, "Cookie": s.cookie,
                                           "X-Kestrel-Token": s.token})
            assert status == 200, answer
            delays.append(s.line.first_to_sim_after(t0) - t0)
        median = statistics.median(delays)
        return median <= 0.05, [row(
            "The page's command to the first byte of its direct frame, line idle (50)",
            "median / max", f"{median * 1000:.2f} ms / {max(delays) * 1000:.2f} ms "
            f"(limit 50 ms median) {verdict(median, 0.05)}")]
    finally:
        s.stop()


def memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pages(tmp):
    s = Setup(tmp, relay=False)
    pid = s.hub.process.pid
    try:
        time.sleep(1)
        before = memory_kib(pid)
        streams = [Stream(s.port, s.cookie) for _ in range(50)]
        wait_for(lambda: all(st.count() > 0 for st in streams), what="50 first states")
        time.sleep(1)
        opened = memory_kib(pid)
        cpu0, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(30)
        idle = (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0) * 100
        after_idle = memory_kib(pid)
        for i in range(20):
            seen = [st.count() for st in streams]
            s.press(f"press A1 {'ON' if i % 2 == 0 else 'OFF'}")
            wait_for(lambda: all(st.count() > n for st, n in zip(streams, seen)),
                     what="the change on all 50 pages")
        after_changes = memory_kib(pid)
        for st in streams:
            st.close()
        flat = max(after_idle, after_changes) - opened <= 2048
        ok = flat and idle <= 0.1
        return ok, [
            row("kestreld resident memory: before / 50 pages open / after 30 s idle / after 20 "
                "changes to all 50", "VmRSS", f"{before} / {opened} / {after_idle} / "
                f"{after_changes} KiB (flat within 2 MiB) {'PASS' if flat else 'FAIL'}"),
            row("kestreld CPU, 50 pages open, 30 s idle", "share of one core",
                f"{idle:.3f} % (limit 0.1 %) {verdict(idle, 0.1)}")]
    finally:
        s.stop()


def main():
    build = sys.argv[1]
    what = sys.argv[2] if len(sys.argv) > 2 else "all"
    os.environ["KESTREL_BINARY_DIR"] = os.path.abspath(build)
    ok_all, rows = True, []
    for name, part in (("load", load), ("report", report), ("click", click), ("pages", pages)):
        if what not in ("all", name):
            continue
        tmp = tempfile.mkdtemp(prefix="kestrel-web-bench-")
        try:
            ok, part_rows = part(tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        ok_all = ok_all and ok
        rows += part_rows
    print("\n".join(rows))
    return 0 if ok_all else 1


if __name__ == "__main__":
    sys.exit(main())
