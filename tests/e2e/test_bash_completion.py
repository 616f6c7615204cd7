"""contrib/kestrel.bash-completion: it offers every option that kestrel --help lists, and
the schedules of /F and /A from the directory where kestrel looks for them, not the
current one."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
COMPLETION = os.path.join(SOURCE, "contrib", "kestrel.bash-completion")


class BashCompletion(unittest.TestCase):
    def setUp(self):
        if shutil.which("bash") is None:
            self.skipTest("bash is needed")
        self.tmp = tempfile.mkdtemp(prefix="kestrel-completion-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        self.cwd = os.path.join(self.tmp, "cwd")
        self.bin = os.path.join(self.tmp, "bin")
        for directory in (self.home, self.cwd, self.bin):
            os.makedirs(directory)
        # kestrel on PATH, as an install puts it, without a Kestrel.INI beside it.
        os.symlink(harness.binary("kestrel"), os.path.join(self.bin, "kestrel"))
        for directory, name in ((self.home, "house.pgm"), (self.home, "holiday.PGM"),
                                (self.cwd, "here.pgm"), (self.cwd, "hollow.pgm")):
            with open(os.path.join(directory, name), "w") as f:
                f.write("")

    def complete(self, *words, home=None):
        """COMPREPLY for the command line `kestrel words...`, the last word being completed."""
        script = ('source "$1"; shift; COMP_WORDS=(kestrel "$@"); COMP_CWORD=$#; _kestrel; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        env = {"PATH": self.bin + ":/usr/bin:/bin", "HOME": self.tmp,
               "KESTREL_HOME": self.home if home is None else home, "TZ": "UTC"}
        run = subprocess.run(["bash", "-c", script, "bash", COMPLETION, *words], cwd=self.cwd,
                             env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual((run.returncode, run.stderr), (0, ""), run)
        return sorted(line for line in run.stdout.splitlines() if line)

    def test_every_option_of_the_help_is_offered(self):
        help_text = harness.run("kestrel", "--help").stdout
        long_options = sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", help_text)))
        self.assertIn("--send", long_options)
        self.assertEqual(self.complete("--"), long_options)
        self.assertEqual(self.complete("--s"),
                         [o for o in long_options if o.startswith("--s")])
        slash = self.complete("/")
        for option in ("/A", "/C", "/E", "/F", "/M", "/R", "/S", "/T"):
            self.assertIn(option, slash)

    def test_schedules_come_from_kestrels_home_directory(self):
        # (words, what is offered)
        cases = [
            (("/F", ""), ["holiday.PGM", "house.pgm"]),
            (("/F", "hou"), ["house.pgm"]),
            (("-a", "ho"), ["holiday.PGM", "house.pgm"]),
            (("/F:ho",), ["/F:holiday.PGM", "/F:house.pgm"]),
            (("--check", "/A", "here"), []),          # the current directory is not looked at
            (("/F", "./h"), ["./here.pgm", "./hollow.pgm"]),  # unless the name says so
            (("/F", os.path.join(self.home, "hou")), [os.path.join(self.home, "house.pgm")]),
            (("/S", "A1", "/F", ""), []),             # the rest of /S is its statement
        ]
        for words, offered in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), offered)

    def test_an_x10_dat_in_the_current_directory_makes_it_the_home(self):
        with open(os.path.join(self.cwd, "X10.DAT"), "w") as f:
            f.write("")
        self.assertEqual(self.complete("/F", "h"), ["here.pgm", "hollow.pgm"])


if __name__ == "__main__":
    unittest.main()
