"""The house's zone (HouseZone) against the system's: with HouseZone set, the CP290's clock,
today's date and the sun come from the house's zone whatever TZ is; without it, a run that
would set the CP290's clock on a system whose zone disagrees with TimeZone stops before it
sends anything (exit code 14), and the other runs warn and go on."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import KestrelCase  # noqa: E402

SOURCE = "Lamp: porch #A1\n  ON @ SUNSET DAILY\n  OFF @ 11:00 PM DAILY\n"
CHICAGO = {"Latitude": "41.88", "Longitude": "-87.63", "TimeZone": "-6",
           "DaylightSavingsTime": "Yes"}
# One moment, as each system zone's clock shows it (libfaketime reads the time in the zone
# the program starts in): 20:00 on Wednesday 4 March 2026 in Chicago (CST).
WHEN = {"UTC": "2026-03-05 02:00:00", "Asia/Tokyo": "2026-03-05 11:00:00",
        "America/Chicago": "2026-03-04 20:00:00"}
CLOCK = re.compile(r"# clock (\d\d:\d\d) day (\d+)")
STOP = ("TimeZone = -6 differs from the system's zone UTC (standard +0): nothing was sent")


class HouseZone(KestrelCase):
    def run_in(self, zone, *args, sim=None, **settings):
        harness.write_settings(self.home, **dict(CHICAGO, **settings))
        self.write("X10.PGM", SOURCE)
        return self.kestrel(*args, sim=sim, when=WHEN[zone], env={"TZ": zone})

    def test_runs_by_zone_and_setting(self):
        # (system zone, HouseZone, arguments, exit code, the CP290's clock or None for no
        # frame at all, lines the output holds)
        cases = [
            # The house's zone decides the clock, whatever the system's.
            ("UTC", "America/Chicago", [], 0, ("20:00", "4"), []),
            ("Asia/Tokyo", "America/Chicago", ["--update"], 0, ("20:00", "4"), []),
            ("UTC", "America/Chicago", ["--set-clock"], 0, ("20:00", "4"), []),
            # Without it, a system zone that is not TimeZone's stops the runs that set the
            # clock before anything is sent.
            ("UTC", None, [], 14, None,
             [STOP, "  Fix: add HouseZone = <the house's zone> (as America/Chicago) to "
                    "Kestrel.INI\n  or set the system's zone: sudo timedatectl set-timezone"]),
            ("UTC", None, ["--update"], 14, None, [STOP]),
            ("UTC", None, ["/A", "X10.PGM"], 14, None, [STOP]),
            ("UTC", None, ["--set-clock"], 14, None, [STOP]),
            # A name that is not a zone is said and not used.
            ("UTC", "Mars/Olympus", [], 14, None,
             ["HouseZone = Mars/Olympus is not a zone of the zone database", STOP]),
            ("UTC", "../../etc/passwd", [], 14, None, ["is not a zone name", STOP]),
            # The system's zone that agrees needs no HouseZone.
            ("America/Chicago", None, [], 0, ("20:00", "4"), []),
            # No daylight saving where the zone has it: the clock will change under the
            # CP290's events.
            ("America/Chicago", None, [], 14, None,
             ["DaylightSavingsTime = No differs from the system's zone America/Chicago"]),
        ]
        for zone, house, args, code, clock, lines in cases:
            with self.subTest(zone=zone, house=house, args=args, code=code):
                sim = self.sim()
                settings = {"HouseZone": house}
                if lines and lines[0].startswith("DaylightSavingsTime"):
                    settings["DaylightSavingsTime"] = "No"
                result, log = self.run_in(zone, *args, sim=sim, **settings)
                self.assertEqual(result.returncode, code, result.stdout)
                frames = [line for line in log if line.startswith("# ") and
                          not line.startswith("# device")]
                if clock is None:
                    self.assertEqual(frames, [], result.stdout)
                else:
                    self.assertEqual(CLOCK.findall("\n".join(log)), [clock], log)
                for line in lines:
                    self.assertIn(line, result.stdout)
                if code == 0:
                    self.assertNotIn("differs from", result.stdout)

    def test_runs_that_set_no_clock_warn_and_go_on(self):
        for args in (["--check"], ["/S", "A1", "ON"], ["--sun-table"]):
            with self.subTest(args=args):
                sim = self.sim() if args[0] == "/S" else None
                result, _ = self.run_in("UTC", *args, sim=sim, HouseZone=None)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("TimeZone = -6 differs from the system's zone UTC (standard +0)\n"
                              "  The CP290 runs on this clock: set HouseZone in Kestrel.INI, "
                              "or the system's zone, to the house's zone", result.stdout)

    def test_the_house_zone_gives_the_days_date_and_sun(self):
        # At 02:00 UTC on Thursday it is still Wednesday evening in Chicago: the listing's
        # date and sunset are the house's (sunset about 17:40 CST in early March).
        result, _ = self.run_in("UTC", "--check", HouseZone="America/Chicago")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertNotIn("differs from", result.stdout)
        self.assertRegex(result.stdout, r"Wednesday|3/4/2026|2026-03-04")
        self.assertRegex(result.stdout, r"(?m)^    On +at 17[34]\d ")
        # A TimeZone that is not the house zone's standard time is said, for the sun times.
        result, _ = self.run_in("UTC", "--check", HouseZone="America/New_York")
        self.assertIn("TimeZone = -6 differs from HouseZone America/New_York (standard -5)",
                      result.stdout)


if __name__ == "__main__":
    unittest.main()
