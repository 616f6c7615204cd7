"""Warnings, the status line and the listing never overwrite each other: a full load of the
household example with three start-up warning lines, on terminals of several sizes (tmux)
and redirected. What the terminal shows, scrolled-off rows included, holds every line of
the redirected run's listing in order, with the end of the load after it."""
import os
import re
import shutil
import unittest

import harness

WARNINGS = [
    "Latitude = 33,7 is not a number: 0.000000 used",
    "TimeZone = -8 differs from HouseZone America/New_York (standard -5)",
    "  The sun times follow TimeZone and DaylightSavingsTime: make them the zone's",
]
CONTACT = "    Establishing contact with the CP290"


def listing(lines):
    """The module and event lines, security minutes (which move each load) left out."""
    out = []
    for line in lines:
        line = line.rstrip()
        if re.match(r"^[A-Z][^:]*: .*\([A-P]\d[\d.&]*\)$", line) or re.match(r"^    \S", line):
            out.append(re.sub(r"~\d{4}", "~", line))
    return [line for line in out if line != CONTACT]


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class ScreenLayout(harness.ConfigScreenInTerminal):
    def setUp(self):
        super().setUp()
        harness.write_settings(self.home, Latitude="33,7", HouseZone="America/New_York")
        shutil.copy(os.path.join(harness.EXAMPLES, "household.pgm"),
                    os.path.join(self.home, "X10.PGM"))

    def env(self, sim):
        return {"KESTREL_HOME": self.home, "KESTREL_COM1": sim.device,
                "KESTREL_DELAY_SCALE": "0.02", "LANG": "C.UTF-8", "TZ": harness.DEFAULT_ZONE}

    def in_terminal(self, sim, width, height):
        exports = " ".join("%s='%s'" % item for item in self.env(sim).items())
        script = "env {e} '{k}' /E; echo $? > '{t}/rc.tmp'; mv '{t}/rc.tmp' '{t}/rc'; " \
                 "sleep 600".format(e=exports, k=harness.binary("kestrel"), t=self.tmp)
        # A server of its own for each size: a server that was just killed may still hold
        # the last one's socket.
        self.socket = os.path.join(self.tmp, f"tmux-{width}x{height}.sock")
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height), "-s", "cfg",
                  "sh", "-c", script)
        self.server_started = True
        code = self.wait_for_exit(timeout=harness.WAIT)
        # The rows that scrolled off and the screen, as the user can read them back.
        shown = self.tmux("capture-pane", "-p", "-S", "-", "-t", "cfg").splitlines()
        self.tmux("kill-server", check=False)
        self.server_started = False
        os.remove(os.path.join(self.tmp, "rc"))
        return code, shown

    def redirected(self, sim):
        result = harness.run("kestrel", "/E", sim=sim, home=self.home, env=self.env(sim),
                             scale="0.02")
        return result.returncode, result.stdout.splitlines()

    def assert_whole(self, lines, expected_listing, where, status_kept):
        text = "\n".join(lines)
        for warning in WARNINGS:
            self.assertIn(warning, lines, where + "\n" + text)
        # On a terminal the status line is live: later states replace it, on its own row.
        if status_kept:
            self.assertIn(CONTACT, lines, where + "\n" + text)
            self.assertLess(lines.index(WARNINGS[-1]), lines.index(CONTACT), where)
        self.assertEqual(listing(lines), expected_listing, where + "\n" + text)
        used = [i for i, line in enumerate(lines) if re.fullmatch(r"\d+ Events used", line)]
        self.assertEqual(len(used), 1, where + "\n" + text)
        last_event = max(i for i, line in enumerate(lines) if re.match(r"^    \S", line))
        self.assertGreater(used[0], last_event, where + "\n" + text)

    def test_nothing_is_overwritten_at_any_size(self):
        sim = harness.Simulator(scale="0.02")
        self.addCleanup(sim.stop)
        code, out = self.redirected(sim)
        self.assertEqual(code, 0, "\n".join(out))
        expected = listing(out)
        self.assertGreater(len(expected), 25)  # more than one 25-row screen
        self.assert_whole(out, expected, "redirected", True)
        for width, height in ((80, 25), (80, 40), (80, 60), (100, 30), (80, 20)):
            with self.subTest(size=f"{width}x{height}"):
                code, shown = self.in_terminal(sim, width, height)
                self.assertEqual(code, 0, "\n".join(shown))
                self.assert_whole([line.rstrip() for line in shown], expected,
                                  f"{width}x{height}", False)


if __name__ == "__main__":
    unittest.main()
