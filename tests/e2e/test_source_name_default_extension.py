"""The schedule named by "/A" or "/F" without an extension: ".PGM" is appended, and on a file
system that tells case apart a "name.pgm" is taken when no "name.PGM" is there."""
import os
import shutil
import unittest

import harness

SETTINGS = "[Kestrel]\nPortAddress = 0\nOverRideTime = True\n"
UPPER = "Lamp: upper #A1\n  ON @ 7 PM DAILY\n"
LOWER = "Lamp: lower #A2\n  ON @ 8 PM DAILY\n"


class DefaultExtension(unittest.TestCase):
    def setUp(self):
        self.tmp, self.home, self.cwd = harness.home_and_cwd("kestrel-names-", SETTINGS)
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def write(self, name, text):
        with open(os.path.join(self.home, name), "w") as f:
            f.write(text)

    def check(self, *args):
        return harness.run("kestrel", "--check", *args, home=self.home, cwd=self.cwd)

    def test_the_lower_case_extension_is_taken_only_for_an_appended_one(self):
        # (files in the home directory, arguments, exit code, text the output holds)
        cases = [
            ({"guests.pgm": LOWER}, ["/A", "guests"], 0, "LOWER"),
            ({"guests.pgm": LOWER}, ["/F", "guests"], 0, "LOWER"),
            ({"guests.pgm": LOWER}, ["/F:guests"], 0, "LOWER"),
            ({"guests.PGM": UPPER, "guests.pgm": LOWER}, ["/F", "guests"], 0, "UPPER"),
            ({"guests.PGM": UPPER}, ["/A", "guests"], 0, "UPPER"),
            # A typed extension is the name as typed.
            ({"guests.pgm": LOWER}, ["/F", "guests.PGM"], 6,
             "Unable to find {home}/guests.PGM\n"),
            # Only the appended extension is looked for in lower case, not the name.
            ({"guests.pgm": LOWER}, ["/F", "GUESTS"], 6, "Unable to find {home}/GUESTS.PGM\n"),
            ({}, ["/F", "guests"], 6, "Unable to find {home}/guests.PGM\n"),
        ]
        for files, args, code, text in cases:
            with self.subTest(files=sorted(files), args=args):
                for name in os.listdir(self.home):
                    if name.lower().startswith("guests"):
                        os.remove(os.path.join(self.home, name))
                for name, body in files.items():
                    self.write(name, body)
                result = self.check(*args)
                self.assertEqual(result.returncode, code, result)
                self.assertIn(text.format(home=self.home), result.stdout)

    def test_an_absolute_path_after_f_or_a_is_the_file_not_an_option(self):
        # Paths that begin as /V, /H, /U and /A would: the version, the help, an update.
        for option in ("/F", "/A"):
            for path in ("/var/lib/kestrel-none/house.pgm", "/home/kestrel-none/x10.pgm",
                         "/usr/local/kestrel-none/house.pgm", "/a/kestrel-none/house.pgm"):
                with self.subTest(option=option, path=path):
                    result = self.check(option, path)
                    self.assertEqual(result.returncode, 6, result)
                    self.assertIn(f"Unable to find {path}\n", result.stdout)
        self.write("guests.pgm", LOWER)
        result = self.check("/F", os.path.join(self.home, "guests.pgm"))
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("LOWER", result.stdout)


if __name__ == "__main__":
    unittest.main()
