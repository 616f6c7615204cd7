"""cp290sim as strict as a real CP290: a frame needs a run of at least 5 sync bytes,
graphics memory downloads are kept, and a state file without a clock starts at local time."""

import os
import shutil
import tempfile
import unittest

import harness
from harness import ACK0, Port, Simulator, download, frame

SYNC6 = bytes([0xFF] * 6)


def status_reply(status, minute, hour, day, house):
    return SYNC6 + bytes([status, minute, hour, day, house, (minute + hour + day + house) & 0xFF])


class StrictFraming(unittest.TestCase):
    def sim(self, *options, **kwargs):
        kwargs.setdefault("scale", "0.02")
        sim = Simulator(*options, **kwargs)
        self.addCleanup(sim.stop)
        return sim

    def port(self, sim):
        port = Port(sim.device)
        self.addCleanup(port.close)
        return port

    def test_a_frame_needs_a_run_of_at_least_five_sync_bytes(self):
        sim = self.sim()
        port = self.port(sim)
        for run, answered in ((1, False), (4, False), (5, True), (16, True)):
            with self.subTest(run=run):
                reply = port.exchange(frame(4, sync=run), first=0.6 if not answered else 2.0)
                if answered:
                    self.assertEqual(reply, status_reply(0, 0, 0, 0, 0x60))
                else:
                    self.assertEqual(reply, b"")
        # Only the two long runs made frames.
        self.assertEqual(sim.frames().count("status"), 2)

    def test_min_sync_sets_the_run(self):
        sim = self.sim("--min-sync", "1")
        port = self.port(sim)
        self.assertEqual(port.exchange(frame(4, sync=1)), status_reply(0, 0, 0, 0, 0x60))
        strict = self.sim("--min-sync", "16")
        port = self.port(strict)
        self.assertEqual(port.exchange(frame(4, sync=15), first=0.6), b"")
        self.assertEqual(port.exchange(frame(4, sync=16)), status_reply(0, 0, 0, 0, 0x60))

    def test_kestrel_is_answered_by_the_strict_default(self):
        # kestrel's own frames carry 16 sync bytes: a reload works against the default.
        sim = self.sim()
        home = tempfile.mkdtemp(prefix="kestrel-strict-")
        self.addCleanup(shutil.rmtree, home, True)
        harness.write_settings(home)
        with open(os.path.join(home, "X10.PGM"), "w") as f:
            f.write("Hall: lamp #A1\nON @ 7:30 PM DAILY\n")
        result = harness.run("kestrel", sim=sim, home=home, fake_time="2026-12-16 20:00:00")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(len(sim.memory()["slots"]), 1, result)

    def test_graphics_downloads_are_acknowledged_and_kept(self):
        sim = self.sim()
        port = self.port(sim)
        picture = bytes([0x00, 0x3C, 0x42, 0x81, 0x81, 0x42, 0x3C, 0x00])
        self.assertEqual(port.exchange(download(128, picture)), ACK0)  # address 0x400
        self.assertEqual(port.exchange(download(255, picture)), ACK0)  # 0x7F8, the last block
        self.assertEqual(port.exchange(download(256, picture), first=0.6), b"")  # 0x800: none
        with open(sim.state_file) as f:
            state = f.read()
        self.assertIn("graphics 1024 00 3C 42 81 81 42 3C 00\n", state)
        self.assertIn("graphics 2040 00 3C 42 81 81 42 3C 00\n", state)
        self.assertEqual(sim.memory()["slots"], {})  # the event memory is untouched
        self.assertIn("download graphics 1024 00 3C 42 81 81 42 3C 00", sim.frames())

    def test_a_state_file_without_a_clock_starts_at_the_hosts_local_time(self):
        directory = tempfile.mkdtemp(prefix="cp290sim-strict-")
        self.addCleanup(shutil.rmtree, directory, True)
        state = os.path.join(directory, "cp290.state")
        with open(state, "w") as f:
            f.write("cp290sim-state 1\nclockset 1\nbasehouse 60\n")
        # Wednesday 16 December 2026, 07:05 local time: day bit 4 (Mon 1, Tue 2, Wed 4).
        sim = self.sim(state=state, directory=directory, fake_time="2026-12-16 07:05:10",
                       env={"TZ": "XST8"})
        port = self.port(sim)
        self.assertEqual(port.exchange(frame(4)), status_reply(1, 5, 7, 4, 0x60))


if __name__ == "__main__":
    unittest.main()
