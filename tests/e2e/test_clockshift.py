"""clockshift under faketime, with the clock-catching library preloaded.

The library records the time that clockshift asks for and never changes the clock. Without
it clockshift would set this machine's clock, so every run first proves that the library
is there and loads; otherwise the tests are skipped or fail before clockshift starts.
"""
import ctypes
import glob
import os
import subprocess
import tempfile
import time
import unittest

import harness

BUILD = os.environ.get("KESTREL_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
CLOCKSHIFT = os.path.join(BUILD, "clockshift", "clockshift")
TIMETEST = os.path.join(BUILD, "timetest", "timetest")
CLOCKCATCH = os.path.join(BUILD, "tests", "clockcatch", "libkestrel_clockcatch.so")
FAKETIME_LIBS = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")


def clockcatch_usable():
    if not os.path.isfile(CLOCKCATCH):
        return False
    try:
        lib = ctypes.CDLL(os.path.abspath(CLOCKCATCH))
    except OSError:
        return False
    return hasattr(lib, "kestrel_clockcatch_active")


@unittest.skipUnless(FAKETIME_LIBS, "libfaketime is not installed")
@unittest.skipUnless(clockcatch_usable(), "the clock-catching library is not built")
class ClockShift(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="clockshift-")
        self.log = os.path.join(self.tmp.name, "clock.log")

    def tearDown(self):
        self.tmp.cleanup()

    def env_at(self, moment):
        env = dict(os.environ)
        env.update(TZ="UTC", FAKETIME=moment, FAKETIME_NO_CACHE="1", KESTREL_HOME=self.tmp.name,
                   KESTREL_CLOCK_LOG=self.log,
                   LD_PRELOAD=os.path.abspath(CLOCKCATCH) + ":" + FAKETIME_LIBS[0])
        # A sanitizer build must accept the preloaded libraries ahead of its runtime.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        return env

    def shift_at(self, moment, *args):
        env = self.env_at(moment)
        # A harmless program with the same preload first: if the loader cannot preload the
        # library it says so, and clockshift must not run.
        probe = subprocess.run([TIMETEST], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=30)
        if b"cannot be preloaded" in probe.stderr:
            self.fail("the clock-catching library does not preload: " + probe.stderr.decode())
        run = subprocess.run([CLOCKSHIFT, *args], env=env, cwd=self.tmp.name,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        requested = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                requested = f.read().split()
            os.remove(self.log)
        return run, requested

    def test_requested_times(self):
        cases = [
            ("2024-03-31 01:59:30.50", ["on"], ["02:59:30.50"]),
            ("2024-10-27 03:00:00.00", ["OFF"], ["02:00:00.00"]),
            ("2024-03-31 01:00:00.00", ["ON", "OFF"], ["02:00:00.00"]),  # the first word counts
            # Hour 24 and hour -1 are refused before anything is asked.
            ("2024-03-31 23:30:00.00", ["ON"], []),
            ("2024-10-27 00:15:00.00", ["OFF"], []),
            # Any other word, or none, leaves the clock alone.
            ("2024-05-13 10:20:30.40", ["ONE"], []),
            ("2024-05-13 10:20:30.40", ["OF"], []),
            ("2024-05-13 10:20:30.40", ["+1"], []),
            ("2024-05-13 10:20:30.40", [""], []),
            ("2024-05-13 10:20:30.40", [], []),
        ]
        for moment, args, requested in cases:
            with self.subTest(moment=moment, args=args):
                run, got = self.shift_at(moment, *args)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr, b"")
                self.assertEqual(got, requested)

    def test_help_sets_nothing(self):
        run, got = self.shift_at("2024-05-13 10:20:30.40", "--help")
        self.assertEqual(run.returncode, 0)
        self.assertIn(b"usage: clockshift", run.stdout)
        self.assertEqual(got, [])


def clockcatch_library():
    path = os.path.join(harness.binary_dir(), "tests", "clockcatch", "libkestrel_clockcatch.so")
    try:
        if hasattr(ctypes.CDLL(path), "kestrel_clockcatch_active"):
            return path
    except OSError:
        pass
    raise unittest.SkipTest("the clock-catching library is not built")


class ClockShiftRefused(unittest.TestCase):
    def test_a_refusal_for_missing_rights_is_reported_the_ends_of_the_day_are_not(self):
        catch = clockcatch_library()
        faketime = harness.faketime_library()
        if faketime is None:
            raise unittest.SkipTest("libfaketime is not installed")
        with tempfile.TemporaryDirectory(prefix="kestrel-clockshift-refused-") as tmp:
            log = os.path.join(tmp, "clock.log")
            env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_")}
            env.update(TZ="UTC", KESTREL_HOME=tmp, KESTREL_CLOCK_LOG=log, KESTREL_CLOCK_REFUSE="1",
                       FAKETIME_NO_CACHE="1", LD_PRELOAD=catch + ":" + faketime)
            env["ASAN_OPTIONS"] = ":".join(
                filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))

            def run(moment, program, *args):
                return subprocess.run([harness.binary(program), *args],
                                      env=dict(env, FAKETIME="@" + moment), cwd=tmp,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=30)

            # The catch goes first; a harmless program with the same preload proves that the
            # loader takes it before clockshift may run.
            probe = run("2024-05-13 10:20:30", "timetest")
            self.assertNotIn(b"cannot be preloaded", probe.stderr)
            refused = (b"clockshift: the clock was not set: Operation not permitted (setting the "
                       b"clock needs root or the CAP_SYS_TIME capability)\n")
            cases = [
                # (moment, args, exit code, standard error)
                ("2024-05-13 10:20:30", ["ON"], 1, refused),
                ("2024-05-13 10:20:30", ["off"], 1, refused),
                # Nothing is asked at the ends of the day or for another word: no refusal.
                ("2024-05-13 23:20:30", ["ON"], 0, b""),
                ("2024-05-13 00:20:30", ["OFF"], 0, b""),
                ("2024-05-13 10:20:30", [], 0, b""),
                ("2024-05-13 10:20:30", ["ONE"], 0, b""),
            ]
            for moment, args, code, stderr in cases:
                with self.subTest(moment=moment, args=args):
                    wall, steady = time.time(), time.monotonic()
                    shifted = run(moment, "clockshift", *args)
                    self.assertEqual(shifted.returncode, code)
                    self.assertEqual(shifted.stdout, b"")
                    self.assertEqual(shifted.stderr, stderr)
                    self.assertFalse(os.path.exists(log))
                    # This machine's clock ran on with the steady clock: nothing set it.
                    drift = (time.time() - wall) - (time.monotonic() - steady)
                    self.assertLess(abs(drift), 5)


if __name__ == "__main__":
    unittest.main()
