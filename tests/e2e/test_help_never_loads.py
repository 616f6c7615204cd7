"""The short help and version words of every program ("-h", "-?", "/?", "/H", "-v", "-V"):
each prints the usage or the version and touches nothing, with a CP290 simulator on COM1
that would log any frame, in an empty home and working directory."""
import ctypes
import os
import re
import shutil
import tempfile
import unittest

import harness

HELP_WORDS = ["-h", "-?", "/?", "/H", "--help"]
VERSION_WORDS = ["-v", "-V", "--version"]
PROGRAMS = ["kestrel", "retrace", "timetest", "clockshift", "cp290sim"]

CLOCKCATCH = os.path.join("tests", "clockcatch", "libkestrel_clockcatch.so")


def version():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        return re.search(r"^project\(kestrel VERSION ([0-9.]+)", f.read(), re.MULTILINE).group(1)


class HelpNeverLoads(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-help-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.sim = harness.Simulator()
        self.addCleanup(self.sim.stop)
        # clockshift sets the clock unless it answers: the catching library stands in for
        # the setting call, and a first run proves that it catches.
        self.catcher = os.path.join(harness.binary_dir(), CLOCKCATCH)
        try:
            ctypes.CDLL(self.catcher).kestrel_clockcatch_active
        except (OSError, AttributeError):
            self.skipTest("the clock-catching library is not built")
        self.clock_log = os.path.join(self.tmp, "clock.log")

    def run_in_empty_dirs(self, program, *args):
        home = tempfile.mkdtemp(dir=self.tmp)
        cwd = tempfile.mkdtemp(dir=self.tmp)
        env = {"KESTREL_CLOCK_LOG": self.clock_log}
        faketime = harness.faketime_library()
        if faketime is not None:
            # At midday, so that a clockshift that shifts is never at the ends of the day;
            # the catch goes first, so that its setting calls are the ones found.
            env.update(LD_PRELOAD=self.catcher + ":" + faketime, FAKETIME="@2024-05-13 12:00:00",
                       FAKETIME_NO_CACHE="1")
            env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "")
            harness.allow_preload(env)
        result = harness.run(program, *args, sim=self.sim, home=home, cwd=cwd,
                             preload=None if faketime else self.catcher, env=env)
        return result, os.listdir(home) + os.listdir(cwd)

    def test_the_catcher_sees_a_clock_setting(self):
        result, _ = self.run_in_empty_dirs("clockshift", "ON")
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(os.path.exists(self.clock_log), "clockshift ON set no clock")

    def test_each_word_answers_and_touches_nothing(self):
        for program in PROGRAMS:
            for word in HELP_WORDS + VERSION_WORDS:
                # Second place too, where each program's own rules allow it; clockshift reads
                # only its first word.
                placements = [[word]]
                if program in ("kestrel", "timetest", "retrace"):
                    placements.append(["PARTY" if program == "kestrel" else "8:00", word])
                if program == "kestrel":
                    placements.append(["/F", word])
                for args in placements:
                    with self.subTest(program=program, args=args):
                        result, created = self.run_in_empty_dirs(program, *args)
                        self.assertEqual(result.returncode, 0, result)
                        if word in HELP_WORDS:
                            self.assertTrue(result.stdout.startswith("usage: " + program),
                                            result)
                        else:
                            self.assertEqual(result.stdout, f"{program} {version()}\n")
                        self.assertEqual(result.stderr, "")
                        self.assertEqual(created, [])
                        self.assertEqual(self.sim.frames(), [])
                        self.assertFalse(os.path.exists(self.clock_log))

    def test_clockshift_reads_only_its_first_word(self):
        # "ON -h": the first word decides, so the clock is shifted (here: caught).
        result, _ = self.run_in_empty_dirs("clockshift", "ON", "-h")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout, "")
        self.assertTrue(os.path.exists(self.clock_log))

    def test_kestrel_takes_a_help_word_inside_a_statement_as_the_statement(self):
        with open(os.path.join(self.tmp, "Kestrel.INI"), "w") as f:
            f.write("".join(f"{k} = {v}\n" for k, v in harness.DEFAULT_SETTINGS.items()))
        result = harness.run("kestrel", "/S", "A1", "ON", "-h", sim=self.sim, home=self.tmp,
                             fake_time=harness.WEDNESDAY_EVENING)
        # The statement "A1 ON -H" is compiled, and refused: a word, not a request for help.
        self.assertEqual(result.returncode, 1, result)
        self.assertNotIn("usage:", result.stdout)
        self.assertIn("/S A1 ON -H", result.stdout)


if __name__ == "__main__":
    unittest.main()
