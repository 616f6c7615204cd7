"""What the configuration screen tells the user, in a real terminal (tmux): the row of key
help, the message for a house code that is no letter A..P, the time zone range that loading
accepts, and the port in force after a refused port, whose message names the device looked
for. COM3 does not exist (see harness.ConfigScreenInTerminal)."""
import os
import shutil
import unittest

import harness
from test_config_tmux import KESTREL, SETTINGS, text_at

KEY_HELP = "Enter: next field, saves on the last   Up/Down: move   Esc: undo the edit"


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@unittest.skipUnless(os.path.exists(KESTREL), "kestrel is not built")
class ConfigScreenGuidance(harness.ConfigScreenInTerminal):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.home, "Kestrel.INI"), "w") as f:
            f.write(SETTINGS)

    def type_then_enter(self, text, column, row):
        """Types over a field, waits until the field shows it, then presses Enter."""
        self.keys(text)
        self.wait_for_screen(lambda rows: text_at(rows, column, row) == text)
        self.keys(("Enter",))

    def test_key_help_house_code_and_time_zone(self):
        self.start("/C")
        self.wait_for_screen(lambda rows: rows[3].rstrip() == "    " + KEY_HELP)
        # Q is no house letter: the message, and the field again from the old letter.
        # (The message comes first, the old letter once the field is edited again.)
        self.type_then_enter("Q", 17, 8)
        self.wait_for_screen(
            lambda rows: rows[22].startswith(" House Code must be a letter from A to P")
            and text_at(rows, 17, 8) == "A")
        self.wait_for_cursor(17, 8)
        self.enter_field("c", 15, 10)
        self.assertEqual(self.rows()[22].strip(), "", "the accepted letter clears the message")
        self.enter_field("", 16, 12)
        self.enter_field("", 16, 14)
        # 13 is beyond what loading accepts: refused, and the zone keeps its value.
        self.type_then_enter("13", 16, 14)
        self.wait_for_screen(lambda rows: rows[22].startswith(
            " Time Zone must be between -12 and 12, or a zone name")
            and text_at(rows, 16, 14) == "PACIFIC")
        self.wait_for_cursor(16, 14)
        self.type_then_enter("-12", 16, 14)
        self.wait_for_cursor(49, 16)
        self.assertEqual(self.rows()[22].strip(), "")
        for column, row in [(33, 18), (48, 20), (30, 22)]:
            self.enter_field("", column, row)
        self.keys(("Enter",))
        self.wait_for_exit()
        settings = self.settings()
        self.assertEqual((settings["HouseCode"], settings["TimeZone"]), ("C", "-12"))

    def test_a_refused_port_names_the_device_and_shows_the_port_in_force(self):
        self.start("/C")
        self.keys(("Up",))
        self.wait_for_cursor(30, 22)
        self.type_then_enter("COM3", 30, 22)
        device = os.path.join(self.tmp, "ttyS2")
        message = ("There is no port address assigned for COM3 (" + device +
                   ": No such file or directory)")
        self.wait_for_screen(lambda rows: (rows[22] + rows[23]).rstrip() == message)
        self.wait_for_cursor(48, 20)
        self.assertEqual(text_at(self.rows(), 30, 22), "COM1")
        # A text that is no address: the same, the port in force shown again.
        self.enter_field("", 30, 22)
        self.type_then_enter("XYZ", 30, 22)
        self.wait_for_screen(lambda rows: rows[22].startswith("XYZ bad"))
        self.wait_for_cursor(48, 20)
        self.assertEqual(text_at(self.rows(), 30, 22), "COM1")
        self.enter_field("", 30, 22)
        self.type_then_enter("COM2", 30, 22)
        self.wait_for_exit()
        self.assertEqual(self.settings()["PortAddress"], "1")


if __name__ == "__main__":
    unittest.main()
