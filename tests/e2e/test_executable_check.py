"""The executable check of every program (a damaged copy says "Internal Failure" and
exits 0; an intact copy runs anywhere), and --help and --version touching no file."""
import os
import shutil
import subprocess
import tempfile
import unittest

import harness


class ExecutableCheck(unittest.TestCase):
    PROGRAMS = ["kestrel", "retrace", "timetest", "clockshift", "cp290sim"]

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-exe-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def copy(self, name):
        path = os.path.join(self.tmp, name)
        shutil.copy(harness.binary(name), path)
        return path

    def start(self, path, *args, cwd=None):
        env = dict(os.environ, KESTREL_HOME=cwd or self.tmp)
        return subprocess.run([path, *args], cwd=cwd or self.tmp, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)

    def test_every_damage_is_caught_by_every_program(self):
        def flip(data, at):
            return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]

        def exit_symbol(data):
            # In a sanitizer build the runtime's exit handler is bound late, by this name.
            at = data.find(b"__asan_unregister_globals\0", 0, 1 << 16)
            return None if at < 0 else flip(data, at + 5)

        def note(data):
            # The compiler's note is part of the file but never loaded.
            at = data.rfind(b"GCC: (")
            return None if at < 0 else flip(data, at + 2)

        # Bytes that the loader needs cannot be checked by the program they break, so the
        # damage goes where it reads nothing (or, for the exit handler, only at the end).
        damages = {
            "last byte before the trailer": lambda d: flip(d, len(d) - 9),
            "compiler's note": note,
            "stored checksum": lambda d: flip(d, len(d) - 1),
            "trailer magic": lambda d: flip(d, len(d) - 8),
            "trailer removed": lambda d: d[:-8],
            "byte appended": lambda d: d + b"\0",
            "name of a symbol bound at exit": exit_symbol,
        }
        for name in self.PROGRAMS:
            original = self.read_binary(name)
            for number, (what, damage) in enumerate(damages.items()):
                with self.subTest(program=name, damage=what):
                    damaged = damage(original)
                    if damaged is None:
                        continue
                    directory = os.path.join(self.tmp, f"{name}-{number}")
                    os.makedirs(directory)
                    path = os.path.join(directory, name)
                    with open(path, "wb") as f:
                        f.write(damaged)
                    os.chmod(path, 0o755)
                    # --help is answered after the check, so it must not be reached.
                    run = self.start(path, "--help", cwd=directory)
                    self.assertEqual((run.returncode, run.stdout), (0, b"Internal Failure\n"))
                    self.assertEqual(os.listdir(directory), [name])

    def read_binary(self, name):
        with open(harness.binary(name), "rb") as f:
            return f.read()

    def test_intact_copy_elsewhere_runs_and_stamping_again_changes_nothing(self):
        path = self.copy("kestrel")
        run = self.start(path, "--version")
        self.assertEqual((run.returncode, run.stdout), (0, b"kestrel 2.1\n"))
        stamp = os.path.join(harness.binary_dir(), "tools", "kestrel_stamp")
        if not os.access(stamp, os.X_OK):
            self.skipTest("the stamp tool is not built")
        before = self.read_binary("kestrel")
        subprocess.run([stamp, path], check=True, timeout=30)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)  # the trailer is renewed, not stacked
        # A changed body stamped anew runs again.
        with open(path, "r+b") as f:
            f.seek(len(before) // 3)
            f.write(b"\x90")
        self.assertEqual(self.start(path, "--version").stdout, b"Internal Failure\n")
        subprocess.run([stamp, path], check=True, timeout=30)
        self.assertEqual(self.start(path, "--version").stdout, b"kestrel 2.1\n")

    def test_help_and_version_touch_no_file(self):
        path = harness.binary("kestrel")
        for args in (["--help"], ["/E:list.txt", "/M:map.txt", "--help"], ["-E:x", "--version"],
                     ["--version"]):
            with self.subTest(args=args):
                run = self.start(path, *args)
                self.assertEqual(run.returncode, 0)
                expected = b"kestrel 2.1\n" if "--version" in args else b"usage: kestrel"
                self.assertTrue(run.stdout.startswith(expected), run.stdout)
                self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
