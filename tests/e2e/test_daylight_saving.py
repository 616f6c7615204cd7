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
WARNING = re.compile(r": .+ used$| differs from the system's zone |^  The CP290 runs on this ")
ADVICE = ("  The CP290 runs on this clock: set HouseZone in Kestrel.INI, or the system's zone, "
          "to the house's zone")


def zone_warning(time_zone, zone, standard):
    """The two lines of the warning about a TimeZone that is not the system zone's."""
    return ["TimeZone = %s differs from the system's zone %s (standard %s)" %
            (time_zone, zone, standard), ADVICE]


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
            ("EST5", NEW_YORK, None, "2026-03-20", "1808"),
            ("EST5", NEW_YORK, None, "2026-10-28", "1658"),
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

    def test_dublin_and_casablanca_follow_their_offset_not_their_flag(self):
        london = {"Latitude": "51.5", "Longitude": "-0.12", "TimeZone": "0"}
        for date in ("2026-01-15", "2026-03-05", "2026-07-01"):
            with self.subTest(date=date):
                expected = self.sunset(self.check("Europe/London", date, **london))
                dublin = self.check("Europe/Dublin", date, **london)
                self.assertEqual(self.sunset(dublin), expected, dublin.stdout)
                self.assertEqual(self.warnings(dublin), [], dublin.stdout)
                # Casablanca is +1 but for Ramadan (5 March 2026), when it is +0.
                utc = self.sunset(self.check("UTC", date, DaylightSavingsRule="Fixed",
                                             DaylightSavingsTime="No", **london))
                casablanca = self.check("Africa/Casablanca", date, **london)
                hours = 0 if date == "2026-03-05" else 1
                self.assertEqual(int(self.sunset(casablanca)) - int(utc), 100 * hours,
                                 casablanca.stdout)
                self.assertEqual(self.warnings(casablanca), [], casablanca.stdout)
        self.assertEqual(self.sunset(self.check("Europe/Dublin", "2026-01-15", **london)), "1621")
        self.assertEqual(self.sunset(self.check("Europe/Dublin", "2026-07-01", **london)), "2121")

    def test_no_daylight_saving_ignores_the_zone(self):
        result = self.check("America/New_York", "2026-07-01", DaylightSavingsTime="No",
                            **NEW_YORK)
        self.assertEqual(self.sunset(result), "1931")


class SettingWarnings(CheckCase):
    def test_each_failed_check_and_a_foreign_zone_give_one_line(self):
        cases = [
            ("PST8", {"Latitude": "42,35"}, ["Latitude = 42,35 is not a number: 0.000000 used"]),
            ("UTC", {"TimeZone": "EST"}, ["TimeZone = EST is not a whole number: 0 used"]),
            ("UTC", {"Latitude": "42,35", "TimeZone": "EST"},
             ["Latitude = 42,35 is not a number: 0.000000 used",
              "TimeZone = EST is not a whole number: 0 used"]),
            ("PST8", {"DaylightSavingsRule": "Europe"},
             ["DaylightSavingsRule = Europe is not Zone or Fixed: Zone used"]),
            ("America/New_York", {}, zone_warning(-8, "America/New_York", "-5")),
            # Every zone and every rule: the CP290 keeps the system's clock time.
            ("UTC", {}, zone_warning(-8, "UTC", "+0")),
            ("UTC", {"TimeZone": "-6"}, zone_warning(-6, "UTC", "+0")),
            ("America/New_York", {"DaylightSavingsRule": "Fixed"},
             zone_warning(-8, "America/New_York", "-5")),
            ("America/New_York", {"DaylightSavingsTime": "No"},
             zone_warning(-8, "America/New_York", "-5")),
            ("Asia/Kolkata", {"TimeZone": "5"}, zone_warning(5, "Asia/Kolkata", "+5:30")),
            # Valid files say nothing: the zone is the place's.
            ("America/New_York", NEW_YORK, []),
            ("PST8", {}, []),
            ("UTC", {"TimeZone": "0"}, []),
            # Dublin's winter carries the daylight-saving flag; its standard time is +0.
            ("Europe/Dublin", {"TimeZone": "0"}, []),
            ("Africa/Casablanca", {"TimeZone": "0"}, []),
        ]
        for zone, settings, expected in cases:
            with self.subTest(zone=zone, settings=settings):
                result = self.check(zone, "2026-07-01", **settings)
                self.assertEqual(self.warnings(result), expected, result.stdout)
                # The run goes on and compiles as before.
                self.assertIn("1 Events used", result.stdout)

    def test_a_foreign_zone_is_named_in_every_run_that_loads_updates_or_checks(self):
        harness.write_settings(self.home, TimeZone="-6", Latitude="41.88", Longitude="-87.63")
        with harness.Simulator(scale=harness.DEFAULT_SCALE) as sim:
            # A run that sets the CP290's clock stops before it sends anything; a check
            # says so and goes on.
            for args, code in (([], 14), (["--update"], 14), (["/A", "X10"], 14),
                               (["--check"], 0)):
                with self.subTest(args=args):
                    result = harness.run("kestrel", *args, sim=sim, home=self.home,
                                         env={"TZ": "UTC"}, fake_time="2026-07-01 12:00:00")
                    self.assertEqual(result.returncode, code, result)
                    if code == 0:
                        self.assertEqual(self.warnings(result), zone_warning(-6, "UTC", "+0"),
                                         result.stdout)
                    else:
                        self.assertIn("differs from the system's zone UTC (standard +0): "
                                      "nothing was sent", result.stdout)
            self.assertNotIn("device opened", sim.frames())
            # Given the house's zone, the same settings say nothing.
            result = harness.run("kestrel", "--update", sim=sim, home=self.home,
                                 env={"TZ": "America/Chicago"}, fake_time="2026-07-01 12:00:00")
            self.assertEqual(result.returncode, 0, result)
            self.assertEqual(self.warnings(result), [], result.stdout)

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


class DaysOfTheClockChange(CheckCase):
    """The CP290 keeps the time it was set to: a load before the night's change of the
    clock leaves that day's events an hour off, so such a run says to load again."""

    NOTE = re.compile(r"^The clock goes (forward|back) at (\d\d:\d\d) today \(to (\d\d:\d\d)\), "
                      r"and the CP290 keeps its time:\n  load the schedule again after the "
                      r"change \(kestrel --update at (\d\d:\d\d)\)$", re.M)

    def notes(self, result):
        return self.NOTE.findall(result.stdout)

    def test_check_says_so_before_the_change_only(self):
        london = {"Latitude": "51.5", "Longitude": "-0.12", "TimeZone": "0"}
        chicago = {"Latitude": "41.88", "Longitude": "-87.63", "TimeZone": "-6"}
        cases = [
            # (zone, place, moment, notes)
            ("Europe/London", london, "2026-03-29 00:05", [("forward", "01:00", "02:00", "03:05")]),
            ("Europe/London", london, "2026-10-25 00:05", [("back", "02:00", "01:00", "03:05")]),
            ("America/Chicago", chicago, "2026-03-08 00:05",
             [("forward", "02:00", "03:00", "03:05")]),
            ("America/Chicago", chicago, "2026-11-01 01:30", [("back", "02:00", "01:00", "03:05")]),
            # Seconds before the change, though the minute rounds up to it.
            ("America/Chicago", chicago, "2026-03-08 01:59:30",
             [("forward", "02:00", "03:00", "03:05")]),
            ("America/Chicago", chicago, "2026-11-01 01:59:50",
             [("back", "02:00", "01:00", "03:05")]),
            # After the change, the day before, or in a zone without changes: nothing.
            ("Europe/London", london, "2026-03-29 03:05", []),
            ("America/Chicago", chicago, "2026-03-07 00:05", []),
            ("UTC", dict(london, DaylightSavingsRule="Fixed"), "2026-04-05 00:05", []),
        ]
        for zone, place, moment, notes in cases:
            with self.subTest(zone=zone, moment=moment):
                harness.write_settings(self.home, **place)
                result = harness.run("kestrel", "--check", "--at", moment, home=self.home,
                                     env={"TZ": zone}, com1=os.path.join(self.home, "no-tty"))
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(self.notes(result), notes, result.stdout)
                self.assertEqual(self.warnings(result), [], result.stdout)

    def test_the_time_checked_is_one_the_clock_shows(self):
        """The reading is rounded to the minute as the zone's clock shows that instant: half
        a minute before the clock goes forward at 02:00 is 03:00, not a 02:00 that the day
        does not have."""
        harness.write_settings(self.home, Latitude="41.88", Longitude="-87.63", TimeZone="-6")
        for moment, shown in [("2026-03-08 01:59:29", "01:59"), ("2026-03-08 01:59:30", "03:00"),
                              ("2026-11-01 01:59:50", "01:00"), ("2026-07-01 10:15:30", "10:16")]:
            with self.subTest(moment=moment):
                result = harness.run("kestrel", "--check", "--at", moment, home=self.home,
                                     env={"TZ": "America/Chicago"},
                                     com1=os.path.join(self.home, "no-tty"))
                self.assertEqual(result.returncode, 0, result)
                date = moment.split()[0]
                self.assertRegex(result.stdout, rf"(?m)^Check as of \w+ {date} {shown}$")

    def test_a_load_at_five_past_midnight_says_so(self):
        harness.write_settings(self.home, Latitude="41.88", Longitude="-87.63", TimeZone="-6")
        with harness.Simulator(scale=harness.DEFAULT_SCALE, env={"TZ": "America/Chicago"}) as sim:
            for args in ([], ["--update"]):
                with self.subTest(args=args):
                    result = harness.run("kestrel", *args, sim=sim, home=self.home,
                                         env={"TZ": "America/Chicago"},
                                         fake_time="2026-03-08 00:05:00")
                    self.assertEqual(result.returncode, 0, result)
                    self.assertEqual(self.notes(result), [("forward", "02:00", "03:00", "03:05")],
                                     result.stdout)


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
