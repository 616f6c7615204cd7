"""kestrel's power-fail restore ("/R") against a CP290 that never reports a direct command
(cp290sim --no-report): each command goes out once, and only the first waits the long
time for a report."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KestrelCase  # noqa: E402

# Two groups of 16 units, each ON since 6 AM: two downloads, 32 direct commands.
SCHEDULE = """\
Hall: all lights #A1..16
  ON @ 6 AM DAILY
Yard: all lights #B1..16
  ON @ 6 AM DAILY
"""
UNITS = 32
# How long after a direct command's acknowledgement the link waits for its report, in
# seconds of real time at the delay scale of the run.
REPORT_WAIT = 4.0


class RestoreWithoutReports(KestrelCase):
    def test_only_the_first_direct_command_waits_for_its_report(self):
        self.write("X10.PGM", SCHEDULE)
        sim = self.sim("--no-report")
        result, log = self.kestrel("/R", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        direct = [line for line in log if line.startswith("# direct")]
        self.assertEqual(len(direct), UNITS, log)  # each unit once, none sent again
        self.assertEqual(len(set(direct)), UNITS, direct)
        self.assertFalse([line for line in log if line.startswith("# ignored")], log)
        report = result.stdout.split("Power fail restore\n", 1)[1]
        self.assertEqual(report.count(" On "), UNITS, result.stdout)
        # A wait for every report alone would take longer than the whole run: after the
        # first, each command costs its frame and the ordinary silence.
        self.assertLess(result.duration, UNITS * REPORT_WAIT * float(self.scale), result)


if __name__ == "__main__":
    unittest.main()
