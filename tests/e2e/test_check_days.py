"""kestrel --check's header, --check --days (the days on which a reload changes what the
CP290 holds) and --sun-table, with the zone pinned by TZ."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KestrelCase, write_settings  # noqa: E402

BOSTON = {"Latitude": "42.35", "Longitude": "-71.05", "TimeZone": "-5",
          "DaylightSavingsTime": "Yes"}
NEW_YORK = {"TZ": "America/New_York"}


class CheckDays(KestrelCase):
    def setUp(self):
        super().setUp()
        write_settings(self.home, **BOSTON)

    def check(self, *args):
        result, _ = self.kestrel("--check", *args, env=NEW_YORK)
        return result

    def test_a_date_range_needs_reloads_on_the_days_it_leaves_the_week_ahead(self):
        self.write("X10.PGM", "Hall: upstairs hall *A1\n  ON @ 7 PM DAILY BETWEEN 12/24 AND 12/26\n")
        result = self.check("--days", "30", "--at", "2026-12-20 00:05")
        self.assertEqual(result.returncode, 0, result)
        changed = re.findall(r"^(\d{4}-\d\d-\d\d) ", result.stdout, re.M)
        self.assertEqual(changed, ["2026-12-25", "2026-12-26", "2026-12-27"], result.stdout)
        self.assertIn("2026-12-27 Sun  gone: A1 HALL On at 1900 SAT\n", result.stdout)
        self.assertTrue(result.stdout.rstrip().endswith("Reload needed by 2026-12-25"),
                        result.stdout)
        # No listing, and nothing written.
        self.assertNotIn("Events used", result.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.home, "X10.DAT")))

    def test_fixed_weekly_times_never_need_a_reload(self):
        self.write("X10.PGM", "Hall: upstairs hall *A1\n  ON @ 7 PM WEEKDAYS\n"
                   "  OFF ~ 11:30 PM DAILY\n")
        result = self.check("--days", "400", "--at", "2026-12-20")
        self.assertEqual(result.returncode, 0, result)
        self.assertNotRegex(result.stdout, r"(?m)^\d{4}-")
        self.assertTrue(result.stdout.rstrip().endswith("No change in 400 days"), result.stdout)

    def test_the_header_says_what_the_check_assumed(self):
        # New York's sunset on 2026-10-28 is 17:58 daylight time.
        write_settings(self.home, Latitude="40.7", Longitude="-74", TimeZone="-5",
                       DaylightSavingsTime="Yes")
        self.write("X10.PGM", "Hall: upstairs hall *A1\n  ON @ SUNSET DAILY\n")
        result = self.check("--at", "2026-10-28", "party", "holiday")
        self.assertEqual(result.returncode, 0, result)
        header = re.search(r"Check as of .*?\n(?=HALL)", result.stdout, re.S)
        self.assertIsNotNone(header, result.stdout)
        self.assertRegex(header.group(0),
                         r"^Check as of Wednesday 2026-10-28 00:00\n"
                         r"  Sunrise 07:\d\d, sunset 17:58\n"
                         r"  Latitude 40.700, longitude -74.000, time zone -5\n"
                         r"  Daylight saving: the zone database \(zone America/New_York\), 1 hour\n"
                         r"  Command words: HOLIDAY PARTY\n$")
        self.assertIn("On         at 1758", result.stdout)  # the sunset the header gave
        write_settings(self.home, Latitude="40.7", Longitude="-74", TimeZone="-5",
                       DaylightSavingsTime="Yes", DaylightSavingsRule="Fixed")
        result = self.check("--at", "2026-10-28")
        self.assertIn("  Sunrise 06:", result.stdout)
        self.assertIn("sunset 16:58\n  ", result.stdout)
        self.assertIn("  Daylight saving: the fixed rule", result.stdout)
        self.assertIn("0 hours\n  Command words: none\n", result.stdout)

    def test_bad_days_are_refused(self):
        for args in (["--check", "--days", "401"], ["--check", "--days", "0"], ["--days", "3"]):
            result, _ = self.kestrel(*args)
            self.assertEqual(result.returncode, 1, (args, result))
            self.assertIn("--days", result.stdout)


class SunTable(KestrelCase):
    def test_one_line_a_day_across_the_spring_change(self):
        write_settings(self.home, **BOSTON)
        result, _ = self.kestrel("--sun-table", "--at", "2026-03-07", "--days", "3", env=NEW_YORK)
        self.assertEqual(result.returncode, 0, result)
        rows = re.findall(r"^(\d{4}-\d\d-\d\d)  (\w{3})  (\d\d:\d\d)    (\d\d:\d\d)    "
                          r"([ \d]\d:\d\d)   (.+)$", result.stdout, re.M)
        self.assertEqual([r[0] for r in rows], ["2026-03-07", "2026-03-08", "2026-03-09"],
                         result.stdout)
        self.assertEqual([r[5] for r in rows], ["none", "+1 hour", "+1 hour"])
        # Daylight time moves both times an hour later; the day grows by minutes.
        self.assertEqual(rows[0][3][:2], "17")
        self.assertEqual(rows[1][3][:2], "18")
        for r in rows:
            rise, set_ = (int(t[:2]) * 60 + int(t[3:]) for t in (r[2], r[3]))
            h, m = r[4].strip().split(":")
            # Each figure is rounded to its minute on its own.
            self.assertLessEqual(abs(set_ - rise - (int(h) * 60 + int(m))), 1, r)

    def test_the_table_agrees_with_what_a_check_compiles(self):
        write_settings(self.home, **BOSTON)
        self.write("X10.PGM", "Hall: upstairs hall *A1\n  ON @ SUNRISE DAILY\n"
                   "  OFF @ SUNSET DAILY\n")
        table, _ = self.kestrel("--sun-table", "--at", "2026-06-21", "--days", "1",
                                env=NEW_YORK)
        rise, set_ = re.search(r"2026-06-21  Sun  (\d\d:\d\d)    (\d\d:\d\d)",
                               table.stdout).groups()
        check, _ = self.kestrel("--check", "--at", "2026-06-21", env=NEW_YORK)
        self.assertIn("at " + rise.replace(":", ""), check.stdout)
        self.assertIn("at " + set_.replace(":", ""), check.stdout)


if __name__ == "__main__":
    unittest.main()
