"""kestreld, the hub in front of the CP290: relayed runs are the runs without it, byte for
byte; the house's own activity is logged and kept as states; direct commands; sessions
in order; the device going away and coming back; who may use it; stopping."""

import grp
import os
import pty
import pwd
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import Hub, Simulator, binary, run, write_settings  # noqa: E402

# Wednesday evening: the schedule's events lie ahead, nothing is a security event (whose
# minute is drawn anew on each run).
WHEN = "2026-12-16 20:00:05"
SCHEDULE = """\
PORCH:FRONT PORCH #C3
  ON @ 7:30 PM DAILY
  OFF @ 11:00 PM DAILY
HALL:UPSTAIRS HALL #B2
  DIM 40% @ 9:15 PM WEEKDAYS
  ON
GARDEN:GARDEN LIGHTS *D1..4
  ON @ SUNSET DAILY
"""
ADDED = """\
CELLAR:CELLAR FAN #M1
  ON @ 0000 SAT
"""
RESTORED = """\
LAMP:DESK LAMP #A5#
  ON @ 6:00 AM DAILY
  OFF @ 7:00 PM DAILY
"""


def many_events(count):
    """A schedule of `count` weekly events on one module."""
    lines = ["LAMP:LAMP #A1"]
    for i in range(count):
        lines.append(f"  ON @ {1 + i // 60 % 12}:{i % 60:02d} AM DAILY")
    return "\n".join(lines) + "\n"


class HubCase(unittest.TestCase):
    def setUp(self):
        binary("kestreld")
        self.tmp = tempfile.mkdtemp(prefix="kestreld-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = self.make_home("home")

    def make_home(self, name):
        home = os.path.join(self.tmp, name)
        os.makedirs(home)
        write_settings(home)
        return home

    def write(self, home, name, text):
        with open(os.path.join(home, name), "w") as f:
            f.write(text)

    def sim(self, *options, **kwargs):
        kwargs.setdefault("hub", False)
        sim = Simulator(*options, **kwargs)
        self.addCleanup(sim.stop)
        return sim

    def hub(self, sim, **kwargs):
        kwargs.setdefault("home", self.home)
        hub = Hub(sim, **kwargs)
        self.addCleanup(hub.stop)
        return hub

    def kestrel(self, hub, sim, *args, home=None, **kwargs):
        env = dict(kwargs.pop("env", {}))
        if hub is not None:
            env.update(hub.env())
        kwargs.setdefault("fake_time", WHEN)
        return run("kestrel", *args, sim=sim, home=home or self.home, env=env, **kwargs)

    def start_kestrel(self, hub, sim, *args, stdout=subprocess.PIPE):
        """kestrel in the background through the hub; the caller waits for it."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_COM")}
        env.update(hub.env())
        env.update(KESTREL_HOME=self.home, KESTREL_COM1=sim.device, TZ=harness.DEFAULT_ZONE,
                   KESTREL_DELAY_SCALE=harness.DEFAULT_SCALE, TERM="dumb")
        harness.faketime_env(env, WHEN)
        proc = subprocess.Popen([binary("kestrel"), *args], cwd=self.home, env=env,
                                stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.STDOUT)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc

    def wait_until(self, condition, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.fail(f"not in {timeout}s: {what}")
            time.sleep(0.02)


class Relay(HubCase):
    """Each kind of run, once against a simulator of its own and once through a hub in
    front of another: the bytes on the wire, the output, the exit codes and the files
    are the same."""

    def steps(self):
        return [
            ("load", ["/R"], SCHEDULE),
            ("add", ["/A", "ADDED.PGM"], None),
            ("immediate", ["/S", "B2", "DIM", "60%"], None),
            ("restore", ["/R", "/F", "RESTORED.PGM"], None),
            ("status", ["--status"], None),
            ("update", ["--update"], SCHEDULE.replace("11:00 PM", "10:30 PM")),
        ]

    def play(self, through_hub):
        home = self.make_home("hub-home" if through_hub else "direct-home")
        self.write(home, "ADDED.PGM", ADDED)
        self.write(home, "RESTORED.PGM", RESTORED)
        sim = self.sim(wire=True)
        hub = self.hub(sim, home=home) if through_hub else None
        start = len(sim._all_wire())
        results = []
        for name, args, schedule in self.steps():
            if schedule is not None:
                self.write(home, "X10.PGM", schedule)
            before = len(sim._all_wire())
            result = self.kestrel(hub, sim, *args, home=home)
            # A run's last exchange is answered before it ends, so its bytes are all there.
            results.append((name, result.returncode, result.stdout, sim._all_wire()[before:]))
        cwd = os.path.join(home, "retrace")
        os.makedirs(cwd)
        env = {"KESTREL_HOME": home, "KESTREL_COM1": sim.device, "KESTREL_DELAY_SCALE":
               harness.DEFAULT_SCALE, "PATH": "/usr/bin:/bin"}
        env.update(hub.env() if hub else harness.hub_env(None))
        before = len(sim._all_wire())
        retrace = subprocess.run([binary("retrace")], input=b"\r", cwd=cwd, env=env,
                                 capture_output=True, timeout=60)
        with open(os.path.join(cwd, "GENX10.PGM"), "rb") as f:
            generated = f.read()
        results.append(("retrace", retrace.returncode, retrace.stdout, sim._all_wire()[before:]))
        with open(os.path.join(home, "X10.DAT"), "rb") as f:
            module_file = f.read()
        return results, generated, module_file, sim.memory(), sim._all_wire()[start:], hub

    def test_every_kind_of_run_is_the_same_through_the_hub(self):
        direct, generated, module_file, memory, wire, _ = self.play(False)
        relayed, generated2, module_file2, memory2, wire2, hub = self.play(True)
        for (name, code, out, sent), (_, code2, out2, sent2) in zip(direct, relayed):
            with self.subTest(name):
                self.assertEqual(code, 0, out)
                self.assertEqual(code2, code, out2)
                if name == "status":
                    # Through the hub --status adds what the hub knows.
                    self.assertIn("\nModule states (kestreld):\n", out2)
                    self.assertIn("\nLast events:\n", out2)
                    out2 = out2[: out2.index("Module states (kestreld):\n")]
                self.assertEqual(out2, out)
                self.assertGreater(len(sent), 16)  # at least one whole request
                self.assertEqual(sent2, sent)
        self.assertEqual(wire2, wire)
        self.assertEqual(generated2, generated)
        self.assertEqual(module_file2, module_file)
        self.assertEqual(memory2["slots"], memory["slots"])
        # Each run was one session of its own.
        self.assertEqual(hub.messages().count(" begins\n"), len(direct))


class HouseActivity(HubCase):
    def test_timer_events_buttons_and_direct_commands_are_logged_and_kept(self):
        control = os.path.join(self.tmp, "control")
        sim = self.sim("--control", control)
        hub = self.hub(sim)
        self.write(self.home, "X10.PGM", SCHEDULE)
        self.assertEqual(self.kestrel(hub, sim).returncode, 0)

        def logged(*lines):
            self.wait_until(lambda: all(any(l.endswith(line) for l in hub.log()) for line in lines),
                            f"{lines} in {hub.log()}")

        # The CP290 carries out the event in slot 0 (C3 ON) by itself.
        with open(control, "w") as f:
            f.write("run 0\npress B5 ON\n")
        logged(" C3 PORCH On timer", " B5 On buttons")
        result = self.kestrel(hub, sim, "--send", "porch", "off")
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("C3 PORCH Off: sent", result.stdout)
        result = self.kestrel(hub, sim, "--send", "B2", "DIM", "40%")
        self.assertEqual(result.returncode, 0, result)
        logged(" C3 PORCH Off kestrel", " B2 HALL Dim 40% kestrel")
        self.assertIn(("C3", "Off"), [p[2:] for p in sim.powerline()])

        # Noise on the line is reported once and is no event.
        events = len(hub.log())
        with open(control, "w") as f:
            f.write("garbage 40\n")
        hub.wait_for("bytes on the line that were no report")
        with open(control, "w") as f:
            f.write("press A7 OFF\n")
        logged(" A7 Off buttons")
        self.assertEqual(len(hub.log()), events + 1, hub.log())
        self.assertEqual(hub.messages().count("no report"), 1)

        shown = self.kestrel(hub, sim, "--log")
        self.assertEqual(shown.returncode, 0, shown)
        lines = [l for l in shown.stdout.splitlines() if re.match(r"\d{4}-\d\d-\d\d ", l)]
        self.assertEqual(lines, hub.log())
        for line in lines:
            self.assertRegex(line, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [A-P]\d+(,\d+)* ")
        since = self.kestrel(hub, sim, "--log", "--since", "2030-01-01")
        self.assertEqual(since.returncode, 0, since)
        self.assertNotRegex(since.stdout, r"\d{4}-\d\d-\d\d \d\d:")

        status = self.kestrel(hub, sim, "--status")
        self.assertEqual(status.returncode, 0, status)
        self.assertRegex(status.stdout, r"C3 +PORCH +Off +since .* kestrel")
        self.assertRegex(status.stdout, r"B5 +On +since .* buttons")
        self.assertRegex(status.stdout, r"B2 +HALL +On, Dim 40% +since .* kestrel")
        self.assertIn("Last events:", status.stdout)
        # The state file follows within a second (a burst of reports rewrites it once).
        state_file = os.path.join(self.home, "kestreld.state")

        def state():
            with open(state_file) as f:
                return f.read()

        self.wait_until(lambda: re.search(r"(?m)^C3 off -1 \d+ kestrel PORCH$", state()),
                        "C3 off in the state file")
        self.assertRegex(state(), r"(?m)^B2 on 9 \d+ kestrel HALL$")

        # SIGHUP reads X10.DAT again: the next event names the module by its new name.
        with open(os.path.join(self.home, "X10.DAT"), "wb") as f:
            f.write(harness.module_file((b"FRONT LANTERN", b"LANTERN", "C", 3)))
        hub.process.send_signal(signal.SIGHUP)
        hub.wait_for("again")
        with open(control, "w") as f:
            f.write("run 0\n")
        logged(" C3 LANTERN On timer")

        # Without the hub, --log reads its file.
        hub.stop()
        offline = run("kestrel", "--log", home=self.home)
        self.assertEqual(offline.returncode, 0, offline)
        self.assertEqual([l for l in offline.stdout.splitlines() if l[:2] == "20"], hub.log())

    def test_send_without_a_hub_sends_one_frame_and_bad_words_are_refused(self):
        sim = self.sim()
        result = self.kestrel(None, sim, "--send", "A1", "ON")
        self.assertEqual(result.returncode, 0, result)
        # One direct frame, without the contact's clock request. The simulator logs the close
        # once it has seen it, which on a loaded machine may be after kestrel has gone.
        sim.wait_for_log(lambda lines: "# device closed" in lines)
        self.assertEqual(sim.frames(), ["device opened", "direct 02 60 00 80", "device closed"])
        self.assertIn(("A1", "On"), [p[2:] for p in sim.powerline()])
        for words in (["Q1", "ON"], ["A1"], ["A1", "DIM"], ["A1", "DIM", "140%"], ["A1", "JUMP"],
                      ["A1", "ON", "AGAIN"], []):
            with self.subTest(words):
                bad = self.kestrel(None, sim, "--send", *words)
                self.assertEqual(bad.returncode, 1, bad)
                self.assertIn("--send", bad.stdout)


class Sessions(HubCase):
    def test_a_second_client_waits_its_turn_and_says_so_on_a_terminal(self):
        sim = self.sim()
        hub = self.hub(sim)
        self.write(self.home, "X10.PGM", many_events(60))
        first = self.start_kestrel(hub, sim)
        hub.wait_for(" begins\n")
        leader, follower = pty.openpty()
        second = self.start_kestrel(hub, sim, "--send", "A9", "ON", stdout=follower)
        os.close(follower)
        shown = b""
        while second.poll() is None or select.select([leader], [], [], 0)[0]:
            if select.select([leader], [], [], 0.2)[0]:
                try:
                    shown += os.read(leader, 4096)
                except OSError:
                    break
        os.close(leader)
        first_out = first.communicate(timeout=120)[0].decode()
        self.assertEqual(first.returncode, 0, first_out)
        self.assertEqual(second.wait(timeout=60), 0, shown)
        self.assertIn(f"Waiting for the CP290: in use by kestrel (pid {first.pid})".encode(), shown)
        # The second run's command went out after every frame of the first.
        frames = sim.frames()
        self.assertEqual(frames[-1], "direct 02 60 80 00", frames[-3:])  # A9 ON
        self.assertEqual(len([f for f in frames if f.startswith("download")]), 60)

    def test_a_killed_client_gives_the_line_back_within_a_second(self):
        sim = self.sim()
        hub = self.hub(sim)
        self.write(self.home, "X10.PGM", many_events(100))
        first = self.start_kestrel(hub, sim)
        self.wait_until(lambda: len([f for f in sim.frames() if f.startswith("download")]) >= 5,
                        "the first run's downloads")
        first.send_signal(signal.SIGKILL)
        killed = time.monotonic()
        first.wait()
        hub.wait_for("left; the line is free", timeout=5)
        self.assertLess(time.monotonic() - killed, 1.0, hub.messages())
        result = self.kestrel(hub, sim, "--send", "A2", "OFF")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(sim.frames()[-1], "direct 03 60 00 40")  # A2 OFF


    def test_a_silent_holder_loses_the_line_and_is_told_so_when_it_comes_back(self):
        sim = self.sim()
        hub = self.hub(sim, args=("--hold-limit", "2"))
        self.write(self.home, "X10.PGM", many_events(100))
        first = self.start_kestrel(hub, sim)
        self.wait_until(lambda: len([f for f in sim.frames() if f.startswith("download")]) >= 3,
                        "the first run's downloads")
        first.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: first.poll() is None and first.send_signal(signal.SIGCONT))
        # The command waits behind the stopped run only until the bound is over.
        result = self.kestrel(hub, sim, "--send", "A2", "OFF", timeout=60)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(sim.frames()[-1], "direct 03 60 00 40")  # A2 OFF
        self.assertIn("said nothing for 2 s: the line goes to the next", hub.messages())
        first.send_signal(signal.SIGCONT)
        out = first.communicate(timeout=60)[0].decode()
        self.assertEqual(first.returncode, 12, out)
        self.assertIn("kestreld took the CP290's line from this run: it said nothing for 2 s", out)

    def test_a_signal_stops_a_relayed_run_and_one_that_waits_as_it_stops_a_direct_one(self):
        sim = self.sim()
        hub = self.hub(sim)
        self.write(self.home, "X10.PGM", many_events(100))
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                downloads = len([f for f in sim.frames() if f.startswith("download")])
                holder = self.start_kestrel(hub, sim)
                self.wait_until(lambda: len([f for f in sim.frames()
                                             if f.startswith("download")]) >= downloads + 6,
                                "the run's downloads")
                # A run waiting behind it, stopped by the same signal where it waits.
                connected = hub.messages().count(" connected")
                waiter = self.start_kestrel(hub, sim, "--send", "A4", "ON")
                self.wait_until(lambda: hub.messages().count(" connected") > connected,
                                "the waiting run")
                time.sleep(0.3)
                waiter.send_signal(sig)
                waiter_out = waiter.communicate(timeout=30)[0].decode()
                self.assertEqual(waiter.returncode, 128 + sig, waiter_out)
                self.assertIn(f"Stopped by {sig.name}", waiter_out)
                holder.send_signal(sig)
                holder_out = holder.communicate(timeout=30)[0].decode()
                self.assertEqual(holder.returncode, 128 + sig, holder_out)
                self.assertIn(f"Stopped by {sig.name}", holder_out)
                self.assertIn("the CP290 holds", holder_out)
                # The line goes to the next at once.
                after = self.kestrel(hub, sim, "--send", "A5", "ON", timeout=30)
                self.assertEqual(after.returncode, 0, after)
                self.assertEqual(sim.frames()[-1], "direct 02 60 00 08")  # A5 ON



def hello(program="probe"):
    """The hub's greeting as a client says it: length, type 1, version 1, program, pid."""
    name = program.encode()
    body = bytes([1]) + (1).to_bytes(4, "little") + len(name).to_bytes(4, "little") + name
    body += os.getpid().to_bytes(4, "little")
    return len(body).to_bytes(4, "little") + body


class Crowding(HubCase):
    """Connections that never say hello do not keep real clients out; a hub that serves as
    many clients as it may is asked again for a moment."""

    def connect(self, hub, count, greet=False):
        socks = []
        for _ in range(count):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(s.close)
            s.connect(hub.socket)
            if greet:
                s.sendall(hello())
                s.settimeout(20)
                self.assertGreater(len(s.recv(4096)), 5)  # the welcome
            socks.append(s)
        return socks

    def test_connections_without_hello_are_closed_and_do_not_count(self):
        sim = self.sim()
        hub = self.hub(sim)
        idle = self.connect(hub, 200)
        started = time.monotonic()
        result = self.kestrel(hub, sim, "--send", "A2", "OFF")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(sim.frames()[-1], "direct 03 60 00 40")  # A2 OFF
        # Closed by the hub after a few seconds, each without a word.
        idle[0].settimeout(30)
        self.assertEqual(idle[0].recv(100), b"")
        self.assertLess(time.monotonic() - started, 25)
        self.assertIn("said no hello in 5 s: closed", hub.messages())

    def test_a_full_hub_is_asked_again_for_a_moment_before_the_run_gives_up(self):
        # (the time a place becomes free after the run started, or never; the exit code)
        for free_after, code in ((1.0, 0), (None, 12)):
            with self.subTest(free_after=free_after):
                sim = self.sim()
                hub = self.hub(sim)
                clients = self.connect(hub, 128, greet=True)
                run = self.start_kestrel(hub, sim, "--send", "A2", "OFF")
                if free_after is not None:
                    time.sleep(free_after)
                    clients[0].close()
                out = run.communicate(timeout=60)[0].decode()
                self.assertEqual(run.returncode, code, out)
                if code:
                    self.assertIn("kestreld has too many clients; try again later", out)
                else:
                    self.assertEqual(sim.frames()[-1], "direct 03 60 00 40")  # A2 OFF
                for c in clients:
                    c.close()


class DeviceFaults(HubCase):
    def test_the_hub_waits_for_a_device_that_goes_and_recovers_when_it_is_back(self):
        link = os.path.join(self.tmp, "cp290")
        directory = os.path.join(self.tmp, "sim")
        os.makedirs(directory)
        sim = self.sim("--link", link, directory=directory)
        hub = self.hub(sim, device=link)
        self.write(self.home, "X10.PGM", SCHEDULE)
        self.assertEqual(self.kestrel(hub, sim, com1=link).returncode, 0)

        sim.stop()
        hub.wait_for("is gone")
        status = self.kestrel(hub, sim, "--status", com1=link)
        self.assertEqual(status.returncode, 2, status)
        self.assertIn(link, status.stdout)
        self.assertIn("kestreld", status.stdout)
        send = self.kestrel(hub, sim, "--send", "A1", "ON", com1=link)
        self.assertEqual(send.returncode, 2, send)

        again = self.sim("--link", link, directory=directory)
        hub.wait_for("serving the CP290", count=2)
        result = self.kestrel(hub, again, "/S", "A1", "ON", com1=link)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("direct 02 60 00 80", again.frames())
        self.assertEqual(hub.process.poll(), None)

    def test_sigterm_finishes_the_frame_tells_the_clients_and_removes_the_socket(self):
        sim = self.sim()
        hub = self.hub(sim)
        self.write(self.home, "X10.PGM", many_events(100))
        first = self.start_kestrel(hub, sim)
        hub.wait_for(" begins\n")
        second = self.start_kestrel(hub, sim, "--send", "A3", "ON")
        self.wait_until(lambda: hub.messages().count(" connected") >= 2, "the second client")
        time.sleep(0.2)
        self.assertEqual(hub.stop(), 0, hub.messages())
        self.assertFalse(os.path.exists(hub.socket))
        first_out = first.communicate(timeout=30)[0].decode()
        second_out = second.communicate(timeout=30)[0].decode()
        self.assertEqual(first.returncode, 12, first_out)
        self.assertIn("kestreld is stopping", first_out)
        self.assertEqual(second.returncode, 12, second_out)
        self.assertIn("kestreld is stopping", second_out)
        # Every frame that went out was a whole one.
        self.assertFalse([f for f in sim.frames() if "incomplete" in f], sim.frames())

    def test_a_malformed_client_is_closed_alone_and_a_stale_socket_is_no_hub(self):
        sim = self.sim()
        hub = self.hub(sim)
        for junk in (b"\xff\xff\xff\xff\x01", b"\x05\x00\x00\x00\x03\x00\x00\x00\x00"):
            with self.subTest(junk):
                client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                client.connect(hub.socket)
                client.sendall(junk)
                client.settimeout(5)
                self.assertEqual(client.recv(100), b"")  # closed by the hub
                client.close()
        result = self.kestrel(hub, sim, "--send", "A4", "ON")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(hub.messages().count(": closed"), 2, hub.messages())

        # A hub that died leaves its socket file; runs then use the port directly.
        hub.process.send_signal(signal.SIGKILL)
        hub.process.wait()
        self.assertTrue(stat.S_ISSOCK(os.stat(hub.socket).st_mode))
        result = self.kestrel(hub, sim, "/S", "A4", "OFF")
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("device opened", sim.frames())
        # and a new hub takes the place over
        again = self.hub(sim)
        self.assertEqual(self.kestrel(again, sim, "--send", "A4", "ON").returncode, 0)

    def test_a_port_setting_that_names_no_com_port_stops_the_hub_at_once(self):
        home = tempfile.mkdtemp(prefix="kestreld-port-")
        self.addCleanup(shutil.rmtree, home, True)
        settings = write_settings(home, PortAddress="768")
        result = run("kestreld", "--foreground", home=home, timeout=30)
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stdout,
                         f"kestreld: {settings}: the port address 0300 is not one of "
                         "COM1..COM4 (nor 03F8, 02F8, 03E8, 02E8)\n")


@unittest.skipUnless(os.geteuid() == 0, "needs root to make a user of its own")
class OtherUsers(HubCase):
    def setUp(self):
        super().setUp()
        self.user = f"kestrel-e2e-{os.getpid()}"
        made = subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin",
                               "--user-group", self.user], capture_output=True)
        if made.returncode != 0:
            self.skipTest(f"useradd failed: {made.stderr.decode()}")
        self.addCleanup(subprocess.run, ["userdel", self.user], capture_output=True)
        entry = pwd.getpwnam(self.user)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        os.chmod(self.tmp, 0o755)
        os.chmod(self.home, 0o777)
        # The build tree may be where the user cannot reach (a tree under /root, mode 0700):
        # the user runs a copy of kestrel from the test's own directory.
        bin_dir = os.path.join(self.tmp, "bin")
        os.mkdir(bin_dir, 0o755)
        self.kestrel_copy = os.path.join(bin_dir, "kestrel")
        shutil.copy2(binary("kestrel"), self.kestrel_copy)
        os.chmod(self.kestrel_copy, 0o755)

    def as_user(self, hub, sim, *args, groups=()):
        env = {"KESTREL_HOME": self.home, "KESTREL_COM1": sim.device, "KESTREL_DELAY_SCALE":
               harness.DEFAULT_SCALE, "TZ": harness.DEFAULT_ZONE, "TERM": "dumb", "PATH": "/usr/bin:/bin"}
        env.update(hub.env())

        def drop():
            os.setgroups(list(groups))
            os.setgid(self.gid)
            os.setuid(self.uid)

        return subprocess.run([self.kestrel_copy, *args], env=env, cwd="/",
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                              preexec_fn=drop)

    def test_a_user_neither_root_nor_the_hubs_nor_in_the_group_is_refused(self):
        sim = self.sim()
        hub = self.hub(sim)
        os.chmod(hub.directory, 0o755)
        # The socket's own mode keeps the user out.
        refused = self.as_user(hub, sim, "--send", "A1", "ON")
        self.assertEqual(refused.returncode, 5, refused)
        self.assertIn(b"Permission denied", refused.stdout)
        self.assertIn(b"needs to be in the group", refused.stdout)
        # With the socket opened to everyone, the hub itself refuses by the peer's uid.
        os.chmod(hub.socket, 0o666)
        refused = self.as_user(hub, sim, "--send", "A1", "ON")
        self.assertEqual(refused.returncode, 5, refused)
        self.assertIn(b"kestreld refuses user " + self.user.encode(), refused.stdout)
        group = grp.getgrgid(os.stat(sim.device).st_gid).gr_name
        self.assertIn(f": only root and members of the group {group} may use the CP290".encode(),
                      refused.stdout)
        self.assertIn(f"uid {self.uid} ({self.user}) is neither root", hub.messages())
        self.assertFalse([f for f in sim.frames() if f.startswith("direct")], sim.frames())

    def test_a_user_in_the_hubs_group_by_a_supplementary_group_is_served(self):
        sim = self.sim()
        hub = self.hub(sim)
        os.chmod(hub.directory, 0o755)
        os.chmod(hub.socket, 0o666)
        # The group file does not list the user in the device's group; its process has it.
        served = self.as_user(hub, sim, "--send", "A1", "ON", groups=[os.stat(sim.device).st_gid])
        self.assertEqual(served.returncode, 0, served)
        self.assertEqual(sim.frames()[-1], "direct 02 60 00 80")  # A1 ON


if __name__ == "__main__":
    unittest.main()
