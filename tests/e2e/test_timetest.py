"""timetest under faketime: the exit code names the first specification that matches."""
import glob
import os
import subprocess
import tempfile
import unittest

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


if __name__ == "__main__":
    unittest.main()
