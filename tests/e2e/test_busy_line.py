"""A busy line: the CP290 reports its front buttons while kestreld sends commands, relays
runs and loads. Each command is carried out exactly once (counted in cp290sim's power-line
log), every press reaches the hub's event log exactly once, and a load or an update
during the presses ends well."""

import os
import random
import shutil
import tempfile
import threading
import time
import unittest

import harness
from harness import ACK1, Port, Simulator, frame, module_file, run, write_settings
from mqtt_support import Broker, Client, wait_for

# A small scale keeps the runs short; the press periods are real seconds, so a press's busy
# window (its report delay and report, times the scale) is a fair share of each period.
SCALE = "0.1"
MODULES = module_file((b"CEILING FAN", b"FAN", "A", 1), (b"DESK LAMP", b"LAMP", "B", 2))
SETS = 20


class Presses:
    """Presses B5 ON/OFF on the simulator's front buttons, one every `period()` seconds, in a
    thread of its own, until stopped."""

    def __init__(self, control, period):
        self.control = control
        self.period = period
        self.stopped = threading.Event()
        self.count = 0
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stopped.wait(self.period()):
            with open(self.control, "w") as f:
                f.write(f"press B5 {'ON' if self.count % 2 == 0 else 'OFF'}\n")
            self.count += 1

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join()


def every(seconds):
    return lambda: seconds


def at_random(low, high, seed):
    rng = random.Random(seed)
    return lambda: rng.uniform(low, high)


# (name, press period, the simulator's report delay in ms)
STORMS = [
    ("every 2 s", every(2.0), "900"),
    ("every 0.5 s", every(0.5), "900"),
    ("random 0.5-3 s", at_random(0.5, 3.0, 27), "1200"),
]


class BusyCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-busy-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def start(self, report_delay, **settings):
        """A simulator whose clock is set and a hub in front of it, in a fresh home."""
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.tmp)
        with open(os.path.join(self.home, "X10.DAT"), "wb") as f:
            f.write(MODULES)
        self.control = os.path.join(self.home, "control")
        sim = Simulator("--control", self.control, "--report-delay", report_delay, scale=SCALE,
                        hub=False)
        self.addCleanup(sim.stop)
        with Port(sim.device) as port:  # the clock set: status 1
            self.assertEqual(port.exchange(frame(2, bytes([0, 7, 64])), expect=7), ACK1)
        write_settings(self.home, **settings)
        hub = harness.Hub(sim, scale=SCALE, home=self.home, wait=False)
        self.addCleanup(hub.stop)
        hub.wait_for("serving the CP290")
        return sim, hub

    def check_once_each(self, sim, hub, presses, commands):
        """The power line carried `commands` (address, command) in order, each once, and
        every press; the hub logged each of both exactly once."""
        line = sim.powerline()
        self.assertEqual([p[2:] for p in line if p[2] == "A1"], commands)
        pressed = [p[2:] for p in line if p[2] == "B5"]
        self.assertEqual(len(pressed), presses.count)
        # Every report reaches the event log, even those that met a command.
        wait_for(lambda: len([l for l in hub.log() if " B5 " in l]) == presses.count,
                 what=f"{presses.count} presses in {hub.log()}")
        self.assertEqual(len([l for l in hub.log() if " A1 " in l]), len(commands), hub.log())
        self.assertNotIn("not carried out", hub.messages())


class SetsWhileTheButtonsReport(BusyCase):
    def test_every_set_is_carried_out_once(self):
        for name, period, report_delay in STORMS:
            with self.subTest(name):
                directory = tempfile.mkdtemp(prefix="broker-", dir=self.tmp)
                broker = Broker(directory).start()
                self.addCleanup(broker.stop)
                client = Client(broker.port)
                self.addCleanup(client.close)
                sim, hub = self.start(report_delay, MqttBroker=f"127.0.0.1:{broker.port}")
                wait_for(lambda: client.last("kestrel/status") == "online", what="online")
                commands = []
                rng = random.Random(name)
                with Presses(self.control, period) as presses:
                    for i in range(SETS):
                        state = "ON" if i % 2 == 0 else "OFF"
                        client.clear()
                        client.publish("kestrel/fan/set", state)
                        wait_for(lambda: client.last("kestrel/fan/state") == state,
                                 what=f"set {i} {state}")
                        commands.append(("A1", state.capitalize()))
                        time.sleep(rng.uniform(0, 0.3))
                self.check_once_each(sim, hub, presses, commands)
                hub.stop()
                sim.stop()


class SendsWhileTheButtonsReport(BusyCase):
    def test_every_send_is_carried_out_once(self):
        sim, hub = self.start("900")
        commands = []
        with Presses(self.control, every(0.5)) as presses:
            for i in range(SETS):
                state = "ON" if i % 2 == 0 else "OFF"
                result = run("kestrel", "--send", "A1", state, home=self.home, sim=sim,
                             scale=SCALE, env=hub.env())
                self.assertEqual(result.returncode, 0, result)
                commands.append(("A1", state.capitalize()))
        self.check_once_each(sim, hub, presses, commands)


SCHEDULE = "".join(f"LAMP{i}:LAMP {i} #C{i}\n  ON @ {i}:{i:02d} PM DAILY\n  OFF\n"
                   for i in range(1, 9))


class LoadsWhileTheButtonsReport(BusyCase):
    def test_a_full_load_and_an_update_end_well(self):
        sim, hub = self.start("900")
        with open(os.path.join(self.home, "X10.PGM"), "w") as f:
            f.write(SCHEDULE)
        with Presses(self.control, every(0.3)) as presses:
            for args in ([], ["--update"]):
                result = run("kestrel", *args, home=self.home, sim=sim, scale=SCALE,
                             env=hub.env(), fake_time="2026-12-16 20:00:05")
                self.assertEqual(result.returncode, 0, result)
        self.assertEqual(sorted(sim.memory()["slots"]), list(range(8)), sim.memory())
        # Each statement without a time went out once in each run.
        offs = [p[2:] for p in sim.powerline() if p[2].startswith("C")]
        self.assertEqual(offs, [(f"C{i}", "Off") for i in range(1, 9)] * 2)
        pressed = len([p for p in sim.powerline() if p[2] == "B5"])
        self.assertEqual(pressed, presses.count)
        wait_for(lambda: len([l for l in hub.log() if " B5 " in l]) == presses.count,
                 what=f"{presses.count} presses in the event log")


if __name__ == "__main__":
    unittest.main()
