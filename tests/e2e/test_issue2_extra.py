"""kestrel's start-up as a user runs it, with the CP290 simulator on its pseudo-terminal.

Unlike --check, these runs take the real path: contact with the CP290 comes first, then
the source, the module file and the tokenizer. Also the executable check of every
program, and --help/--version.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

SCHEDULE = "Lamp: desk #A1\n  ON @ 7 PM DAILY\n"
LAMP_RECORD = b"DESK\r\nLAMP\r\nA  1\r\n"


class RealStartUp(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-issue2-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        self.cwd = os.path.join(self.tmp, "cwd")
        os.makedirs(self.home)
        os.makedirs(self.cwd)
        harness.write_settings(self.home)
        self.sim = harness.Simulator()
        self.addCleanup(self.sim.stop)

    def write(self, path, text):
        with open(path, "w") as f:
            f.write(text)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def kestrel(self, *args, path="/usr/bin:/bin"):
        return harness.run("kestrel", *args, sim=self.sim, home=self.home, cwd=self.cwd,
                           env={"PATH": path})

    def frame_kinds(self):
        return [line[2:].split()[0] for line in self.sim.log_lines() if line.startswith("# ")]

    def test_missing_source_ends_with_6_after_contact_and_touches_no_module_file(self):
        run = self.kestrel()
        self.assertEqual(run.returncode, 6, run)
        self.assertTrue(run.stdout.endswith("Unable to find " + self.home + "/X10.PGM\n"), run)
        self.assertFalse(os.path.lexists(os.path.join(self.home, "X10.DAT")))
        self.assertFalse(os.path.lexists(os.path.join(self.cwd, "X10.DAT")))
        kinds = self.frame_kinds()
        self.assertIn("status", kinds)  # the CP290 was contacted first
        self.assertNotIn("basehouse", kinds)
        self.assertNotIn("clock", kinds)

    def test_source_without_a_line_ends_with_8_and_its_three_lines(self):
        for text in ["", "\n   \n\n"]:
            with self.subTest(text=text):
                self.write(os.path.join(self.home, "X10.PGM"), text)
                run = self.kestrel("/T")
                self.assertEqual(run.returncode, 8, run)
                self.assertTrue(
                    run.stdout.endswith("Configuration failure: EndofLine\nToken=3 \x03\n\n"),
                    run)
                self.assertNotIn("Events used", run.stdout)

    def test_module_file_that_cannot_be_created_ends_with_7(self):
        self.write(os.path.join(self.home, "X10.PGM"), SCHEDULE)
        # A link into a directory that does not exist: X10.DAT is not found, and creating
        # it at its place in the home directory fails, for root too.
        dat = os.path.join(self.home, "X10.DAT")
        os.symlink(os.path.join(self.tmp, "gone", "X10.DAT"), dat)
        run = self.kestrel()
        self.assertEqual(run.returncode, 7, run)
        self.assertTrue(run.stdout.endswith("Unable to open " + dat + "\n"), run)
        self.assertNotIn("basehouse", self.frame_kinds())
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "gone")))

    def test_module_file_is_written_where_x10_dat_was_found(self):
        bindir = os.path.join(self.tmp, "bin")
        os.makedirs(bindir)
        # Nowhere: the source comes from the program's directory and X10.DAT is created
        # there, not in the current directory.
        self.write(os.path.join(self.home, "X10.PGM"), SCHEDULE)
        run = self.kestrel("/T")
        self.assertEqual(run.returncode, 0, run)
        self.assertIn(LAMP_RECORD, self.read(os.path.join(self.home, "X10.DAT")))
        self.assertEqual(os.listdir(self.cwd), [])
        os.remove(os.path.join(self.home, "X10.DAT"))
        os.remove(os.path.join(self.home, "X10.PGM"))

        # Only on PATH: the source is read from that directory and X10.DAT rewritten there.
        self.write(os.path.join(bindir, "X10.DAT"), "old")
        self.write(os.path.join(bindir, "X10.PGM"), SCHEDULE)
        run = self.kestrel("/T", path="/usr/bin:" + bindir + ":/bin")
        self.assertEqual(run.returncode, 0, run)
        self.assertIn(LAMP_RECORD, self.read(os.path.join(bindir, "X10.DAT")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "X10.DAT")))

        # In the current directory as well: that one wins, with the source beside it.
        self.write(os.path.join(self.cwd, "X10.DAT"), "old")
        self.write(os.path.join(self.cwd, "X10.PGM"), "Fan: attic #B2\n  OFF @ 6 AM DAILY\n")
        run = self.kestrel("/T", path="/usr/bin:" + bindir + ":/bin")
        self.assertEqual(run.returncode, 0, run)
        self.assertIn(b"ATTIC\r\nFAN\r\nB  2\r\n", self.read(os.path.join(self.cwd, "X10.DAT")))
        self.assertIn(LAMP_RECORD, self.read(os.path.join(bindir, "X10.DAT")))

    def test_no_transmit_before_the_statement_but_not_inside_it(self):
        run = self.kestrel("/T", "/S", "a1", "on")
        self.assertEqual(run.returncode, 0, run)
        self.assertIn("A1 On", run.stdout)
        self.assertNotIn("Events used", run.stdout)
        self.assertNotIn("direct", self.frame_kinds())
        # After "/S" the "/T" is a word of the statement, where it cannot stand.
        run = self.kestrel("/S", "A1", "ON", "/T")
        self.assertEqual(run.returncode, 1, run)
        self.assertIn("\n/S A1 ON /T \n         <--\n  Error:  missing \"@\" or \"~\"\n",
                      run.stdout)
        self.assertNotIn("direct", self.frame_kinds())
        self.assertFalse(os.path.exists(os.path.join(self.home, "X10.DAT")))

    def test_listing_and_map_files_are_created_before_contact(self):
        # Both files exist even though the run ends at once, at the missing source.
        run = self.kestrel("/E:list.txt", "/M:" + self.tmp + "/map.txt")
        self.assertEqual(run.returncode, 6, run)
        self.assertTrue(os.path.isfile(os.path.join(self.cwd, "list.txt")))
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "map.txt")))


class ExecutableCheck(unittest.TestCase):
    PROGRAMS = ["kestrel", "retrace", "timetest", "clockshift", "cp290sim"]

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-exe-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def copy(self, name):
        path = os.path.join(self.tmp, name)
        shutil.copy(harness.binary(name), path)
        return path

    def start(self, path, *args, cwd=None):
        env = dict(os.environ, KESTREL_HOME=cwd or self.tmp)
        return subprocess.run([path, *args], cwd=cwd or self.tmp, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)

    def test_every_damage_is_caught_by_every_program(self):
        def flip(data, at):
            return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]

        def exit_symbol(data):
            # In a sanitizer build the runtime's exit handler is bound late, by this name.
            at = data.find(b"__asan_unregister_globals\0", 0, 1 << 16)
            return None if at < 0 else flip(data, at + 5)

        def note(data):
            # The compiler's note is part of the file but never loaded.
            at = data.rfind(b"GCC: (")
            return None if at < 0 else flip(data, at + 2)

        # Bytes that the loader needs cannot be checked by the program they break, so the
        # damage goes where it reads nothing (or, for the exit handler, only at the end).
        damages = {
            "last byte before the trailer": lambda d: flip(d, len(d) - 9),
            "compiler's note": note,
            "stored checksum": lambda d: flip(d, len(d) - 1),
            "trailer magic": lambda d: flip(d, len(d) - 8),
            "trailer removed": lambda d: d[:-8],
            "byte appended": lambda d: d + b"\0",
            "name of a symbol bound at exit": exit_symbol,
        }
        for name in self.PROGRAMS:
            original = self.read_binary(name)
            for number, (what, damage) in enumerate(damages.items()):
                with self.subTest(program=name, damage=what):
                    damaged = damage(original)
                    if damaged is None:
                        continue
                    directory = os.path.join(self.tmp, f"{name}-{number}")
                    os.makedirs(directory)
                    path = os.path.join(directory, name)
                    with open(path, "wb") as f:
                        f.write(damaged)
                    os.chmod(path, 0o755)
                    # --help is answered after the check, so it must not be reached.
                    run = self.start(path, "--help", cwd=directory)
                    self.assertEqual((run.returncode, run.stdout), (0, b"Internal Failure\n"))
                    self.assertEqual(os.listdir(directory), [name])

    def read_binary(self, name):
        with open(harness.binary(name), "rb") as f:
            return f.read()

    def test_intact_copy_elsewhere_runs_and_stamping_again_changes_nothing(self):
        path = self.copy("kestrel")
        run = self.start(path, "--version")
        self.assertEqual((run.returncode, run.stdout), (0, b"kestrel 2.1\n"))
        stamp = os.path.join(harness.binary_dir(), "tools", "kestrel_stamp")
        if not os.access(stamp, os.X_OK):
            self.skipTest("the stamp tool is not built")
        before = self.read_binary("kestrel")
        subprocess.run([stamp, path], check=True, timeout=30)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)  # the trailer is renewed, not stacked
        # A changed body stamped anew runs again.
        with open(path, "r+b") as f:
            f.seek(len(before) // 3)
            f.write(b"\x90")
        self.assertEqual(self.start(path, "--version").stdout, b"Internal Failure\n")
        subprocess.run([stamp, path], check=True, timeout=30)
        self.assertEqual(self.start(path, "--version").stdout, b"kestrel 2.1\n")

    def test_help_and_version_touch_no_file(self):
        path = harness.binary("kestrel")
        for args in (["--help"], ["/E:list.txt", "/M:map.txt", "--help"], ["-E:x", "--version"],
                     ["--version"]):
            with self.subTest(args=args):
                run = self.start(path, *args)
                self.assertEqual(run.returncode, 0)
                expected = b"kestrel 2.1\n" if "--version" in args else b"usage: kestrel"
                self.assertTrue(run.stdout.startswith(expected), run.stdout)
                self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
