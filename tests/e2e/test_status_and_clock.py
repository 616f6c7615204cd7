"""kestrel --status, --set-clock and --erase against the CP290 simulator: the status lists
what a load put there with next runs that agree with the simulator's own table and changes
nothing; --set-clock sends only contact and clock frames; --erase empties the CP290 and
asks first unless told --yes."""

import datetime
import os
import re
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import WHEN, KestrelCase, binary, faketime_env, hub_env, kinds, run  # noqa: E402

# Loaded on Wednesday 2026-03-04 at 20:00 (WHEN): weekly events before and after 20:00,
# a security event, one for later today, one for tomorrow morning.
SCHEDULE = """\
Hall: upstairs hall #B3
  ON @ 7:30 PM WEEKDAYS
  DIM 40 @ 6:30 AM SA SU
Porch: front light *C3
  OFF ~ 11 PM DAILY
  ON @ 10 PM
  OFF @ 6 AM TOMORROW
"""
DAYS = ["MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"]


def expected_next_runs(show, today):
    """(time, mode, days) -> "next Ddd YYYY-MM-DD HH:MM" from cp290sim --show, worked out
    here from its clock and rows alone."""
    clock = re.search(r"clock (\d\d):(\d\d) (\w+)", show)
    now = int(clock.group(1)) * 60 + int(clock.group(2))
    weekday = [d.capitalize() for d in DAYS].index(clock.group(3)[:3].capitalize())
    out = []
    for m in re.finditer(r"^\s+\d+  [0-9A-F]{2} (\S+)\s+([MTWFS-]{7})  (\d\d):(\d\d)", show,
                         re.M):
        mode, days, hour, minute = m.group(1), m.group(2), int(m.group(3)), int(m.group(4))
        at = hour * 60 + minute
        if mode.startswith("today"):
            ahead = 0 if at > now else None
        elif mode.startswith("tomorrow"):
            ahead = 1
        else:
            ahead = next(a for a in range(8)
                         if days[(weekday + a) % 7] != "-" and (a > 0 or at > now))
        if ahead is None:
            out.append("spent")
            continue
        date = today + datetime.timedelta(days=ahead)
        out.append(f"next {DAYS[(weekday + ahead) % 7].capitalize()} {date.isoformat()} "
                   f"{hour:02d}:{minute:02d}")
    return sorted(out)


class StatusAndClock(KestrelCase):
    def load(self):
        self.write("X10.PGM", SCHEDULE)
        sim = self.sim()
        result, _ = self.kestrel("/E", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        listed = [line.rstrip() for line in result.stdout.splitlines()
                  if line.startswith("    ") and re.search(r"(at |  ~)\d{4}", line)]
        self.assertEqual(len(listed), 5, result.stdout)
        return sim, listed

    def test_status_lists_the_load_with_the_simulators_next_runs_and_changes_nothing(self):
        sim, listed = self.load()
        with open(sim.state_file, "rb") as f:
            state_before = f.read()
        show = sim.show()
        result, log = self.kestrel("--status", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(set(kinds(log)) - {"device"}, {"status", "upload"}, log)
        with open(sim.state_file, "rb") as f:
            self.assertEqual(f.read(), state_before)
        self.assertIn("Base house code: A", result.stdout)
        self.assertRegex(result.stdout, r"CP290 clock: +WED 20:0\d, set since power-up")
        self.assertIn("PC clock:        WED 20:00, 2026-03-04", result.stdout)
        self.assertRegex(result.stdout,
                         r"Difference: +(the same as the PC's|1 minute ahead of the PC)\n")
        self.assertIn("5 events, 123 slots free", result.stdout)
        rows = [line for line in result.stdout.splitlines()
                if line.startswith("    ") and ("next " in line or "spent" in line)]
        self.assertEqual(sorted(row[:53].rstrip() for row in rows), sorted(listed),
                         result.stdout)
        nexts = sorted(re.search(r"(next \w+ [\d-]+ \d\d:\d\d|spent)", row).group(1)
                       for row in rows)
        self.assertEqual(nexts, expected_next_runs(show, datetime.date(2026, 3, 4)),
                         result.stdout + show)
        # Soonest first; names from X10.DAT; today's and tomorrow's events say their day.
        self.assertIn("Today", rows[0])
        self.assertIn("(today)", rows[0])
        self.assertIn("C3 PORCH:FRONT LIGHT", rows[0])
        self.assertTrue(any("Tomorrow" in r and "(tomorrow)" in r for r in rows), rows)
        self.assertIn("B3 HALL:UPSTAIRS HALL", rows[-1])

    def test_a_spent_event_says_so(self):
        sim, _ = self.load()
        # The CP290's clock runs on from the load's 20:00 in real time; --set-clock moves
        # it past today's 22:00 event.
        later = WHEN.replace("20:00", "22:30")
        result, log = self.kestrel("--set-clock", sim=sim, when=later)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual([k for k in kinds(log) if k != "device"], ["status", "clock"], log)
        self.assertIn("The CP290's clock is set to WED 22:30", result.stdout)
        self.assertIn("clock 22:3", sim.show())
        result, _ = self.kestrel("--status", sim=sim, when=later)
        spent = [line for line in result.stdout.splitlines() if "spent" in line]
        self.assertEqual(len(spent), 1, result.stdout)
        self.assertIn("On         at 2200   Today", spent[0])

    def test_erase(self):
        sim, _ = self.load()
        # Unattended without --yes: refused before the CP290 is contacted.
        before = sim.log_lines()
        result = run("kestrel", "--erase", home=self.home, fake_time=WHEN, scale=self.scale,
                     env={"KESTREL_COM1": sim.device})
        self.assertEqual(result.returncode, 1, result)
        self.assertIn("add --yes", result.stdout)
        self.assertEqual(sim.log_lines(), before)
        self.assertIn("5 of 128 slots used", sim.show())
        result, log = self.kestrel("--erase", "--yes", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("The CP290 is empty: 5 events erased", result.stdout)
        self.assertEqual([k for k in kinds(log) if k != "device"],
                         ["status", "upload", "basehouse"], log)
        self.assertIn("0 of 128 slots used", sim.show())

    def erase_on_a_terminal(self, sim, answer):
        """Runs kestrel --erase with a pseudo-terminal as its keyboard and screen, answers
        the question with `answer` and returns (exit code, everything shown)."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_COM")}
        env.update(KESTREL_HOME=self.home, KESTREL_DELAY_SCALE=self.scale, TERM="dumb",
                   TZ="UTC", KESTREL_COM1=sim.device, **hub_env(sim))
        faketime_env(env, WHEN)
        leader, follower = os.openpty()
        proc = subprocess.Popen([binary("kestrel"), "--erase"], stdin=follower,
                                stdout=follower, stderr=subprocess.PIPE, env=env)
        os.close(follower)
        shown = b""
        deadline = time.monotonic() + 30
        try:
            while b"(y/n)" not in shown and time.monotonic() < deadline:
                if select.select([leader], [], [], 0.5)[0]:
                    shown += os.read(leader, 4096)
            self.assertIn(b"(y/n)", shown)
            os.write(leader, answer)
            while proc.poll() is None or select.select([leader], [], [], 0.2)[0]:
                if time.monotonic() > deadline:
                    break
                if select.select([leader], [], [], 0.2)[0]:
                    try:
                        shown += os.read(leader, 4096)
                    except OSError:
                        break
        finally:
            os.close(leader)
            code = proc.wait(timeout=30)
        self.assertEqual(proc.stderr.read(), b"")
        proc.stderr.close()
        return code, shown.decode(errors="replace")

    def test_erase_asks_on_a_terminal(self):
        sim, _ = self.load()
        code, shown = self.erase_on_a_terminal(sim, b"n")
        self.assertEqual(code, 0, shown)
        self.assertIn("Erase all 5 events in the CP290? (y/n) n", shown)
        self.assertIn("Nothing was erased", shown)
        self.assertIn("5 of 128 slots used", sim.show())
        code, shown = self.erase_on_a_terminal(sim, b"y")
        self.assertEqual(code, 0, shown)
        self.assertIn("5 events erased", shown)
        self.assertIn("0 of 128 slots used", sim.show())


if __name__ == "__main__":
    unittest.main()
