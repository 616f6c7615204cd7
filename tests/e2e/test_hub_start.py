"""kestreld is ready when it says so: a run started at the same moment as the hub waits in
its queue while the hub opens the port and reads the CP290's events, and then goes through;
a device that is not there still ends the run as a port that cannot be opened."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Simulator, binary, write_settings


class HubStart(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestreld-start-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        write_settings(self.home)

    def start_hub(self, device, scale):
        socket = os.path.join(self.tmp, "hub.sock")
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_COM")}
        env.update(KESTREL_HOME=self.home, KESTREL_COM1=device, KESTREL_SOCKET=socket,
                   KESTREL_DELAY_SCALE=scale, TZ=harness.DEFAULT_ZONE)
        for name in ("NOTIFY_SOCKET", "INVOCATION_ID", "RUNTIME_DIRECTORY"):
            env.pop(name, None)
        hub = subprocess.Popen([binary("kestreld"), "--foreground"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        self.addCleanup(lambda: hub.poll() is None and (hub.terminate(), hub.wait()))
        deadline = time.monotonic() + harness.WAIT
        while not os.path.exists(socket):
            self.assertLess(time.monotonic(), deadline, "no socket")
            self.assertIsNone(hub.poll(), "kestreld ended")
            time.sleep(0.005)
        return env

    def test_a_run_started_with_the_hub_goes_through(self):
        # At the real pace the hub's upload of the CP290's events takes 2.3 s, in which the
        # run arrives.
        sim = Simulator(scale="1", hub=False)
        self.addCleanup(sim.stop)
        env = self.start_hub(sim.device, "1")
        started = time.monotonic()
        result = harness.run("kestrel", "--send", "A1", "ON", home=self.home, sim=sim, scale="1",
                             env={"KESTREL_SOCKET": env["KESTREL_SOCKET"]})
        self.assertEqual(result.returncode, 0, result)
        self.assertGreater(time.monotonic() - started, 1.0)  # it waited for the upload
        self.assertEqual([p[2:] for p in sim.powerline()], [("A1", "On")])
        frames = sim.frames()
        self.assertEqual(frames.count("upload"), 1, frames)  # the hub's; the run used the hub
        self.assertLess(frames.index("upload"), frames.index("direct 02 60 00 80"))

    def test_a_device_that_is_not_there_still_ends_the_run_as_a_port_that_cannot_open(self):
        missing = os.path.join(self.tmp, "no-such-device")
        env = self.start_hub(missing, harness.DEFAULT_SCALE)
        result = harness.run("kestrel", "--send", "A1", "ON", home=self.home,
                             com1=missing, env={"KESTREL_SOCKET": env["KESTREL_SOCKET"]})
        self.assertEqual(result.returncode, 2, result)
        self.assertIn("no-such-device", result.stdout)


if __name__ == "__main__":
    unittest.main()
