"""kestrel --chart: the text chart on a pipe and on a terminal, the SVG picture (read back
as XML) and the web page, and the errors that leave no file behind."""

import fcntl
import html.parser
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KestrelCase, binary  # noqa: E402

# One of each kind of statement; Los Angeles in December (the harness's settings), where
# the sun sets between 16:45 and 16:52 on these days.
FIXTURE = """\
Porch: front porch *A1
ON @ SUNSET DAILY
OFF @ 11:30 PM DAILY
Hall: hall lamp *A2
DIM 40 @ 6 PM WEEKDAYS
OFF @ 10 PM WEEKDAYS
Tree: tree lights *A3
ON @ 5 PM DAILY STARTING 12/23
OFF @ 9 PM DAILY STARTING 12/23
Guest: guest room *A4
ON @ 8 PM IF PARTY DAILY
OFF @ 11 PM DAILY
Away: landing *A5
ON ~ 7 PM DAILY
OFF ~ 10:50 PM DAILY
Garage: garage door light *A6
ON @ 6 AM DAILY
CANCEL ON @ 6 AM DAILY
"""

ADDRESSES = {"Porch": "A1", "Hall": "A2", "Tree": "A3", "Guest": "A4", "Away": "A5"}
DAYS = ["Sun 2026-12-20", "Mon 2026-12-21", "Tue 2026-12-22", "Wed 2026-12-23",
        "Thu 2026-12-24"]


def quarters(first, *changes):
    """96 quarter hours: `first` from midnight, then each (time, cell) from its time."""
    row = [first] * 96
    for when, cell in changes:
        q = (int(when[:2]) * 60 + int(when[3:])) // 15
        row[q:] = [cell] * (96 - q)
    return "".join(row)


def unknown_until(row, when):
    q = (int(when[:2]) * 60 + int(when[3:])) // 15
    return " " * q + row[q:]


PORCH = quarters(".", ("16:45", "#"), ("23:30", "."))
HALL = quarters(".", ("18:00", "+"), ("22:00", "."))
TREE = quarters(".", ("17:00", "#"), ("21:00", "."))
GUEST = quarters(".", ("20:00", "#"), ("23:00", "."))
AWAY = quarters(".", ("19:00", "~"), ("19:15", "#"), ("22:45", "~"), ("23:00", "."))
BLANK = " " * 96
# Loaded at midnight each day from Sunday with PARTY: each module's quarter hours a day.
EXPECTED = {
    "Porch": [unknown_until(PORCH, "16:45")] + [PORCH] * 4,
    "Hall": [BLANK, unknown_until(HALL, "18:00"), HALL, HALL, HALL],
    "Tree": [BLANK, BLANK, BLANK, unknown_until(TREE, "17:00"), TREE],
    "Guest": [unknown_until(GUEST, "20:00")] + [GUEST] * 4,
    "Away": [unknown_until(AWAY, "19:00")] + [AWAY] * 4,
}


def text_rows(stdout):
    """{(label, day index): the row's 96 cells} from the text chart."""
    rows, day = {}, -1
    for line in stdout.splitlines():
        if line[:14] in DAYS:
            day = DAYS.index(line[:14])
            continue
        label = line[:15].strip()
        if day >= 0 and label in EXPECTED:
            rows[(label, day)] = line[15:].ljust(96)
    return rows


def svg_quarters(root):
    """{(module address, day): 96 cells} from the bars of the picture, each quarter hour
    taking the state it holds longest, as the text chart does."""
    ns = "{http://www.w3.org/2000/svg}"
    cells = {"on": "#", "dim": "+", "window": "~", "off": "."}
    minutes = {}
    for rect in root.iter(ns + "rect"):
        if rect.get("data-day") is None:
            continue
        key = (rect.get("data-module"), int(rect.get("data-day")))
        line = minutes.setdefault(key, [" "] * 1440)
        start, end = int(rect.get("data-from")), int(rect.get("data-to"))
        line[start:end] = [cells[rect.get("class")]] * (end - start)
    out = {}
    for key, line in minutes.items():
        row = ""
        for q in range(96):
            part = line[q * 15:q * 15 + 15]
            row += max("#+~. ", key=part.count)  # the first of equals wins: on, dim, ...
        out[key] = row
    return out


class ExternalReferences(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "img", "link", "iframe", "object", "embed"):
            self.found.append(tag)
        for name, value in attrs:
            if name in ("src", "href") and value and not value.startswith("#"):
                self.found.append(f"{tag} {name}={value}")


class Chart(KestrelCase):
    def setUp(self):
        super().setUp()
        self.write("X10.PGM", FIXTURE)

    def chart(self, *args, **kwargs):
        result, _ = self.kestrel("--chart", "--at", "2026-12-20", *args, **kwargs)
        return result

    def test_the_text_the_picture_and_the_page_show_the_same_states(self):
        result = self.chart("--days", "5", "party", "--svg", "week.svg", "--html=week.html")
        self.assertEqual(result.returncode, 0, result)
        out = result.stdout
        self.assertIn("Chart of X10.PGM: 5 days from Sun 2026-12-20, loaded at 00:00 each day, "
                      "with PARTY; 15 minutes a column\n", out)
        # Not a terminal: plain ASCII.
        self.assertTrue(out[out.index("Chart of"):].isascii(), out)
        rows = text_rows(out)
        for label, days in EXPECTED.items():
            for day, want in enumerate(days):
                self.assertEqual(rows[(label, day)], want, (label, day, out))
        self.assertIn("\n  19:00-19:14  On          Away (security", out)
        self.assertIn("\nNo event in these 5 days: Garage\n", out)
        self.assertIn("\nPicture written to week.svg\nPage written to week.html\n", out)

        svg = self.read("week.svg").decode()
        root = ET.fromstring(svg)
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(root.get("width"), "1040")
        drawn = svg_quarters(root)
        for label, days in EXPECTED.items():
            for day, want in enumerate(days):
                self.assertEqual(drawn.get((ADDRESSES[label], day), BLANK), want, (label, day))
        titles = [t.text for t in root.iter("{http://www.w3.org/2000/svg}title")]
        self.assertIn("Hall Dim 40% 18:00\u201322:00, Tue", titles)
        # The porch goes on at each day's own sunset, as the night's shading says.
        sunset = [t for t in titles if t.startswith("night from sunset")][3][-5:]
        self.assertIn(f"Porch On {sunset}\u201323:30, Wed", titles)

        page = self.read("week.html").decode()
        self.assertTrue(page.startswith("<!DOCTYPE html>"))
        self.assertIn(svg, page)
        refs = ExternalReferences()
        refs.feed(page)
        self.assertEqual(refs.found, [])

    def test_a_compile_error_shows_its_diagnostic_and_leaves_the_picture_alone(self):
        self.write("week.svg", "the old picture\n")
        self.write("X10.PGM", FIXTURE + "Shed: shed *B1\nON @ 7 PM SOMEDAY\n")
        result = self.chart("--svg", "week.svg", "--html", "week.html")
        self.assertEqual(result.returncode, 1, result)
        self.assertIn("On 2026-12-20 the schedule does not compile", result.stdout)
        self.assertNotIn("Chart of", result.stdout)
        self.assertEqual(self.read("week.svg"), b"the old picture\n")
        self.assertFalse(os.path.exists(os.path.join(self.home, "week.html")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "X10.DAT")))

    def test_options_that_do_not_go_together_are_refused(self):
        for args in (["--chart", "--days", "32"], ["--chart", "--days", "0"],
                     ["--svg", "x.svg"], ["--check", "--html", "x.html"],
                     ["--chart", "--check"], ["--chart", "/A", "other"],
                     ["--chart", "--svg"], ["--chart", "--update"]):
            result, _ = self.kestrel(*args)
            self.assertEqual(result.returncode, 1, (args, result))
            self.assertNotIn("Chart of", result.stdout, args)
        self.assertEqual(sorted(os.listdir(self.home)), ["Kestrel.INI", "X10.PGM"])

    def test_a_picture_that_cannot_be_written_is_a_file_error(self):
        result = self.chart("--svg", os.path.join(self.home, "no", "such", "week.svg"))
        self.assertEqual(result.returncode, 3, result)
        self.assertIn("week.svg", result.stdout)


class ChartOnATerminal(KestrelCase):
    """kestrel --chart with its output on a pseudo-terminal of a given width."""

    def run_on_terminal(self, columns, env=None):
        self.write("X10.PGM", FIXTURE)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
        run_env = {k: v for k, v in os.environ.items()
                   if not k.startswith("KESTREL_COM") and k != "NO_COLOR"}
        run_env.update({"KESTREL_HOME": self.home, "TZ": "UTC", "TERM": "xterm"})
        run_env.update(env or {})
        proc = subprocess.Popen([binary("kestrel"), "--chart", "--at", "2026-12-21",
                                 "--days", "1"], stdin=subprocess.DEVNULL, stdout=slave,
                                stderr=subprocess.PIPE, env=run_env, cwd=self.home)
        os.close(slave)
        out = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if not ready:
                if proc.poll() is not None:
                    break
                continue
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            out += data
        os.close(master)
        self.assertEqual(proc.wait(timeout=30), 0, out)
        errors = proc.stderr.read()
        proc.stderr.close()
        self.assertEqual(errors, b"")
        return out.decode("utf-8", errors="replace")

    def test_blocks_on_a_wide_terminal_and_wider_columns_on_a_narrow_one(self):
        wide = self.run_on_terminal(132)
        self.assertIn("15 minutes a column", wide)
        self.assertIn("\u2588 on  \u2592 dim", wide)
        self.assertRegex(wide, "\nPorch +\u2588+\u00b7\u00b7\r")
        narrow = self.run_on_terminal(80)
        self.assertIn("30 minutes a column", narrow)
        self.assertNotIn("\x1b[3", narrow)  # no colours: the blocks say it

    def test_no_color_asks_for_plain_ascii(self):
        out = self.run_on_terminal(132, {"NO_COLOR": "1"})
        self.assertIn("# on  + dim", out)
        self.assertNotIn("\u2588", out)
        self.assertRegex(out, r"\nPorch +#+\.\.\r")


if __name__ == "__main__":
    unittest.main()
