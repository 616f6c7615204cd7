"""retrace against cp290sim: the regenerated source, the failures that must leave an old
GENX10.PGM alone, and the round trip through kestrel; where retrace finds X10.DAT, and the
sources it writes for a CP290 without weekly events."""
import os
import shutil
import subprocess
import unittest

import harness

BUILD = os.environ.get("KESTREL_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
RETRACE = os.path.join(BUILD, "retrace", "retrace")
KESTREL = os.path.join(BUILD, "driver", "kestrel")
SIM = os.path.join(BUILD, "cp290sim", "cp290sim")

# Delays run at a quarter of real time: fast, with room for a loaded machine.
DELAY_SCALE = "0.25"

SETTINGS = "[Kestrel]\nPortAddress = 0\nOverRideTime = True\nSynchronizeTime = No\n"
OLD_SOURCE = b"HALL:OLD SOURCE #B3\n    On @ 0700   Daily\n"

# A1 on at 7:30 daily; B3 dimmed to level 8 at 18:05 on Monday and Friday, security; units
# 14..16 of B off at 6:30 on weekends; slot 1 free.
SLOTS = [
    "slot 0 88 7f 07 1e 80 00 60 02",
    "slot 2 99 11 12 05 20 00 e0 85",
    "slot 3 88 60 06 1e 00 07 e0 03",
]
EXPECTED = (b"Unknown:Unit 0 #A1\n"
            b"    On @ 0730   Daily\n"
            b"Unknown:Unit 18 #B3\n"
            b"    Dim 47% ~1805   Mon Fri \n"
            b"Multiple:Module 2 #B14..16\n"
            b"    Off @ 0630   Weekends\n")

SCHEDULE = """\
HALL:UPSTAIRS HALL #B3
  ON @ 7:30 PM WEEKDAYS
  OFF ~ 11 PM DAILY
PORCH:FRONT LIGHT #A1
  DIM 40% @ 6:30 AM MON,WED,FRI
  FADE @ 2300 WEEKENDS
  BRIGHT 80 @ 0630 SAT SUN
  OFF @ 2330 SUN
LAMPS:ALL LAMPS #C1..4&9
  ON @ 1800 DAILY
  OFF @ 0100 TUE THU
DESK:DESK LAMP #P16
  ON ~ 0700 MON TUE
  DIM 0 @ 2200 WEEKDAYS
CELLAR:CELLAR FAN #M1
  ON @ 0000 SAT
"""


class Simulator:
    def __init__(self, state, *options):
        self.proc = subprocess.Popen([SIM, "--state", state, "--exit-after", "60", *options],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=dict(os.environ, KESTREL_DELAY_SCALE=DELAY_SCALE))
        self.device = self.proc.stdout.readline().decode().strip()
        self.hub = None
        if not self.device:
            self.stop()
            raise RuntimeError("cp290sim did not start: " + self.proc.stderr.read().decode())
        if harness.HUB_MODE:
            self.hub = harness.Hub(self, scale=DELAY_SCALE)

    def stop(self):
        if self.hub is not None:
            self.hub.stop()
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.proc.stderr.close()


def state_slots(state):
    """The 8 bytes of each used slot in a simulator state file, by slot."""
    slots = {}
    with open(state) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "slot":
                slots[int(words[1])] = bytes(int(w, 16) for w in words[2:10])
    return slots


def module_names(path):
    """The names X10.DAT gives, by module index: records of three CR LF lines and 3 bytes."""
    with open(path, "rb") as f:
        data = f.read()
    names, pos = {}, 0
    while pos < len(data):
        lines = []
        for _ in range(3):
            end = data.find(b"\r\n", pos)
            if end < 0:
                return names
            lines.append(data[pos:end])
            pos = end + 2
        if pos + 3 > len(data):
            return names
        b1, b2, b3 = data[pos:pos + 3]
        pos += 3
        if (b1, b2, b3) != (0, 0, 0xFF):
            names[((b2 - 16) // 4) * 64 + b1 // 4] = lines[1] + b":" + lines[0]
    return names


class RetraceCase(unittest.TestCase):
    """A home and a working directory of their own; the simulators started are stopped."""

    def setUp(self):
        self.tmp, self.home, self.cwd = harness.home_and_cwd("retrace-e2e-", SETTINGS)
        self.sims = []

    def tearDown(self):
        for sim in self.sims:
            sim.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Retrace(RetraceCase):
    def output(self):
        return os.path.join(self.cwd, "GENX10.PGM")

    def write_old(self):
        with open(self.output(), "wb") as f:
            f.write(OLD_SOURCE)

    def read_output(self):
        with open(self.output(), "rb") as f:
            return f.read()

    def state_with(self, name, slots):
        """A state file of a cold simulator with the given slot lines added."""
        state = os.path.join(self.tmp, name)
        sim = Simulator(state)
        sim.stop()
        with open(state, "a") as f:
            f.write("".join(line + "\n" for line in slots))
        return state

    def simulator(self, state, *options):
        sim = Simulator(state, *options)
        self.sims.append(sim)
        return sim.device

    def env(self, device, home=None):
        sim = next((s for s in self.sims if s.device == device), None)
        return dict(os.environ, KESTREL_HOME=home or self.home, KESTREL_COM1=device,
                    KESTREL_DELAY_SCALE=DELAY_SCALE, PATH="/usr/bin:/bin", **harness.hub_env(sim))

    def retrace(self, device, keys=b"\r"):
        return subprocess.run([RETRACE], input=keys, cwd=self.cwd, env=self.env(device),
                              capture_output=True, timeout=60)

    def test_writes_the_cp290s_events(self):
        device = self.simulator(self.state_with("state", SLOTS))
        run = self.retrace(device)
        self.assertEqual(run.returncode, 0)
        self.assertIn(b"Unable to find X10.DAT. Proceeding without configuration information\n",
                      run.stdout)
        self.assertEqual(self.read_output(), EXPECTED)
        self.assertEqual(os.listdir(self.cwd), ["GENX10.PGM"])

    def test_upload_faults_leave_an_old_file_as_it_was(self):
        for fault in ["--bad-upload-checksum", "--short-upload"]:
            with self.subTest(fault=fault):
                self.write_old()
                device = self.simulator(self.state_with("state-" + fault, SLOTS), fault)
                run = self.retrace(device)
                self.assertEqual(run.returncode, 11)
                self.assertIn(b"Error uploading CP290\n", run.stdout)
                self.assertEqual(self.read_output(), OLD_SOURCE)
                self.assertEqual(os.listdir(self.cwd), ["GENX10.PGM"])

    def test_leaving_the_port_question_leaves_an_old_file_as_it_was(self):
        """Esc or the end of input leaves with exit 0; input that ends after a port without
        a device was refused ends as kestrel does, naming the device and the fix."""
        missing = os.path.join(self.tmp, "no-such-device")
        bad_port = (f"\nBad Comm port address\nCOM1 is {missing}: No such file or directory\n"
                    "Set KESTREL_COM1 to the CP290's device, or choose another port with "
                    "kestrel /C\n").encode()
        refused = f"There is no port address assigned for COM1 ({missing})".encode()
        cases = [  # keys, exit code, what the output holds
            (b"\x1b", 0, None), (b"", 0, None), (b"COM5\r\x1b", 0, b"Must be Com1...Com4"),
            (b"COM1\r\x1b", 0, refused), (b"COM1\r", 1, bad_port), (b"\r", 1, bad_port),
        ]
        for keys, code, shown in cases:
            with self.subTest(keys=keys):
                self.write_old()
                run = self.retrace(missing, keys)
                self.assertEqual(run.returncode, code, run.stdout)
                self.assertEqual(self.read_output(), OLD_SOURCE)
                self.assertEqual(os.listdir(self.cwd), ["GENX10.PGM"])
                if shown is not None:
                    self.assertIn(shown, run.stdout)
                if code == 1:
                    self.assertIn(refused, run.stdout)
                    self.assertTrue(run.stdout.endswith(bad_port), run.stdout)

    def test_redirected_output_tells_the_port_taken(self):
        device = self.simulator(self.state_with("state", SLOTS))
        for keys, shown in [(b"3f8\r", b"03F8"), (b"\r", b"COM1"), (b"com1\r", b"COM1")]:
            with self.subTest(keys=keys):
                run = self.retrace(device, keys)
                self.assertEqual(run.returncode, 0, run.stdout)
                lines = run.stdout.decode().splitlines()
                told = [line for line in lines if "attached to" in line]
                self.assertEqual(told, ["    The CP290 is attached to " + shown.decode()])
                self.assertEqual(self.read_output(), EXPECTED)

    @unittest.skipUnless(os.path.exists(KESTREL), "kestrel is not built")
    def test_round_trip_through_kestrel(self):
        with open(os.path.join(self.home, "X10.PGM"), "w") as f:
            f.write(SCHEDULE)
        first_state = os.path.join(self.tmp, "first")
        device = self.simulator(first_state)
        load = subprocess.run([KESTREL], stdin=subprocess.DEVNULL, cwd=self.cwd,
                              env=self.env(device), capture_output=True, timeout=60)
        self.assertEqual(load.returncode, 0, load.stdout.decode(errors="replace"))
        self.sims.pop().stop()  # the state file is complete once the simulator is gone

        device = self.simulator(first_state)
        run = self.retrace(device)
        self.assertEqual(run.returncode, 0)
        self.assertNotIn(b"Unable to find X10.DAT", run.stdout)
        self.sims.pop().stop()

        home2 = os.path.join(self.tmp, "home2")
        os.makedirs(home2)
        shutil.copy(os.path.join(self.home, "Kestrel.INI"), home2)
        second_state = os.path.join(self.tmp, "second")
        device = self.simulator(second_state)
        reload = subprocess.run([KESTREL, "/F", self.output()], stdin=subprocess.DEVNULL,
                                cwd=self.cwd, env=self.env(device, home2), capture_output=True,
                                timeout=60)
        self.assertEqual(reload.returncode, 0, reload.stdout.decode(errors="replace"))
        self.sims.pop().stop()

        def weekly(state):
            # The security minute is drawn anew on every load: leave it out.
            events = [bytes(e[:3]) + (b"?" if e[0] & 1 else bytes(e[3:4])) + bytes(e[4:])
                      for e in state_slots(state).values()]
            self.assertTrue(all((e[0] & 0x0E) == 0x08 for e in events))
            return sorted(events)

        first = weekly(first_state)
        self.assertEqual(len(first), 11)  # one event for each timed statement
        self.assertEqual(weekly(second_state), first)
        names = module_names(os.path.join(self.home, "X10.DAT"))
        self.assertEqual(names[18], b"HALL:UPSTAIRS HALL")
        self.assertEqual(module_names(os.path.join(home2, "X10.DAT")), names)


# A1 on at 7:30 daily.
A1_ON = "slot 0 88 7f 07 1e 80 00 60 02"
# C4 off at 22:00 today only: a block header and no event line.
C4_TODAY = "slot 0 44 7f 16 00 10 00 20 03"


def module_file(name, description):
    """X10.DAT naming A1 (module index 0), filled up to 256 records."""
    empty = b"\r\n\r\n\r\n\x00\x00\xff"
    record = description.encode() + b"\r\n" + name.encode() + b"\r\nA  1\r\n" + b"\x00\x10\xff"
    return empty + record + empty * 254


class RetraceRuns(RetraceCase):
    def simulator(self, name, slots=()):
        """A simulator on a state file of its own, holding the given slot lines."""
        directory = os.path.join(self.tmp, name)
        os.makedirs(directory)
        state = os.path.join(directory, "cp290.state")
        if slots:
            harness.Simulator(state=state, log=False, directory=directory, cold=True).stop()
            with open(state, "a") as f:
                f.write("".join(line + "\n" for line in slots))
        sim = harness.Simulator(state=state, log=False, directory=directory, scale=DELAY_SCALE)
        self.sims.append(sim)
        return sim

    def env(self, sim, home=None, path="/usr/bin:/bin"):
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_COM")}
        env.update(harness.hub_env(sim))
        env.update(KESTREL_HOME=home or self.home, KESTREL_COM1=sim.device,
                   KESTREL_DELAY_SCALE=DELAY_SCALE, PATH=path, TERM="dumb")
        return env

    def retrace(self, sim, path="/usr/bin:/bin", home=None):
        return subprocess.run([harness.binary("retrace")], input=b"\r", cwd=home or self.cwd,
                              env=self.env(sim, home, path), capture_output=True, timeout=60)

    def output(self, directory=None):
        with open(os.path.join(directory or self.cwd, "GENX10.PGM"), "rb") as f:
            return f.read()

    def test_module_file_is_looked_for_in_the_current_then_the_program_directory_then_path(self):
        sim = self.simulator("sim", [A1_ON])
        along_path = os.path.join(self.tmp, "bin")
        os.makedirs(along_path)
        places = {
            "cwd": (self.cwd, "CWD", "LAMP IN CWD"),
            "home": (self.home, "HOME", "LAMP IN HOME"),
            "path": (along_path, "PATH", "LAMP ON PATH"),
        }
        cases = [
            ([], b"Unknown:Unit 0 #A1\n"),
            (["path"], b"PATH:LAMP ON PATH #A1\n"),
            (["home", "path"], b"HOME:LAMP IN HOME #A1\n"),
            (["cwd", "home", "path"], b"CWD:LAMP IN CWD #A1\n"),
        ]
        for present, header in cases:
            with self.subTest(present=present):
                for key, (directory, name, description) in places.items():
                    target = os.path.join(directory, "X10.DAT")
                    if key in present:
                        with open(target, "wb") as f:
                            f.write(module_file(name, description))
                    elif os.path.exists(target):
                        os.remove(target)
                run = self.retrace(sim, path="/nonexistent:" + along_path + ":/usr/bin:/bin")
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertEqual(self.output(), header + b"    On @ 0730   Daily\n")
                missing = b"Unable to find X10.DAT. Proceeding without configuration information\n"
                if present:
                    self.assertNotIn(missing, run.stdout)
                else:
                    self.assertIn(missing, run.stdout)

    def test_sources_without_weekly_events_load_back_into_kestrel(self):
        # As a user does it: one directory holds the settings, retrace writes GENX10.PGM
        # there, and "kestrel /F GENX10.PGM" finds it there.
        # A CP290 without events gives a file of a comment alone, which holds nothing to
        # compile (exit code 8, nothing sent); a declaration alone loads as no events.
        cases = [
            ("empty", [], b"{ The CP290 holds no events. }\n", 8),
            ("today", [C4_TODAY], b"Unknown:Unit 35 #C4\n", 0),
        ]
        for name, slots, source, code in cases:
            with self.subTest(cp290=name):
                home = os.path.join(self.tmp, "home-" + name)
                os.makedirs(home)
                shutil.copy(os.path.join(self.home, "Kestrel.INI"), home)
                run = self.retrace(self.simulator(name, slots), home=home)
                self.assertEqual(run.returncode, 0, run.stdout)
                self.assertEqual(self.output(home), source)

                fresh = self.simulator(name + "-fresh")
                load = subprocess.run([harness.binary("kestrel"), "/F", "GENX10.PGM"],
                                      stdin=subprocess.DEVNULL, cwd=home,
                                      env=self.env(fresh, home), capture_output=True,
                                      timeout=60)
                self.assertEqual(load.returncode, code, load.stdout.decode(errors="replace"))
                fresh.stop()
                self.assertEqual(harness.read_state(fresh.state_file)["slots"], {})


    def restart(self, sim):
        """A simulator again on the state file that `sim` left when it stopped."""
        again = harness.Simulator(state=sim.state_file, log=False,
                                  directory=os.path.dirname(sim.state_file), scale=DELAY_SCALE)
        self.sims.append(again)
        return again

    def load(self, sim, home, *args):
        """kestrel with the given arguments into the simulator, from `home`."""
        run = subprocess.run([harness.binary("kestrel"), *args], stdin=subprocess.DEVNULL,
                             cwd=home, env=self.env(sim, home), capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout.decode(errors="replace"))
        sim.stop()
        return sorted(harness.read_state(sim.state_file)["slots"].values())

    def reload_of_retrace(self, name, sim, module_file):
        """Retraces the simulator with `module_file` as X10.DAT, then loads GENX10.PGM into a
        fresh simulator from a home of its own; the events loaded, and the source."""
        home = os.path.join(self.tmp, "home-" + name)
        os.makedirs(home)
        shutil.copy(os.path.join(self.home, "Kestrel.INI"), home)
        with open(os.path.join(home, "X10.DAT"), "wb") as f:
            f.write(module_file)
        run = self.retrace(sim, home=home)
        self.assertEqual(run.returncode, 0, run.stdout)
        source = self.output(home)
        os.remove(os.path.join(home, "X10.DAT"))
        return self.load(self.simulator(name + "-reload"), home, "/F", "GENX10.PGM"), source

    def test_what_retrace_writes_always_loads_again(self):
        # Names that kestrel itself writes to X10.DAT: one that fills the 80 characters of
        # the name table, and a first word that begins a statement (a declaration only as the
        # first line of a source).
        long_name = "Lamp in the far corner of the long hall upstairs by the window that faces the garden"
        schedule = ("On deck: deck light #A2\n  ON @ 7:30 PM DAILY\n"
                    + long_name + ": long one #A1\n  OFF @ 2300 WEEKDAYS\n"
                    "Den: reading #A3\n  DIM 40% @ 6:30 AM MON\n")
        with open(os.path.join(self.home, "X10.PGM"), "w") as f:
            f.write(schedule)
        first = self.simulator("first")
        loaded = self.load(first, self.home)
        with open(os.path.join(self.home, "X10.DAT"), "rb") as f:
            module_file = f.read()
        again, source = self.reload_of_retrace("kestrel", self.restart(first), module_file)
        self.assertEqual(again, loaded, source)
        self.assertIn(long_name.upper()[:80].encode() + b": #A1\n", source)
        self.assertIn(b"_ON DECK:DECK LIGHT #A2\n", source)

        # Names from an X10.DAT written elsewhere: "#", "*" and braces, control characters.
        records = {
            0: ("LAMP", "NO. #2 * {OLD}"),
            1: ("TAB\tNAME", "A\x03B\x04C"),
            2: ("{COMMENT", "DESK"),
            3: ("BRIGHT", "OFF"),
        }
        empty = b"\r\n\r\n\r\n\x00\x00\xff"
        data = empty
        for index, (name, description) in records.items():
            data += (description.encode() + b"\r\n" + name.encode() + b"\r\nA  %d\r\n" % (index + 1)
                     + bytes([4 * index % 256, 16 + 4 * (index // 64), 0xFF]))
        data += empty * (256 - 1 - len(records))
        slots = ["slot %d 88 7f %02x 1e %s 00 60 02" % (index, 7 + index, unit)
                 for index, unit in enumerate(["80", "40", "20", "10"])]
        sim = self.simulator("foreign", slots)
        expected = sorted(harness.read_state(sim.state_file)["slots"].values())
        again, source = self.reload_of_retrace("foreign", sim, data)
        self.assertEqual(again, expected, source)


if __name__ == "__main__":
    unittest.main()
