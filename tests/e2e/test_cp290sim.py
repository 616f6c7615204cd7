"""cp290sim driven over its pseudo-terminal, byte for byte."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import ACK0, ACK1, Port, Simulator, download, frame

SYNC6 = bytes([0xFF] * 6)
A1_ON_DAILY_0730 = bytes([0x88, 0x7F, 0x07, 0x1E, 0x80, 0x00, 0x60, 0x02])
B3_DIM_WEEKDAYS = bytes([0x88, 0x1F, 0x13, 0x1E, 0x20, 0x00, 0xE0, 0x85])


def clock_frame(hour, minute, day_bit):
    return frame(2, [minute, hour, day_bit])


def make_tempdir(test):
    directory = tempfile.mkdtemp(prefix="cp290sim-test-")
    test.addCleanup(shutil.rmtree, directory, True)
    return directory


def status_reply(status, minute, hour, day, house):
    return SYNC6 + bytes([status, minute, hour, day, house, (minute + hour + day + house) & 0xFF])


class SimTestCase(unittest.TestCase):
    scale = "0.02"

    def sim(self, *options, **kwargs):
        kwargs.setdefault("scale", self.scale)
        sim = Simulator(*options, **kwargs)
        self.addCleanup(sim.stop)
        return sim

    def port(self, sim, **kwargs):
        port = Port(sim.device, **kwargs)
        self.addCleanup(port.close)
        return port


class Protocol(SimTestCase):
    def test_cold_start(self):
        sim = self.sim()
        port = self.port(sim)
        self.assertEqual(port.exchange(frame(4)), status_reply(0, 0, 0, 0, 0x60))
        self.assertEqual(port.exchange(frame(5)), SYNC6 + bytes([0] + [0xFF] * 128 + [0]))

    def test_acknowledgements_and_clock(self):
        sim = self.sim()
        port = self.port(sim)
        # Base house B: acknowledged with status 0 while the clock is not set.
        self.assertEqual(port.exchange(frame(0, [0xE0])), ACK0)
        self.assertEqual(port.exchange(clock_frame(7, 5, 4)), ACK1)
        self.assertEqual(port.exchange(frame(4)), status_reply(1, 5, 7, 4, 0xE0))
        self.assertEqual(sim.frames()[-3:], ["basehouse B", "clock 07:05 day 4", "status"])

    def test_upload_layouts(self):
        sim = self.sim()
        port = self.port(sim)
        other = bytes([0x44, 0x7F, 0x06, 0x00, 0x00, 0x01, 0xC0, 0x03])
        self.assertEqual(port.exchange(download(0, A1_ON_DAILY_0730)), ACK0)
        self.assertEqual(port.exchange(download(2, other)), ACK0)
        reply = port.exchange(frame(5))
        body = A1_ON_DAILY_0730 + b"\xff" + other + b"\xff" * 125
        checksum = (sum(A1_ON_DAILY_0730) + sum(other)) & 0xFF
        self.assertEqual(reply, SYNC6 + b"\x00" + body + bytes([checksum]))

        events = [bytes([0x88, 0x7F, n % 24, n % 60, 0x80, 0x00, 0x60, 0x02]) for n in range(128)]
        for n, event in enumerate(events):
            port.send(download(n, event))
        self.assertEqual(port.read(expect=128 * 7), ACK0 * 128)
        reply = port.exchange(frame(5), gap=0.5)
        self.assertEqual(len(reply), 6 + 1026)
        self.assertEqual(reply[7:-1], b"".join(events))
        self.assertEqual(reply[-1], sum(sum(e) for e in events) & 0xFF)

    def test_wrong_checksum_gets_no_acknowledgement(self):
        sim = self.sim()
        port = self.port(sim)
        self.assertEqual(port.exchange(frame(1, [0x02, 0x60, 0x00, 0x80], checksum=0xE3), first=0.5), b"")
        # A download whose checksum wrongly includes the address is refused and not stored.
        bad = download(2, A1_ON_DAILY_0730, checksum=(0x10 + sum(A1_ON_DAILY_0730)) & 0xFF)
        self.assertEqual(port.exchange(bad, first=0.5), b"")
        self.assertEqual(sim.memory()["slots"], {})
        self.assertIn("bad checksum direct 02 60 00 80 checksum E3", sim.frames())
        self.assertEqual(sim.powerline(), [])
        # The device still answers the next good frame.
        self.assertEqual(port.exchange(download(2, A1_ON_DAILY_0730)), ACK0)
        self.assertEqual(sim.memory()["slots"], {2: A1_ON_DAILY_0730})

    def test_download_stores_as_received_and_mode_zero_frees(self):
        sim = self.sim()
        port = self.port(sim)
        low_nibble_mode = bytes([0x08]) + A1_ON_DAILY_0730[1:]
        self.assertEqual(port.exchange(download(5, low_nibble_mode)), ACK0)
        self.assertEqual(port.exchange(download(6, B3_DIM_WEEKDAYS)), ACK0)
        self.assertEqual(sim.memory()["slots"], {5: low_nibble_mode, 6: B3_DIM_WEEKDAYS})
        self.assertEqual(port.exchange(download(5, b"\x00" + low_nibble_mode[1:])), ACK0)
        self.assertEqual(sim.memory()["slots"], {6: B3_DIM_WEEKDAYS})
        # The base house code clears every event.
        self.assertEqual(port.exchange(frame(0, [0x60])), ACK0)
        self.assertEqual(sim.memory()["slots"], {})
        self.assertIn("download slot 6 88 1F 13 1E 20 00 E0 85", sim.frames())

    def test_incomplete_frame_is_dropped(self):
        sim = self.sim()
        port = self.port(sim)
        # 500 ms x scale of silence ends a partial frame (at least 250 ms, so a busy
        # machine pausing the sender inside a frame does not cut it).
        self.assertEqual(port.exchange(frame(3, [0x10, 0x00])[:-1], first=0.6), b"")
        self.assertEqual(port.exchange(frame(4)), status_reply(0, 0, 0, 0, 0x60))
        self.assertIn("incomplete frame 03 10 00", sim.frames())

    def test_direct_command_report_and_its_delay(self):
        # At half the pace the report is due 450 ms after the acknowledgement, 50 ms after the
        # host's 400 ms wait: room for a reader that a loaded machine wakes late.
        sim = self.sim("--report-delay", "900", scale="0.5")
        port = self.port(sim)
        sent = time.monotonic()
        port.send(frame(1, [0x85, 0xE0, 0x10, 0x20]))  # DIM 47% B3 and B12
        got = port.read_timed(gap=1.5)
        data = bytes(b for _, b in got)
        report = SYNC6 + bytes([0x00, 0xE5, 0x10, 0x20, 0x60, (0xE5 + 0x10 + 0x20 + 0x60) & 0xFF])
        self.assertEqual(data, ACK0 + report)
        gap = got[7][0] - got[6][0]
        # 900 ms x 0.5 after the acknowledgement, after the host's 800 ms x 0.5 wait.
        self.assertGreaterEqual(gap, 0.425)
        self.assertLess(gap, 2.0)
        self.assertGreaterEqual(got[-1][0] - sent, 0.45)
        (line,) = sim.powerline()
        self.assertEqual(line[2:], ("B3,12", "Dim 47%"))
        self.assertRegex(line[0], r"^\d{4}-\d\d-\d\d$")
        self.assertEqual(line[1], "00:00")  # the cold device's own clock

    def test_no_frame_is_taken_while_a_report_is_pending(self):
        # The device is busy from the command until its report's last byte: a frame sent
        # in the silence before the report, or while the report is on the line, is lost.
        # (report delay ms, scale, seconds after the acknowledgement that the frame goes)
        for delay, scale, after in (("900", "0.2", 0.05),   # report 180 ms after the ack
                                    ("100", "2", 0.3)):     # report on the line 0.2-0.6 s
            with self.subTest(delay=delay, scale=scale):
                sim = self.sim("--report-delay", delay, scale=scale)
                port = self.port(sim)
                port.send(frame(1, [0x02, 0x60, 0x00, 0x80]))
                self.assertEqual(port.read(expect=len(ACK0)), ACK0)
                time.sleep(after)
                port.send(frame(4))  # lost: the device is busy on the power line
                data = port.read(gap=0.5 * float(scale) + 0.3)
                self.assertEqual(data, SYNC6 + bytes([0x00, 0x62, 0x00, 0x80, 0x60, 0x42]))
                self.assertEqual(port.exchange(frame(4)), status_reply(0, 0, 0, 0, 0x60))
                self.assertIn("ignored 17 bytes while reporting", sim.frames())
                self.assertEqual(sim.frames().count("status"), 1)

    def test_graphics_upload(self):
        sim = self.sim()
        port = self.port(sim)
        # Entries 0 and 2 written, entry 1 unused (0xFF first), the rest as a cold device
        # keeps them: 00 00.
        graphics = bytes([0x12, 0x34, 0xFF, 0x00, 0x56, 0x78, 0x00, 0x00])
        self.assertEqual(port.exchange(download(128, graphics)), ACK0)  # address 0x400
        reply = port.exchange(frame(6), gap=0.5, expect=6 + 1 + 511 + 1)
        body = bytes([0x12, 0x34, 0xFF, 0x56, 0x78]) + bytes(2 * 253)
        self.assertEqual(reply, SYNC6 + b"\x00" + body + bytes([(0x12 + 0x34 + 0x56 + 0x78) & 0xFF]))
        self.assertEqual(sim.frames()[-1], "graphics upload")

    def test_self_test(self):
        sim = self.sim(scale="0.05")  # 10 s x 0.05: half a second of silence
        port = self.port(sim)
        self.assertEqual(port.exchange(frame(0, [0xE0])), ACK0)  # base house B
        self.assertEqual(port.exchange(clock_frame(7, 5, 4)), ACK1)
        self.assertEqual(port.exchange(download(3, A1_ON_DAILY_0730)), ACK1)
        sent = time.monotonic()
        port.send(frame(7))
        time.sleep(0.1)
        port.send(frame(4))  # lost: the device is testing itself
        got = port.read_timed(first=5, gap=0.5)
        self.assertEqual(bytes(b for _, b in got), ACK0)  # passed
        self.assertGreaterEqual(got[0][0] - sent, 0.45)
        # Events and clock cleared, the base house code kept.
        self.assertEqual(port.exchange(frame(4)), status_reply(0, 0, 0, 0, 0xE0))
        memory = sim.memory()
        self.assertEqual(memory["slots"], {})
        self.assertFalse(memory["clockset"])
        self.assertEqual(memory["basehouse"], 0xE0)
        frames = sim.frames()
        self.assertIn("self-test", frames)
        self.assertIn("ignored 17 bytes while self-testing", frames)
        self.assertEqual(frames.count("status"), 1)

    def test_byte_pacing_at_full_scale(self):
        sim = self.sim(scale="1")
        port = self.port(sim)
        sent = time.monotonic()
        port.send(frame(0, [0x60]))
        got = port.read_timed(gap=0.5)
        self.assertEqual(bytes(b for _, b in got), ACK0)
        # Seven bytes at 600 baud: the last one about 6 x 16.7 ms after the first.
        self.assertGreaterEqual(got[-1][0] - sent, 0.095)


class Persistence(SimTestCase):
    def test_state_carries_over_to_the_next_run(self):
        directory = make_tempdir(self)
        state = os.path.join(directory, "cp290.state")
        with Simulator(state=state, scale=self.scale, directory=directory) as first:
            with Port(first.device) as port:
                self.assertEqual(port.exchange(frame(0, [0xE0])), ACK0)
                self.assertEqual(port.exchange(clock_frame(23, 59, 64)), ACK1)
                self.assertEqual(port.exchange(download(3, B3_DIM_WEEKDAYS)), ACK1)
        with Simulator(state=state, scale=self.scale, directory=directory) as second:
            with Port(second.device) as port:
                reply = port.exchange(frame(4))
                self.assertEqual(reply[6], 1)  # the clock is still set
                self.assertEqual(reply[10], 0xE0)
                # Sunday 23:59 has run on (into Monday 00:00 if a minute passed).
                self.assertIn((reply[8], reply[7], reply[9]), [(23, 59, 64), (0, 0, 1)])
                upload = port.exchange(frame(5))
                self.assertEqual(upload[7:10], b"\xff\xff\xff")
                self.assertEqual(upload[10:18], B3_DIM_WEEKDAYS)
        shown = second.show()
        self.assertIn("Status 1 (clock set), base house B", shown)
        self.assertIn("   3  88 weekly        MTWTF--  19:30  B3            Dim 47%", shown)
        self.assertIn("1 of 128 slots used", shown)
        # A cold start forgets it all.
        with Simulator("--cold", state=state, scale=self.scale, directory=directory) as third:
            with Port(third.device) as port:
                self.assertEqual(port.exchange(frame(4)), status_reply(0, 0, 0, 0, 0x60))
        self.assertEqual(harness.read_state(state)["slots"], {})

    def test_show_needs_a_readable_state(self):
        sim = harness.binary("cp290sim")
        directory = make_tempdir(self)
        missing = subprocess.run([sim, "--state", os.path.join(directory, "none"), "--show"],
                                 capture_output=True, text=True, timeout=10)
        self.assertEqual(missing.returncode, 2)
        self.assertIn("No such file", missing.stdout)
        broken = os.path.join(directory, "broken")
        with open(broken, "w") as f:
            f.write("cp290sim-state 1\nslot 200 00 00 00 00 00 00 00 00\n")
        shown = subprocess.run([sim, "--state", broken, "--show"], capture_output=True,
                               text=True, timeout=10)
        self.assertEqual(shown.returncode, 2)
        self.assertIn("line 2", shown.stdout)
        # Serving from a broken state file is refused too, not silently reset.
        serve = subprocess.run([sim, "--state", broken, "--exit-after", "1"],
                               capture_output=True, text=True, timeout=10)
        self.assertEqual(serve.returncode, 2)
        with open(broken) as f:
            self.assertIn("slot 200", f.read())


class Events(SimTestCase):
    def test_timed_events_run_by_the_device_clock(self):
        # The simulator's host clock starts at Sunday 07:29:50 and runs 30 times fast.
        sim = self.sim(fake_time="@2026-12-20 07:29:50 x30")
        port = self.port(sim)
        self.assertEqual(port.exchange(clock_frame(7, 29, 64)), ACK1)
        sunday_only = bytes([0x88, 0x40, 7, 30, 0x80, 0x00, 0x60, 0x02])   # A1 On
        monday_only = bytes([0x88, 0x01, 7, 30, 0x40, 0x00, 0x60, 0x02])   # A2 On
        today_once = bytes([0x44, 0x7F, 7, 30, 0x00, 0x01, 0xE0, 0x03])    # B16 Off
        tomorrow = bytes([0x22, 0x7F, 7, 30, 0x20, 0x00, 0x60, 0x02])      # A3 On
        for slot, event in enumerate([sunday_only, monday_only, today_once, tomorrow]):
            self.assertEqual(port.exchange(download(slot, event)), ACK1)
        # The device's minute passes 60 fake seconds after the clock was set: 2 s here.
        sim.wait_for_log(lambda lines: sum(1 for l in lines if "07:30" in l) >= 2, timeout=15)
        reports = port.read(first=3, gap=1)
        lines = sim.powerline()
        self.assertEqual([l[1:] for l in lines], [("07:30", "A1", "On"), ("07:30", "B16", "Off")])
        self.assertEqual(lines[0][0], "2026-12-20")
        self.assertEqual(
            reports,
            SYNC6 + bytes([1, 0x62, 0x00, 0x80, 0x60, 0x42]) + SYNC6 + bytes([1, 0xE3, 0x01, 0x00, 0x60, 0x44]))
        self.assertIn("event slot 0", sim.frames())
        # The weekly events stay; today's is used up; tomorrow's waits.
        self.assertEqual(sorted(sim.memory()["slots"]), [0, 1, 3])


class Faults(SimTestCase):
    def test_no_answer(self):
        sim = self.sim("--no-answer")
        port = self.port(sim)
        for f in (frame(4), clock_frame(7, 5, 4), frame(5), download(0, A1_ON_DAILY_0730)):
            self.assertEqual(port.exchange(f, first=0.3), b"")
        self.assertEqual(sim.memory()["slots"], {})
        self.assertEqual(sim.frames().count("status"), 1)

    def test_answer_after(self):
        sim = self.sim("--answer-after", "2")
        port = self.port(sim)
        self.assertEqual(port.exchange(frame(4), first=0.3), b"")
        # Other frames are answered all the time.
        self.assertEqual(port.exchange(frame(0, [0x60])), ACK0)
        self.assertEqual(port.exchange(frame(4), first=0.3), b"")
        self.assertEqual(port.exchange(frame(4)), status_reply(0, 0, 0, 0, 0x60))

    def test_drop_acks_carries_out_without_acknowledging(self):
        sim = self.sim("--drop-acks", "2")
        port = self.port(sim)
        self.assertEqual(port.exchange(clock_frame(7, 5, 4), first=0.3), b"")
        self.assertTrue(sim.memory()["clockset"])
        self.assertEqual(port.exchange(frame(4))[6], 1)  # replies are not acknowledgements
        self.assertEqual(port.exchange(download(0, A1_ON_DAILY_0730), first=0.3), b"")
        self.assertEqual(port.exchange(download(0, A1_ON_DAILY_0730)), ACK1)
        self.assertEqual(sim.frames().count("ack dropped"), 2)

    def test_upload_faults(self):
        for option, expected in (
            ("--bad-upload-checksum", SYNC6 + bytes([0] + [0xFF] * 128 + [1])),
            ("--short-upload", SYNC6 + bytes([0, 0xFF, 0xFF, 0xFF])),
        ):
            with self.subTest(option):
                sim = self.sim(option)
                port = self.port(sim)
                self.assertEqual(port.exchange(frame(5)), expected)

    def test_status_and_extra_byte(self):
        sim = self.sim("--status", "7", "--extra-ack-byte")
        port = self.port(sim)
        self.assertEqual(port.exchange(frame(0, [0x60])), SYNC6 + bytes([7, 0]))
        self.assertEqual(port.exchange(frame(4)), status_reply(7, 0, 0, 0, 0x60))

    def test_latency(self):
        sim = self.sim("--latency", "3000", scale="0.05")  # 150 ms
        port = self.port(sim)
        sent = time.monotonic()
        port.send(frame(4))
        got = port.read_timed()
        self.assertEqual(len(got), 12)
        self.assertGreaterEqual(got[0][0] - sent, 0.14)

    def test_bad_options(self):
        sim = harness.binary("cp290sim")
        for args in (["--status", "256"], ["--drop-acks", "-1"], ["--latency"], ["--bogus"],
                     ["--show"]):
            with self.subTest(args):
                proc = subprocess.run([sim, *args], capture_output=True, text=True, timeout=10)
                self.assertEqual(proc.returncode, 2)
                self.assertIn("usage: cp290sim", proc.stdout)

    def test_help_and_version(self):
        sim = harness.binary("cp290sim")
        help_text = subprocess.run([sim, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(help_text.returncode, 0)
        for option in ("--state", "--show", "--cold", "--log", "--link", "--exit-after",
                       "--report-delay", "--no-answer", "--answer-after", "--drop-acks",
                       "--bad-upload-checksum", "--short-upload", "--status", "--latency",
                       "--extra-ack-byte", "--no-report"):
            self.assertIn(option, help_text.stdout)
        version = subprocess.run([sim, "--version"], capture_output=True, text=True, timeout=10)
        self.assertRegex(version.stdout, r"^cp290sim \d")


class Serving(SimTestCase):
    def test_programs_one_after_another_through_the_link(self):
        directory = make_tempdir(self)
        link = os.path.join(directory, "ttyCP290")
        sim = self.sim("--link", link, "--exit-after", "30")
        self.assertEqual(os.path.realpath(link), os.path.realpath(sim.device))
        for n in range(3):
            with Port(link, exclusive=True) as port:
                self.assertEqual(port.exchange(frame(4)), status_reply(0, 0, 0, 0, 0x60), n)
        # A program that leaves without reading its answer leaves nothing for the next one.
        with Port(link) as port:
            port.send(frame(5))
            time.sleep(0.3)
        with Port(link) as port:
            self.assertEqual(port.exchange(frame(4)), status_reply(0, 0, 0, 0, 0x60))
        self.assertEqual(sim.frames().count("device opened"), 5)
        self.assertEqual(sim.stop(), 0)
        self.assertFalse(os.path.lexists(link))

    def test_a_link_of_a_live_device_is_refused_and_a_left_over_one_replaced(self):
        directory = make_tempdir(self)
        link = os.path.join(directory, "ttyCP290")
        first = self.sim("--link", link)
        binary = harness.binary("cp290sim")
        cases = [
            # (what the link points to, refused)
            (first.device, True),                       # a simulator that runs
            ("/dev/null", True),                        # a device that is there
            (os.path.join(directory, "gone"), False),   # left over: replaced
        ]
        for target, refused in cases:
            with self.subTest(target=target):
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(target, link)
                second = subprocess.Popen([binary, "--link", link, "--exit-after", "1"],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True)
                out, err = second.communicate(timeout=30)
                if refused:
                    self.assertEqual(second.returncode, 2, err)
                    self.assertIn("is the link of a live device (" + target + ")", err)
                    self.assertEqual(os.readlink(link), target)
                else:
                    self.assertEqual(second.returncode, 0, err)
                    self.assertEqual(out.split(), [out.split()[0]])
                    # It took the link, and removed its own link at its end.
                    self.assertFalse(os.path.lexists(link))
        # The first removes its link at its end while the link is still its own.
        os.symlink(first.device, link)
        self.assertEqual(first.stop(), 0)
        self.assertFalse(os.path.lexists(link))

    def test_exit_after(self):
        started = time.monotonic()
        sim = self.sim("--exit-after", "0.5")
        self.assertEqual(sim.process.wait(10), 0)
        self.assertLess(time.monotonic() - started, 5)

    def test_exclusive_flag_is_cleared_for_the_next_user(self):
        # Root ignores the exclusive flag, so the simulator and the second opener run as a
        # user who is not root; the first opener may be anyone.
        as_user = []
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if not setpriv:
                self.skipTest("running as root without setpriv")
            as_user = [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            if subprocess.run(as_user + [harness.binary("cp290sim"), "--version"],
                              capture_output=True).returncode != 0:
                self.skipTest("the user nobody cannot run the build's cp290sim")
        sim = self.sim(state=False, log=False, prefix_command=as_user)

        def user_can_open():
            proc = subprocess.run(as_user + ["sh", "-c", f"exec 3<>{sim.device}"],
                                  capture_output=True, text=True)
            return proc.returncode == 0, proc.stderr

        holder = Port(sim.device, exclusive=True)
        ok, err = user_can_open()
        self.assertFalse(ok, "the exclusive flag should keep a second user out")
        self.assertIn("busy", err)
        holder.close(keep_exclusive=True)  # as a crashed program would
        deadline = time.monotonic() + 5
        while not user_can_open()[0]:
            self.assertLess(time.monotonic(), deadline, "the device stayed busy")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
