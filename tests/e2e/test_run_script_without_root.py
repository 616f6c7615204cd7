"""./run for a user who is not root and has no sudo: missing packages are named with the
one command that installs them, and the demo asks only for what building and the demo
need."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# A dpkg-query that reports the packages named in $MISSING as not installed, every other
# one as installed.
FAKE_DPKG_QUERY = """#!/bin/sh
for p in $MISSING; do
  [ "$p" = "$3" ] && { echo "unknown ok not-installed"; exit 0; }
done
echo "install ok installed"
"""


class RunWithoutRoot(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-run-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.chmod(self.tmp, 0o755)
        # Only the script itself: it checks the packages before it touches anything else.
        shutil.copy(os.path.join(ROOT, "run"), self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        for name, text in (("dpkg-query", FAKE_DPKG_QUERY),):
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        # The tools the script uses, and no sudo.
        for tool in ("bash", "sh", "grep", "dirname", "id", "nproc", "env", "cat"):
            found = shutil.which(tool)
            if found:
                os.symlink(found, os.path.join(self.bin, tool))
        self.as_user = []
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if not setpriv:
                self.skipTest("running as root without setpriv")
            self.as_user = [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        for dirpath, dirnames, filenames in os.walk(self.tmp):
            for name in dirnames + filenames:
                path = os.path.join(dirpath, name)
                if not os.path.islink(path):
                    os.chmod(path, os.stat(path).st_mode | stat.S_IROTH | stat.S_IXOTH)

    def run_script(self, command, missing):
        env = {"PATH": self.bin, "MISSING": missing, "HOME": self.tmp}
        return subprocess.run(self.as_user + [os.path.join(self.bin, "bash"),
                                              os.path.join(self.tmp, "run"), command],
                              env=env, cwd=self.tmp, capture_output=True, text=True,
                              timeout=60)

    def test_demo_names_the_missing_packages_and_the_command(self):
        # tmux, clang and systemd are for the tests only: the demo does not ask for them.
        run = self.run_script("demo", "cmake tmux clang systemd zlib1g-dev")
        self.assertEqual(run.returncode, 1, run)
        self.assertIn("Missing Debian packages: cmake zlib1g-dev\n", run.stderr)
        self.assertIn("  apt-get install cmake zlib1g-dev\n", run.stderr)
        self.assertNotIn("sudo", run.stderr.replace("there is no sudo", ""))

    def test_test_asks_for_everything_the_suite_needs(self):
        run = self.run_script("test", "cmake tmux clang systemd")
        self.assertEqual(run.returncode, 1, run)
        self.assertIn("  apt-get install cmake tmux clang systemd\n", run.stderr)


if __name__ == "__main__":
    unittest.main()
