"""kestrel --chart --html rendered by headless Chromium: the page shows the chart at the
picture's width, with its bars.

The screenshot of the shipped household example is the picture in the README. To make it
again, from the top of the source tree after a build:

    KESTREL_CHART_PICTURE=docs/chart.png python3 tests/e2e/test_chart_browser.py --build build
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import KestrelCase, write_settings  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BROWSER_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--hide-scrollbars"]


def read_png(path):
    """(width, height, rows of (r, g, b) pixels) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


class ChartInABrowser(KestrelCase):
    def setUp(self):
        super().setUp()
        self.browser = shutil.which("chromium")
        if self.browser is None:
            self.skipTest("chromium is not installed (Debian's chromium package; "
                          "./run install-deps installs it)")
        # The household example, in its own place and zone.
        write_settings(self.home, Latitude="40.0", Longitude="-75.0", TimeZone="-5")
        shutil.copy(os.path.join(SOURCE_DIR, "examples", "household.pgm"),
                    os.path.join(self.home, "X10.PGM"))

    def screenshot(self, page, width, height):
        profile = tempfile.mkdtemp(prefix="kestrel-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        png = os.path.join(profile, "chart.png")
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_")}
        env["HOME"] = profile

        def render(flags):
            return subprocess.run(
                [self.browser, *BROWSER_FLAGS, *flags, f"--user-data-dir={profile}",
                 f"--window-size={width},{height}", f"--screenshot={png}", "file://" + page],
                stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=180)

        # The sandbox refuses to run as root, and as a user where user namespaces are
        # refused (a chroot, some containers: "No usable sandbox!"). The page is our own
        # file, so Chromium renders it without the sandbox there.
        if os.geteuid() == 0:
            run = render(["--no-sandbox"])
        else:
            run = render([])
            if run.returncode != 0 and b"No usable sandbox" in run.stderr:
                run = render(["--no-sandbox"])
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace")[-2000:])
        self.assertTrue(os.path.exists(png), run.stderr.decode(errors="replace")[-2000:])
        return png

    def test_the_page_renders_at_the_pictures_width_with_its_bars(self):
        result, _ = self.kestrel("--chart", "--at", "2026-12-21", "--days", "3", "VACATION",
                                 "--html", "week.html", "--svg", "week.svg",
                                 env={"TZ": "America/New_York"})
        self.assertEqual(result.returncode, 0, result)
        svg = ET.fromstring(self.read("week.svg"))
        width, height = int(svg.get("width")), int(float(svg.get("height")))
        png = self.screenshot(os.path.join(self.home, "week.html"), width, height)
        shot_width, shot_height, rows = read_png(png)
        self.assertEqual((shot_width, shot_height), (width, height))
        colours = {}
        for row in rows:
            for pixel in row:
                colours[pixel] = colours.get(pixel, 0) + 1
        white = colours.get((255, 255, 255), 0)
        # Not blank: text, the night's shade and the bars cover a good part of the page.
        self.assertLess(white, 0.9 * width * height)
        self.assertGreater(len(colours), 20)
        # The "on" bars' dark brown (#6b3500) fills at least the porch's three evenings.
        on = sum(n for (r, g, b), n in colours.items()
                 if abs(r - 0x6B) <= 8 and abs(g - 0x35) <= 8 and b <= 8)
        self.assertGreater(on, 3 * 200 * 12)
        # The left edge holds the labels, the plot starts at x = 160: the picture is laid
        # out across the whole width, not squeezed into a corner.
        right = [row[width - 30] for row in rows]
        self.assertTrue(any(p != (255, 255, 255) for p in right))
        picture = os.environ.get("KESTREL_CHART_PICTURE")
        if picture:
            shutil.copy(png, picture)


if __name__ == "__main__":
    unittest.main()
