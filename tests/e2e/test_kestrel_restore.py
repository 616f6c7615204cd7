"""kestrel's power-fail restore ("/R") and module map ("/M") against cp290sim, run as a
user runs them: a fresh home directory, the date and time from faketime."""

import os
import sys
import shutil
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KestrelCase, kinds  # noqa: E402

# Compiled on Wednesday at 20:00 (WHEN). The latest past run of each section decides:
# A5: DIM 50 today 19:00 (ON ran at 6:15, OFF last ran yesterday 23:00);
# A6: only today and tomorrow events, so nothing to restore;
# A7: "*", not restored; A10: BRIGHT last Monday 19:00;
# B1..2: a group, ON today 18:00 (OFF last ran yesterday 22:00), each unit on its own;
# C1: OFF today 19:00; the group C1..2 after it ran earlier (6:00), so C1 keeps its OFF
# and only C2 takes the group's ON;
# P16: OFF today 00:00 (ON last ran yesterday 21:00).
SCHEDULE = """\
Bedroom: bedside lamp #A5
  ON @ 6:15 AM WEEKDAYS
  DIM 50 @ 7 PM DAILY
  OFF @ 11 PM DAILY
Kitchen: counter #A6
  ON @ 9 PM TODAY
  OFF @ 6 AM TOMORROW
Hall: stairs *A7
  ON @ 7 PM DAILY
Office: lamp #A10
  BRIGHT 100 @ 1900 MON
Garden: path lights #B1..2
  ON @ 6 PM DAILY
  OFF @ 10 PM WEEKDAYS
Porch: light #C1
  OFF @ 7 PM DAILY
Outside: all #C1..2
  ON @ 6 AM DAILY
Cellar: fan #P16
  ON @ 2100 DAILY
  OFF @ 0000 DAILY
"""
EVENTS = 13

REPORT = ("\n"
          "Power fail restore\n"
          "A5 BEDROOM:BEDSIDE LAMP Dim    47% \n"
          "A10 OFFICE:LAMP Bright 100% \n"
          "B1 On         \n"
          "B2 On         \n"
          "C1 PORCH:LIGHT Off        \n"
          "C2 On         \n"
          "P16 CELLAR:FAN Off        \n"
          "\n")

# The same commands as direct frames: function/level, house, unit mask low, high.
DIRECT = ["# direct 85 60 00 08",
          "# direct 06 60 40 00",
          "# direct 02 E0 00 80",
          "# direct 02 E0 00 40",
          "# direct 03 20 00 80",
          "# direct 02 20 00 40",
          "# direct 03 C0 01 00"]

# Name text in column 6 for units below 10 and from 10 up.
MAP = ("Module map\n"
       " A5  BEDROOM:BEDSIDE LAMP\n"
       " A6  KITCHEN:COUNTER\n"
       " A7  HALL:STAIRS\n"
       "A10  OFFICE:LAMP\n"
       " C1  PORCH:LIGHT\n"
       "P16  CELLAR:FAN\n")


class RestoreAndMap(KestrelCase):
    def setUp(self):
        super().setUp()
        self.write("X10.PGM", SCHEDULE)

    def test_restore_follows_the_downloads_and_check_prints_the_same(self):
        sim = self.sim()
        real, log = self.kestrel("/R", "/M", sim=sim)
        self.assertEqual(real.returncode, 0, real)
        # The report, then the map on the screen, after the count of events.
        self.assertTrue(real.stdout.endswith(f"\n{EVENTS} Events used\n" + REPORT + MAP),
                        real.stdout)
        frames = [line for line in log if line.startswith("# ")]
        self.assertEqual(kinds(frames), ["device", "status", "basehouse", "clock"]
                         + ["download"] * EVENTS + ["direct"] * len(DIRECT) + ["device"],
                         log)
        self.assertEqual([line for line in log if line.startswith("# direct")], DIRECT)
        # The simulator carries them out on the power line.
        sim.wait_for_log(lambda lines: any(p[2:] == ("P16", "Off") for p in sim.powerline()))
        self.assertIn(("A5", "Dim 47%"), [p[2:] for p in sim.powerline()])

        checked, _ = self.kestrel("--check", "/R", "/M",
                                  com1=os.path.join(self.home, "no-such-tty"))
        self.assertEqual(checked.returncode, 0, checked)
        self.assertTrue(checked.stdout.endswith(f"\n{EVENTS} Events used\n" + REPORT + MAP),
                        checked.stdout)

    def test_transmission_off_writes_the_report_and_sends_nothing(self):
        sim = self.sim()
        result, log = self.kestrel("/T", "/R", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(result.stdout.endswith(f"\n{EVENTS} Events used\n" + REPORT),
                        result.stdout)
        self.assertEqual(kinds(log), ["device", "status", "device"], log)

    def test_map_to_a_file_in_the_current_directory(self):
        sim = self.sim()
        for word in ["/M:MAP.TXT", "/MMAP.TXT", "-M:MAP.TXT"]:
            with self.subTest(word):
                cwd = tempfile.mkdtemp(prefix="kestrel-e2e-cwd-")
                self.addCleanup(shutil.rmtree, cwd, True)
                result, log = self.kestrel("/T", word, sim=sim, cwd=cwd)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(os.listdir(cwd), ["MAP.TXT"])
                with open(os.path.join(cwd, "MAP.TXT")) as f:
                    self.assertEqual(f.read(), MAP)
                self.assertFalse(os.path.exists(os.path.join(self.home, "MAP.TXT")))
                # Nothing of the map on the screen, and no restore without "/R".
                self.assertTrue(result.stdout.endswith(f"\n{EVENTS} Events used\n"),
                                result.stdout)
                self.assertNotIn("direct", kinds(log))


if __name__ == "__main__":
    unittest.main()
