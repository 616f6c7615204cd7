"""kestrel against the simulated CP290: contact, full load, and the link's failures."""

import os
import tempfile
import unittest

import harness
from harness import Port, Simulator, frame

# Wednesday, 20:00:30 on the PC.
WEDNESDAY_EVENING = "2026-12-16 20:00:30"

SCHEDULE = """Porch: front porch light #A1
ON @ 7:30 PM WEEKDAYS
OFF @ 11 PM DAILY

Hall: hall lamps #C2..3
DIM 40 @ 6:15 AM WEEKENDS
"""


def session(frames):
    """The frames of the last program session in the simulator's log."""
    start = len(frames) - 1 - frames[::-1].index("device opened")
    return [f for f in frames[start + 1 :] if f != "device closed"]


class KestrelAgainstTheSimulator(unittest.TestCase):
    """A fresh home directory; kestrel run against a simulator on Wednesday evening."""

    def setUp(self):
        harness.binary("kestrel")
        self.home = tempfile.mkdtemp(prefix="kestrel-home-")
        harness._cleanup_later(self.home)

    def schedule(self, text, **settings):
        harness.write_settings(self.home, **settings)
        with open(os.path.join(self.home, "X10.PGM"), "w") as f:
            f.write(text)

    def sim(self, *options):
        sim = Simulator(*options)
        self.addCleanup(sim.stop)
        return sim

    def kestrel(self, sim, *args, **kwargs):
        kwargs.setdefault("fake_time", WEDNESDAY_EVENING)
        return harness.run("kestrel", *args, sim=sim, home=self.home, **kwargs)


class KestrelLink(KestrelAgainstTheSimulator):
    def setUp(self):
        super().setUp()
        self.schedule(SCHEDULE, HouseCode="B")

    def test_no_transmit_only_makes_contact(self):
        sim = self.sim()
        result = self.kestrel(sim, "/T")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(session(sim.frames()), ["status"])
        memory = sim.memory()
        self.assertFalse(memory["clockset"])
        self.assertEqual(memory["slots"], {})

    def test_full_load_sets_base_house_and_clock(self):
        sim = self.sim()
        result = self.kestrel(sim)
        self.assertEqual(result.returncode, 0, result)
        frames = session(sim.frames())
        self.assertEqual(frames[:3], ["status", "basehouse B", "clock 20:00 day 4"])
        self.assertEqual(
            frames[3:],
            ["download slot 0 88 1F 13 1E 80 00 60 02",  # A1 ON 19:30 weekdays
             "download slot 1 88 7F 17 00 80 00 60 03",  # A1 OFF 23:00 daily
             "download slot 2 88 60 06 0F 60 00 20 95"])  # C2..3 DIM 40% (level 9) 06:15
        memory = sim.memory()
        self.assertTrue(memory["clockset"])
        self.assertEqual(memory["basehouse"], 0xE0)
        self.assertEqual(memory["clock"][:3], (4, 20, 0))
        self.assertEqual(len(memory["slots"]), 3)
        # The device itself now answers with the PC's day and time and the base house.
        with Port(sim.device) as port:
            reply = port.exchange(frame(4), expect=12)
        self.assertEqual(reply[6:11], bytes([1, 0, 20, 4, 0xE0]))
        self.assertIn("3 Events used", result.stdout)

    def test_contact_needs_an_answer_within_six_requests(self):
        for options, responds in ((["--no-answer"], False), (["--answer-after", "6"], False),
                                  (["--answer-after", "5"], True)):
            with self.subTest(options=options):
                sim = self.sim(*options)
                result = self.kestrel(sim)
                self.assertEqual(result.returncode, 0, result)
                frames = session(sim.frames())
                self.assertEqual(frames.count("status"), 6)
                if responds:
                    self.assertNotIn("The CP290 did not respond!", result.stdout)
                    self.assertIn("basehouse B", frames)
                else:
                    self.assertIn("The CP290 did not respond!", result.stdout)
                    # Nothing else was sent.
                    self.assertEqual(set(frames) - {"not answered"}, {"status"})

    def test_unacknowledged_frames(self):
        # A few lost acknowledgements are repeated over; a device that never acknowledges
        # ends the run with exit code 9.
        sim = self.sim("--drop-acks", "2")
        result = self.kestrel(sim)
        self.assertEqual(result.returncode, 0, result)
        frames = session(sim.frames())
        self.assertEqual(frames.count("basehouse B"), 3)
        self.assertEqual(len(sim.memory()["slots"]), 3)

        sim = self.sim("--drop-acks", "100")
        result = self.kestrel(sim)
        self.assertEqual(result.returncode, 9, result)
        frames = session(sim.frames())
        self.assertGreaterEqual(frames.count("basehouse B"), 5)
        self.assertFalse(any(f.startswith("clock") for f in frames))

    def test_missing_com_device(self):
        missing = os.path.join(self.home, "no-such-tty")
        result = harness.run("kestrel", home=self.home, com1=missing,
                             fake_time=WEDNESDAY_EVENING)
        self.assertEqual(result.returncode, 1, result)
        self.assertIn("Bad Comm port address", result.stdout)


if __name__ == "__main__":
    unittest.main()
