"""kestrel's configuration screen in a real terminal: tmux runs the program, send-keys types,
capture-pane reads the screen.

COM1 is a pseudo-terminal that nobody answers, so after the screen the run goes on to find no
CP290 and ends; COM2 is a plain file standing in for a present device; COM3 and COM4 do not
exist. Also the keys read from standard input when it is not a terminal.

The field checks type each text, wait until the field shows it, and only then press Enter,
so that a capture taken before the program has read the keys cannot pass for the answer.
A value the screen stored is read back from the field itself: the time zone and port fields
start each edit with the text of the value they hold.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import KestrelCase, kinds

BUILD = os.environ.get("KESTREL_BINARY_DIR",
                       os.path.join(os.path.dirname(__file__), "..", "..", "build"))
KESTREL = os.path.abspath(os.path.join(BUILD, "driver", "kestrel"))

DEG = "\u00b0"
SETTINGS = ("PortAddress = 0\nOverRideTime = True\nHouseCode = A\nLatitude = 33.733333\n"
            "Longitude = -118.25\nTimeZone = -8\nDaylightSavingsTime = Yes\n"
            "SynchronizeTime = No\n")


def at(rows, column, row, text):
    """Whether `text` stands on the screen at (column, row), counted from (1, 1)."""
    return rows[row - 1][column - 1:column - 1 + len(text)] == text


def text_at(rows, column, row):
    """The text of a field from (column, row) to the end of its row, without trailing blanks."""
    return rows[row - 1][column - 1:].rstrip()


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@unittest.skipUnless(os.path.exists(KESTREL), "kestrel is not built")
class ConfigScreenInTmux(harness.ConfigScreenInTerminal):
    def test_no_settings_file_shows_the_screen_and_enter_through_saves(self):
        self.start()
        rows = self.rows()
        expected = [
            (1, 1, "Kestrel 2.1 \u25a0 X10 Duzidoziru Control Program"),
            (27, 6, "Configuration Information"),
            (5, 8, "House Code:"), (17, 8, "A"),
            (5, 10, "Latitude:"), (15, 10, "  33" + DEG + "   44'    0\" N"),
            (5, 12, "Longitude:"), (16, 12, " 118" + DEG + "   15'    0\" W"),
            (5, 14, "Time Zone:"), (16, 14, "PACIFIC "),
            (5, 16, "Do you observe Daylight Savings time? (Y/N)"), (49, 16, "Y"),
            (5, 18, "Confirm time override (Y/N)"), (33, 18, "N"),
            (5, 20, "Synchronize the CP290 to the minute? (Y/N)"), (48, 20, "N"),
            (5, 22, "The CP290 is attached to"), (30, 22, "COM1"),
        ]
        for column, row, text in expected:
            self.assertEqual(rows[row - 1][column - 1:column - 1 + len(text)], text,
                             "at (%d, %d)" % (column, row))
        self.assertEqual(self.cursor(), (17, 8))
        self.assertFalse(os.path.exists(os.path.join(self.home, "Kestrel.INI")))

        next_fields = [(15, 10), (16, 12), (16, 14), (49, 16), (33, 18), (48, 20), (30, 22)]
        for column, row in next_fields:
            self.enter_field("", column, row)
        self.keys(("Enter",))
        self.wait_for_exit()
        self.assertEqual(self.settings(), {
            "PortAddress": "0", "OverRideTime": "True", "HouseCode": "A",
            "Latitude": "33.733333", "Longitude": "-118.250000", "TimeZone": "-8",
            "DaylightSavingsTime": "Yes", "SynchronizeTime": "No"})
        self.assert_terminal_restored()

    def test_edge_cases_end_to_end(self):
        with open(os.path.join(self.home, "Kestrel.INI"), "w") as f:
            f.write(SETTINGS)
        self.start("/C")
        # A house code that is no letter A..P keeps the field open with the old letter.
        self.keys("x")
        self.wait_for_screen(lambda rows: rows[7][16:18] == "x ")
        self.keys(("Enter",))
        self.wait_for_screen(lambda rows: rows[7][16:18] == "A ")
        self.assertEqual(self.cursor(), (17, 8))
        self.enter_field("b", 15, 10)
        # A latitude beyond 90 is refused with the message; the next good one clears it.
        self.keys("91", ("Enter",))
        self.wait_for_screen(lambda rows: rows[22].startswith(
            " Latitude must be between 0 and 90, N or S"))
        self.assertEqual(self.cursor(), (15, 10))
        self.enter_field("40 30 N", 16, 12)
        rows = self.rows()
        self.assertEqual(text_at(rows, 15, 10), "  40" + DEG + "   30'    0\" N")
        self.assertEqual(rows[22].strip(), "")
        # Esc gives the field back its text and stays in it.
        self.keys("12 E", ("Escape",))
        self.wait_for_screen(lambda rows: at(rows, 16, 12, " 118" + DEG + "   15'    0\" W"))
        self.wait_for_cursor(16, 12)
        self.enter_field("", 16, 14)
        # "AL" is too short for either zone: the list of zones.
        self.keys("AL", ("Enter",))
        rows = self.wait_for_screen(lambda rows: rows[22].startswith("Time Zone must be one of:"))
        self.assertEqual(rows[22].rstrip(),
                         "Time Zone must be one of:ALUTIAN HAWAIIAN ALASKAN PACIFIC MOUNTAIN CENTRAL")
        self.assertEqual(rows[23].rstrip(), "EASTERN ATLANTIC -3 -2 -1 0 1 2 3 4 5 6 7 8 9 10 11")
        self.enter_field("ala", 49, 16)
        self.assertEqual(self.rows()[13][15:23], "ALASKAN ")
        self.enter_field("n", 33, 18)
        self.enter_field("", 48, 20)
        self.enter_field("y", 30, 22)
        # COM3 has no device: the message, and the synchronize question comes back.
        self.keys("COM3", ("Enter",))
        self.wait_for_screen(lambda rows: rows[22].startswith(
            "There is no port address assigned for COM3"))
        self.wait_for_cursor(48, 20)
        self.enter_field("", 30, 22)
        self.keys("com2", ("Enter",))
        self.wait_for_exit()
        settings = self.settings()
        self.assertEqual(settings["HouseCode"], "B")
        self.assertEqual(settings["Latitude"], "40.500000")
        self.assertEqual(settings["Longitude"], "-118.250000")
        self.assertEqual(settings["TimeZone"], "-9")
        self.assertEqual(settings["DaylightSavingsTime"], "No")
        self.assertEqual(settings["SynchronizeTime"], "Yes")
        self.assertEqual(settings["PortAddress"], "1")
        self.assert_terminal_restored()

    def test_arrow_keys_and_editing_keys(self):
        with open(os.path.join(self.home, "Kestrel.INI"), "w") as f:
            f.write(SETTINGS)
        self.start("/C")
        # Up from the first field goes to the port; Down from the port back to the first.
        self.keys(("Up",))
        self.wait_for_cursor(30, 22)
        self.keys(("Down",))
        self.wait_for_cursor(17, 8)
        self.keys(("Down",))
        self.wait_for_cursor(15, 10)
        # In the latitude: End, Left over the "N", Backspace over the blank, Insert, " S".
        self.keys(("End",), ("Left",), ("BSpace",), ("IC",), " S")
        self.wait_for_screen(lambda rows: at(rows, 15, 10, "  33" + DEG + "   44'    0\" SN"))
        self.keys(("DC",), ("Enter",))
        self.wait_for_cursor(16, 12)
        self.assertEqual(text_at(self.rows(), 15, 10), "  33" + DEG + "   44'    0\" S")
        # Up back to the latitude, then Ctrl+K (down) and on to the port with Ctrl+L (up) from
        # the house code.
        self.keys(("Up",))
        self.wait_for_cursor(15, 10)
        self.keys(("C-k",))
        self.wait_for_cursor(16, 12)
        self.keys(("Up",), ("Up",))
        self.wait_for_cursor(17, 8)
        self.keys(("C-l",))
        self.wait_for_cursor(30, 22)
        self.keys(("Enter",))
        self.wait_for_exit()
        self.assertEqual(self.settings()["Latitude"], "-33.733333")
        self.assert_terminal_restored()


class ConfigScreenWithoutKeyboard(unittest.TestCase):
    @unittest.skipUnless(os.path.exists(KESTREL), "kestrel is not built")
    def test_end_of_input_ends_with_10_and_saves_nothing(self):
        home = tempfile.mkdtemp(prefix="kestrel-config-eof-")
        try:
            env = dict(os.environ, KESTREL_HOME=home, KESTREL_DELAY_SCALE="0.01",
                       KESTREL_COM1=os.path.join(home, "no-such-device"))
            for args in ([], ["/C"]):
                with self.subTest(args=args):
                    run = subprocess.run([KESTREL, *args], env=env, stdin=subprocess.DEVNULL,
                                         capture_output=True, timeout=30)
                    self.assertEqual(run.returncode, 10, run.stdout)
                    self.assertIn(b"Configuration Information", run.stdout)
                    self.assertIn(b"Configuration not saved", run.stdout)
                    self.assertEqual(os.listdir(home), [])
        finally:
            shutil.rmtree(home, ignore_errors=True)


ZONE_LIST = ("Time Zone must be one of:ALUTIAN HAWAIIAN ALASKAN PACIFIC MOUNTAIN CENTRAL",
             "EASTERN ATLANTIC -3 -2 -1 0 1 2 3 4 5 6 7 8 9 10 11")


@unittest.skipUnless(os.path.exists(KESTREL), "kestrel is not built")
@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class FieldChecksInATerminal(harness.ConfigScreenInTerminal):

    def write_settings(self, *changes):
        """Writes the screen tests' settings file with (old line, new line) changes."""
        text = SETTINGS
        for old, new in changes:
            self.assertIn(old, text)
            text = text.replace(old, new)
        with open(os.path.join(self.home, "Kestrel.INI"), "w") as f:
            f.write(text)

    def type_shown(self, text, column, row):
        """Types `text` over a field's old value and waits until the field shows it."""
        self.keys(text)
        self.wait_for_screen(lambda rows: text_at(rows, column, row) == text.rstrip())

    def test_latitude_longitude_and_time_zone_texts(self):
        self.write_settings(("Longitude = -118.25", "Longitude = 10"),
                            ("TimeZone = -8", "TimeZone = 1"))
        self.start("/C")
        self.enter_field("", 15, 10)
        # A decimal comma is refused with the message, which shows the forms taken; the
        # value is shown again.
        self.type_shown("41,88", 15, 10)
        self.keys(("Enter",))
        rows = self.wait_for_screen(lambda rows: rows[22].startswith(
            " Latitude must be between 0 and 90, N or S (41.88 or 41 52 48 N)"))
        self.assertEqual(text_at(rows, 15, 10), "  33" + DEG + "   44'    0\" N")
        self.wait_for_cursor(15, 10)
        # Decimal degrees, as maps give them, are taken and shown in degrees and minutes.
        self.type_shown("40.5", 15, 10)
        self.keys(("Enter",))
        self.wait_for_cursor(16, 12)
        self.assertEqual(text_at(self.rows(), 15, 10), "  40" + DEG + "   30'    0\" N")

        # The longitude sets the time zone from itself: 118.25 W is zone -8.
        self.assertEqual(text_at(self.rows(), 16, 14), "1")
        self.type_shown("118 15", 16, 12)
        self.keys(("Enter",))
        self.wait_for_cursor(16, 14)
        rows = self.rows()
        self.assertEqual(text_at(rows, 16, 12), " 118" + DEG + "   15'    0\" W")
        self.assertEqual(text_at(rows, 16, 14), "PACIFIC")

        # Each accepted zone differs from the one before, so the field that comes back with
        # Up shows the zone that was stored.
        cases = [  # typed, what the field shows on the way back (or the refusal)
            ("ALA", "ALASKAN"), ("P", "PACIFIC"), ("AT", "ATLANTIC"), ("PAC", "PACIFIC"),
            ("-5", "EASTERN"), ("pacific", "PACIFIC"), ("AL", "list"), ("+3", "3"),
            ("*5", "silent"), ("-5.5", "CENTRAL"),
        ]
        shown = "PACIFIC"
        for typed, outcome in cases:
            with self.subTest(typed=typed):
                self.type_shown(typed, 16, 14)
                self.keys(("Enter",))
                if outcome == "list":
                    rows = self.wait_for_screen(lambda rows: rows[22].startswith("Time Zone"))
                    self.assertEqual((rows[22].rstrip(), rows[23].rstrip()), ZONE_LIST)
                    self.wait_for_cursor(16, 14)
                    continue
                if outcome == "silent":
                    # Edited again from the zone it holds, with no message.
                    rows = self.wait_for_screen(lambda rows: text_at(rows, 16, 14) == shown)
                    self.assertEqual(rows[22].strip(), "")
                    self.wait_for_cursor(16, 14)
                    continue
                self.wait_for_cursor(49, 16)
                rows = self.rows()
                # A number stays as typed, a name is written out; the message rows are clear.
                self.assertEqual(text_at(rows, 16, 14), outcome if typed.isalpha() else typed)
                self.assertEqual((rows[22].strip(), rows[23].strip()), ("", ""))
                self.keys(("Up",))
                self.wait_for_cursor(16, 14)
                self.assertEqual(text_at(self.rows(), 16, 14), outcome)
                shown = outcome
        for column, row in [(49, 16), (33, 18), (48, 20), (30, 22)]:
            self.enter_field("", column, row)
        self.keys(("Enter",))
        self.wait_for_exit()
        settings = self.settings()
        self.assertEqual((settings["Latitude"], settings["Longitude"], settings["TimeZone"]),
                         ("40.500000", "-118.250000", "-6"))

    def test_port_refusals_then_a_base_address(self):
        self.write_settings()
        self.start("/C")
        self.keys(("Up",))
        self.wait_for_cursor(30, 22)
        # No digit 1..4 after "COM": the message, and the port field again from "COM1".
        self.type_shown("COM5", 30, 22)
        self.keys(("Enter",))
        rows = self.wait_for_screen(lambda rows: rows[22].startswith("Must be Com1...Com4")
                                    and text_at(rows, 30, 22) == "COM1")
        self.assertEqual(rows[22].rstrip(), "Must be Com1...Com4")
        self.wait_for_cursor(30, 22)
        # Not hexadecimal: the text in the message, and the synchronize question next.
        self.type_shown("XYZ", 30, 22)
        self.keys(("Enter",))
        rows = self.wait_for_screen(lambda rows: rows[22].startswith("XYZ"))
        self.assertEqual(rows[22].rstrip(), "XYZ bad Com port base address")
        self.wait_for_cursor(48, 20)
        self.enter_field("", 30, 22)
        self.type_shown("2F8", 30, 22)
        self.keys(("Enter",))
        self.wait_for_exit()
        self.assertEqual(self.settings()["PortAddress"], "760")
        # The classic address of COM2 selects COM2's device, here a plain file that the run
        # then fails to open as a serial port.
        self.assertTrue(any("serial port " + self.com2 in row for row in self.rows()),
                        "\n".join(self.rows()))

    def test_up_then_enter_with_an_empty_port_saves_at_once(self):
        # No SynchronizeTime key: the save writes it, so the file shows that it was saved.
        self.write_settings(("PortAddress = 0", "PortAddress = 1"),
                            ("TimeZone = -8", "TimeZone = 3"), ("SynchronizeTime = No\n", ""))
        self.start("/C")
        self.keys(("Up",))
        self.wait_for_cursor(30, 22)
        self.assertEqual(text_at(self.rows(), 30, 22), "COM2")
        self.keys("x")
        self.wait_for_screen(lambda rows: text_at(rows, 30, 22) == "x")
        self.keys(("BSpace",))
        self.wait_for_screen(lambda rows: text_at(rows, 30, 22) == "")
        self.keys(("Enter",))
        self.wait_for_exit()
        # The empty text is port 0; the longitude field was never left, so the hand-set zone
        # stays.
        self.assertEqual(self.settings(), {
            "PortAddress": "0", "OverRideTime": "True", "HouseCode": "A",
            "Latitude": "33.733333", "Longitude": "-118.250000", "TimeZone": "3",
            "DaylightSavingsTime": "Yes", "SynchronizeTime": "No"})


SCHEDULE = "Porch: light #A1\n  ON @ 7:30 PM DAILY\n"


class KeysFromStandardInput(KestrelCase):
    """Standard input that is not a terminal: its bytes are the keys, CR or LF is Enter."""

    def setUp(self):
        super().setUp()
        self.write("X10.PGM", SCHEDULE)

    def test_first_run_without_settings_takes_the_keys_and_goes_on(self):
        os.remove(os.path.join(self.home, "Kestrel.INI"))
        sim = self.sim()
        # "b" for the house code, then Enter through the eight fields: CR LF is one Enter,
        # and so is LF alone.
        result, log = self.kestrel(sim=sim, stdin="b\r\n" + "\n" * 7)
        self.assertEqual(result.returncode, 0, result)
        with open(os.path.join(self.home, "Kestrel.INI")) as f:
            self.assertIn("HouseCode = B", f.read().splitlines())
        # The screen, then the banner again, then the run.
        out = result.stdout
        screen = out.index("Configuration Information")
        self.assertEqual(out.count("Kestrel 2.1 "), 3, out)  # start, screen, after the screen
        self.assertGreater(out.rindex("Kestrel 2.1 "), screen)
        self.assertGreater(out.index("1 Events used"), out.rindex("Kestrel 2.1 "))
        # The run used what the screen stored.
        self.assertIn("# basehouse B", log)
        self.assertEqual(kinds(log), ["device", "status", "basehouse", "clock", "download",
                                      "device"], log)

    def test_first_run_without_a_schedule_says_the_settings_are_saved_and_where_it_goes(self):
        os.remove(os.path.join(self.home, "Kestrel.INI"))
        os.remove(os.path.join(self.home, "X10.PGM"))
        sim = self.sim()
        result, _ = self.kestrel(sim=sim, stdin="\n" * 8)
        self.assertEqual(result.returncode, 6, result)
        home = self.home + "/"
        # The build's kestrel: man finds the page by name only once it is installed; from a
        # build folder of the source tree the hint names the page's file.
        page = os.path.realpath(os.path.join(harness.binary_dir(), "..", "docs",
                                             "kestrel-schedule.5"))
        if os.path.exists(page):
            hint = "man -l " + page
        else:
            hint = "man kestrel-schedule"
        self.assertTrue(result.stdout.endswith(
            f"The settings are saved in {home}Kestrel.INI.\n"
            f"Write the schedule in {home}X10.PGM (its language: {hint}) and "
            "run kestrel again.\n"
            f"Unable to find {home}X10.PGM\n"), result)
        self.assertTrue(os.path.exists(os.path.join(self.home, "Kestrel.INI")))
        # Without the screen, a missing schedule is only that.
        result, _ = self.kestrel(sim=sim)
        self.assertEqual(result.returncode, 6, result)
        self.assertNotIn("settings are saved", result.stdout)

    def test_refused_keys_from_a_pipe_do_not_wait_for_their_beeps(self):
        # Backspace at the start of a field is refused with a beep: 150 of them would wait
        # 150 x 200 ms x the delay scale of 0.5 = 15 s.
        self.scale = "0.5"
        sim = self.sim()
        result, _ = self.kestrel("/C", "/T", sim=sim, stdin="\x7f" * 150 + "\n" * 8)
        self.assertEqual(result.returncode, 0, result)
        self.assertLess(result.duration, 8, result)

    def test_input_ending_on_the_screen_changes_nothing(self):
        before = self.read("Kestrel.INI")
        sim = self.sim()
        result, log = self.kestrel("/C", sim=sim, stdin="b\r40 30 N\r")
        self.assertEqual(result.returncode, 10, result)
        self.assertIn("Configuration not saved", result.stdout)
        self.assertEqual(self.read("Kestrel.INI"), before)
        self.assertEqual(sorted(os.listdir(self.home)), ["Kestrel.INI", "X10.PGM"])
        self.assertEqual(kinds(log), [], "the CP290 was contacted")


if __name__ == "__main__":
    unittest.main()
