"""kestrel's configuration screen: the field checks in a real terminal (tmux), and the keys
read from standard input when it is not a terminal.

The terminal cases type each text, wait until the field shows it, and only then press Enter,
so that a capture taken before the program has read the keys cannot pass for the answer.
A value the screen stored is read back from the field itself: the time zone and port fields
start each edit with the text of the value they hold.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_config_tmux as terminal  # noqa: E402
from test_config_tmux import DEG, text_at  # noqa: E402
from test_kestrel_compile import KestrelCase, kinds  # noqa: E402

ZONE_LIST = ("Time Zone must be one of:ALUTIAN HAWAIIAN ALASKAN PACIFIC MOUNTAIN CENTRAL",
             "EASTERN ATLANTIC -3 -2 -1 0 1 2 3 4 5 6 7 8 9 10 11")


@unittest.skipUnless(os.path.exists(terminal.KESTREL), "kestrel is not built")
@unittest.skipUnless(terminal.shutil.which("tmux"), "tmux is not installed")
class FieldChecksInATerminal(unittest.TestCase):
    # The terminal helpers of the screen tests, without their test cases.
    Base = terminal.ConfigScreenInTmux
    setUp = Base.setUp
    tearDown = Base.tearDown
    tmux = Base.tmux
    start = Base.start
    rows = Base.rows
    cursor = Base.cursor
    wait_for_screen = Base.wait_for_screen
    wait_for_cursor = Base.wait_for_cursor
    enter_field = Base.enter_field
    wait_for_exit = Base.wait_for_exit
    settings = Base.settings
    del Base

    def keys(self, *keys):
        """Types literal text (str) or named keys (("Enter",)); text may start with "-"."""
        for key in keys:
            if isinstance(key, tuple):
                self.tmux("send-keys", "-t", "cfg", *key)
            else:
                self.tmux("send-keys", "-t", "cfg", "-l", "--", key)

    def write_settings(self, *changes):
        """Writes the screen tests' settings file with (old line, new line) changes."""
        text = terminal.SETTINGS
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
        # A fraction of a degree is refused with the message; the value is shown again.
        self.type_shown("40.5", 15, 10)
        self.keys(("Enter",))
        rows = self.wait_for_screen(lambda rows: rows[22].startswith(
            " Latitude must be between 0 and 90, N or S"))
        self.assertEqual(text_at(rows, 15, 10), "  33" + DEG + "   44'    0\" N")
        self.wait_for_cursor(15, 10)
        self.enter_field("40 30 N", 16, 12)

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
