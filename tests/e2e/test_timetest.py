"""timetest under faketime: the exit code names the first specification that matches; its
edge cases and its messages."""
import glob
import os
import subprocess
import tempfile
import unittest

import harness

BUILD = os.environ.get("KESTREL_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
TIMETEST = os.path.join(BUILD, "timetest", "timetest")
FAKETIME_LIBS = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")


@unittest.skipUnless(FAKETIME_LIBS, "libfaketime is not installed")
class TimeTest(unittest.TestCase):
    def run_at(self, moment, *args):
        env = dict(os.environ)
        env.update(TZ="UTC", LD_PRELOAD=FAKETIME_LIBS[0], FAKETIME=moment, FAKETIME_NO_CACHE="1")
        # A sanitizer build must accept the preloaded libraries ahead of its runtime.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        with tempfile.TemporaryDirectory(prefix="timetest-") as home:
            env["KESTREL_HOME"] = home
            return subprocess.run([TIMETEST, *args], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=30)

    def test_exit_code_names_the_first_match(self):
        cases = [
            ("2024-05-14 08:03:00", ["MONDAY", "8:00", "TUESDAY", "8:00"], 2),
            ("2024-05-13 08:03:00", ["MONDAY", "8:00", "TUESDAY", "8:00"], 1),
            ("2024-05-14 10:00:00", ["2ND", "TUESDAY", "IN", "MAY", "10AM"], 1),
            ("2024-02-29 23:30:00", ["LAST", "23:30"], 1),
            ("2024-02-28 23:30:00", ["LAST", "23:30"], 0),
            ("2023-12-31 23:55:00", ["JANUARY", "1", "0:10"], 0),
            ("2024-05-13 00:00:00", ["12PM"], 1),
            ("2024-05-13 08:00:00", [], 0),
        ]
        for moment, args, code in cases:
            with self.subTest(moment=moment, args=args):
                run = self.run_at(moment, *args)
                self.assertEqual(run.returncode, code)
                self.assertEqual(run.stdout, b"")

    def test_wrong_argument_writes_one_line_and_ends_with_zero(self):
        run = self.run_at("2024-05-13 08:00:00", "8:00", "25:00")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout, b"25:00: Time invalid\n")  # no BEL: stdout is no terminal

    def test_help_touches_nothing(self):
        run = self.run_at("2024-05-13 08:00:00", "--help")
        self.assertEqual(run.returncode, 0)
        self.assertIn(b"usage: timetest", run.stdout)


class TimeTestUnderFaketime(unittest.TestCase):
    def run_at(self, moment, *args):
        return harness.run("timetest", *args, fake_time=moment, env={"TZ": "UTC"})

    def test_edge_cases(self):
        cases = [
            # Both ends of the 15-minute window match, one minute further does not.
            ("2024-05-13 07:44:10", ["8:00"], 0),
            ("2024-05-13 07:45:10", ["8:00"], 1),
            ("2024-05-13 08:15:10", ["8:00"], 1),
            ("2024-05-13 08:16:10", ["8:00"], 0),
            ("2024-05-13 23:55:10", ["0:05"], 0),  # no wrap at midnight
            ("2024-05-21 10:00:10", ["2ND", "TUESDAY", "IN", "MAY", "10AM"], 0),  # third Tuesday
            ("2024-05-31 17:00:10", ["LAST", "FRIDAY", "17:00"], 1),
            ("2024-05-24 17:00:10", ["LAST", "FRIDAY", "17:00"], 0),
            ("2024-05-13 12:00:10", ["12PM"], 0),  # 12PM is midnight, not noon
            ("2024-05-13 12:00:10", ["12AM"], 1),
            # APRIL is the AM marker of 8:00; 1 is the time 1:00, 9:00 a third specification.
            ("2024-04-01 08:00:10", ["8:00", "APRIL", "1", "9:00"], 1),
            ("2024-06-01 01:00:10", ["8:00", "APRIL", "1", "9:00"], 2),
            ("2024-04-01 09:00:10", ["8:00", "APRIL", "1", "9:00"], 3),
        ]
        for moment, args, code in cases:
            with self.subTest(moment=moment, args=args):
                run = self.run_at(moment, *args)
                self.assertEqual(run.returncode, code)
                self.assertEqual(run.stdout, "")

    def test_the_four_messages_and_an_error_after_a_match(self):
        cases = [
            (["25:00"], "25:00: Time invalid"),
            (["monday", "may", "8:00"], "may: Time expected"),
            (["MARCH", "X", "8:00"], "X: Date expected"),
            (["2ND", "MONDAY", "IN", "8:00"], "8:00: Month name required"),
            (["8:00", "MARCH", "X", "8:00"], "X: Date expected"),  # 8:00 had matched
        ]
        for args, line in cases:
            with self.subTest(args=args):
                run = self.run_at("2024-05-13 08:00:10", *args)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.stdout, line + "\n")


if __name__ == "__main__":
    unittest.main()
