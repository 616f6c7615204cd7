"""More of kestrel's compiler end to end against cp290sim: direct commands and downloads
in source order, the party schedule added to the loaded household schedule (its CANCELs
must find what the household load put there), and --check --at previewing a date as a
real run on that date would list it, without touching the device or any file."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_kestrel_compile import (EXAMPLES, WHEN, KestrelCase, downloads, ev, kinds,  # noqa: E402
                                  listing)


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
                # The simulator's terminal as COM1: a check must not open it; and the
                # listing and map files asked for go to the screen instead.
                checked = self.kestrel_check(when, cwd, sim.device)
                self.assertEqual(checked.returncode, 0, checked)
                self.assertEqual(self.home_state(), before_home)
                self.assertEqual(os.listdir(cwd), [])
                self.assertIn("Module map\n", checked.stdout)

                listed, log = self.kestrel("/T", "/E", "VACATION", sim=sim, when=when + ":00")
                self.assertEqual(listed.returncode, 0, listed)
                # Only the "/T" run opened the device.
                self.assertEqual(sim.log_lines()[before_log:].count("# device opened"), 1)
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
