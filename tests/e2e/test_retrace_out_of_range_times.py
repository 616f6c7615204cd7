"""retrace writes an event whose hour or minute no clock shows as a comment, so that
GENX10.PGM always loads; and its port question starts from the port kestrel's settings
name."""
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

DELAY_SCALE = "0.25"

# A1 on at 07:30 daily (fine); A2 on at 07:75 and B3 off at 25:60 (no clock shows them).
SLOTS = ("slot 0 88 7f 07 1e 80 00 60 02\n"
         "slot 1 88 7f 07 4b 40 00 60 02\n"
         "slot 2 88 7f 19 3c 20 00 e0 03\n")


class OutOfRangeTimes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="retrace-times-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)

    def simulator(self, state_text=None):
        directory = tempfile.mkdtemp(dir=self.tmp)
        if state_text is not None:
            with open(os.path.join(directory, "cp290.state"), "w") as f:
                f.write(state_text)
        sim = harness.Simulator(directory=directory, scale=DELAY_SCALE)
        self.addCleanup(sim.stop)
        return sim

    def test_bad_times_become_comments_and_the_file_loads(self):
        sim = self.simulator("cp290sim-state 1\nclockset 1\n" + SLOTS)
        # The settings name COM2; the question starts there, so Enter takes it.
        harness.write_settings(self.home, PortAddress="1")
        run = harness.run("retrace", home=self.home, cwd=self.home, stdin="\r",
                          scale=DELAY_SCALE, env={"KESTREL_COM2": sim.device,
                                                  "KESTREL_COM1": "/nonexistent/com1"})
        self.assertEqual(run.returncode, 0, run)
        self.assertIn("The CP290 is attached to COM2", run.stdout)
        with open(os.path.join(self.home, "GENX10.PGM")) as f:
            source = f.read()
        self.assertIn("    On @ 0730   Daily\n", source)
        self.assertIn("    { On @ 0775   Daily }\n", source)
        self.assertIn("    { Off @ 2560   Daily }\n", source)
        sim.stop()

        # The regenerated file loads, with the one event a clock can show.
        target = self.simulator()
        load = harness.run("kestrel", "/F", "GENX10.PGM", home=self.home, cwd=self.home,
                           env={"KESTREL_COM2": target.device}, scale=DELAY_SCALE,
                           fake_time="2026-12-16 20:00:00")
        self.assertEqual(load.returncode, 0, load)
        target.stop()
        slots = harness.read_state(target.state_file)["slots"]
        self.assertEqual(list(slots.values()), [bytes.fromhex("887f071e80006002")])


if __name__ == "__main__":
    unittest.main()
