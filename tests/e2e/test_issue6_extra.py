"""The companion programs run as a user runs them: where retrace finds X10.DAT, the sources
it writes for a CP290 without weekly events, timetest's edge cases and messages under
faketime, and clockshift when the clock refuses to be set."""
import ctypes
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

SETTINGS = "[Kestrel]\nPortAddress = 0\nOverRideTime = True\nSynchronizeTime = No\n"
DELAY_SCALE = "0.25"

# A1 on at 7:30 daily.
A1_ON = "slot 0 88 7f 07 1e 80 00 60 02"
# C4 off at 22:00 today only: a block header and no event line.
C4_TODAY = "slot 0 44 7f 16 00 10 00 20 03"


def module_file(name, description):
    """X10.DAT naming A1 (module index 0), filled up to 256 records."""
    empty = b"\r\n\r\n\r\n\x00\x00\xff"
    record = description.encode() + b"\r\n" + name.encode() + b"\r\nA  1\r\n" + b"\x00\x10\xff"
    return empty + record + empty * 254


class RetraceRuns(unittest.TestCase):
    def setUp(self):
        self.tmp, self.home, self.cwd = harness.home_and_cwd("issue6-retrace-", SETTINGS)
        self.sims = []

    def tearDown(self):
        for sim in self.sims:
            sim.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def simulator(self, name, slots=()):
        """A simulator on a state file of its own, holding the given slot lines."""
        directory = os.path.join(self.tmp, name)
        os.makedirs(directory)
        state = os.path.join(directory, "cp290.state")
        if slots:
            harness.Simulator(state=state, log=False, directory=directory, cold=True).stop()
            with open(state, "a") as f:
                f.write("".join(line + "\n" for line in slots))
        sim = harness.Simulator(state=state, log=False, directory=directory, scale=DELAY_SCALE)
        self.sims.append(sim)
        return sim

    def env(self, sim, home=None, path="/usr/bin:/bin"):
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_COM")}
        env.update(KESTREL_HOME=home or self.home, KESTREL_COM1=sim.device,
                   KESTREL_DELAY_SCALE=DELAY_SCALE, PATH=path, TERM="dumb")
        return env

    def retrace(self, sim, path="/usr/bin:/bin", home=None):
        return subprocess.run([harness.binary("retrace")], input=b"\r", cwd=home or self.cwd,
                              env=self.env(sim, home, path), capture_output=True, timeout=60)

    def output(self, directory=None):
        with open(os.path.join(directory or self.cwd, "GENX10.PGM"), "rb") as f:
            return f.read()

    def test_module_file_is_looked_for_in_the_current_then_the_program_directory_then_path(self):
        sim = self.simulator("sim", [A1_ON])
        along_path = os.path.join(self.tmp, "bin")
        os.makedirs(along_path)
        places = {
            "cwd": (self.cwd, "CWD", "LAMP IN CWD"),
            "home": (self.home, "HOME", "LAMP IN HOME"),
            "path": (along_path, "PATH", "LAMP ON PATH"),
        }
        cases = [
            ([], b"Unknown:Unit 0 #A1\n"),
            (["path"], b"PATH:LAMP ON PATH #A1\n"),
            (["home", "path"], b"HOME:LAMP IN HOME #A1\n"),
            (["cwd", "home", "path"], b"CWD:LAMP IN CWD #A1\n"),
        ]
        for present, header in cases:
            with self.subTest(present=present):
                for key, (directory, name, description) in places.items():
                    target = os.path.join(directory, "X10.DAT")
                    if key in present:
                        with open(target, "wb") as f:
                            f.write(module_file(name, description))
                    elif os.path.exists(target):
                        os.remove(target)
                run = self.retrace(sim, path="/nonexistent:" + along_path + ":/usr/bin:/bin")
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertEqual(self.output(), header + b"    On @ 0730   Daily\n")
                missing = b"Unable to find X10.DAT. Proceeding without configuration information\n"
                if present:
                    self.assertNotIn(missing, run.stdout)
                else:
                    self.assertIn(missing, run.stdout)

    def test_sources_without_weekly_events_load_back_into_kestrel(self):
        # As a user does it: one directory holds the settings, retrace writes GENX10.PGM
        # there, and "kestrel /F GENX10.PGM" finds it there.
        cases = [
            ("empty", [], b"{ The CP290 holds no events. }\n"),
            ("today", [C4_TODAY], b"Unknown:Unit 35 #C4\n"),
        ]
        for name, slots, source in cases:
            with self.subTest(cp290=name):
                home = os.path.join(self.tmp, "home-" + name)
                os.makedirs(home)
                shutil.copy(os.path.join(self.home, "Kestrel.INI"), home)
                run = self.retrace(self.simulator(name, slots), home=home)
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertEqual(self.output(home), source)

                fresh = self.simulator(name + "-fresh")
                load = subprocess.run([harness.binary("kestrel"), "/F", "GENX10.PGM"],
                                      stdin=subprocess.DEVNULL, cwd=home,
                                      env=self.env(fresh, home), capture_output=True,
                                      timeout=60)
                self.assertEqual(load.returncode, 0, load.stdout.decode(errors="replace"))
                fresh.stop()
                self.assertEqual(harness.read_state(fresh.state_file)["slots"], {})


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


def clockcatch_library():
    path = os.path.join(harness.binary_dir(), "tests", "clockcatch", "libkestrel_clockcatch.so")
    try:
        if hasattr(ctypes.CDLL(path), "kestrel_clockcatch_active"):
            return path
    except OSError:
        pass
    raise unittest.SkipTest("the clock-catching library is not built")


class ClockShiftRefused(unittest.TestCase):
    def test_a_refused_setting_is_ignored_and_the_clock_stays(self):
        catch = clockcatch_library()
        faketime = harness.faketime_library()
        if faketime is None:
            raise unittest.SkipTest("libfaketime is not installed")
        with tempfile.TemporaryDirectory(prefix="issue6-clockshift-") as tmp:
            log = os.path.join(tmp, "clock.log")
            env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_")}
            env.update(TZ="UTC", KESTREL_HOME=tmp, KESTREL_CLOCK_LOG=log, KESTREL_CLOCK_REFUSE="1",
                       FAKETIME="@2024-05-13 10:20:30", FAKETIME_NO_CACHE="1",
                       LD_PRELOAD=catch + ":" + faketime)
            env["ASAN_OPTIONS"] = ":".join(
                filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))

            def run(program, *args):
                return subprocess.run([harness.binary(program), *args], env=env, cwd=tmp,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=30)

            # The catch goes first; a harmless program with the same preload proves that the
            # loader takes it before clockshift may run.
            probe = run("timetest")
            self.assertNotIn(b"cannot be preloaded", probe.stderr)
            for args in (["ON"], ["off"], []):
                with self.subTest(args=args):
                    wall, steady = time.time(), time.monotonic()
                    shifted = run("clockshift", *args)
                    self.assertEqual(shifted.returncode, 0)
                    self.assertEqual(shifted.stdout, b"")
                    self.assertEqual(shifted.stderr, b"")
                    self.assertFalse(os.path.exists(log))
                    # This machine's clock ran on with the steady clock: nothing set it.
                    drift = (time.time() - wall) - (time.monotonic() - steady)
                    self.assertLess(abs(drift), 5)


if __name__ == "__main__":
    unittest.main()
