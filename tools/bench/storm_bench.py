#!/usr/bin/env python3
"""The storm table of ./run bench hub: MQTT sets while the CP290's front buttons report.

For each build directory given (the first as "before" when there are two), at the real
timing (KESTREL_DELAY_SCALE=1): cp290sim with --control, kestreld with its MQTT bridge on a
mosquitto broker on a loopback port, and SETS sets of A1 (ON, OFF, ...) each waited for
until its state comes back, while a thread presses B5 on the front buttons at a period.
Printed as Markdown rows: per storm, the sets carried out exactly once (counted in
cp290sim's power-line log), the direct frames that reached the simulator, the hub's "not
carried out" answers, and the median and longest set -> state time.

usage: storm_bench.py BUILD_DIR [BUILD_DIR]
"""

import os
import random
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

SETS = int(os.environ.get("KESTREL_STORM_SETS", "20"))
# (name, press period in seconds, cp290sim --report-delay in ms). A press keeps the device
# busy for its report delay and its report (0.2 s); at a press every 0.5 s the default
# 0.9 s would keep it busy for ever, so that storm has a quicker device.
STORMS = [
    ("a press every 2 s", lambda rng: 2.0, "900"),
    ("a press every 0.5 s (report delay 200 ms)", lambda rng: 0.5, "200"),
    ("presses at random 0.5-3 s", lambda rng: rng.uniform(0.5, 3.0), "900"),
]


def storm(build, name, period, report_delay):
    os.environ["KESTREL_BINARY_DIR"] = build
    import harness
    from harness import ACK1, Port, Simulator, frame, module_file
    from mqtt_support import Broker, Client, wait_for

    tmp = tempfile.mkdtemp(prefix="kestrel-storm-")
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    with open(os.path.join(home, "X10.DAT"), "wb") as f:
        f.write(module_file((b"CEILING FAN", b"FAN", "A", 1)))
    control = os.path.join(tmp, "control")
    sim = Simulator("--control", control, "--report-delay", report_delay, scale="1", hub=False)
    broker = client = hub = None
    try:
        with Port(sim.device) as port:
            port.exchange(frame(2, bytes([0, 7, 64])), expect=7, first=3)
        os.makedirs(os.path.join(tmp, "broker"))
        broker = Broker(os.path.join(tmp, "broker")).start()
        client = Client(broker.port)
        harness.write_settings(home, MqttBroker=f"127.0.0.1:{broker.port}")
        hub = harness.Hub(sim, scale="1", home=home, wait=False)
        hub.wait_for("serving the CP290", timeout=60)
        wait_for(lambda: client.last("kestrel/status") == "online", timeout=60, what="online")
        rng = random.Random(27)
        stop = threading.Event()
        presses = [0]

        def press():
            while not stop.wait(period(rng)):
                with open(control, "w") as f:
                    f.write(f"press B5 {'ON' if presses[0] % 2 == 0 else 'OFF'}\n")
                presses[0] += 1

        thread = threading.Thread(target=press, daemon=True)
        thread.start()
        times, lost = [], 0
        for i in range(SETS):
            state = "ON" if i % 2 == 0 else "OFF"
            client.clear()
            start = time.monotonic()
            client.publish("kestrel/fan/set", state)
            try:
                wait_for(lambda: client.last("kestrel/fan/state") == state, timeout=15,
                         what="the state")
                times.append(time.monotonic() - start)
            except AssertionError:
                lost += 1
        stop.set()
        thread.join()
        time.sleep(3)  # the last reports
        a1 = [p for p in sim.powerline() if p[2] == "A1"]
        expected = [("A1", "On" if i % 2 == 0 else "Off") for i in range(SETS)]
        once = SETS if [p[2:] for p in a1] == expected else "not all"
        frames = sum(1 for f in sim.frames() if f.startswith("direct "))
        refused = hub.messages().count("not carried out")
        b5 = len([p for p in sim.powerline() if p[2] == "B5"])
        logged = len([line for line in hub.log() if " B5 " in line])
        return {
            "once": f"{once} of {SETS} ({len(a1)} A1 commands on the power line)",
            "frames": str(frames),
            "refused": str(refused + lost),
            "median": f"{statistics.median(times):.2f} s" if times else "-",
            "max": f"{max(times):.2f} s" if times else "-",
            "presses": f"{logged} of {b5}",
        }
    finally:
        for thing in (hub, client, broker, sim):
            if thing is not None:
                try:
                    (thing.close if thing is client else thing.stop)()
                except Exception:  # noqa: BLE001 - the bench goes on
                    pass


def main():
    builds = [os.path.realpath(b) for b in sys.argv[1:3]]
    if not builds:
        print(__doc__, file=sys.stderr)
        return 2
    labels = ["before", "after"] if len(builds) == 2 else ["measured"]
    results = []
    for name, period, delay in STORMS:
        results.append((name, [storm(b, name, period, delay) for b in builds]))
    header = " | ".join(labels)
    print(f"| storm: {SETS} MQTT sets of A1 while B5 is pressed | {header} |")
    print("|---|" + "---|" * len(labels))
    rows = [("sets carried out exactly once", "once"),
            ("direct frames that reached the CP290", "frames"),
            ("sets answered \"not carried out\" or never", "refused"),
            ("set -> state, median", "median"), ("set -> state, longest", "max"),
            ("presses in the hub's event log", "presses")]
    for name, columns in results:
        print(f"| **{name}** |" + " |" * len(labels))
        for title, key in rows:
            print(f"| {title} | " + " | ".join(c[key] for c in columns) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
