"""kestrel's configuration screen in a real terminal: tmux runs the program, send-keys types,
capture-pane reads the screen.

COM1 is a pseudo-terminal that nobody answers, so after the screen the run goes on to find no
CP290 and ends; COM2 is a plain file standing in for a present device; COM3 and COM4 do not
exist.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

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
class ConfigScreenInTmux(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-config-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.master, slave = os.openpty()
        self.com1 = os.ttyname(slave)
        os.close(slave)
        self.com2 = os.path.join(self.tmp, "ttyS1")
        with open(self.com2, "w") as f:
            f.write("\n")
        # The server's socket lives in the test's own directory, removed with it.
        self.socket = os.path.join(self.tmp, "tmux.sock")
        self.server_started = False

    def tearDown(self):
        if self.server_started:
            self.tmux("kill-server", check=False)
        os.close(self.master)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- tmux -----------------------------------------------------------------------------

    def tmux(self, *args, check=True):
        run = subprocess.run(["tmux", "-u", "-S", self.socket, *args], capture_output=True,
                             text=True, timeout=10)
        if check and run.returncode != 0:
            self.fail("tmux %s: %s" % (" ".join(args), run.stderr))
        return run.stdout

    def start(self, *args):
        """Starts kestrel in an 80 x 25 terminal. The shell around it records the terminal's
        modes before and after and the exit code, then waits to be killed."""
        env = {
            "KESTREL_HOME": self.home,
            "KESTREL_COM1": self.com1,
            "KESTREL_COM2": self.com2,
            "KESTREL_COM3": os.path.join(self.tmp, "ttyS2"),
            "KESTREL_COM4": os.path.join(self.tmp, "ttyS3"),
            "KESTREL_DELAY_SCALE": "0.01",
            "LANG": "C.UTF-8",
        }
        exports = " ".join("%s='%s'" % item for item in env.items())
        quoted = " ".join("'%s'" % a for a in args)
        script = ("stty -g > '{t}/before'; env {e} '{k}' {a}; echo $? > '{t}/rc.tmp'; "
                  "stty -g > '{t}/after'; mv '{t}/rc.tmp' '{t}/rc'; sleep 600").format(
                      t=self.tmp, e=exports, k=KESTREL, a=quoted)
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "cfg", "sh", "-c", script)
        self.server_started = True
        self.wait_for_screen(lambda rows: "Configuration Information" in rows[5])

    def rows(self):
        """The 25 screen rows, each padded to 80 columns."""
        lines = self.tmux("capture-pane", "-p", "-t", "cfg").split("\n")[:25]
        lines += [""] * (25 - len(lines))
        return [line.ljust(80) for line in lines]

    def cursor(self):
        """The cursor as (column, row) from (1, 1)."""
        x, y = self.tmux("display-message", "-p", "-t", "cfg",
                         "#{cursor_x} #{cursor_y}").split()
        return int(x) + 1, int(y) + 1

    def wait_for_screen(self, condition, timeout=10):
        deadline = time.time() + timeout
        while True:
            rows = self.rows()
            if condition(rows):
                return rows
            if time.time() > deadline:
                self.fail("screen never showed what was expected:\n" + "\n".join(rows))
            time.sleep(0.05)

    def keys(self, *keys):
        """Types literal text (str) or named keys (("Enter",), ("Up",))."""
        for key in keys:
            if isinstance(key, tuple):
                self.tmux("send-keys", "-t", "cfg", *key)
            else:
                self.tmux("send-keys", "-t", "cfg", "-l", key)

    def wait_for_cursor(self, column, row, timeout=10):
        deadline = time.time() + timeout
        while self.cursor() != (column, row):
            if time.time() > deadline:
                self.fail("cursor at %s, not at %s:\n%s" % (self.cursor(), (column, row),
                                                            "\n".join(self.rows())))
            time.sleep(0.05)

    def enter_field(self, text, column, row):
        """Types text and Enter into the field that has the cursor, then waits until the
        cursor stands at the next field's start (column, row)."""
        self.keys(text, ("Enter",))
        self.wait_for_cursor(column, row)

    def wait_for_exit(self, timeout=60):
        rc = os.path.join(self.tmp, "rc")
        deadline = time.time() + timeout
        while not os.path.exists(rc):
            if time.time() > deadline:
                self.fail("kestrel did not end:\n" + "\n".join(self.rows()))
            time.sleep(0.1)
        with open(rc) as f:
            return int(f.read())

    def assert_terminal_restored(self):
        with open(os.path.join(self.tmp, "before")) as f:
            before = f.read()
        with open(os.path.join(self.tmp, "after")) as f:
            after = f.read()
        self.assertEqual(before, after, "terminal modes were not given back")
        flags = self.tmux("display-message", "-p", "-t", "cfg",
                          "#{cursor_flag} #{keypad_cursor_flag} #{alternate_on}").split()
        self.assertEqual(flags[0], "1", "the cursor is left hidden")
        self.assertEqual(flags[1], "0", "the cursor keys are left in application mode")

    def settings(self):
        with open(os.path.join(self.home, "Kestrel.INI")) as f:
            return dict(line.split(" = ", 1) for line in f.read().splitlines() if " = " in line)

    # --- tests ----------------------------------------------------------------------------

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


if __name__ == "__main__":
    unittest.main()
