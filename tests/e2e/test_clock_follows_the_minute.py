"""With SynchronizeTime the CP290's clock frame follows the PC's whole minute closely in every
mode that sets the clock: a full load, /A, --update (also when it is a full load instead)
and --set-clock, at the real pace of the line (delay scale 1). What must come before the
clock frame and takes time (the upload of /A and --update, a full load's base house code,
once the schedule compiled) goes out before the wait for the minute.

The four runs go at once against simulators of their own and share one wait: kestrel and
the simulators all run under one faked clock, the real one plus a whole number of seconds
chosen so that the next whole minute comes a little after the runs have had time for
their work before it. The simulators stamp each line of their logs with that clock, so the
stamp of the clock frame's line is its arrival, to the millisecond, on kestrel's clock."""

import math
import os
import re
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The frame's last byte must arrive within this long after second 0 of the minute.
LATEST = 0.5
# Real seconds from the start of the runs to the whole minute: time for the contact, an
# upload of the events below at 600 baud (under 4 s) and a base house code, on a loaded
# machine. A run that still misses it waits for the next minute and is measured there.
LEAD = 14
# The PC's zone in the runs (no daylight saving): the frame's hour and minute are local.
ZONE_OFFSET_HOURS = -8

SCHEDULE = """\
Porch: porch light #A1
  ON @ 6:00 PM DAILY
  OFF @ 11:00 PM DAILY
Hall: hall lamp #A2
  ON @ 7:00 AM WEEKDAYS
"""
# What the CP290 holds before the runs (the events /A and --update read back).
HELD = """\
Kitchen: kitchen light #B1
  ON @ 6:30 AM DAILY
  OFF @ 8:30 AM DAILY
  ON @ 5:30 PM WEEKDAYS
  OFF @ 10:30 PM WEEKDAYS
  DIM 40 @ 9:00 PM SA SU
Garden: garden lights #B2
  ON @ 7:00 PM DAILY
  OFF @ 11:30 PM DAILY
"""
CLOCK_LINE = re.compile(r"(\d+\.\d{3}) # clock (\d\d):(\d\d) day (\d+)")

# (arguments, settings): --update of a CP290 in another base house is a full load instead.
MODES = {
    "full load": ([], {}),
    "/A": (["/A", "ADD.PGM"], {}),
    "--update": (["--update"], {}),
    "--update, a full load instead": (["--update"], {"HouseCode": "B"}),
    "--set-clock": (["--set-clock"], {}),
}


class ClockFrameFollowsTheMinute(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kestrel-minute-")
        cls.held_state = os.path.join(cls.tmp, "held.state")
        try:
            # The CP290 holds a schedule of its own, loaded at the small scale.
            home = cls.home("prime", SynchronizeTime="No")
            with open(os.path.join(home, "X10.PGM"), "w") as f:
                f.write(HELD)
            with harness.Simulator(state=cls.held_state) as sim:
                result = harness.run("kestrel", sim=sim, home=home)
            if result.returncode != 0:
                raise AssertionError("the CP290 could not be loaded first: %r" % result)
            # kestrel's clock and the simulators' is the real one plus `shift` seconds, a
            # whole number: the next whole minute on it comes LEAD seconds from now.
            minute_at = math.ceil(time.time() + LEAD)
            clock = "+%d" % ((-minute_at) % 60)
            cls.results = {}
            threads = [threading.Thread(target=cls.run_mode, args=(name, clock))
                       for name in MODES]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        except BaseException:
            shutil.rmtree(cls.tmp, True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    @classmethod
    def home(cls, name, **settings):
        home = os.path.join(cls.tmp, "home-" + re.sub(r"\W", "", name))
        os.makedirs(home)
        harness.write_settings(home, **settings)
        for source in ("X10.PGM", "ADD.PGM"):
            with open(os.path.join(home, source), "w") as f:
                f.write(SCHEDULE)
        return home

    @classmethod
    def run_mode(cls, name, clock):
        try:
            args, settings = MODES[name]
            state = os.path.join(cls.tmp, re.sub(r"\W", "", name) + ".state")
            shutil.copy(cls.held_state, state)
            home = cls.home(name, SynchronizeTime="Yes", **settings)
            with harness.Simulator("--log-times", state=state, scale="1",
                                   fake_time=clock) as sim:
                result = harness.run("kestrel", *args, sim=sim, home=home, scale="1",
                                     fake_time=clock, timeout=240)
                # The simulator logs the close after kestrel has gone.
                sim.wait_for_log(lambda lines: bool(lines) and
                                 lines[-1].endswith("# device closed"), timeout=30)
                with open(sim.log_file) as f:
                    cls.results[name] = (result, f.read().splitlines())
        except BaseException as e:  # noqa: B902 - raised again by the test of the mode
            cls.results[name] = (e, [])

    def assert_clock_follows_the_minute(self, name):
        result, log = self.results[name]
        if isinstance(result, BaseException):
            raise result
        self.assertEqual(result.returncode, 0, result)
        frames = [line for line in log if " # " in line]
        clocks = [m for m in map(CLOCK_LINE.fullmatch, frames) if m]
        self.assertTrue(clocks, frames)
        arrival = float(clocks[0].group(1))
        late = arrival % 60
        # The frame names the minute that had just begun as it arrived.
        local = time.gmtime(arrival + ZONE_OFFSET_HOURS * 3600)
        self.assertEqual((int(clocks[0].group(2)), int(clocks[0].group(3))),
                         (local.tm_hour, local.tm_min), frames)
        self.assertLess(late, LATEST, "%s: the clock frame arrived %.3f s after the minute:\n%s"
                        % (name, late, "\n".join(frames)))
        return frames, arrival - late

    def test_the_clock_frame_arrives_within_half_a_second_of_the_whole_minute(self):
        for name in MODES:
            with self.subTest(mode=name):
                frames, minute = self.assert_clock_follows_the_minute(name)
                # A full load empties the CP290 before the wait.
                emptied = [float(f.split()[0]) for f in frames if " # basehouse " in f]
                self.assertEqual(len(emptied), "full load" in name, frames)
                self.assertTrue(all(at < minute for at in emptied), frames)


class ScheduleEditedDuringTheWait(unittest.TestCase):
    def run_editing_during_the_wait(self, source_text, *args):
        """A full load that waits for the minute, its schedule replaced by `source_text`
        once the base house code has gone out; the run's result, the simulator's frames of
        the session and the home directory."""
        home = tempfile.mkdtemp(prefix="kestrel-minute-")
        self.addCleanup(shutil.rmtree, home, True)
        harness.write_settings(home, SynchronizeTime="Yes")
        source = os.path.join(home, "X10.PGM")
        with open(source, "w") as f:
            f.write(SCHEDULE)
        with harness.Simulator() as sim:
            done = {}
            run = threading.Thread(target=lambda: done.setdefault("result", harness.run(
                "kestrel", *args, sim=sim, home=home, fake_time="2026-03-04 20:00:50")))
            run.start()
            try:
                sim.wait_for_log(lambda lines: "# basehouse A" in lines, timeout=60)
                with open(source, "r+") as f:
                    f.truncate()
                    f.write(source_text)
            finally:
                run.join()
            return done["result"], harness.session(sim.frames()), home

    def test_a_schedule_that_no_longer_compiles_after_the_wait_says_the_cp290_is_empty(self):
        # The base house code has gone out and the run waits for the minute when the
        # schedule is changed in place: the compilation after the wait fails, and the end
        # says what the CP290 holds.
        result, frames, home = self.run_editing_during_the_wait(SCHEDULE + "  ON @ 25:00 PM\n")
        self.assertEqual(result.returncode, 1, result)
        self.assertIn("The CP290 now holds no events: its base house code went out before "
                      "the wait for the minute", result.stdout)
        self.assertEqual([f.split()[0] for f in frames], ["status", "basehouse"], frames)
        self.assertFalse(os.path.exists(os.path.join(home, "X10.DAT")))

    def test_the_listing_file_is_the_listing_of_the_compilation_after_the_wait(self):
        # The listing file is written before the base house code goes out; a schedule that
        # lists otherwise after the wait gets its listing written anew, once.
        result, _, home = self.run_editing_during_the_wait(
            SCHEDULE.replace("6:00 PM", "6:30 PM"), "/E:LIST.TXT")
        self.assertEqual(result.returncode, 0, result)
        with open(os.path.join(home, "LIST.TXT")) as f:
            listing = f.read().splitlines()
        self.assertEqual(listing.count("PORCH: PORCH LIGHT (A1)"), 1, listing)
        self.assertTrue(any(line.startswith("    On         at 1830") for line in listing),
                        listing)
        self.assertFalse(any("at 1800" in line for line in listing), listing)


    def test_x10_dat_the_events_the_listing_and_the_map_follow_the_same_text(self):
        # X10.DAT is written before the base house code goes out; a schedule edited during
        # the wait loads as it reads after it, and X10.DAT is written anew with the listing,
        # so that all four name the same modules.
        edits = {
            "a module renamed and one added": (
                SCHEDULE.replace("Porch: porch light", "Stoop: stoop light")
                + "Garden: garden lights #B2\n  ON @ 9:00 PM DAILY\n",
                [(b"STOOP LIGHT", b"STOOP", "A", 1), (b"HALL LAMP", b"HALL", "A", 2),
                 (b"GARDEN LIGHTS", b"GARDEN", "B", 2)],
                ["88 7F 15 00 40 00 E0 02"]),      # B2 on 21:00 daily
            "only a time changed": (
                SCHEDULE.replace("6:00 PM", "6:30 PM"),
                [(b"PORCH LIGHT", b"PORCH", "A", 1), (b"HALL LAMP", b"HALL", "A", 2)],
                []),
        }
        for name, (text, modules, added) in edits.items():
            with self.subTest(name):
                result, frames, home = self.run_editing_during_the_wait(
                    text, "/E:LIST.TXT", "/M:MAP.TXT")
                self.assertEqual(result.returncode, 0, result)
                porch_on = "88 7F 12 1E 80 00 60 02" if "6:30" in text else "88 7F 12 00 80 00 60 02"
                self.assertEqual(
                    [f.split(" ", 3)[3] for f in frames if f.startswith("download")],
                    [porch_on, "88 7F 17 00 80 00 60 03", "88 1F 07 00 40 00 60 02"] + added,
                    frames)
                with open(os.path.join(home, "X10.DAT"), "rb") as f:
                    self.assertEqual(f.read(), harness.module_file(*modules))
                with open(os.path.join(home, "LIST.TXT")) as f:
                    listing = f.read()
                with open(os.path.join(home, "MAP.TXT")) as f:
                    module_map = f.read()
                for description, module, letter, unit in modules:
                    self.assertIn(f"{module.decode()}: {description.decode()} "
                                  f"({letter}{unit})", listing)
                    self.assertIn(module.decode(), module_map)
                for gone in {"PORCH", "STOOP"} - {m[1].decode() for m in modules}:
                    self.assertNotIn(gone, listing)
                    self.assertNotIn(gone, module_map)


if __name__ == "__main__":
    unittest.main()
