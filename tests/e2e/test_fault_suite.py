"""Faults of an unattended run: bad upload replies, signals and kill -9 during a load, a full
disk, files that are not regular files, two runs on one line, planted and protected files.

Each case runs against cp290sim in a fresh home that already holds a good load (X10.DAT,
a listing, the device's events) and compares the files and the device before and after:
either exactly as before or exactly as a successful run leaves them, with the documented
exit code and a message, within a time bound.
"""

import concurrent.futures
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from harness import Simulator, binary, session, write_settings, DEFAULT_SCALE, fill, full_tmpfs

SCHEDULE = "".join(
    f"Lamp{n}: lamp {n} #A{n}\n  ON @ {n}:00 PM DAILY\n  OFF @ {n}:30 PM DAILY\n" for n in range(1, 9))
EVENTS = 16
ADDITION = "Fan: fan #B2\n  ON @ 6:00 AM DAILY\n"
MORE = "Fan: fan #B2\n" + "".join(f"  ON @ {h}:00 AM DAILY\n" for h in range(1, 7))
CANCELLING = "Lamp1: lamp 1 #A1\n  CANCEL ON @ 1:00 PM DAILY\n"

UPLOAD_FAILED = 11
BUSY = 12
NOT_REGULAR = 100
BOUND = 30  # seconds any case may take


class Home:
    """A home with settings, the schedule, and a device loaded from it."""

    def __init__(self, test, sim_options=(), home=None):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-fault-")
        test.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = home or os.path.join(self.tmp, "home")
        os.makedirs(self.home, exist_ok=True)
        write_settings(self.home)
        self.write("X10.PGM", SCHEDULE)
        self.write("ADD.PGM", ADDITION)
        self.write("CANCEL.PGM", CANCELLING)
        self.write("MORE.PGM", MORE)
        self.state = os.path.join(self.tmp, "cp290.state")
        self.test = test
        with Simulator(state=self.state) as sim:
            first = self.kestrel(sim, "/E:LIST.TXT")
        test.assertEqual(first.returncode, 0, first.stdout)
        self.sim_options = sim_options

    def write(self, name, text):
        with open(os.path.join(self.home, name), "w") as f:
            f.write(text)

    def path(self, name):
        return os.path.join(self.home, name)

    def simulator(self, *options, scale=DEFAULT_SCALE):
        sim = Simulator(*options, state=self.state, scale=scale)
        self.test.addCleanup(sim.stop)
        return sim

    def env(self, sim, scale=DEFAULT_SCALE):
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_COM")}
        env.update(KESTREL_HOME=self.home, KESTREL_DELAY_SCALE=str(scale), TERM="dumb")
        if sim is not None:
            env["KESTREL_COM1"] = sim.device
        return env

    def kestrel(self, sim, *args, stdin=None, scale=DEFAULT_SCALE, program="kestrel"):
        return subprocess.run([binary(program), *args], cwd=self.home, env=self.env(sim, scale),
                              input=(stdin or "").encode(), capture_output=True, timeout=BOUND,
                              text=False)

    def files(self):
        """Every file of the home (name -> bytes; a link as ("link", target))."""
        out = {}
        for name in sorted(os.listdir(self.home)):
            path = self.path(name)
            if os.path.islink(path):
                out[name] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[name] = f.read()
            else:
                out[name] = "special"
        return out

    def device(self):
        sim = Simulator(state=self.state)
        try:
            return sim.memory()["slots"]
        finally:
            sim.stop()


def default_stop_signals():
    """In the child before kestrel starts: SIGINT and SIGQUIT as a terminal's program gets
    them. A suite started in the background by a shell without job control inherits them
    ignored, and kestrel (as nohup expects) leaves an ignored signal ignored."""
    for sig in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)


def signalled_load(test, sig):
    """A full load at a slower pace, signalled once the device has taken a few events.
    Standard output goes to a log file, as in `kestrel >>kestrel.log`."""
    home = Home(test)
    before_files, before_device = home.files(), home.device()
    sim = home.simulator(scale="0.2")
    log = os.path.join(home.tmp, "kestrel.log")
    with open(log, "wb") as out:
        proc = subprocess.Popen([binary("kestrel"), "/E:LIST.TXT"], cwd=home.home,
                                env=home.env(sim, "0.2"), stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.PIPE, preexec_fn=default_stop_signals)
        sim.wait_for_log(lambda lines: sum(line.startswith("# download") for line in lines) >= 3,
                         timeout=BOUND)
        proc.send_signal(sig)
        proc.wait(BOUND)
        proc.stderr.close()
    with open(log, "rb") as f:
        text = f.read().decode(errors="replace")
    return home, proc.returncode, text, before_files, before_device


class UploadTrust(unittest.TestCase):
    """A cut-off or damaged upload reply changes nothing, whatever asked for it."""

    CASES = [
        ("short reply, /A", "--short-upload", ["/A", "ADD.PGM"]),
        ("bad checksum, /A", "--bad-upload-checksum", ["/A", "ADD.PGM"]),
        ("short reply, CANCEL", "--short-upload", ["/A", "CANCEL.PGM"]),
        ("bad checksum, CANCEL", "--bad-upload-checksum", ["/A", "CANCEL.PGM"]),
        ("short reply, /S", "--short-upload", ["/S", "B2", "ON", "@", "6:00", "AM", "DAILY"]),
        ("bad checksum, /S", "--bad-upload-checksum", ["/S", "B2", "ON", "@", "7", "AM"]),
    ]

    def test_nothing_is_downloaded_after_a_bad_upload(self):
        home = Home(self)
        for name, fault, args in self.CASES:
            with self.subTest(name):
                before_files, before_device = home.files(), home.device()
                sim = home.simulator(fault)
                run = home.kestrel(sim, *args)
                sim.stop()
                out = run.stdout.decode()
                self.assertEqual(run.returncode, UPLOAD_FAILED, out)
                self.assertIn("Error uploading CP290", out)
                self.assertFalse([f for f in sim.frames() if f.startswith("download")], sim.frames())
                self.assertEqual(home.device(), before_device)
                self.assertEqual(home.files(), before_files)

    def test_a_good_upload_at_a_tiny_delay_scale_against_a_slow_device(self):
        # The device answers at its own pace (600 baud); kestrel's waits for the reply's
        # bytes keep their full length however small the scale.
        home = Home(self)
        sim = home.simulator(scale="1")
        run = home.kestrel(sim, "/A", "ADD.PGM", scale="0.01")
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(len(home.device()), EVENTS + 1)
        retrace = subprocess.run([binary("retrace")], cwd=home.home, env=home.env(sim, "0.01"),
                                 input=b"\r", capture_output=True, timeout=BOUND)
        self.assertEqual(retrace.returncode, 0, retrace.stdout)
        self.assertNotIn(b"Error uploading", retrace.stdout)


class CompiledBeforeLoaded(unittest.TestCase):
    """The whole schedule compiles before anything that changes the CP290 is sent: a
    schedule that does not compile leaves the device and the files as they were, and "/A"
    reads the device whole before it sends anything."""

    CASES = [
        # (name, the schedule Z.PGM, arguments, simulator options, exit code, the frames of
        # the run by their first word, whether the device ends empty)
        ("error on the last line", SCHEDULE + "  ON @ 25:00 PM\n", ["/F", "Z"], [], 1,
         ["status"], False),
        ("empty schedule", "", ["/F", "Z"], [], 8, ["status"], False),
        ("blank lines only", "\n   \n\t\n", ["/F", "Z"], [], 8, ["status"], False),
        ("/A, error on the last line", ADDITION + "  OFF @ 25:00 PM\n", ["/A", "Z"], [], 1,
         ["status", "upload"], False),
        ("/A, a direct command, then a cut-off upload", "Fan: fan #B2\n  ON\n  ON @ 6 AM DAILY\n",
         ["/A", "Z"], ["--short-upload"], UPLOAD_FAILED, ["status", "upload"], False),
        # A file that is no schedule never empties the CP290.
        ("words", "hello world\n", ["/F", "Z"], [], 1, ["status"], False),
        ("binary bytes", "\x7fELF\x02\x01\x01\x00\x10\xfe\n", ["/F", "Z"], [], 1, ["status"], False),
        ("only a comment", "{ Porch: front light #C3 }\n", ["/F", "Z"], [], 8, ["status"], False),
        ("a comment never closed", "{ Porch: front light #C3\n  ON @ 7 PM DAILY\n", ["/F", "Z"],
         [], 8, ["status"], False),
        ("--update, only a comment", "{ nothing }\n", ["--update", "/F", "Z"], [], 8,
         ["status", "upload"], False),
        ("--update, words", "hello world", ["--update", "/F", "Z"], [], 1, ["status", "upload"],
         False),
        ("direct commands only", "Lamp1: lamp 1 #A1\n  ON\n  OFF\n", ["/F", "Z"], [], 0,
         ["status", "basehouse", "clock", "direct", "direct"], True),
    ]

    def test_a_schedule_is_loaded_only_once_it_compiled(self):
        for name, schedule, args, sim_options, code, frames, emptied in self.CASES:
            with self.subTest(name):
                home = Home(self)
                home.write("Z.PGM", schedule)
                before_files, before_device = home.files(), home.device()
                sim = home.simulator(*sim_options)
                run = home.kestrel(sim, *args)
                sim.stop()
                out = run.stdout.decode()
                self.assertEqual(run.returncode, code, out)
                self.assertEqual([f.split()[0] for f in session(sim.frames())], frames)
                after = home.files()
                if not emptied:
                    self.assertEqual(home.device(), before_device)
                    self.assertEqual(after, before_files)
                    self.assertNotIn("The CP290 now holds no events.", out)
                    continue
                # Emptying the CP290 is a load like any other, and it says so.
                self.assertEqual(home.device(), {})
                self.assertIn("\n0 Events used\nThe CP290 now holds no events.\n", out)
                self.assertIn(b"LAMP1", after["X10.DAT"])
                self.assertNotIn(b"LAMP2", after["X10.DAT"])
                del after["X10.DAT"], before_files["X10.DAT"]
                self.assertEqual(after, before_files)


class LateAnswers(unittest.TestCase):
    """A CP290 that answers late, on both sides of the wait for its answer, at full speed and
    at a small delay scale: when the run says it loaded the schedule, the device took every
    frame before the run ended and holds exactly that schedule; otherwise the run fails."""

    SMALL = "Porch: porch #C3\n  ON @ 7:00 PM DAILY\n  OFF @ 11:00 PM DAILY\n"
    # (delay scale, how late the device answers in real milliseconds)
    CASES = [("1", 500), ("1", 1100), ("0.05", 500), ("0.05", 800), ("0.05", 1100),
             ("0.05", 1600)]

    def load(self, scale, late):
        """One late device: (exit code, output, downloads taken when the run ended, the
        device before, the device after)."""
        home = Home(self)
        home.write("X10.PGM", self.SMALL)
        before = home.device()
        sim = home.simulator("--latency", str(round(late / float(scale))), scale=scale)
        run = subprocess.run([binary("kestrel")], cwd=home.home, env=home.env(sim, scale),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        taken = {f for f in session(sim.frames()) if f.startswith("download")}
        sim.stop()
        return run.returncode, run.stdout.decode(), taken, before, home.device()

    def test_the_device_holds_what_the_run_says_it_loaded(self):
        reference = Home(self)
        reference.write("X10.PGM", self.SMALL)
        clean = reference.kestrel(reference.simulator())
        self.assertEqual(clean.returncode, 0, clean.stdout)
        wanted = reference.device()
        self.assertEqual(len(wanted), 2)
        # The cases wait on the device, not on the processor: side by side they take the
        # time of the slowest.
        with concurrent.futures.ThreadPoolExecutor(len(self.CASES)) as pool:
            results = list(pool.map(lambda case: self.load(*case), self.CASES))
        for (scale, late), (code, out, taken, before, after) in zip(self.CASES, results):
            with self.subTest(scale=scale, late=late):
                if code != 0:
                    self.assertNotIn("Events used", out)
                    continue
                self.assertIn("2 Events used", out)
                self.assertEqual(len(taken), 2, out)
                self.assertEqual(after, wanted)
                self.assertNotEqual(after, before)


class Interruptions(unittest.TestCase):
    def test_a_signal_during_a_load_keeps_the_files_and_the_log(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                home, code, log, before_files, _ = signalled_load(self, sig)
                self.assertEqual(code, 128 + sig, log)
                self.assertIn("Stopped by " + sig.name, log)
                self.assertIn("Establishing contact", log)  # the lines written before it
                # What the CP290 holds now, and what loads the rest.
                held = re.search(r"; the CP290 holds (\d+) of the (\d+) events(?:, or (\d+) "
                                 r"if it took the one being sent)?; run kestrel --update to "
                                 r"load the rest\n", log)
                self.assertIsNotNone(held, log)
                self.assertEqual(int(held.group(2)), EVENTS)
                acknowledged = int(held.group(1))
                self.assertGreaterEqual(acknowledged, 2)  # 3 downloads taken, 2 answered
                # The device holds what the line says: the acknowledged events, and the one
                # being sent when the line names it.
                possible = {acknowledged}
                if held.group(3):
                    self.assertEqual(int(held.group(3)), acknowledged + 1, log)
                    possible.add(acknowledged + 1)
                self.assertIn(len(home.device()), possible, log)
                # X10.DAT and the listing stay as the last good load left them; no
                # temporary is left behind.
                self.assertEqual(home.files(), before_files)

    def test_an_early_end_leaves_the_old_listing_and_map(self):
        # The run ends before it compiles: the listing and the map it was to write replace
        # nothing.
        home = Home(self)
        home.write("MAP.TXT", "the old map\n")
        before_files = home.files()
        for options in (["--no-answer"], ["--answer-after", "6"]):
            with self.subTest(options=options):
                sim = home.simulator(*options)
                run = home.kestrel(sim, "/E:LIST.TXT", "/M:MAP.TXT")
                self.assertEqual(run.returncode, 13, run.stdout)
                self.assertEqual(home.files(), before_files)

    def test_a_signal_during_the_restore_finds_the_module_file_of_the_new_load(self):
        # The downloads are through when the restore begins: X10.DAT names what the CP290
        # holds then, however the restore ends.
        home = Home(self)
        home.write("X10.PGM", SCHEDULE + "Fan: fan #B2\n  ON @ 6:00 AM DAILY\n")
        sim = home.simulator("--no-report", scale="0.2")
        proc = subprocess.Popen([binary("kestrel"), "/R", "/E:LIST.TXT"], cwd=home.home,
                                env=home.env(sim, "0.2"), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        sim.wait_for_log(lambda lines: any(line.startswith("# direct") for line in lines),
                         timeout=BOUND)
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=BOUND)
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM, out)
        sim.stop()
        self.assertEqual(len(home.device()), EVENTS + 1)
        files = home.files()
        self.assertTrue(b"FAN" in files["X10.DAT"], "X10.DAT is the old load's")
        self.assertTrue(b"FAN" in files["LIST.TXT"], "the listing is the old load's")

    def test_kill_9_during_a_load_leaves_the_old_files_whole(self):
        home, code, _, before_files, _ = signalled_load(self, signal.SIGKILL)
        self.assertEqual(code, -signal.SIGKILL)
        after = home.files()
        for name in ("X10.DAT", "LIST.TXT", "Kestrel.INI", "X10.PGM"):
            self.assertEqual(after[name], before_files[name], name)
        # The killed run's temporary files name it; the next run removes them, and leaves
        # another program's (its pid as gone) and a file of a name like them.
        left = sorted(n for n in after if n.endswith(".tmp"))
        self.assertEqual([n.split(".kestrel-")[0] for n in left], ["LIST.TXT", "X10.DAT"], left)
        foreign = [left[1].replace(".kestrel-", ".retrace-"), "X10.DAT.a8Zq0c1X.tmp"]
        for name in foreign:
            home.write(name, "not kestrel's")
        sim = home.simulator()
        again = home.kestrel(sim, "/E:LIST.TXT")
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertEqual(sorted(n for n in home.files() if n.endswith(".tmp")), sorted(foreign))

    def test_a_closed_output_pipe_ends_the_run_with_sigpipe_s_code(self):
        home = Home(self)
        before_files = home.files()
        sim = home.simulator(scale="0.2")
        read, write = os.pipe()
        proc = subprocess.Popen([binary("kestrel"), "/E:LIST.TXT"], cwd=home.home,
                                env=home.env(sim, "0.2"), stdin=subprocess.DEVNULL, stdout=write)
        os.close(write)
        os.close(read)
        self.assertEqual(proc.wait(BOUND), 128 + signal.SIGPIPE)
        self.assertEqual(home.files(), before_files)

    def test_a_pipe_closed_before_the_last_lines_ends_with_sigpipe_s_code(self):
        # The pipe closes once the compilation's dots are out, while the events load: the
        # next write is the last lines, after the load's last look for a signal.
        home = Home(self)
        sim = home.simulator(scale="0.2")  # 16 downloads: about 3 s
        read, write = os.pipe()
        proc = subprocess.Popen([binary("kestrel")], cwd=home.home, env=home.env(sim, "0.2"),
                                stdin=subprocess.DEVNULL, stdout=write)
        os.close(write)
        seen = b""
        while not re.search(rb"CP290\n\s*\.", seen):
            chunk = os.read(read, 4096)
            self.assertTrue(chunk, seen)
            seen += chunk
        os.close(read)
        self.assertEqual(proc.wait(BOUND), 128 + signal.SIGPIPE, seen)
        self.assertNotIn(b"Events used", seen)
        # The load itself went through.
        self.assertEqual(len(sim.memory()["slots"]), EVENTS)


class FullDisk(unittest.TestCase):
    """A home on a small tmpfs that is filled up."""

    def test_full_disk_keeps_every_file(self):
        cases = [
            # (name, arguments, stdin, the file that could not be written)
            ("X10.DAT", [], None, "X10.DAT"),
            ("listing", ["/A", "MORE.PGM", "/E:LIST.TXT"], None, "LIST.TXT"),
            ("settings save", ["/C"], "\n" * 8, "Kestrel.INI"),
        ]
        for name, args, stdin, failing in cases:
            with self.subTest(name):
                home = Home(self, home=full_tmpfs(self, "kestrel-tmpfs-"))
                fill(home.home)
                before_files = home.files()
                sim = home.simulator()
                run = home.kestrel(sim, *args, stdin=stdin)
                out = run.stdout.decode()
                self.assertEqual(run.returncode, 101, out)
                self.assertIn(failing, out)
                self.assertIn("No space left on device", out)
                self.assertEqual(home.files(), before_files)
                if name == "X10.DAT":
                    # The module file is written before the base house code empties the CP290.
                    self.assertEqual([f.split()[0] for f in session(sim.frames())], ["status"])
                if name == "listing":
                    # The run ends at the first line that cannot be written, not at close.
                    downloads = [f for f in sim.frames() if f.startswith("download")]
                    self.assertLessEqual(len(downloads), 1, downloads)

    def test_a_full_load_s_listing_that_cannot_be_written_leaves_the_cp290_untouched(self):
        # A full load writes its listing before its base house code empties the CP290.
        home = Home(self)
        sim = home.simulator()
        run = home.kestrel(sim, "/E:/dev/full")
        out = run.stdout.decode()
        self.assertEqual(run.returncode, 101, out)
        self.assertIn("/dev/full", out)
        self.assertIn("No space left on device", out)
        self.assertEqual([f.split()[0] for f in session(sim.frames())], ["status"])


class NotRegularFiles(unittest.TestCase):
    """A FIFO or /dev/zero where a file is read: a message, an exit code, no block."""

    def test_special_files_are_refused_at_once(self):
        cases = [
            # (name, file, kind, program, arguments)
            ("schedule FIFO", "Z.PGM", "fifo", "kestrel", ["/F", "Z"]),
            ("schedule /dev/zero", "Z.PGM", "zero", "kestrel", ["/F", "Z"]),
            ("Kestrel.INI FIFO", "Kestrel.INI", "fifo", "kestrel", []),
            ("Kestrel.INI /dev/zero", "Kestrel.INI", "zero", "kestrel", []),
            ("X10.DAT FIFO", "X10.DAT", "fifo", "kestrel", []),
            ("X10.DAT /dev/zero", "X10.DAT", "zero", "kestrel", []),
            ("retrace X10.DAT FIFO", "X10.DAT", "fifo", "retrace", []),
            ("retrace X10.DAT /dev/zero", "X10.DAT", "zero", "retrace", []),
            # A socket, a directory and links without end are refused the same way.
            ("schedule socket", "Z.PGM", "socket", "kestrel", ["/F", "Z"]),
            ("schedule directory", "Z.PGM", "directory", "kestrel", ["/F", "Z"]),
            ("schedule link loop", "Z.PGM", "loop", "kestrel", ["/F", "Z"]),
            ("Kestrel.INI socket", "Kestrel.INI", "socket", "kestrel", []),
            ("Kestrel.INI directory", "Kestrel.INI", "directory", "kestrel", []),
            ("Kestrel.INI link loop", "Kestrel.INI", "loop", "kestrel", []),
            ("X10.DAT socket", "X10.DAT", "socket", "kestrel", []),
            ("X10.DAT directory", "X10.DAT", "directory", "kestrel", []),
            ("X10.DAT link loop", "X10.DAT", "loop", "kestrel", []),
            ("retrace X10.DAT directory", "X10.DAT", "directory", "retrace", []),
            ("retrace X10.DAT link loop", "X10.DAT", "loop", "retrace", []),
            ("retrace X10.DAT socket", "X10.DAT", "socket", "retrace", []),
        ]
        for name, filename, kind, program, args in cases:
            with self.subTest(name):
                home = Home(self)
                before_device = home.device()
                path = home.path(filename)
                if os.path.exists(path):
                    os.remove(path)
                if kind == "fifo":
                    os.mkfifo(path)
                elif kind == "socket":
                    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self.addCleanup(listener.close)
                    listener.bind(path)
                elif kind == "directory":
                    os.mkdir(path)
                elif kind == "loop":
                    os.symlink(os.path.basename(path), path)
                else:
                    os.symlink("/dev/zero", path)
                sim = home.simulator()
                started = time.monotonic()
                run = home.kestrel(sim, *args, stdin="\r", program=program)
                self.assertLess(time.monotonic() - started, 10)
                out = run.stdout.decode()
                self.assertEqual(run.returncode, NOT_REGULAR, out)
                self.assertIn("not a regular file", out)
                self.assertEqual(home.device(), before_device)

    def test_an_endless_line_costs_no_memory(self):
        home = Home(self)
        # 64 MiB without a line end (sparse: it costs no disk).
        with open(home.path("Z.PGM"), "wb") as f:
            f.truncate(64 << 20)
        home.write("SMALL.PGM", SCHEDULE)
        sim = home.simulator()

        def peak_memory(name):
            proc = subprocess.Popen([binary("kestrel"), "/T", "/F", name], cwd=home.home,
                                    env=home.env(sim), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            out = proc.stdout.read().decode(errors="replace")
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            proc.stdout.close()
            # A line of NUL bytes cut to 255: no crash, a normal end.
            self.assertIn(proc.returncode, (0, 1, 8), out)
            return usage.ru_maxrss

        # Against the same program on a small schedule: its own start (it reads its whole
        # image for the executable check, some 13 MiB in a sanitizer build) is not the line's.
        baseline = peak_memory("SMALL")
        self.assertLess(peak_memory("Z") - baseline, 16 * 1024, "KiB of peak memory over a small run")

    def test_a_lone_cr_ends_a_line(self):
        home = Home(self)
        home.write("MAC.PGM", SCHEDULE.replace("\n", "\r"))
        sim = home.simulator()
        run = home.kestrel(sim, "/F", "MAC")
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn(f"{EVENTS} Events used".encode(), run.stdout)


class OneRunPerLine(unittest.TestCase):
    def test_a_second_run_as_root_finds_the_line_busy(self):
        home = Home(self)
        sim = home.simulator(scale="0.2")
        first = subprocess.Popen([binary("kestrel")], cwd=home.home, env=home.env(sim, "0.2"),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        sim.wait_for_log(lambda lines: any(line.startswith("# basehouse") for line in lines),
                         timeout=BOUND)
        started = time.monotonic()
        second = home.kestrel(sim, "/A", "ADD.PGM", scale="0.2")
        self.assertLess(time.monotonic() - started, 5)
        out = second.stdout.decode()
        self.assertEqual(second.returncode, BUSY, out)
        self.assertIn("busy", out)
        self.assertIn(f"kestrel (pid {first.pid})", out)
        retrace = subprocess.run([binary("retrace")], cwd=home.home, env=home.env(sim, "0.2"),
                                 input=b"\r", capture_output=True, timeout=BOUND)
        self.assertEqual(retrace.returncode, BUSY, retrace.stdout)
        first_out, _ = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, first_out)
        sim.stop()
        self.assertEqual(len(home.device()), EVENTS)  # the first run's schedule, and only it


class PlantedAndProtectedFiles(unittest.TestCase):
    def test_a_link_at_the_old_temporary_name_is_not_followed(self):
        home = Home(self)
        victim = os.path.join(home.tmp, "victim")
        with open(victim, "w") as f:
            f.write("keep\n")
        os.symlink(victim, home.path("GENX10.PGM.tmp"))
        sim = home.simulator()
        run = home.kestrel(sim, stdin="\r", program="retrace")
        self.assertEqual(run.returncode, 0, run.stdout)
        with open(victim) as f:
            self.assertEqual(f.read(), "keep\n")
        with open(home.path("GENX10.PGM")) as f:
            self.assertIn("LAMP1", f.read().upper())

    def test_a_linked_settings_file_stays_a_link(self):
        home = Home(self)
        real = os.path.join(home.tmp, "real.ini")
        shutil.move(home.path("Kestrel.INI"), real)
        os.symlink(real, home.path("Kestrel.INI"))
        sim = home.simulator()
        run = home.kestrel(sim, "/C", stdin="b\n" + "\n" * 7)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertTrue(os.path.islink(home.path("Kestrel.INI")))
        with open(real) as f:
            self.assertIn("HouseCode = B", f.read().splitlines())
        # The backup holds the settings that were replaced.
        with open(home.path("Kestrel.BAK")) as f:
            self.assertIn("HouseCode = A", f.read().splitlines())

    def test_a_read_only_settings_file_is_not_rewritten(self):
        home = Home(self)
        os.chmod(home.path("Kestrel.INI"), 0o444)
        before_files = home.files()
        sim = home.simulator()
        run = home.kestrel(sim, "/C", stdin="b\n" + "\n" * 7)
        self.assertEqual(run.returncode, 5, run.stdout)
        self.assertIn(b"Kestrel.INI", run.stdout)
        self.assertEqual(home.files(), before_files)

    NOBODY = 65534

    def plant(self, path, target=None, text="planted\n"):
        """A file (or, with a target, a link) that another user put there."""
        if target is None:
            with open(path, "w") as f:
                f.write(text)
        else:
            os.symlink(target, path)
        os.lchown(path, self.NOBODY, self.NOBODY)

    def victim(self, home):
        path = os.path.join(home.tmp, "victim")
        with open(path, "w") as f:
            f.write("keep\n")
        return path

    @unittest.skipUnless(os.geteuid() == 0, "needs root to plant files of another user")
    def test_files_that_another_user_planted_are_never_taken_or_written_through(self):
        # A run in a directory that anyone can write (/tmp): the X10.DAT and X10.PGM planted
        # there are not the home's.
        home = Home(self)
        shared = os.path.join(home.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        self.plant(os.path.join(shared, "X10.DAT"))
        self.plant(os.path.join(shared, "X10.PGM"), text="Evil: porch #P16\n  ON\n  ON @ 3 AM DAILY\n")
        sim = home.simulator()
        run = subprocess.run([binary("kestrel")], cwd=shared, env=home.env(sim),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=BOUND)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn(f"{EVENTS} Events used".encode(), run.stdout)
        self.assertFalse([f for f in sim.frames() if f.startswith("direct")], sim.frames())
        with open(os.path.join(shared, "X10.DAT")) as f:
            self.assertEqual(f.read(), "planted\n")
        self.assertEqual(os.stat(os.path.join(shared, "X10.DAT")).st_uid, self.NOBODY)

        # Links of another user at X10.DAT and Kestrel.BAK are replaced, never followed.
        for name, args, stdin in (("X10.DAT", [], None), ("Kestrel.BAK", ["/C"], "b\n" + "\n" * 7)):
            with self.subTest(link=name):
                home = Home(self)
                victim = self.victim(home)
                if os.path.lexists(home.path(name)):
                    os.remove(home.path(name))
                self.plant(home.path(name), target=victim)
                sim = home.simulator()
                run = home.kestrel(sim, *args, stdin=stdin)
                self.assertEqual(run.returncode, 0, run.stdout)
                with open(victim) as f:
                    self.assertEqual(f.read(), "keep\n")
                self.assertFalse(os.path.islink(home.path(name)))
                with open(home.path(name), "rb") as f:
                    self.assertIn(b"LAMP1" if name == "X10.DAT" else b"HouseCode = A", f.read())

        # A schedule of another user's in a home that others can write is refused.
        home = Home(self)
        os.chmod(home.home, 0o1777)
        before_device = home.device()
        os.remove(home.path("X10.PGM"))
        self.plant(home.path("X10.PGM"), text=SCHEDULE)
        sim = home.simulator()
        run = home.kestrel(sim)
        self.assertEqual(run.returncode, 5, run.stdout)
        self.assertIn(b"belongs to another user", run.stdout)
        self.assertEqual(home.device(), before_device)

    def test_an_unacknowledged_base_house_code_keeps_the_old_module_file(self):
        home = Home(self)
        before_files = home.files()
        sim = home.simulator("--drop-acks", "100")
        run = home.kestrel(sim)
        self.assertEqual(run.returncode, 9, run.stdout)
        self.assertEqual(home.files(), before_files)


if __name__ == "__main__":
    unittest.main()
