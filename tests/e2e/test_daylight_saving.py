"""Daylight saving end to end: kestrel --check --at compiles a SUNSET event, and the sunset
it lists shows whether daylight time was in force on that date, by the zone database of TZ
or by the fixed rule (DaylightSavingsRule = Fixed, or a zone without daylight saving).
Settings that fail their check, and a TimeZone that is not the zone's, each say so in one
line, in redirected output and on a terminal."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SOURCE = "Lamp: porch #A1\n  ON @ SUNSET DAILY\n"
NEW_YORK = {"Latitude": "40.7", "Longitude": "-74", "TimeZone": "-5"}
SYDNEY = {"Latitude": "-33.87", "Longitude": "151.21", "TimeZone": "10"}
LOS_ANGELES = {}  # the default place
WARNING = re.compile(r": .+ used$| differs from the system time zone ")


class CheckCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kestrel-e2e-dst-")
        self.addCleanup(shutil.rmtree, self.home, True)
        with open(os.path.join(self.home, "X10.PGM"), "w") as f:
            f.write(SOURCE)

    def check(self, zone, date, **settings):
        """Runs --check at noon of `date` in the zone; returns the result."""
        harness.write_settings(self.home, **settings)
        result = harness.run("kestrel", "--check", "--at", date + " 12:00", home=self.home,
                             env={"TZ": zone}, com1=os.path.join(self.home, "no-such-tty"))
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stderr, "", result)
        return result

    @staticmethod
    def sunset(result):
        found = re.findall(r"^    On +at (\d{4}) ", result.stdout, re.M)
        return found[0] if len(found) == 1 else None

    @staticmethod
    def warnings(result):
        return [line for line in result.stdout.splitlines() if WARNING.search(line)]


class SunsetByRule(CheckCase):
    def test_sunset_follows_the_rule_in_force(self):
        cases = [
            # (zone, place, rule, date, sunset)
            ("America/New_York", NEW_YORK, None, "2026-03-20", "1908"),
            ("America/New_York", NEW_YORK, None, "2026-10-28", "1758"),
            ("America/New_York", NEW_YORK, "Fixed", "2026-03-20", "1808"),
            ("America/New_York", NEW_YORK, "Fixed", "2026-10-28", "1658"),
            ("America/New_York", NEW_YORK, "fixed", "2026-07-01", "2031"),
            # A zone without daylight saving keeps the fixed rule.
            ("UTC", NEW_YORK, None, "2026-03-20", "1808"),
            ("UTC", NEW_YORK, None, "2026-10-28", "1658"),
            # Southern summer is daylight time.
            ("Australia/Sydney", SYDNEY, None, "2026-01-15", "2009"),
            ("Australia/Sydney", SYDNEY, None, "2026-07-15", "1704"),
            ("Australia/Sydney", SYDNEY, "Fixed", "2026-01-15", "1909"),
            # The fixed rule's 2026: from Sunday 5 April to Saturday 24 October.
            ("America/Los_Angeles", LOS_ANGELES, "Fixed", "2026-04-04", "1816"),
            ("America/Los_Angeles", LOS_ANGELES, "Fixed", "2026-04-05", "1917"),
            ("America/Los_Angeles", LOS_ANGELES, "Fixed", "2026-10-24", "1809"),
            ("America/Los_Angeles", LOS_ANGELES, "Fixed", "2026-10-25", "1708"),
            ("America/Los_Angeles", LOS_ANGELES, None, "2026-04-04", "1916"),
            ("America/Los_Angeles", LOS_ANGELES, None, "2026-10-25", "1808"),
        ]
        for zone, place, rule, date, sunset in cases:
            with self.subTest(zone=zone, rule=rule, date=date):
                result = self.check(zone, date, DaylightSavingsRule=rule, **place)
                self.assertEqual(self.sunset(result), sunset, result.stdout)
                self.assertEqual(self.warnings(result), [], result.stdout)

    def test_no_daylight_saving_ignores_the_zone(self):
        result = self.check("America/New_York", "2026-07-01", DaylightSavingsTime="No",
                            **NEW_YORK)
        self.assertEqual(self.sunset(result), "1931")


class SettingWarnings(CheckCase):
    def test_each_failed_check_and_a_foreign_zone_give_one_line(self):
        cases = [
            ("UTC", {"Latitude": "42,35"}, ["Latitude = 42,35 is not a number: 0.000000 used"]),
            ("UTC", {"TimeZone": "EST"}, ["TimeZone = EST is not a whole number: 0 used"]),
            ("UTC", {"Latitude": "42,35", "TimeZone": "EST"},
             ["Latitude = 42,35 is not a number: 0.000000 used",
              "TimeZone = EST is not a whole number: 0 used"]),
            ("UTC", {"DaylightSavingsRule": "Europe"},
             ["DaylightSavingsRule = Europe is not Zone or Fixed: Zone used"]),
            ("America/New_York", {},
             ["TimeZone = -8 differs from the system time zone America/New_York "
              "(standard time -5)"]),
            # Valid files say nothing: the zone is the place's, or has no rules, or is not
            # consulted.
            ("America/New_York", NEW_YORK, []),
            ("UTC", {}, []),
            ("America/New_York", {"DaylightSavingsRule": "Fixed"}, []),
            ("America/New_York", {"DaylightSavingsTime": "No"}, []),
        ]
        for zone, settings, expected in cases:
            with self.subTest(zone=zone, settings=settings):
                result = self.check(zone, "2026-07-01", **settings)
                self.assertEqual(self.warnings(result), expected, result.stdout)
                # The run goes on and compiles as before.
                self.assertIn("1 Events used", result.stdout)

    def test_warnings_come_after_the_banner_in_a_real_run(self):
        with harness.Simulator(scale=harness.DEFAULT_SCALE) as sim:
            harness.write_settings(self.home, Latitude="42,35")
            result = harness.run("kestrel", sim=sim, home=self.home,
                                 fake_time="2026-07-01 12:00:00")
        self.assertEqual(result.returncode, 0, result)
        lines = result.stdout.splitlines()
        self.assertEqual(self.warnings(result),
                         ["Latitude = 42,35 is not a number: 0.000000 used"])
        self.assertLess(lines.index("Latitude = 42,35 is not a number: 0.000000 used"),
                        lines.index("1 Events used"))


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class WarningsOnATerminal(CheckCase):
    def test_lines_stay_on_the_screen_below_the_banner(self):
        harness.write_settings(self.home, Latitude="42,35", TimeZone="EST")
        tmp = tempfile.mkdtemp(prefix="kestrel-e2e-dst-tty-")
        self.addCleanup(shutil.rmtree, tmp, True)
        socket = "kestrel-dst-%d" % os.getpid()
        tmux = ["tmux", "-u", "-L", socket]
        self.addCleanup(subprocess.run, tmux + ["kill-server"], capture_output=True)
        script = ("env TZ=UTC KESTREL_HOME='{h}' KESTREL_COM1='{h}/no-such-tty' LANG=C.UTF-8 "
                  "'{k}' --check --at '2026-07-01 12:00'; echo $? > '{t}/rc'; sleep 600").format(
                      h=self.home, k=harness.binary("kestrel"), t=tmp)
        subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "25", "-s", "dst", "sh",
                               "-c", script], check=True, timeout=10)
        deadline = time.time() + 30
        while not os.path.exists(os.path.join(tmp, "rc")):
            self.assertLess(time.time(), deadline, "kestrel did not end")
            time.sleep(0.1)
        rows = subprocess.run(tmux + ["capture-pane", "-p", "-t", "dst"], capture_output=True,
                              text=True, check=True).stdout.split("\n")
        self.assertEqual(rows[3].rstrip(), "Latitude = 42,35 is not a number: 0.000000 used")
        self.assertEqual(rows[4].rstrip(), "TimeZone = EST is not a whole number: 0 used")
        self.assertIn("1 Events used", "\n".join(rows))


if __name__ == "__main__":
    unittest.main()
