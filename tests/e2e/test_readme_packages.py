"""The README's table of Debian packages names exactly what ./run installs."""

import os
import re
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def read(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as f:
        return f.read()


def run_packages():
    """The packages of BUILD_PACKAGES and PACKAGES in ./run."""
    script = read("run")
    arrays = dict(re.findall(r"^(\w*PACKAGES)=\((.*?)\)", script, re.MULTILINE | re.DOTALL))
    missing = {"BUILD_PACKAGES", "PACKAGES"} - set(arrays)
    assert not missing, f"./run has no package list {sorted(missing)}"
    words = " ".join(arrays.values()).split()
    return {w for w in words if not w.startswith('"$')}


def readme_packages():
    """The first column of the README's package table, parenthesised notes left out."""
    readme = read("README.md")
    table = readme[readme.index("| Package | Why |"):].split("\n\n", 1)[0]
    names = set()
    for line in table.splitlines()[2:]:
        first = line.split("|")[1]
        first = re.sub(r"\([^)]*\)", "", first)
        names.update(n.strip() for n in first.split(",") if n.strip())
    return names


class ReadmePackages(unittest.TestCase):
    def test_the_table_names_every_package_that_run_installs_and_no_other(self):
        installed, listed = run_packages(), readme_packages()
        self.assertIn("systemd", installed)  # the lists were read
        self.assertEqual(sorted(installed - listed), [], "installed by ./run, not in README")
        self.assertEqual(sorted(listed - installed), [], "in README, not installed by ./run")


if __name__ == "__main__":
    unittest.main()
