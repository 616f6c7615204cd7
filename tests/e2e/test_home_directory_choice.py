"""Where kestrel keeps its files without KESTREL_HOME: the executable's directory only when
a Kestrel.INI is already there (a portable install), else ~/.config/kestrel/. Root running
a program from a writable directory writes nothing next to it."""
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

SCHEDULE = "Hall: lamp #A1\nON @ 7:30 PM DAILY\n"


class HomeDirectoryChoice(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-homechoice-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # A copy of the program in a directory that is writable (by root, by anyone).
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        self.kestrel = os.path.join(self.bin, "kestrel")
        shutil.copy2(harness.binary("kestrel"), self.kestrel)
        self.user_home = os.path.join(self.tmp, "user")
        self.config = os.path.join(self.user_home, ".config", "kestrel")
        os.makedirs(self.config)
        self.cwd = os.path.join(self.tmp, "cwd")
        os.makedirs(self.cwd)

    def load(self, sim):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("KESTREL_") and k != "XDG_CONFIG_HOME"}
        env.update(HOME=self.user_home, KESTREL_COM1=sim.device, KESTREL_DELAY_SCALE="0.05",
                   TERM="dumb")
        harness.faketime_env(env, "2026-12-16 20:00:00")
        return subprocess.run([self.kestrel], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, env=env, cwd=self.cwd, timeout=60)

    def test_a_writable_program_directory_is_not_the_home(self):
        harness.write_settings(self.config)
        with open(os.path.join(self.config, "X10.PGM"), "w") as f:
            f.write(SCHEDULE)
        with harness.Simulator(scale="0.05") as sim:
            run = self.load(sim)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(os.listdir(self.bin), ["kestrel"])
        self.assertTrue(os.path.exists(os.path.join(self.config, "X10.DAT")), run)

    def test_a_kestrel_ini_beside_the_program_makes_it_the_home(self):
        harness.write_settings(self.bin)
        with open(os.path.join(self.bin, "X10.PGM"), "w") as f:
            f.write(SCHEDULE)
        with harness.Simulator(scale="0.05") as sim:
            run = self.load(sim)
        self.assertEqual(run.returncode, 0, run)
        self.assertTrue(os.path.exists(os.path.join(self.bin, "X10.DAT")), run)
        self.assertEqual(os.listdir(self.config), [])


if __name__ == "__main__":
    unittest.main()
