"""kestrel against the simulated CP290: contact, full load, the link's failures, the clock
question, direct commands and their reports, and a frame that is never acknowledged."""

import os
import tempfile
import unittest

import harness
from harness import (ACK1, WEDNESDAY_EVENING, KestrelAgainstTheSimulator, Port, Simulator, frame,
                     session)

SCHEDULE = """Porch: front porch light #A1
ON @ 7:30 PM WEEKDAYS
OFF @ 11 PM DAILY

Hall: hall lamps #C2..3
DIM 40 @ 6:15 AM WEEKENDS
"""


class KestrelLink(KestrelAgainstTheSimulator):
    def setUp(self):
        super().setUp()
        self.schedule(SCHEDULE, HouseCode="B")

    def test_no_transmit_only_makes_contact(self):
        sim = self.sim()
        result = self.kestrel(sim, "/T")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(session(sim.frames()), ["status"])
        memory = sim.memory()
        self.assertFalse(memory["clockset"])
        self.assertEqual(memory["slots"], {})

    def test_full_load_sets_base_house_and_clock(self):
        sim = self.sim()
        result = self.kestrel(sim)
        self.assertEqual(result.returncode, 0, result)
        frames = session(sim.frames())
        self.assertEqual(frames[:3], ["status", "basehouse B", "clock 20:00 day 4"])
        self.assertEqual(
            frames[3:],
            ["download slot 0 88 1F 13 1E 80 00 60 02",  # A1 ON 19:30 weekdays
             "download slot 1 88 7F 17 00 80 00 60 03",  # A1 OFF 23:00 daily
             "download slot 2 88 60 06 0F 60 00 20 95"])  # C2..3 DIM 40% (level 9) 06:15
        memory = sim.memory()
        self.assertTrue(memory["clockset"])
        self.assertEqual(memory["basehouse"], 0xE0)
        self.assertEqual(memory["clock"][:3], (4, 20, 0))
        self.assertEqual(len(memory["slots"]), 3)
        # The device itself now answers with the PC's day and time and the base house.
        with Port(sim.device) as port:
            reply = port.exchange(frame(4), expect=12)
        self.assertEqual(reply[6:11], bytes([1, 0, 20, 4, 0xE0]))
        self.assertIn("3 Events used", result.stdout)

    def test_contact_needs_an_answer_within_six_requests(self):
        for options, responds in ((["--no-answer"], False), (["--answer-after", "6"], False),
                                  (["--answer-after", "5"], True)):
            with self.subTest(options=options):
                sim = self.sim(*options)
                result = self.kestrel(sim)
                # A run that loaded nothing must not pass for a success in cron or systemd.
                self.assertEqual(result.returncode, 0 if responds else 13, result)
                frames = session(sim.frames())
                self.assertEqual(frames.count("status"), 6)
                if responds:
                    self.assertNotIn("The CP290 did not respond!", result.stdout)
                    self.assertIn("basehouse B", frames)
                else:
                    self.assertIn("The CP290 did not respond!", result.stdout)
                    # Nothing else was sent.
                    self.assertEqual(set(frames) - {"not answered"}, {"status"})

    def test_unacknowledged_frames(self):
        # A few lost acknowledgements are repeated over; a device that never acknowledges
        # ends the run with exit code 9.
        sim = self.sim("--drop-acks", "2")
        result = self.kestrel(sim)
        self.assertEqual(result.returncode, 0, result)
        frames = session(sim.frames())
        self.assertEqual(frames.count("basehouse B"), 3)
        self.assertEqual(len(sim.memory()["slots"]), 3)

        sim = self.sim("--drop-acks", "100")
        result = self.kestrel(sim)
        self.assertEqual(result.returncode, 9, result)
        frames = session(sim.frames())
        self.assertGreaterEqual(frames.count("basehouse B"), 5)
        self.assertFalse(any(f.startswith("clock") for f in frames))

    def test_missing_com_device(self):
        missing = os.path.join(self.home, "no-such-tty")
        result = harness.run("kestrel", home=self.home, com1=missing,
                             fake_time=WEDNESDAY_EVENING)
        self.assertEqual(result.returncode, 1, result)
        self.assertIn("Bad Comm port address", result.stdout)


class ClockQuestion(KestrelAgainstTheSimulator):
    def setUp(self):
        super().setUp()
        self.schedule("Porch: porch light #A1\nON @ 7:30 PM DAILY\n", OverRideTime="False")

    def sim_set_to_monday_morning(self):
        """A simulator whose clock has been set (status 1) to Monday 09:00."""
        sim = self.sim()
        with Port(sim.device) as port:
            self.assertEqual(port.exchange(frame(2, [0, 9, 1])), ACK1)
        return sim

    def test_the_answer_decides_whether_the_run_goes_on(self):
        for stdin, goes_on, echoed in (("y", True, "y"), ("Y\n", True, "Y"), ("n", False, "n"),
                                       ("x", False, "x"), (None, False, "")):
            with self.subTest(stdin=stdin):
                module_file = os.path.join(self.home, "X10.DAT")
                if os.path.exists(module_file):
                    os.remove(module_file)
                sim = self.sim_set_to_monday_morning()
                result = self.kestrel(sim, stdin=stdin)
                lines = result.stdout.splitlines()
                self.assertIn("    Establishing contact with the CP290", lines)
                # The PC time is taken to the nearest minute plus one (20:00:30 reads as 20:02).
                self.assertIn("Computer day & time: WED 20:02", lines)
                self.assertTrue(any(l.startswith("     X10 day & time: MON  9:0") for l in lines),
                                result.stdout)
                question = "Override X10? (y/n) " + echoed
                self.assertIn(question.rstrip(), [l.rstrip() for l in lines])
                frames = session(sim.frames())
                if goes_on:
                    self.assertEqual(result.returncode, 0, result)
                    self.assertEqual(frames[:3], ["status", "basehouse A", "clock 20:00 day 4"])
                    self.assertEqual(sim.memory()["clock"][:3], (4, 20, 0))
                    self.assertEqual(len(sim.memory()["slots"]), 1)
                else:
                    self.assertEqual(result.returncode, 5, result)
                    # The question, then (output being no terminal) why the run stopped; and
                    # nothing was sent.
                    self.assertEqual(lines[-3].rstrip(), question.rstrip())
                    self.assertEqual(lines[-2:], [
                        "Stopped before loading anything: the CP290's clock differs from the "
                        "computer's and the override was not confirmed with \"y\"",
                        "To set it without asking, answer N to \"Confirm time override\" on "
                        "kestrel /C"])
                    self.assertEqual(frames, ["status"])
                    self.assertEqual(sim.memory()["clock"][:2], (1, 9))
                    self.assertFalse(os.path.exists(module_file))

    def test_no_question_when_the_clocks_agree_or_the_clock_was_never_set(self):
        # A cold device reports status 0: its clock is not compared.
        sim = self.sim()
        result = self.kestrel(sim)
        self.assertEqual(result.returncode, 0, result)
        self.assertNotIn("Override X10?", result.stdout)
        # Now its clock holds the PC's time, so a second run finds the two in step.
        result = self.kestrel(sim, fake_time="2026-12-16 20:02:00")
        self.assertEqual(result.returncode, 0, result)
        self.assertNotIn("Override X10?", result.stdout)
        self.assertIn("clock 20:02 day 4", session(sim.frames()))

    def test_no_transmit_asks_too_but_sets_nothing(self):
        sim = self.sim_set_to_monday_morning()
        result = self.kestrel(sim, "/T", stdin="y")
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("Override X10? (y/n) y", result.stdout)
        self.assertEqual(session(sim.frames()), ["status"])
        self.assertEqual(sim.memory()["clock"][:2], (1, 9))


class DirectCommands(KestrelAgainstTheSimulator):
    SCHEDULE = "Lamp: hall lamp #A1\nON\nDIM 40\nOFF @ 11 PM DAILY\n"

    def test_each_command_goes_out_once_whenever_its_report_comes(self):
        # The device reports a direct command once it is on the power line; the run must
        # neither take that report for a missing acknowledgement nor for the next frame's.
        self.schedule(self.SCHEDULE)
        for delay in ("500", "900", "2000"):
            with self.subTest(report_delay=delay):
                sim = self.sim("--report-delay", delay)
                result = self.kestrel(sim)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(session(sim.frames()),
                                 ["status", "basehouse A", "clock 20:00 day 4",
                                  "direct 02 60 00 80", "direct 95 60 00 80",
                                  "download slot 0 88 7F 17 00 80 00 60 03"])
                self.assertEqual([line[2:] for line in sim.powerline()],
                                 [("A1", "On"), ("A1", "Dim 40%")])
                self.assertEqual(sim.memory()["slots"],
                                 {0: bytes([0x88, 0x7F, 0x17, 0x00, 0x80, 0x00, 0x60, 0x03])})
                self.assertIn("1 Events used", result.stdout)

    def test_a_frame_never_acknowledged_ends_the_run_naming_it(self):
        self.schedule(self.SCHEDULE)
        sim = self.sim("--drop-acks", "100")
        result = self.kestrel(sim)
        self.assertEqual(result.returncode, 9, result)
        self.assertIn("did not acknowledge the base house code",
                      result.stdout.splitlines()[-1])
        frames = [f for f in session(sim.frames()) if f != "ack dropped"]
        # Repeated a bounded number of times (at least 5), and nothing sent after it.
        self.assertEqual(frames[0], "status")
        attempts = frames[1:]
        self.assertEqual(set(attempts), {"basehouse A"})
        self.assertGreaterEqual(len(attempts), 5)
        self.assertLessEqual(len(attempts), 20)

    def test_a_base_house_code_never_acknowledged_shows_and_keeps_what_compiled(self):
        # The schedule compiled before the base house code went out: the run ends as one
        # whose CP290 stops answering during the load does, the compilation on the screen
        # (its dots without /E) and the listing file replaced.
        self.schedule(self.SCHEDULE)
        listing = os.path.join(self.home, "LIST.TXT")
        for args in ([], ["/E:LIST.TXT"]):
            with self.subTest(args=args):
                with open(listing, "w") as f:
                    f.write("the listing of an earlier run\n")
                result = self.kestrel(self.sim("--drop-acks", "100"), *args)
                self.assertEqual(result.returncode, 9, result)
                lines = result.stdout.splitlines()
                self.assertIn("did not acknowledge the base house code", lines[-1])
                # The commands without a time, and a dot for the timed event.
                self.assertEqual(lines[-2], "On Dim 40% .", result)
                with open(listing) as f:
                    written = f.read()
                if args:
                    self.assertEqual(written.splitlines(), [
                        "LAMP: HALL LAMP (A1)",
                        "    Off        at 2300   SUN MON TUE WED THU FRI SAT "])
                else:
                    self.assertEqual(written, "the listing of an earlier run\n")

    def test_direct_command_that_is_never_acknowledged_names_itself(self):
        # The simulator acknowledges the base house code and the clock, then drops the rest.
        # A command whose acknowledgement is lost but whose report comes went out: it is
        # never sent again. Without the report nothing says it went out.
        self.schedule("Lamp: hall lamp #A1\nON\n")
        for options, code in ((("--drop-acks", "100"), 0),
                              (("--drop-acks", "100", "--no-report"), 9)):
            with self.subTest(options=options):
                sim = self.sim(*options)
                result = self.kestrel(sim, "/S", "A1", "ON")
                self.assertEqual(result.returncode, code, result)
                sent = session(sim.frames()).count("direct 02 60 00 80")
                if code == 0:
                    self.assertEqual(sent, 1)
                    self.assertEqual([p[2:] for p in sim.powerline()], [("A1", "On")])
                else:
                    self.assertIn("did not acknowledge a direct command",
                                  result.stdout.splitlines()[-1])
                    self.assertGreaterEqual(sent, 5)

if __name__ == "__main__":
    unittest.main()
