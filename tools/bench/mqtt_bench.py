#!/usr/bin/env python3
"""The MQTT bridge's benchmarks, against cp290sim through kestreld and a mosquitto broker
on a loopback port; prints Markdown table rows and ends with 1 when a limit is missed.

  latency  a `set` published to the first byte of its direct frame on the line, the line
           idle: 100 commands one after another at KESTREL_DELAY_SCALE=1, the median
           (limit 50 ms). A relay between kestreld and the simulator's pseudo-terminal
           stamps each byte that kestreld writes.
  burst    200 commands published at once at KESTREL_DELAY_SCALE=0.05: every one carried
           out, each module's in the order published (each differs from its module's last
           command, so none is a repeat; those of one house and function may share a frame).
  scene    at KESTREL_DELAY_SCALE=1, in one run: one `set` to its {"status":"ok"} (the
           median of 3); 8 modules of one house switched on in one burst, to the last of
           their 8 answers (limit 1.2 x the one command: one frame for the house); and 8
           modules of 8 houses in one burst (limit 1.05 x 8 single commands, as one by one).

usage: tools/bench/mqtt_bench.py BUILD_DIR [latency|burst|scene|all]
"""

import os
import shutil
import statistics
import sys
import tempfile
import threading
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from harness import Simulator, module_file  # noqa: E402
from mqtt_support import Broker, Client, wait_for  # noqa: E402

MODULES = [("A", 1, b"FAN"), ("A", 2, b"HALL"), ("B", 3, b"DESK"), ("C", 4, b"PORCH")]
LATENCY_LIMIT = 0.050


class Relay:
    """A pseudo-terminal for kestreld whose bytes go on to the simulator's and back; the
    time of each byte from kestreld is kept."""

    def __init__(self, device):
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(slave)
        self.slave = slave  # kept open, so the terminal stays while kestreld reopens it
        self.sim = os.open(device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.sim)
        self.lock = threading.Lock()
        self.stamps = []  # (monotonic time, byte) written by kestreld
        self.running = True
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        import select
        while self.running:
            ready, _, _ = select.select([self.master, self.sim], [], [], 0.2)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                if fd == self.master:
                    now = time.monotonic()
                    with self.lock:
                        self.stamps.extend((now, b) for b in data)
                    os.write(self.sim, data)
                else:
                    os.write(self.master, data)

    def first_byte_after(self, t):
        with self.lock:
            for when, _ in self.stamps:
                if when >= t:
                    return when
        return None

    def close(self):
        self.running = False
        time.sleep(0.3)
        for fd in (self.master, self.slave, self.sim):
            os.close(fd)


SCENE_LIMIT = 1.2
HOUSES_LIMIT = 1.05
# 8 modules of house A (S1..S8) and one of each of the houses B..I (H1..H8).
SCENE_MODULES = ([("A", unit, f"S{unit}".encode()) for unit in range(1, 9)]
                 + [(letter, 1, f"H{i + 1}".encode()) for i, letter in enumerate("BCDEFGHI")])


def setup(tmp, scale, relay, modules=MODULES):
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    with open(os.path.join(home, "X10.DAT"), "wb") as f:
        f.write(module_file(*[(b"", name, letter, unit) for letter, unit, name in modules]))
    os.makedirs(os.path.join(tmp, "sim"))
    sim = Simulator(scale=scale, directory=os.path.join(tmp, "sim"))
    broker_dir = os.path.join(tmp, "broker")
    os.makedirs(broker_dir)
    broker = Broker(broker_dir).start()
    client = Client(broker.port, filters=["kestrel/#"])
    harness.write_settings(home, MqttBroker=f"127.0.0.1:{broker.port}", MqttDiscovery="")
    line = Relay(sim.device) if relay else None
    hub = harness.Hub(sim, scale=scale, env={"KESTREL_HOME": home},
                      device=line.path if line else None)
    wait_for(lambda: client.last("kestrel/status") == "online", what="the hub on the broker")
    return sim, broker, client, hub, line


def latency(tmp):
    sim, broker, client, hub, line = setup(tmp, "1", relay=True)
    try:
        times = []
        for i in range(100):
            state = "ON" if i % 2 == 0 else "OFF"
            published = len([p for p in client.on("kestrel/fan/state") if p == state])
            time.sleep(0.05)  # the line idle
            t0 = time.monotonic()
            client.client.publish("kestrel/fan/set", state, qos=1)
            wait_for(lambda: line.first_byte_after(t0), timeout=30, step=0.001,
                     what="the frame's first byte")
            times.append(line.first_byte_after(t0) - t0)
            wait_for(lambda: len([p for p in client.on("kestrel/fan/state") if p == state])
                     > published, timeout=30, what=f"state {state}")
        median = statistics.median(times)
        ok = median <= LATENCY_LIMIT
        rows = [f"| MQTT `set` to the first byte of its direct frame, line idle, "
                f"KESTREL_DELAY_SCALE=1 (100 commands) | median | {median * 1000:.1f} ms "
                f"(limit {LATENCY_LIMIT * 1000:.0f} ms) {'PASS' if ok else 'FAIL'} |",
                f"| | min / max | {min(times) * 1000:.1f} ms / {max(times) * 1000:.1f} ms |"]
        return ok, rows
    finally:
        hub.stop()
        line.close()
        client.close()
        broker.stop()
        sim.stop()


def burst(tmp):
    sim, broker, client, hub, _ = setup(tmp, "0.05", relay=False)
    try:
        sent = []
        houses = {"A": "60", "B": "E0", "C": "20"}
        start = time.monotonic()
        for i in range(200):
            letter, unit, name = MODULES[i % len(MODULES)]
            on = (i // len(MODULES)) % 2 == 0
            client.client.publish(f"kestrel/{name.decode().lower()}/set", "ON" if on else "OFF", qos=1)
            mask = 1 << (16 - unit)
            sent.append(f"direct {'02' if on else '03'} {houses[letter]} "
                        f"{mask & 0xFF:02X} {mask >> 8:02X}")

        def directs():
            return [f for f in sim.frames() if f.startswith("direct ")]
        elapsed = time.monotonic() - start
        # Each module's commands in the order published; those of one house and function
        # may share a frame (their units together).
        def per_module(frames):
            seen = {}
            for frame in frames:
                _, function, house, low, high = frame.split()
                mask = int(high, 16) << 8 | int(low, 16)
                for unit in range(1, 17):
                    if mask & (1 << (16 - unit)):
                        seen.setdefault((house, unit), []).append(function)
            return seen
        wait_for(lambda: sum(map(len, per_module(directs()).values())) >= 200
                 or "refused" in hub.messages(), timeout=600, step=0.2,
                 what="200 commands carried out")
        elapsed = time.monotonic() - start
        got = directs()
        ok = per_module(got) == per_module(sent)
        rows = [f"| 200 MQTT commands in a burst, KESTREL_DELAY_SCALE=0.05 | carried out, each "
                f"module's in order | {len(got)} frames for 200 commands in {elapsed:.1f} s "
                f"{'PASS' if ok else 'FAIL'} |"]
        return ok, rows
    finally:
        hub.stop()
        client.close()
        broker.stop()
        sim.stop()


def scene(tmp):
    sim, broker, client, hub, _ = setup(tmp, "1", relay=False, modules=SCENE_MODULES)
    try:
        def answered(names, payload):
            """Publishes `payload` to each module at once; the seconds to the last answer."""
            counts = {n: len(client.on(f"kestrel/{n}/result")) for n in names}
            start = time.monotonic()
            for name in names:
                client.client.publish(f"kestrel/{name}/set", payload, qos=1)
            wait_for(lambda: all(len(client.on(f"kestrel/{n}/result")) > counts[n]
                                 for n in names), timeout=120, step=0.005,
                     what=f"the answers of {names}")
            elapsed = time.monotonic() - start
            bad = [n for n in names if client.on(f"kestrel/{n}/result")[-1] != '{"status":"ok"}']
            if bad:
                raise AssertionError(f"not carried out: {bad}")
            return elapsed

        ones = []
        for i in range(3):
            ones.append(answered(["s1"], "ON" if i % 2 == 0 else "OFF"))
        one = statistics.median(ones)
        house = answered([f"s{u}" for u in range(1, 9)], "ON")
        houses = answered([f"h{i}" for i in range(1, 9)], "ON")
        scene_ok = house <= SCENE_LIMIT * one
        houses_ok = houses <= HOUSES_LIMIT * 8 * one
        rows = [f"| MQTT scene, KESTREL_DELAY_SCALE=1 | one `set` to its answer (median of 3) | "
                f"{one:.2f} s |",
                f"| | 8 modules of one house in one burst | {house:.2f} s = {house / one:.2f} x one "
                f"(limit {SCENE_LIMIT}) {'PASS' if scene_ok else 'FAIL'} |",
                f"| | 8 modules of 8 houses in one burst | {houses:.2f} s = "
                f"{houses / (8 * one):.2f} x 8 single commands (limit {HOUSES_LIMIT}) "
                f"{'PASS' if houses_ok else 'FAIL'} |"]
        return scene_ok and houses_ok, rows
    finally:
        hub.stop()
        client.close()
        broker.stop()
        sim.stop()


def main():
    build = sys.argv[1]
    what = sys.argv[2] if len(sys.argv) > 2 else "all"
    os.environ["KESTREL_BINARY_DIR"] = os.path.abspath(build)
    verdict = True
    rows = []
    for name, part in (("latency", latency), ("burst", burst), ("scene", scene)):
        if what not in ("all", name):
            continue
        tmp = tempfile.mkdtemp(prefix="kestrel-mqtt-bench-")
        try:
            ok, part_rows = part(tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        verdict = verdict and ok
        rows += part_rows
    print("\n".join(rows))
    return 0 if verdict else 1


if __name__ == "__main__":
    sys.exit(main())
