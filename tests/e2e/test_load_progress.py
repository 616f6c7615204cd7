"""A load shows its progress on a terminal: which event goes out of how many and the time
left, on the status line, gone once the load is through; redirected output has none of it."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Simulator, binary, write_settings

EVENTS = 12
SCHEDULE = "Lamp: lamp #A1\n" + "".join(f"  ON @ {h}:00 AM DAILY\n" for h in range(1, EVENTS + 1))
# Slow enough that each event stays on the screen for a while.
SCALE = "0.5"


class LoadProgress(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-progress-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        write_settings(self.home)
        with open(os.path.join(self.home, "X10.PGM"), "w") as f:
            f.write(SCHEDULE)
        self.sim = Simulator(scale=SCALE)
        self.addCleanup(self.sim.stop)
        self.env = {"KESTREL_HOME": self.home, "KESTREL_COM1": self.sim.device,
                    "KESTREL_DELAY_SCALE": SCALE}
        self.socket = os.path.join(self.tmp, "tmux.sock")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-S", self.socket, *args], capture_output=True,
                              text=True, timeout=10).stdout

    def rows(self):
        lines = self.tmux("capture-pane", "-p", "-t", "load").split("\n")[:25]
        return lines + [""] * (25 - len(lines))

    def test_the_status_line_counts_the_events_on_a_terminal(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        exports = " ".join(f"{k}='{v}'" for k, v in self.env.items())
        rc = os.path.join(self.tmp, "rc")
        script = f"env {exports} '{binary('kestrel')}'; echo $? > '{rc}.tmp'; " \
                 f"mv '{rc}.tmp' '{rc}'; sleep 600"
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "load", "sh", "-c", script)
        self.addCleanup(self.tmux, "kill-server")
        seen = set()
        deadline = time.monotonic() + 120
        while not os.path.exists(rc) and time.monotonic() < deadline:
            status = self.rows()[5].strip()
            if status.startswith("Loading event"):
                seen.add(status)
            time.sleep(0.02)
        with open(rc) as f:
            self.assertEqual(f.read().strip(), "0", "\n".join(self.rows()))
        # Several steps were seen, each of the whole count; past the first with the time left.
        self.assertGreaterEqual(len(seen), 3, seen)
        for status in seen:
            if status == f"Loading event 1 of {EVENTS}":
                continue
            self.assertRegex(status, rf"^Loading event \d+ of {EVENTS}, \d+:\d\d left$")
        final = self.rows()
        self.assertEqual(final[5].strip(), "", "the status line is cleared at the end")
        self.assertIn(f"{EVENTS} Events used", "\n".join(final))
        self.assertEqual(len(self.sim.memory()["slots"]), EVENTS)

    def test_redirected_output_has_no_progress(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_COM")}
        env.update(self.env, KESTREL_DELAY_SCALE="0.05", TERM="xterm")
        run = subprocess.run([binary("kestrel")], cwd=self.home, env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        out = run.stdout.decode()
        self.assertEqual(run.returncode, 0, out)
        self.assertNotIn("Loading event", out)
        self.assertNotIn("\x1b", out)
        self.assertTrue(out.endswith("\n" + "." * EVENTS + f"\n{EVENTS} Events used\n"), out)


if __name__ == "__main__":
    unittest.main()
