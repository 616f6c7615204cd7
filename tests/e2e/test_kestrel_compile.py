"""kestrel compiling schedules into cp290sim, as a user runs it: a fresh home directory
with Kestrel.INI, the date and time from faketime, the simulator's state file and log.

Covers the full load (slots and X10.DAT byte for byte), adding to a loaded CP290 ("/A"),
CANCEL, the immediate statement ("/S"), the 128-event limit, "/T", the diagnostics as
the program prints them, and --check against a "/T /E" run of the sample schedules."""

import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (EXAMPLES, WHEN, KestrelCase, downloads, ev, kinds, module_file,  # noqa: E402
                     module_record)

FULL_SCHEDULE = """\
{ every kind of address and command once }
Porch: front light #A1
  ON @ 7:30 PM DAILY
  OFF @ 11 PM WEEKDAYS
Lights: all #A1..2
  ON @ 6 AM WEEKENDS
Hall: upstairs hall #B3
  DIM 50 @ 1800 MON
Garage: side door *C12
  BRIGHT 100 @ 0630 SAT SUN
Office: desk lamp #E10
  FADE @ 2300 TUE,THU
Yard: lamps #M1&3
  ON @ 9 PM TODAY
Cellar: fan #P16
  OFF @ 0000 SUN
"""

FULL_EVENTS = [
    ev("88 7F 13 1E 80 00 60 02"),  # A1 on 19:30 daily
    ev("88 1F 17 00 80 00 60 03"),  # A1 off 23:00 weekdays
    ev("88 60 06 00 C0 00 60 02"),  # A1..2 on 06:00 weekends
    ev("88 01 12 00 20 00 E0 85"),  # B3 dim level 8 18:00 Monday
    ev("88 60 06 1E 00 10 20 06"),  # C12 bright level 0 06:30 weekends
    ev("88 0A 17 00 00 40 10 04"),  # E10 fade 23:00 Tuesday, Thursday
    ev("44 7F 15 00 A0 00 00 02"),  # M1&3 on 21:00 today
    ev("88 40 00 00 00 01 C0 03"),  # P16 off 00:00 Sunday
]

FULL_MODULES = [
    (b"FRONT LIGHT", b"PORCH", "A", 1),
    (b"UPSTAIRS HALL", b"HALL", "B", 3),
    (b"SIDE DOOR", b"GARAGE", "C", 12),
    (b"DESK LAMP", b"OFFICE", "E", 10),
    (b"FAN", b"CELLAR", "P", 16),
]


class FullLoad(KestrelCase):
    def test_events_slots_and_module_file(self):
        sim = self.sim()
        self.write("X10.PGM", FULL_SCHEDULE)
        result, log = self.kestrel("/E", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(downloads(log), list(enumerate(FULL_EVENTS)))
        self.assertEqual(sim.memory()["slots"], dict(enumerate(FULL_EVENTS)))
        # The base house code and the clock (Wednesday 20:00) come before any event.
        self.assertEqual(kinds(log)[:4], ["device", "status", "basehouse", "clock"])
        self.assertIn("# basehouse A", log)
        self.assertIn("# clock 20:00 day 4", log)
        self.assertIn("8 of 128 slots used", sim.show())
        out = result.stdout.splitlines()
        for line in ["PORCH: FRONT LIGHT (A1)",
                     "LIGHTS: ALL (A1..2)",
                     "YARD: LAMPS (M1&3)",
                     "    On         at 1930   SUN MON TUE WED THU FRI SAT ",
                     "    Dim    50% at 1800       MON                     ",
                     "    Bright 100% at 0630   SUN                     SAT ",
                     "    Fade       at 2300           TUE     THU         ",
                     "    On         at 2100   Today",
                     "8 Events used"]:
            self.assertIn(line, out)
        self.assertEqual(self.read("X10.DAT"), module_file(*FULL_MODULES))

    def test_module_file_replaces_the_old_one(self):
        sim = self.sim()
        self.write("X10.DAT", "OLD\r\nNAME\r\nA  1\r\n\x00\x10\xff" * 300)
        self.write("X10.PGM", "Lamps: all #A1..4\n  ON @ 7 PM DAILY\n")
        result, log = self.kestrel(sim=sim)
        self.assertEqual(result.returncode, 0, result)
        # Groups write no record: the header and 255 empty records.
        self.assertEqual(self.read("X10.DAT"), module_file())
        self.assertEqual(downloads(log), [(0, ev("88 7F 13 00 F0 00 60 02"))])


LOADED = """\
Lamp: desk #A1
  ON @ 1 AM DAILY
  ON @ 2 AM DAILY
  ON @ 3 AM DAILY
  ON @ 4 AM DAILY
  ON @ 5 AM DAILY
"""


def a1_on(hour):
    return bytes([0x88, 0x7F, hour, 0, 0x80, 0x00, 0x60, 0x02])


class AddAndCancel(KestrelCase):
    def load(self, sim):
        self.write("X10.PGM", LOADED)
        result, log = self.kestrel(sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(sim.memory()["slots"], {s: a1_on(s + 1) for s in range(5)})
        return self.read("X10.DAT")

    def test_cancel_then_add_fills_the_holes_from_the_lowest(self):
        sim = self.sim()
        module_file_before = self.load(sim)

        # Cancel the events of slots 1 and 3, and one that the CP290 does not hold.
        self.write("CANCEL.PGM", "Lamp: desk #A1\n"
                                 "  CANCEL ON @ 4 AM DAILY\n"
                                 "  CANCEL ON @ 2 AM DAILY\n"
                                 "  CANCEL ON @ 6 AM DAILY\n")
        result, log = self.kestrel("/A:CANCEL", "/E", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        out = result.stdout.splitlines()
        at = out.index("    On         at 0400   SUN MON TUE WED THU FRI SAT ")
        self.assertEqual(out[at + 1], "          *** cancelled")
        at = out.index("    On         at 0600   SUN MON TUE WED THU FRI SAT ")
        self.assertEqual(out[at + 1], "          *** Not found, not canceled")
        # Only the two found events go out, with mode 0; no base house, no upload of a
        # second copy, nothing for the missing one.
        self.assertEqual(downloads(log), [(3, b"\x00" + a1_on(4)[1:]),
                                          (1, b"\x00" + a1_on(2)[1:])])
        self.assertNotIn("basehouse", kinds(log))
        self.assertEqual(kinds(log).count("upload"), 1, log)
        self.assertEqual(sorted(sim.memory()["slots"]), [0, 2, 4])
        self.assertEqual(self.read("X10.DAT"), module_file_before)

        # New events go into slot 1, then 3, then after the last used slot.
        self.write("MORE.PGM", "Fan: attic #B2\n"
                               "  ON @ 6 PM DAILY\n"
                               "  OFF @ 7 PM DAILY\n"
                               "  ON @ 8 PM DAILY\n")
        result, log = self.kestrel("/A", "MORE.PGM", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        b2 = [ev("88 7F 12 00 40 00 E0 02"), ev("88 7F 13 00 40 00 E0 03"),
              ev("88 7F 14 00 40 00 E0 02")]
        self.assertEqual(downloads(log), list(zip([1, 3, 5], b2)))
        self.assertNotIn("basehouse", kinds(log))
        self.assertEqual(sim.memory()["slots"],
                         {0: a1_on(1), 1: b2[0], 2: a1_on(3), 3: b2[1], 4: a1_on(5), 5: b2[2]})
        self.assertIn("6 Events used", result.stdout.splitlines())
        self.assertEqual(self.read("X10.DAT"), module_file_before)

    def test_cancel_must_match_every_byte(self):
        sim = self.sim()
        self.load(sim)
        # Another minute, another unit, another command: none of them is loaded.
        self.write("CANCEL.PGM", "Lamp: desk #A1\n"
                                 "  CANCEL ON @ 1:01 AM DAILY\n"
                                 "  CANCEL OFF @ 1 AM DAILY\n"
                                 "  CANCEL ON @ 1 AM WEEKDAYS\n"
                                 "Lamp: other #A2\n"
                                 "  CANCEL ON @ 1 AM DAILY\n")
        result, log = self.kestrel("/A:CANCEL", "/E", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout.count("          *** Not found, not canceled\n"), 4)
        self.assertEqual(downloads(log), [])
        self.assertEqual(len(sim.memory()["slots"]), 5)

    def test_cancel_in_a_full_load_clears_an_event_of_the_same_run(self):
        sim = self.sim()
        self.write("X10.PGM", "Lamp: desk #A1\n"
                              "  ON @ 1 AM DAILY\n"
                              "  ON @ 2 AM DAILY\n"
                              "  CANCEL ON @ 1 AM DAILY\n"
                              "  ON @ 3 AM DAILY\n")
        result, log = self.kestrel("/E", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("    On         at 0100   SUN MON TUE WED THU FRI SAT \n"
                      "          *** cancelled\n", result.stdout)
        # Slots are handed out onwards from the last one: the freed slot 0 stays free.
        self.assertEqual(downloads(log)[2:], [(0, b"\x00" + a1_on(1)[1:]), (2, a1_on(3))])
        self.assertEqual(sim.memory()["slots"], {1: a1_on(2), 2: a1_on(3)})


class Immediate(KestrelCase):
    def test_direct_command_and_no_module_file(self):
        sim = self.sim()
        self.write("X10.PGM", "Lamp: desk #A1\n  ON @ 1 AM DAILY\n")
        self.kestrel(sim=sim)
        module_file_before = self.read("X10.DAT")
        slots_before = sim.memory()["slots"]

        result, log = self.kestrel("/S", "A1..2", "ON", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("A1..2 On ", result.stdout)
        self.assertNotIn("Events used", result.stdout)
        self.assertEqual([line for line in log if line.startswith("# direct")],
                         ["# direct 02 60 00 C0"])
        self.assertNotIn("basehouse", kinds(log))
        self.assertNotIn("download", kinds(log))
        self.assertEqual(self.read("X10.DAT"), module_file_before)
        self.assertEqual(sim.memory()["slots"], slots_before)
        # The power line carries it.
        sim.wait_for_log(lambda lines: any(p[2:] == ("A1..2", "On") for p in sim.powerline()))

    def test_timed_statement_goes_into_the_first_free_slot(self):
        sim = self.sim()
        self.write("X10.PGM", LOADED)
        self.kestrel(sim=sim)
        result, log = self.kestrel("/S", "b3", "dim", "50", "@", "1800", "mon", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("B3  Dim    50% at 1800       MON                     ", result.stdout)
        self.assertEqual(downloads(log), [(5, ev("88 01 12 00 20 00 E0 85"))])


class EventLimit(KestrelCase):
    # 128 frames: a little faster than the rest.
    scale = "0.1"

    def test_129th_event_is_error_25_and_nothing_is_sent(self):
        sim = self.sim()
        lines = ["Lamp: desk #A1"]
        lines += [f"  ON @ {m // 60:02d}{m % 60:02d} DAILY" for m in range(129)]
        lines += ["  OFF @ 2300 DAILY"]
        self.write("X10.PGM", "\n".join(lines) + "\n")
        result, log = self.kestrel(sim=sim, timeout=120)
        self.assertEqual(result.returncode, 1, result)
        # The error is found at the end of line 130, so the next line is shown. It starts a
        # line of its own after the dots of the listed events.
        self.assertIn(".\nLine #131\nOFF @ 2300 DAILY\n <--\n"
                      "  Error:  You have defined more than 128 events\n", result.stdout)
        # The schedule did not compile: the CP290 was only contacted.
        self.assertEqual(kinds(log), ["device", "status", "device"], log)
        self.assertEqual(sim.memory()["slots"], {})


class NoTransmit(KestrelCase):
    def test_lists_and_counts_but_sends_only_the_contact(self):
        sim = self.sim()
        self.write("X10.PGM", LOADED)
        self.kestrel(sim=sim)
        memory_before = sim.memory()

        self.write("X10.PGM", FULL_SCHEDULE)
        result, log = self.kestrel("/T", "/E", sim=sim, when="2026-03-05 09:00:00")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(kinds(log), ["device", "status", "device"], log)
        self.assertIn("    Dim    50% at 1800       MON                     \n", result.stdout)
        self.assertIn("\n8 Events used\n", result.stdout)
        # The CP290 still holds the first schedule, with its clock as it was set then.
        self.assertEqual(sim.memory()["slots"], memory_before["slots"])
        self.assertEqual(sim.memory()["clock"][:3], memory_before["clock"][:3])


class Diagnostics(KestrelCase):
    def run_source(self, source, *args, sim=None):
        self.write("X10.PGM", source)
        return self.kestrel(*args, sim=sim or self.sim())

    def test_reports_byte_for_byte(self):
        # Blank lines and comments count as lines.
        eleven = ("Lamp: desk #A1\n  ON @ 1 AM DAILY\n\n\n{ a comment\n  over two lines }\n"
                  "  OFF @ 2 AM DAILY { and one after a statement }\n\n\n\n\n")
        cases = [
            # In the middle of a line: "<" under the last character read ("25").
            ("middle", eleven + "on @ 25:00 pm\n  OFF @ 2 AM DAILY\n",
             "Line #12\non @ 25:00 pm\n      <--\n  Error:  time format invalid\n"),
            # At the end of a line: shown with the next line, which was read to find it.
            ("end of line", eleven + "  ON @ 7:30\n\n   Off @ 8 PM DAILY\n",
             'Line #14\nOff @ 8 PM DAILY\n <--\n  Error:  expecting "am" or "pm"\n'),
            # At the end of the source: an empty line stands for the line.
            ("end of source", eleven + "  ON @ 7:30\n",
             '\n\n  Error:  expecting "am" or "pm"\n'),
            ("declaration", "Lamp desk #A1\n  ON @ 1 AM DAILY\n",
             'Line #2\nON @ 1 AM DAILY\n <--\n  Error:  missing ":"\n'),
            ("house letter", "Lamp: desk #Q1\n  ON @ 1 AM DAILY\n",
             'Line #1\nLamp: desk #Q1\n             <--\n'
             '  Error:  module letter must be "A".."P"\n'),
            # The address is complete only once the end of its line has been read.
            ("duplicate", "A: one #A5\n ON @ 1 AM DAILY\nB: two #A5\n ON\n",
             "Line #4\nON\n <--\n  Error:  duplicate module\n"),
        ]
        sim = self.sim()
        for name, source, report in cases:
            with self.subTest(name):
                result, log = self.run_source(source, "/E", sim=sim)
                self.assertEqual(result.returncode, 1, result)
                self.assertTrue(result.stdout.endswith(report), result.stdout)
                # Nothing of a schedule that does not compile reaches the CP290.
                self.assertEqual(kinds(log), ["device", "status", "device"], log)

    def test_immediate_statement_shows_its_text(self):
        sim = self.sim()
        result, log = self.kestrel("/S", "A1", "DIM", "X", sim=sim)
        self.assertEqual(result.returncode, 1, result)
        self.assertTrue(result.stdout.endswith(
            "\n/S A1 DIM X \n          <--\n  Error:  dimmer value invalid\n"), result.stdout)
        self.assertNotIn("Line #", result.stdout)
        self.assertNotIn("direct", kinds(log))

    def test_error_leaves_a_complete_listing_file(self):
        result, log = self.run_source(
            "Porch: front light #A1\n  ON @ 7:30 PM DAILY\nHall: upstairs #B3\n"
            "  OFF @ 11 PM WEEKDAYS\n  DIM 40 @ 25:00\n  ON @ 1 AM DAILY\n",
            "/E:LIST.TXT")
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(self.read("LIST.TXT").decode(),
                         "PORCH: FRONT LIGHT (A1)\n"
                         "    On         at 1930   SUN MON TUE WED THU FRI SAT \n"
                         "HALL: UPSTAIRS (B3)\n"
                         "    Off        at 2300       MON TUE WED THU FRI     \n")
        # The console has a dot for each listed event and the diagnostic.
        self.assertIn("..", result.stdout)
        self.assertIn("Line #5\nDIM 40 @ 25:00\n", result.stdout)
        self.assertEqual(kinds(log), ["device", "status", "device"], log)

    def test_warning_22_goes_on_and_keeps_exit_0(self):
        result, log = self.run_source(
            "Lamp: desk #A1 please\n  ON @ 7 PM DAILY PLEASE\n  OFF @ 11 PM DAILY\n", "/E")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout.count("  Warning:  extra ignored\n"), 2, result.stdout)
        # The statement with extra words was still sent, and so was the next one.
        self.assertEqual(downloads(log), [(0, ev("88 7F 13 00 80 00 60 02")),
                                          (1, ev("88 7F 17 00 80 00 60 03"))])
        self.assertIn("\n2 Events used\n", result.stdout)
        # The run's last line counts the warnings, for a log read from its end.
        self.assertTrue(result.stdout.endswith("\nThere were 2 warnings (see above).\n"),
                        result.stdout)

    def test_a_dash_between_day_names_is_warned_of_and_names_two_days(self):
        result, log = self.run_source("Lamp: desk #A1\n  ON @ 7 PM MON-FRI\n")
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("Line #2\nON @ 7 PM MON-FRI\n                <--\n", result.stdout)
        self.assertIn('  Warning:  "-" between day names is no range: each day named counts '
                      "alone\n", result.stdout)
        self.assertEqual(downloads(log), [(0, ev("88 11 13 00 80 00 60 02"))])  # Mon, Fri
        self.assertTrue(result.stdout.endswith("\nThere was 1 warning (see above).\n"),
                        result.stdout)
        # Without a warning, no such line.
        result, _ = self.run_source("Lamp: desk #A1\n  ON @ 7 PM MON,FRI\n")
        self.assertNotIn("warning", result.stdout)


def listing(stdout):
    """The listing lines, from the first declaration through "Events used", with the
    minutes of security events masked (each run draws its own)."""
    lines = stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if re.fullmatch(r"\S.*: .*\(\S+\)", line))
    end = next(i for i, line in enumerate(lines) if line.endswith(" Events used"))
    return [re.sub(r"  ~(\d\d)\d\d", r"  ~\1##", line) for line in lines[start:end + 1]]


class CheckMatchesTransmitOff(KestrelCase):
    def home_state(self):
        return {n: os.stat(os.path.join(self.home, n)).st_mtime_ns
                for n in os.listdir(self.home)}

    def test_sample_schedules(self):
        sim = self.sim()
        names = sorted(n for n in os.listdir(EXAMPLES) if n.endswith(".pgm"))
        self.assertTrue(names)
        # A winter evening, and a summer night in daylight-saving time with other words.
        for when, words in [(WHEN, ["GUESTS"]), ("2026-07-04 21:30:00", ["VACATION", "PARTY"])]:
            for name in names:
                with self.subTest(name, when=when):
                    shutil.copy(os.path.join(EXAMPLES, name),
                                os.path.join(self.home, "X10.PGM"))
                    before = self.home_state()
                    checked, _ = self.kestrel("--check", *words, when=when,
                                              com1=os.path.join(self.home, "no-such-tty"))
                    self.assertEqual(checked.returncode, 0, checked)
                    self.assertEqual(self.home_state(), before)

                    listed, log = self.kestrel("/T", "/E", *words, sim=sim, when=when)
                    self.assertEqual(listed.returncode, 0, listed)
                    self.assertEqual(listing(checked.stdout), listing(listed.stdout))
                    self.assertGreater(len(listing(checked.stdout)), 3)
                    # Contact, and for a CANCEL the read-back of the CP290's events.
                    self.assertLessEqual(set(kinds(log)), {"device", "status", "upload"}, log)


def frames(log):
    """The download and direct-command lines of a run's log, in the order sent."""
    return [line for line in log if line.startswith(("# download", "# direct"))]


class SourceOrder(KestrelCase):
    def test_direct_commands_go_out_between_the_downloads(self):
        sim = self.sim()
        self.write("X10.PGM", "Lamp: desk #A1\n"
                              "  ON @ 7 PM DAILY\n"
                              "  OFF\n"
                              "  DIM 50 @ 8 PM DAILY\n"
                              "Fan: attic #B2\n"
                              "  ON\n")
        result, log = self.kestrel(sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(frames(log), ["# download slot 0 88 7F 13 00 80 00 60 02",
                                       "# direct 03 60 00 80",
                                       "# download slot 1 88 7F 14 00 80 00 60 85",
                                       "# direct 02 E0 00 40"])
        # Without a listing: a dot per event, the direct commands by name, in the same order.
        self.assertIn("\n.Off .On \n2 Events used\n", result.stdout)


class PartyAfterHousehold(KestrelCase):
    def test_party_cancels_what_the_household_loaded_and_adds_after_it(self):
        sim = self.sim()
        shutil.copy(os.path.join(EXAMPLES, "household.pgm"), os.path.join(self.home, "X10.PGM"))
        shutil.copy(os.path.join(EXAMPLES, "party.pgm"), os.path.join(self.home, "party.pgm"))
        result, _ = self.kestrel(sim=sim)
        self.assertEqual(result.returncode, 0, result)
        # Wednesday evening in March: no garden, security or holiday events.
        self.assertIn("\n16 Events used\n", result.stdout)
        loaded = sim.memory()["slots"]
        module_file_before = self.read("X10.DAT")

        result, log = self.kestrel("/A:party.pgm", "/E", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout.count("          *** cancelled\n"), 2, result.stdout)
        self.assertNotIn("Not found", result.stdout)
        self.assertNotIn("basehouse", kinds(log))
        self.assertEqual(kinds(log).count("upload"), 1, log)
        sent = downloads(log)
        # A1's late OFF (slot 1) and A2's OFF (slot 4) go back with mode 0; the new events
        # follow the last loaded slot, with the path lights' direct command in its place.
        self.assertEqual([slot for slot, _ in sent], [1, 16, 4, 17, 18, 19])
        self.assertEqual(sent[0][1], b"\x00" + loaded[1][1:])
        self.assertEqual(sent[2][1], b"\x00" + loaded[4][1:])
        self.assertEqual(loaded[1], ev("88 4F 17 1E 80 00 60 03"))
        self.assertEqual(loaded[4], ev("88 7F 17 00 40 00 60 03"))
        self.assertEqual(sent[1][1], ev("22 7F 01 1E 80 00 60 03"))  # A1 off 01:30 tomorrow
        self.assertEqual(sent[3][1][0], 0x44)  # A2 bright, today
        self.assertEqual(sent[3][1][7], 0x06)
        self.assertEqual(sent[5][1], ev("22 7F 02 00 F0 00 E0 03"))  # B1..4 off 02:00
        order = frames(log)
        self.assertEqual(order[5:7], ["# direct 02 E0 00 F0", "# download slot 19 "
                                      "22 7F 02 00 F0 00 E0 03"])
        memory = sim.memory()["slots"]
        self.assertEqual(sorted(memory), [s for s in range(20) if s not in (1, 4)])
        self.assertEqual({s: memory[s] for s in range(16) if s not in (1, 4)},
                         {s: loaded[s] for s in range(16) if s not in (1, 4)})
        self.assertIn("\n20 Events used\n", result.stdout)
        self.assertEqual(self.read("X10.DAT"), module_file_before)


class CheckAt(KestrelCase):
    """--check --at with the real clock against "/T /E" with faketime at that moment."""

    def home_state(self):
        return {n: os.stat(os.path.join(self.home, n)).st_mtime_ns
                for n in os.listdir(self.home)}

    def test_previews_the_date_as_a_run_on_it_lists_it(self):
        sim = self.sim()
        shutil.copy(os.path.join(EXAMPLES, "household.pgm"), os.path.join(self.home, "X10.PGM"))
        # 7/4/2026 is a Saturday in summer time; 12/25/2026 a Friday.
        fountain = "    On         at 0900   SUN                     SAT "
        christmas = "    On         at 0700                       FRI     "
        for when, present, absent in [("2026-07-04 21:30", fountain, christmas),
                                      ("2026-12-21 18:00", christmas, fountain)]:
            with self.subTest(when):
                cwd = tempfile.mkdtemp(prefix="kestrel-e2e-cwd-")
                self.addCleanup(shutil.rmtree, cwd, True)
                before_home = self.home_state()
                before_log = len(sim.log_lines())
                before_sessions = sim.hub.messages().count(" connected") if sim.hub else 0
                # The simulator's terminal as COM1: a check must not open it; and the
                # listing and map files asked for go to the screen instead.
                checked = self.kestrel_check(when, cwd, sim.device)
                self.assertEqual(checked.returncode, 0, checked)
                self.assertEqual(self.home_state(), before_home)
                self.assertEqual(os.listdir(cwd), [])
                self.assertIn("Module map\n", checked.stdout)

                listed, log = self.kestrel("/T", "/E", "VACATION", sim=sim, when=when + ":00")
                self.assertEqual(listed.returncode, 0, listed)
                # Only the "/T" run opened the device (or, through a hub, used it).
                if sim.hub is None:
                    self.assertEqual(sim.log_lines()[before_log:].count("# device opened"), 1)
                else:
                    self.assertEqual(sim.hub.messages().count(" connected"), before_sessions + 1)
                self.assertEqual(listing(checked.stdout), listing(listed.stdout))
                self.assertIn(present, listing(checked.stdout))
                self.assertNotIn(absent, listing(checked.stdout))
                # VACATION turns the security events on; their minutes are drawn.
                self.assertTrue(any("  ~" in line for line in listing(checked.stdout)))

    def test_cancel_in_a_check_finds_what_the_same_load_put_there(self):
        # A full load clears the CP290 and loads it, so a CANCEL finds the events loaded
        # before it in the same run; a check must list it as the real load does, and count
        # the same slots.
        sim = self.sim()
        self.write("X10.PGM", "Lamp: desk #A1\n"
                              "  ON @ 7 PM DAILY\n"
                              "  OFF @ 8 PM DAILY\n"
                              "  CANCEL ON @ 7 PM DAILY\n"
                              "  OFF @ 9 PM DAILY\n")
        real, _ = self.kestrel("/E", sim=sim)
        checked, _ = self.kestrel("--check", "--at", WHEN[:16],
                                  com1=os.path.join(self.home, "no-such-tty"))
        self.assertEqual(real.returncode, 0, real)
        self.assertEqual(checked.returncode, 0, checked)
        self.assertIn("          *** cancelled\n", real.stdout)
        self.assertEqual(listing(checked.stdout), listing(real.stdout))
        self.assertEqual(listing(checked.stdout)[-1], "3 Events used")

    def kestrel_check(self, when, cwd, com1):
        result = harness.run("kestrel", "--check", "--at", when, "/E:LIST.TXT", "/M:MAP.TXT",
                             "VACATION", home=self.home, cwd=cwd, com1=com1, scale=self.scale)
        self.assertEqual(result.stderr, "", result)
        return result

    def test_diagnostics_and_exit_codes_are_those_of_a_real_run(self):
        sim = self.sim()
        cases = [
            # (name, source, exit code, the closing lines that must be the same)
            ("error in a line", "Lamp: desk #A1\n  ON @ 0730 PM\n  OFF\n", 1, 4),
            ("blank source", "\n  \n", 8, 3),
            ("no source", None, 6, 1),
        ]
        for name, source, code, closing in cases:
            with self.subTest(name):
                path = os.path.join(self.home, "X10.PGM")
                if source is None:
                    if os.path.exists(path):
                        os.remove(path)
                else:
                    self.write("X10.PGM", source)
                checked, _ = self.kestrel("--check", "--at", WHEN[:16],
                                          com1=os.path.join(self.home, "no-such-tty"))
                real, _ = self.kestrel(sim=sim)
                self.assertEqual(checked.returncode, code, checked)
                self.assertEqual(real.returncode, code, real)
                # The same closing lines, after the banner and the contact's status line.
                tail = real.stdout.splitlines()[-closing:]
                self.assertEqual(checked.stdout.splitlines()[-closing:], tail)
                self.assertNotIn("Establishing contact", "\n".join(tail))
                self.assertFalse(os.path.exists(os.path.join(self.home, "no-such-tty")))


if __name__ == "__main__":
    unittest.main()
