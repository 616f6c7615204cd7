"""kestrel's start-up: files, directories, the command line and the early exit codes.

`StartUp`'s runs need no CP290: they end before contact, or use --check, which opens no
device. `RealStartUp`'s take the real path with the simulator on its pseudo-terminal:
contact with the CP290 comes first, then the source, the module file and the tokenizer.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

BUILD = os.environ.get("KESTREL_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
KESTREL = os.path.join(BUILD, "driver", "kestrel")

SETTINGS = "[Kestrel]\nPortAddress = 0\nOverRideTime = True\n"
SCHEDULE = "Lamp: desk #A1\n  ON @ 7 PM DAILY\n"
LAMP_RECORD = b"DESK\r\nLAMP\r\nA  1\r\n"


class StartUp(unittest.TestCase):
    def setUp(self):
        self.tmp, self.home, self.cwd = harness.home_and_cwd("kestrel-startup-", SETTINGS)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def kestrel(self, *args, path=None, exe=KESTREL):
        env = dict(os.environ)
        env["KESTREL_HOME"] = self.home
        env["KESTREL_COM1"] = os.path.join(self.tmp, "no-such-device")
        env["KESTREL_DELAY_SCALE"] = "0.01"
        env["PATH"] = path if path is not None else "/usr/bin:/bin"
        return subprocess.run([exe, *args], cwd=self.cwd, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)

    def write(self, path, text):
        with open(path, "w") as f:
            f.write(text)

    def test_missing_source_ends_with_6_before_the_module_file(self):
        run = self.kestrel("--check")
        self.assertEqual(run.returncode, 6)
        self.assertIn(b"Unable to find " + self.home.encode() + b"/X10.PGM\n", run.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.home, "X10.DAT")))

    def test_empty_or_blank_source_ends_with_8(self):
        for text in ["", "   \n\n  \n"]:
            with self.subTest(text=text):
                self.write(os.path.join(self.home, "X10.PGM"), text)
                run = self.kestrel("--check")
                self.assertEqual(run.returncode, 8)
                # The end-of-source mark, character 3, is shown as "^C", not as a raw byte.
                self.assertIn(b"Configuration failure: EndofLine\nToken=3 ^C\n\n", run.stdout)

    def test_banner(self):
        run = self.kestrel("--check")
        first = run.stdout.decode().splitlines()[0]
        self.assertEqual(first, "Kestrel 2.1 \u25a0 X10 Duzidoziru Control Program")

    def test_home_directory_follows_x10_dat(self):
        # In the current directory: the source is looked for there (a bare name).
        self.write(os.path.join(self.cwd, "X10.DAT"), "")
        run = self.kestrel("--check")
        self.assertIn(b"Unable to find X10.PGM\n", run.stdout)
        os.remove(os.path.join(self.cwd, "X10.DAT"))
        # Only on PATH: the source is looked for in that directory.
        bindir = os.path.join(self.tmp, "bin")
        os.makedirs(bindir)
        self.write(os.path.join(bindir, "X10.DAT"), "")
        run = self.kestrel("--check", path="/usr/bin:" + bindir)
        self.assertIn(("Unable to find " + bindir + "/X10.PGM\n").encode(), run.stdout)
        # A directory named X10.DAT does not count.
        os.makedirs(os.path.join(self.cwd, "X10.DAT"))
        run = self.kestrel("--check")
        self.assertIn(("Unable to find " + self.home + "/X10.PGM\n").encode(), run.stdout)

    def test_source_names_from_the_command_line(self):
        cases = [("/F:TEST", self.home + "/TEST.PGM"),
                 ("/FTEST", self.home + "/EST.PGM"),
                 ("/F:TEST.", self.home + "/TEST."),
                 ("/F", self.home + "/.PGM"),
                 ("-F:" + self.tmp + "/x/a", self.tmp + "/x/a.PGM"),
                 ("/FX" + self.tmp + "/b", self.tmp + "/b.PGM")]
        for word, expected in cases:
            with self.subTest(word=word):
                run = self.kestrel("--check", word)
                self.assertEqual(run.returncode, 6)
                self.assertIn(("Unable to find " + expected + "\n").encode(), run.stdout)

    def test_listing_file_that_cannot_be_created_gives_the_dos_number(self):
        run = self.kestrel("/E:" + self.tmp + "/missing/list.txt")
        self.assertEqual(run.returncode, 3, run.stdout)
        self.assertIn(b"missing/list.txt", run.stdout)
        readonly = "/proc/version/list.txt"
        run = self.kestrel("/E:" + readonly)
        self.assertIn(run.returncode, (3, 5, 101), run.stdout)

    def test_help_touches_no_file(self):
        empty = os.path.join(self.tmp, "empty-home")
        os.makedirs(empty)
        env = dict(os.environ, KESTREL_HOME=empty)
        run = subprocess.run([KESTREL, "--help"], cwd=self.cwd, env=env, capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=10)
        self.assertEqual(run.returncode, 0)
        self.assertIn(b"usage: kestrel", run.stdout)
        self.assertEqual(os.listdir(empty), [])
        self.assertEqual(os.listdir(self.cwd), [])

    def test_changed_executable_reports_internal_failure(self):
        copy = os.path.join(self.tmp, "kestrel-copy")
        with open(KESTREL, "rb") as f:
            data = bytearray(f.read())
        # One byte of the compiler's note: part of the file, never read by the loader.
        at = data.rfind(b"GCC: (")
        self.assertGreater(at, 0)
        data[at + 2] ^= 0x01
        with open(copy, "wb") as f:
            f.write(data)
        os.chmod(copy, 0o755)
        run = self.kestrel("--check", exe=copy)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout, b"Internal Failure\n")

    def test_bad_port_ends_with_1(self):
        self.write(os.path.join(self.home, "X10.PGM"), "Lamp: desk #A1\n  ON\n")
        run = self.kestrel()
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"  Error:  Bad Comm port address\n", run.stdout)


class RealStartUp(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-real-startup-")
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

    def test_settings_saved_with_a_byte_order_mark_keep_their_first_line(self):
        with open(os.path.join(self.home, "Kestrel.INI"), "wb") as f:
            f.write(b"\xef\xbb\xbfHouseCode = B\r\nOverRideTime = True\r\nTimeZone = -8\r\n")
        self.write(os.path.join(self.home, "X10.PGM"), "Lamp: lamp #B1\n  ON @ 7 PM DAILY\n")
        run = self.kestrel()
        self.assertEqual(run.returncode, 0, run)
        self.assertNotIn("HouseCode", run.stdout)
        basehouse = [f for f in self.sim.frames() if f.startswith("basehouse")]
        self.assertEqual(len(basehouse), 1, self.sim.frames())
        self.assertIn(" B", basehouse[0])

    def test_house_codes_and_ports_that_would_be_taken_silently_are_warned_of(self):
        self.write(os.path.join(self.home, "X10.PGM"), "Lamp: lamp #B1\n  ON @ 7 PM DAILY\n")
        cases = [
            ("HouseCode", "BB", "HouseCode = BB is not a single letter from A to P: B used"),
            ("HouseCode", "B ", "HouseCode = B  is not a single letter from A to P: B used"),
            ("HouseCode", "", "HouseCode is empty: no house code used"),
            ("PortAddress", "65536", "PortAddress = 65536 is outside 0 to 65535: 0 used"),
        ]
        for key, value, warning in cases:
            with self.subTest(key=key, value=value):
                harness.write_settings(self.home, **{key: value})
                run = harness.run("kestrel", "--check", home=self.home, cwd=self.cwd)
                self.assertEqual(run.returncode, 0, run)
                self.assertIn("\n" + warning + "\n", run.stdout)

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
                    run.stdout.endswith("Configuration failure: EndofLine\nToken=3 ^C\n\n"),
                    run)
                self.assertNotIn("Events used", run.stdout)

    def test_module_file_that_cannot_be_created_ends_with_7_and_says_why(self):
        self.write(os.path.join(self.home, "X10.PGM"), SCHEDULE)
        dat = os.path.join(self.home, "X10.DAT")
        # A link into a directory that does not exist: X10.DAT is not found, and creating
        # it at its place in the home directory fails, for root too.
        os.symlink(os.path.join(self.tmp, "gone", "X10.DAT"), dat)
        run = self.kestrel()
        self.assertEqual(run.returncode, 7, run)
        self.assertTrue(
            run.stdout.endswith("Unable to open " + dat + ": No such file or directory\n"), run)
        self.assertNotIn("basehouse", self.frame_kinds())
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "gone")))

        # A read-only X10.DAT is not replaced (for root too), and the line says so.
        os.unlink(dat)
        self.write(dat, "old")
        os.chmod(dat, 0o444)
        run = self.kestrel()
        self.assertEqual(run.returncode, 7, run)
        self.assertTrue(run.stdout.endswith("Unable to open " + dat + ": Permission denied\n"),
                        run)
        with open(dat) as f:
            self.assertEqual(f.read(), "old")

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

    def test_a_run_that_ends_before_it_compiles_leaves_listing_and_map_as_they_were(self):
        # The run ends at once, at the missing source: neither file is made, and old ones
        # are not replaced by empty ones.
        run = self.kestrel("/E:list.txt", "/M:" + self.tmp + "/map.txt")
        self.assertEqual(run.returncode, 6, run)
        self.assertFalse(os.path.exists(os.path.join(self.cwd, "list.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "map.txt")))
        for path in (os.path.join(self.cwd, "list.txt"), os.path.join(self.tmp, "map.txt")):
            with open(path, "w") as f:
                f.write("old\n")
        run = self.kestrel("/E:list.txt", "/M:" + self.tmp + "/map.txt")
        self.assertEqual(run.returncode, 6, run)
        for path in (os.path.join(self.cwd, "list.txt"), os.path.join(self.tmp, "map.txt")):
            with open(path) as f:
                self.assertEqual(f.read(), "old\n", path)


if __name__ == "__main__":
    unittest.main()
