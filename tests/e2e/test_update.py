"""kestrel --update against cp290sim: after a full load, a reload that changes only the
events that differ, what it falls back from, and a run killed midway."""

import collections
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import KestrelCase, Port, downloads, download, kinds, session  # noqa: E402

SCHEDULE = """\
Porch: front porch light #A1
  ON @ 7:30 PM WEEKDAYS
  OFF @ 11 PM DAILY
Hall: hall lamps #C2..3
  DIM 40 @ 6:15 AM WEEKENDS
  ON AT SUNSET - 0:20 DAILY
Garden: path #B4
  ON @ 6 PM DAILY
  OFF @ 10 PM WEEKDAYS
"""
EVENTS = 6


def held(memory):
    """The events the device holds, as a count of each (slots may differ)."""
    return collections.Counter(memory["slots"].values())


class UpdateCase(KestrelCase):
    def load(self, sim, schedule, *args):
        """A full load of `schedule` (X10.PGM); returns its result."""
        self.write("X10.PGM", schedule)
        result, _ = self.kestrel(*args, sim=sim)
        self.assertEqual(result.returncode, 0, result)
        return result

    def update(self, sim, schedule, *args):
        """kestrel --update with `schedule`; returns (result, the frames of its session)."""
        self.write("X10.PGM", schedule)
        result, log = self.kestrel("--update", *args, sim=sim)
        self.assertEqual(result.returncode, 0, result)
        return result, session([line[2:] for line in log if line.startswith("# ")])

    def full_load_gives(self, schedule):
        """The events a full load of `schedule` leaves in a fresh device."""
        fresh = self.sim()
        self.load(fresh, schedule)
        return held(fresh.memory())


class Update(UpdateCase):
    def test_unchanged_schedule_sends_no_download_and_leaves_memory_alone(self):
        sim = self.sim()
        self.load(sim, SCHEDULE, "/E:full.lst")
        before = sim.memory()
        dat = self.read("X10.DAT")
        result, frames = self.update(sim, SCHEDULE, "/E:update.lst")
        self.assertEqual(kinds("# " + f for f in frames), ["status", "upload", "clock"])
        after = sim.memory()
        self.assertEqual(after["slots"], before["slots"])
        self.assertEqual(after["basehouse"], before["basehouse"])
        self.assertEqual(self.read("X10.DAT"), dat, "X10.DAT is a full load's")
        # The listing is the full load's, with what the update did at its end.
        self.assertEqual(self.read("update.lst").decode(), self.read("full.lst").decode()
                         + f"{EVENTS} events kept, 0 loaded, 0 removed\n")
        self.assertIn(f"{EVENTS} Events used", result.stdout)

    def test_the_summary_starts_a_line_of_its_own_after_a_direct_command(self):
        schedule = SCHEDULE + "Lamp: lamp #A7\n  OFF\n"
        sim = self.sim()
        self.load(sim, schedule)
        result, _ = self.update(sim, schedule, "/E")
        self.assertRegex(result.stdout, rf"\nOff *\n{EVENTS} events kept, 0 loaded, 0 removed\n")

    def test_changes_cost_one_download_each(self):
        # (name, schedule after the full load of SCHEDULE, the downloads' event modes, the
        # summary). A changed time replaces its event in the old slot; a new statement goes
        # into a free slot; a removed or CANCELled one is cancelled (mode 0).
        cases = [
            ("one time changed", SCHEDULE.replace("7:30 PM", "7:45 PM"), [0x88],
             "5 events kept, 1 loaded, 1 removed"),
            ("one statement more", SCHEDULE + "  OFF @ 1 AM DAILY\n", [0x88],
             "6 events kept, 1 loaded, 0 removed"),
            ("one statement less", SCHEDULE.replace("  OFF @ 10 PM WEEKDAYS\n", ""), [0x00],
             "5 events kept, 0 loaded, 1 removed"),
            ("CANCEL acts on the compiled result",
             SCHEDULE.replace("  OFF @ 11 PM DAILY\n",
                              "  OFF @ 11 PM DAILY\n  CANCEL OFF @ 11 PM DAILY\n"), [0x00],
             "5 events kept, 0 loaded, 1 removed"),
        ]
        for name, changed, modes, summary in cases:
            with self.subTest(name):
                sim = self.sim()
                self.load(sim, SCHEDULE)
                before = sim.memory()["slots"]
                result, frames = self.update(sim, changed)
                self.assertNotIn("basehouse A", frames)
                sent = downloads("# " + f for f in frames)
                self.assertEqual([event[0] for _, event in sent], modes, frames)
                self.assertIn(summary, result.stdout)
                # Every slot not written holds what it held.
                after = sim.memory()["slots"]
                written = {slot for slot, _ in sent}
                self.assertEqual({s: e for s, e in after.items() if s not in written},
                                 {s: e for s, e in before.items() if s not in written})
                self.assertEqual(held(sim.memory()), self.full_load_gives(changed))

    @unittest.skipIf(harness.HUB_MODE, "plants its event through the device, which the hub holds")
    def test_stray_event_is_cancelled(self):
        sim = self.sim()
        self.load(sim, SCHEDULE)
        stray = bytes.fromhex("887F0300800060") + bytes([2])  # A1 ON 03:00 daily
        with Port(sim.device) as port:
            self.assertEqual(port.exchange(download(40, stray), expect=7)[-1:], b"\x01")
        self.assertEqual(sim.memory()["slots"][40], stray)
        result, frames = self.update(sim, SCHEDULE)
        self.assertEqual(downloads("# " + f for f in frames), [(40, b"\x00" + stray[1:])])
        self.assertIn(f"{EVENTS} events kept, 0 loaded, 1 removed", result.stdout)
        self.assertNotIn(40, sim.memory()["slots"])
        self.assertEqual(held(sim.memory()), self.full_load_gives(SCHEDULE))

    def test_no_transmit_reads_back_and_sends_nothing(self):
        sim = self.sim()
        self.load(sim, SCHEDULE)
        before = sim.memory()["slots"]
        result, frames = self.update(sim, SCHEDULE.replace("6 PM", "7 PM"), "/T")
        self.assertEqual(frames, ["status", "upload"])
        self.assertEqual(sim.memory()["slots"], before)
        self.assertIn("5 events kept, 1 loaded, 1 removed", result.stdout)


class FallBackToAFullLoad(UpdateCase):
    def test_what_makes_an_update_a_full_load(self):
        # (name, simulator options, settings, the line that says why)
        cases = [
            ("other base house", (), {"HouseCode": "B"},
             "Full load instead of an update: the CP290's base house code is A, the setting's "
             "is B"),
            ("upload cut off", ("--short-upload",), {},
             "Full load instead of an update: the CP290's events could not be read back (the "
             "reply was cut off)"),
            ("upload checksum", ("--bad-upload-checksum",), {},
             "Full load instead of an update: the CP290's events could not be read back (the "
             "reply was damaged: its checksum does not match)"),
        ]
        for name, options, settings, line in cases:
            with self.subTest(name):
                sim = self.sim(*options)
                self.load(sim, SCHEDULE)
                harness.write_settings(self.home, **settings)
                result, frames = self.update(sim, SCHEDULE.replace("6 PM", "7 PM"))
                self.assertIn(line, result.stdout)
                self.assertEqual(kinds("# " + f for f in frames)[-EVENTS - 2:],
                                 ["basehouse", "clock"] + ["download"] * EVENTS)
                self.assertEqual(held(sim.memory()),
                                 self.full_load_gives(SCHEDULE.replace("6 PM", "7 PM")))
                harness.write_settings(self.home)

    def test_refused_combinations(self):
        for args in (("/A", "extra"), ("/S", "A1", "ON"), ("--check",)):
            with self.subTest(args=args):
                result, _ = self.kestrel("--update", *args)
                self.assertEqual(result.returncode, 1, result)
                self.assertIn("--update", result.stdout)


class KilledMidway(UpdateCase):
    def test_a_second_update_finishes_the_job(self):
        old = "Lamp: lamp #D1\n" + "".join(f"  ON @ {h}:05 AM DAILY\n" for h in range(1, 12))
        new = "Lamp: lamp #D1\n" + "".join(f"  OFF @ {h}:35 PM DAILY\n" for h in range(1, 12))
        sim = self.sim()
        self.load(sim, old)
        self.write("X10.PGM", new)
        before = len(sim.log_lines())
        env = dict(os.environ)
        env.update({"KESTREL_HOME": self.home, "KESTREL_COM1": sim.device,
                    "KESTREL_DELAY_SCALE": self.scale})
        if sim.hub is not None:
            env.update(sim.hub.env())
            left = sim.hub.messages().count("left; the line is free")
        harness.faketime_env(env, harness.WHEN)
        proc = subprocess.Popen([harness.binary("kestrel"), "--update"], env=env,
                                cwd=self.home, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            sim.wait_for_log(lambda lines: len(downloads(lines[before:])) >= 4, timeout=60)
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        if sim.hub is None:
            lines = sim.wait_for_log(lambda lines: "# device closed" in lines[before:])
        else:
            # The hub gives the line back once the killed run's last exchange is done.
            sim.hub.wait_for("left; the line is free", count=left + 1)
            lines = sim.log_lines()
        sim.kestrel_runs = getattr(sim, "kestrel_runs", 0) + 1
        done = len(downloads(lines[before:]))
        midway = sim.memory()["slots"]
        self.assertTrue(any(e[2] < 12 for e in midway.values()), "every old event was replaced")
        self.assertTrue(any(e[2] > 12 for e in midway.values()), "no new event went in")
        time.sleep(0.2)
        result, frames = self.update(sim, new)
        self.assertEqual(held(sim.memory()), self.full_load_gives(new))
        # Each slot held its old event or its new one: the rest is one download each.
        self.assertNotIn("basehouse A", frames)
        self.assertEqual(len(downloads("# " + f for f in frames)), 11 - done)
        self.assertIn(f"{done} events kept, {11 - done} loaded", result.stdout)


if __name__ == "__main__":
    unittest.main()
