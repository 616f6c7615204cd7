"""Messages of a run that stops or fails, by their text: each says what happened and, where
the user can act, what to do. Output is redirected here, as in a cron or systemd log."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import KestrelCase

SCHEDULE = "Porch: light #A1\n  ON @ 7:30 PM DAILY\n"


class RunMessages(KestrelCase):
    def setUp(self):
        super().setUp()
        self.write("X10.PGM", SCHEDULE)
        self.tmp = tempfile.mkdtemp(prefix="kestrel-messages-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_a_bad_port_names_the_device_its_cause_and_the_way_to_another(self):
        # A load and a direct command without a hub say the same of the same port.
        device = os.path.join(self.tmp, "ttyUSB0")
        absent = (f"COM1 is {device}: No such file or directory\n"
                  "Set KESTREL_COM1 to the CP290's device, or choose another port with "
                  "kestrel /C\n")
        unnamed = ("The port address 0300 is not one of COM1..COM4 (nor 03F8, 02F8, 03E8, "
                   "02E8)\nChoose the CP290's port with kestrel /C\n")
        load_error = "  Error:  Bad Comm port address\n"
        send_error = "Bad Comm port address\n"
        cases = [((), "0", load_error + absent),
                 (("--send", "A1", "ON"), "0", send_error + absent),
                 ((), "768", load_error + unnamed),
                 (("--send", "A1", "ON"), "768", send_error + unnamed)]
        for args, port, ending in cases:
            with self.subTest(args=args, port=port):
                harness.write_settings(self.home, PortAddress=port)
                result, _ = self.kestrel(*args, com1=device)
                self.assertEqual(result.returncode, 1, result)
                self.assertTrue(result.stdout.endswith(ending), result)
                self.assertFalse(os.path.exists(os.path.join(self.home, "X10.DAT")))

    def test_no_answer_ends_its_line_and_says_why_the_run_stopped(self):
        master, slave = os.openpty()  # a terminal that nobody answers
        self.addCleanup(os.close, master)
        device = os.ttyname(slave)
        os.close(slave)
        result, _ = self.kestrel(com1=device)
        self.assertEqual(result.returncode, 13, result)
        self.assertTrue(result.stdout.endswith(
            "    The CP290 did not respond!\n"
            f"Stopped before loading anything: the CP290 on {device} did not answer "
            "(is it connected and powered?)\n"), result)
        self.assertFalse(os.path.exists(os.path.join(self.home, "X10.DAT")))

    def test_a_map_after_an_immediate_statement_starts_its_own_line(self):
        sim = self.sim()
        result, _ = self.kestrel("/M", "/S", "A1", "ON", sim=sim)
        self.assertEqual(result.returncode, 0, result)
        lines = result.stdout.splitlines()
        self.assertIn("Module map", lines)
        # The statement's listing line ends before the map (it was "A1 On Module map").
        self.assertEqual(lines[lines.index("Module map") - 1].strip(), "A1 On")

    def test_permission_denied_suggests_dialout_only_for_a_dialout_device(self):
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or not setpriv:
            self.skipTest("needs root and setpriv to run as a user without access")
        os.chmod(self.tmp, 0o755)
        os.chmod(self.home, 0o755)
        os.chmod(os.path.join(self.home, "Kestrel.INI"), 0o644)
        cases = [
            # (group, mode, the hint after "Permission denied")
            ("dialout", 0o660, ' (the user needs to be in the "dialout" group)'),
            ("root", 0o600, " (the device belongs to root:root, mode 0600)"),
        ]
        for group, mode, hint in cases:
            with self.subTest(group=group):
                device = os.path.join(self.tmp, "tty-" + group)
                with open(device, "w"):
                    pass
                shutil.chown(device, "root", group)
                os.chmod(device, mode)
                env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_")}
                env.update(KESTREL_HOME=self.home, KESTREL_COM1=device,
                           KESTREL_DELAY_SCALE="0.05")
                proc = subprocess.run(
                    [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                     harness.binary("kestrel")],
                    cwd=self.tmp, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                    timeout=60)
                out = proc.stdout.decode()
                if "Permission denied" not in out and proc.returncode != 5:
                    self.skipTest("the user nobody cannot run the build's kestrel: " + out)
                self.assertEqual(proc.returncode, 5, out)
                self.assertIn(f"Cannot open the serial port {device}: Permission denied{hint}"
                              " [error 5]\n", out)
                if group != "dialout":
                    self.assertNotIn("dialout", out)


class DelayScale(unittest.TestCase):
    def test_a_delay_scale_out_of_range_is_refused_before_anything_starts(self):
        tmp = tempfile.mkdtemp(prefix="kestrel-scale-")
        self.addCleanup(shutil.rmtree, tmp, True)
        harness.write_settings(tmp)
        with open(os.path.join(tmp, "X10.PGM"), "w") as f:
            f.write(SCHEDULE)
        device = os.path.join(tmp, "nothing-here")  # never opened: the check comes first
        # Empty, with a blank, hexadecimal, below a thousandth (a CP290 would seem not to
        # answer), out of range or no number.
        for value in ("", " 1", "0x10", "1e-8", "1e-300", "1e300", "0", "-1", "101", "fast"):
            line = (f'KESTREL_DELAY_SCALE must be a number from 0.001 to 100, not "{value}"'
                    " (unset it for the real pace)\n")
            for program, code in (("kestrel", 1), ("retrace", 1), ("cp290sim", 2)):
                with self.subTest(value=value, program=program):
                    proc = subprocess.run(
                        [harness.binary(program)], cwd=tmp, capture_output=True, text=True,
                        timeout=30, stdin=subprocess.DEVNULL,
                        env=dict(os.environ, KESTREL_HOME=tmp, KESTREL_COM1=device,
                                 KESTREL_DELAY_SCALE=value))
                    self.assertEqual(proc.returncode, code, proc)
                    self.assertTrue((proc.stdout + proc.stderr).endswith(line), proc)
        self.assertEqual(sorted(os.listdir(tmp)), ["Kestrel.INI", "X10.PGM"])


class TemporaryFileOnAFullDisk(unittest.TestCase):
    def test_retrace_names_the_temporary_file_it_could_not_write(self):
        cwd = harness.full_tmpfs(self, "retrace-tmpfs-")
        home = tempfile.mkdtemp(prefix="retrace-home-")
        self.addCleanup(shutil.rmtree, home, True)
        harness.write_settings(home)
        sim = harness.Simulator()
        self.addCleanup(sim.stop)
        # One event in the CP290, so that there is a schedule to write.
        loaded = harness.run("kestrel", "/S", "A1", "ON", "@", "7", "PM", "DAILY", sim=sim,
                             home=home, fake_time=harness.WEDNESDAY_EVENING)
        self.assertEqual(loaded.returncode, 0, loaded)
        harness.fill(cwd)
        result = harness.run("retrace", sim=sim, home=home, cwd=cwd, stdin="\r")
        self.assertEqual(result.returncode, 101, result)
        match = re.search(r"GENX10\.PGM: cannot write its temporary file (\S+): "
                          r"No space left on device \(error 101\)", result.stdout)
        self.assertIsNotNone(match, result.stdout)
        temp = match.group(1)
        # Named after the file, the program and its pid.
        self.assertRegex(os.path.basename(temp),
                         r"^GENX10\.PGM\.retrace-\d+-[A-Za-z0-9]{8}\.tmp$")
        self.assertEqual(sorted(os.listdir(cwd)), ["filler"], "the temporary is removed")


if __name__ == "__main__":
    unittest.main()
