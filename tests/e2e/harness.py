"""End-to-end test harness: runs the real programs against the CP290 simulator.

A test starts `Simulator` (cp290sim on a pseudo-terminal, with a state file and a log in
a temporary directory), runs a program with `run()` (a fresh KESTREL_HOME, KESTREL_COM1 on
the simulator's terminal, a small KESTREL_DELAY_SCALE, a fixed date and time through
libfaketime, no standard input) and checks the output, the exit code, the files and what
the simulator holds and logged. `Port` talks to the simulator byte by byte.

The binaries come from $KESTREL_BINARY_DIR (set by CTest) or from `--build DIR` on the
command line of a test script.
"""

import fcntl
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

DEFAULT_SCALE = "0.05"
# How long a wait for something that is to come (a screen, a log line, a message) may take
# before the test fails: it returns as soon as the thing is there, so the bound is for a
# machine loaded far beyond a test's own work, not for the usual pace.
WAIT = 60

# The tests start from the same environment whatever the user running them has exported:
# the programs read KESTREL_COM1..4, the hub's socket, the program directory and the delay
# scale from it, and a test that wants one sets it itself. The variables that steer the
# test run itself stay.
_TEST_RUN_VARIABLES = {"KESTREL_BINARY_DIR", "KESTREL_SOURCE_DIR", "KESTREL_E2E_HUB",
                       "KESTREL_FAKETIME_LIB", "KESTREL_CHART_PICTURE"}
for _name in [n for n in os.environ if n.startswith("KESTREL_")]:
    if _name not in _TEST_RUN_VARIABLES:
        del os.environ[_name]

# With KESTREL_E2E_HUB=1 every Simulator has a kestreld in front of it and every run that
# uses the simulator goes through the hub: the same tests, run a second time, show that
# the hub changes nothing a run does.
HUB_MODE = os.environ.get("KESTREL_E2E_HUB") == "1"

# The keys of a settings file that keeps kestrel off its configuration screen and away
# from the clock question; tests override single keys.
# The zone that programs run in unless a test names one: standard time -8, the
# DEFAULT_SETTINGS' TimeZone, without daylight-saving rules (so the fixed rule decides), as
# a house at the default place keeps its computer.
DEFAULT_ZONE = "PST8"
# Programs that a test starts with an environment of its own (a copy of this one) run in
# that zone too, whatever the machine's zone is: a load on a machine whose zone is not the
# settings' TimeZone stops before it sends anything.
os.environ["TZ"] = DEFAULT_ZONE

DEFAULT_SETTINGS = {
    "PortAddress": "0",
    "HouseCode": "A",
    "Latitude": "33.733333",
    "Longitude": "-118.250000",
    "TimeZone": "-8",
    "DaylightSavingsTime": "Yes",
    "OverRideTime": "True",
    "SynchronizeTime": "No",
}

# Where each program is built, relative to the build directory.
PROGRAM_PATHS = {
    "kestrel": "driver/kestrel",
    "retrace": "retrace/retrace",
    "timetest": "timetest/timetest",
    "clockshift": "clockshift/clockshift",
    "cp290sim": "cp290sim/cp290sim",
    "kestreld": "kestreld/kestreld",
}


def _take_build_option():
    """Removes `--build DIR` from sys.argv (so unittest does not see it) and returns DIR."""
    for i, arg in enumerate(sys.argv):
        if arg == "--build" and i + 1 < len(sys.argv):
            value = sys.argv[i + 1]
            del sys.argv[i : i + 2]
            return value
        if arg.startswith("--build="):
            del sys.argv[i]
            return arg.split("=", 1)[1]
    return None


_BUILD_OPTION = _take_build_option()


def binary_dir():
    directory = _BUILD_OPTION or os.environ.get("KESTREL_BINARY_DIR")
    if not directory:
        raise unittest.SkipTest("set KESTREL_BINARY_DIR or pass --build DIR")
    return os.path.abspath(directory)


def binary(name):
    """The path of a built program; the test is skipped when it has not been built."""
    path = os.path.join(binary_dir(), PROGRAM_PATHS.get(name, name))
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"{name} is not built ({path})")
    return path


def hub_env(sim):
    """The variables that make a program use `sim`'s hub when it has one, and no other hub
    otherwise: for tests that build a program's environment themselves."""
    if sim is not None and getattr(sim, "hub", None) is not None:
        return {"KESTREL_SOCKET": sim.hub.socket}
    return {"KESTREL_SOCKET": os.path.join(tempfile.gettempdir(), "kestrel-no-hub-here.sock")}


def faketime_library():
    """The libfaketime preload library, or None."""
    candidates = [os.environ.get("KESTREL_FAKETIME_LIB", "")]
    for pattern in (
        "/usr/lib/*/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1",
        "/usr/local/lib/faketime/libfaketime.so.1",
        "/usr/lib64/faketime/libfaketime.so.1",
    ):
        candidates.extend(sorted(glob.glob(pattern)))
    for path in candidates:
        if path and os.path.exists(path):
            return path
    return None


def allow_preload(env):
    """In a sanitizer build the ASan runtime would refuse to start behind a preload."""
    asan = env.get("ASAN_OPTIONS", "")
    if "verify_asan_link_order" not in asan:
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


def faketime_env(env, when, preload=None):
    """Adds libfaketime to `env`: the clock starts at `when` ("YYYY-MM-DD HH:MM:SS") and
    runs on; `when` may also be any libfaketime specification starting with "@" or "+"."""
    library = faketime_library()
    if library is None:
        raise unittest.SkipTest("libfaketime is not installed")
    spec = when if when[:1] in "@+-" else "@" + when
    preloads = [library] + ([preload] if preload else [])
    if env.get("LD_PRELOAD"):
        preloads.append(env["LD_PRELOAD"])
    env["LD_PRELOAD"] = ":".join(preloads)
    allow_preload(env)
    env["FAKETIME"] = spec
    env["FAKETIME_NO_CACHE"] = "1"
    return env


def write_settings(home, **overrides):
    """Writes Kestrel.INI into `home` from DEFAULT_SETTINGS and `overrides`; a value of
    None leaves that key out."""
    settings = dict(DEFAULT_SETTINGS)
    settings.update(overrides)
    lines = ["[Kestrel]"] + [f"{k} = {v}" for k, v in settings.items() if v is not None]
    path = os.path.join(home, "Kestrel.INI")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def home_and_cwd(prefix, settings):
    """A fresh temporary directory holding `home` (with a Kestrel.INI of the text
    `settings`) and `cwd`; returns (tmp, home, cwd). The caller removes tmp."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    home = os.path.join(tmp, "home")
    cwd = os.path.join(tmp, "cwd")
    os.makedirs(home)
    os.makedirs(cwd)
    with open(os.path.join(home, "Kestrel.INI"), "w") as f:
        f.write(settings)
    return tmp, home, cwd


class Result:
    def __init__(self, returncode, stdout, stderr, home, duration):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.home = home
        self.duration = duration

    def file(self, name, mode="r"):
        with open(os.path.join(self.home, name), mode) as f:
            return f.read()

    def __repr__(self):
        return (f"Result(returncode={self.returncode}, stdout={self.stdout!r}, "
                f"stderr={self.stderr!r})")


def run(program, *args, sim=None, home=None, stdin=None, fake_time=None, timeout=60,
        scale=DEFAULT_SCALE, env=None, cwd=None, com1=None, preload=None):
    """Runs a program and returns a Result.

    program: a name from PROGRAM_PATHS or a path. home: the KESTREL_HOME directory (a fresh
    temporary one, removed at exit, when None). sim: a Simulator whose device becomes
    KESTREL_COM1 (com1 overrides it). stdin: None for no input, or text/bytes to feed.
    fake_time: "YYYY-MM-DD HH:MM:SS" for libfaketime. env: extra variables (TZ is
    DEFAULT_ZONE unless env sets it)."""
    path = program if os.sep in program else binary(program)
    if home is None:
        home = tempfile.mkdtemp(prefix="kestrel-home-")
        _cleanup_later(home)
    run_env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_COM")}
    run_env["KESTREL_HOME"] = home
    run_env["KESTREL_DELAY_SCALE"] = str(scale)
    run_env.setdefault("TERM", "dumb")
    # Daylight saving comes from the zone database of TZ: every run names its zone,
    # DEFAULT_ZONE unless the test gives one.
    run_env["TZ"] = DEFAULT_ZONE
    # A hub only when the test has one: never a kestreld that happens to run on the machine.
    run_env["KESTREL_SOCKET"] = os.path.join(home, ".no-kestreld.sock")
    if sim is not None:
        run_env["KESTREL_COM1"] = sim.device
        if getattr(sim, "hub", None) is not None:
            run_env["KESTREL_SOCKET"] = sim.hub.socket
    if com1 is not None:
        run_env["KESTREL_COM1"] = com1
    if env:
        run_env.update(env)
    if fake_time:
        faketime_env(run_env, fake_time, preload)
    elif preload:
        run_env["LD_PRELOAD"] = preload
        allow_preload(run_env)
    data = stdin.encode() if isinstance(stdin, str) else stdin
    hub = getattr(sim, "hub", None) if sim is not None else None
    if hub is not None:
        raw_before = len(sim._all_log_lines())
        said_before = len(hub.messages())
    started = time.monotonic()
    proc = subprocess.run(
        [path, *args],
        input=data,
        stdin=subprocess.DEVNULL if data is None else None,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=run_env,
        cwd=cwd or home,
        timeout=timeout,
    )
    duration = time.monotonic() - started
    if hub is not None:
        hub.note_session(sim, said_before, raw_before)
    return Result(proc.returncode, proc.stdout.decode(errors="replace"),
                  proc.stderr.decode(errors="replace"), home, duration)


def full_tmpfs(test, prefix):
    """A fresh directory on a small tmpfs (root only; the test is skipped otherwise), filled
    up so that creating a file still works but writing to one fails with ENOSPC."""
    directory = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, directory, True)
    if os.geteuid() != 0 or subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", directory],
            capture_output=True).returncode != 0:
        test.skipTest("a tmpfs cannot be mounted here")
    test.addCleanup(subprocess.run, ["umount", "-l", directory], capture_output=True)
    return directory


def fill(directory):
    """Fills the file system of `directory` with a file "filler"."""
    fd = os.open(os.path.join(directory, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(fd)


_TO_REMOVE = []


def _cleanup_later(path):
    _TO_REMOVE.append(path)


def _cleanup():
    for path in _TO_REMOVE:
        shutil.rmtree(path, ignore_errors=True)


import atexit  # noqa: E402

atexit.register(_cleanup)


def terminate(process, timeout):
    """Ends a process that still runs with SIGTERM, and after `timeout` seconds with SIGKILL."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class StoppedOnExit:
    """A `with` block ends with the object's stop()."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Simulator(StoppedOnExit):
    """cp290sim on its pseudo-terminal. Use as a context manager or call stop().

    options: extra command-line options ("--drop-acks", "3"). state: the state file (one
    in the simulator's own temporary directory when True, none when False). fake_time: run
    the simulator itself under libfaketime."""

    def __init__(self, *options, state=True, log=True, cold=False, scale=DEFAULT_SCALE,
                 fake_time=None, directory=None, env=None, prefix_command=None, hub=None,
                 wire=False):
        self.directory = directory or tempfile.mkdtemp(prefix="cp290sim-")
        if directory is None:
            _cleanup_later(self.directory)
        if state is True:
            state = os.path.join(self.directory, "cp290.state")
        self.state_file = state or None
        self.log_file = os.path.join(self.directory, "powerline.log") if log else None
        args = [binary("cp290sim")]
        if self.state_file:
            args += ["--state", self.state_file]
        if self.log_file:
            args += ["--log", self.log_file]
        if cold:
            args.append("--cold")
        self.wire_file = os.path.join(self.directory, "wire.bin") if wire or HUB_MODE else None
        if self.wire_file:
            args += ["--wire", self.wire_file]
        args += list(options)
        sim_env = dict(os.environ)
        sim_env["KESTREL_DELAY_SCALE"] = str(scale)
        sim_env["TZ"] = DEFAULT_ZONE
        if env:
            sim_env.update(env)
        if fake_time:
            faketime_env(sim_env, fake_time)
        self.stderr_path = os.path.join(self.directory, "sim.err")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(
            (prefix_command or []) + args, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=self._stderr, env=sim_env)
        self.device = self._read_device_line()
        self.hub = None
        self._log_offset = 0
        self._wire_offset = 0
        self._sessions = []  # (first, end) log line of each run's session through the hub
        if hub if hub is not None else HUB_MODE:
            self.hub = Hub(self, scale=scale)
            # What the hub itself said to the device (its upload at the start) is not part
            # of any run.
            self._log_offset = len(self._all_log_lines())
            self._wire_offset = len(self._all_wire())

    def _read_device_line(self, timeout=WAIT):
        deadline = time.monotonic() + timeout
        line = b""
        fd = self.process.stdout.fileno()
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(0, left))
            if not ready:
                self.stop()
                raise AssertionError(f"cp290sim printed no device path: {self.errors()}")
            chunk = os.read(fd, 1)
            if not chunk:
                self.stop()
                raise AssertionError(f"cp290sim ended at start: {self.errors()}")
            line += chunk
        return line.decode().strip()

    def errors(self):
        if not self._stderr.closed:
            self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self, timeout=10):
        """Ends the simulator with SIGTERM; returns its exit code."""
        if getattr(self, "hub", None) is not None:
            self.hub.stop()
        terminate(self.process, timeout)
        if self.process.stdout:
            self.process.stdout.close()
        self._stderr.close()
        return self.process.returncode

    # What the simulator logged.
    def _all_log_lines(self):
        if not self.log_file or not os.path.exists(self.log_file):
            return []
        with open(self.log_file) as f:
            return f.read().splitlines()

    def log_lines(self):
        raw = self._all_log_lines()
        if not self._sessions:
            return raw[self._log_offset:]
        # Through a hub the device stays open: each run's session of the line stands where
        # the device's open and close stand without it.
        opens, closes = {}, {}
        for first, end in self._sessions:
            opens[first] = opens.get(first, 0) + 1
            closes[end] = closes.get(end, 0) + 1
        lines = []
        for i in range(self._log_offset, len(raw) + 1):
            lines += ["# device closed"] * closes.get(i, 0) + ["# device opened"] * opens.get(i, 0)
            if i < len(raw):
                lines.append(raw[i])
        return lines

    def _all_wire(self):
        if not self.wire_file or not os.path.exists(self.wire_file):
            return b""
        with open(self.wire_file, "rb") as f:
            return f.read()

    def wire(self):
        """Every byte the simulator received from programs (not from a hub's own start)."""
        return self._all_wire()[self._wire_offset:]

    def frames(self):
        """The "# ..." lines without the "# "."""
        return [line[2:] for line in self.log_lines() if line.startswith("# ")]

    def powerline(self):
        """The power-line lines: (date, time, address, command)."""
        out = []
        for line in self.log_lines():
            m = re.fullmatch(r"(\d{4}-\d\d-\d\d) (\d\d:\d\d) (\S+) (.+)", line)
            if m:
                out.append(m.groups())
        return out

    def wait_for_log(self, predicate, timeout=WAIT):
        """Waits until predicate(log lines) is true; returns the lines."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.log_lines()
            if predicate(lines):
                return lines
            if time.monotonic() > deadline:
                raise AssertionError(f"log did not show it in {timeout}s: {lines}")
            time.sleep(0.02)

    # What the simulator holds.
    def show(self):
        proc = subprocess.run([binary("cp290sim"), "--state", self.state_file, "--show"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if proc.returncode != 0:
            raise AssertionError(f"--show failed: {proc.stderr.decode()}")
        return proc.stdout.decode()

    def memory(self):
        return read_state(self.state_file)


class Hub(StoppedOnExit):
    """kestreld --foreground in front of a simulator, with a home and a socket of its own.
    Use as a context manager or call stop()."""

    def __init__(self, sim, scale=DEFAULT_SCALE, env=None, wait=True, device=None, home=None,
                 args=()):
        self.directory = tempfile.mkdtemp(prefix="kestreld-")
        _cleanup_later(self.directory)
        self.home = home or os.path.join(self.directory, "home")
        if home is None:
            os.makedirs(self.home)
            write_settings(self.home)
        self.socket = os.path.join(self.directory, "hub.sock")
        self.stderr_path = os.path.join(self.directory, "hub.err")
        hub_env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_COM")}
        hub_env.update({"KESTREL_HOME": self.home, "KESTREL_COM1": device or sim.device,
                        "KESTREL_SOCKET": self.socket, "KESTREL_DELAY_SCALE": str(scale),
                        "TZ": DEFAULT_ZONE})
        for name in ("NOTIFY_SOCKET", "INVOCATION_ID", "RUNTIME_DIRECTORY"):
            hub_env.pop(name, None)
        if env:
            hub_env.update(env)
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([binary("kestreld"), "--foreground", *args],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self._stderr, env=hub_env)
        if wait:
            self.wait_for("serving the CP290")

    def messages(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_for(self, text, count=1, timeout=WAIT):
        """Waits until kestreld has said `text` `count` times; returns its messages."""
        deadline = time.monotonic() + timeout
        while True:
            messages = self.messages()
            if messages.count(text) >= count:
                return messages
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"kestreld did not say {text!r}: {messages}")
            time.sleep(0.02)

    def env(self):
        return {"KESTREL_SOCKET": self.socket}

    def note_session(self, sim, said_before, raw_before):
        """After a run: when it had a session of the line, waits for its end and marks
        where it stands in `sim`'s log."""
        said = self.messages()
        if not re.search(r"session of \S+ \(pid \d+\) begins", said[said_before:]):
            return
        ended = said[:said_before].count(" ends\n")
        self.wait_for(" ends\n", count=ended + 1)
        sim._sessions.append((raw_before, len(sim._all_log_lines())))

    def log(self):
        path = os.path.join(self.home, "kestreld.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def stop(self, timeout=10):
        """Ends kestreld with SIGTERM; returns its exit code."""
        terminate(self.process, timeout)
        self._stderr.close()
        return self.process.returncode


def read_state(path):
    """The state file as a dict: clockset (bool), basehouse (int), clock (day bits, hour,
    minute, reference), slots ({slot: bytes})."""
    memory = {"clockset": False, "basehouse": 0x60, "clock": None, "slots": {}}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "clockset":
                memory["clockset"] = words[1] == "1"
            elif words[0] == "basehouse":
                memory["basehouse"] = int(words[1], 16)
            elif words[0] == "clock":
                hour, minute = words[2].split(":")
                memory["clock"] = (int(words[1], 16), int(hour), int(minute), float(words[3]))
            elif words[0] == "slot":
                memory["slots"][int(words[1])] = bytes(int(b, 16) for b in words[2:10])
    return memory


# Frames as the host sends them.
CHECKSUM_FROM = {1: 0, 2: 0, 3: 2}  # index into the data; no checksum for 0, 4, 5


def frame(command, data=b"", sync=16, checksum=None):
    """The bytes of a host frame: sync run, command, data and (commands 1..3) checksum."""
    data = bytes(data)
    out = bytes([0xFF] * sync + [command]) + data
    if command in CHECKSUM_FROM:
        if checksum is None:
            checksum = sum(data[CHECKSUM_FROM[command]:]) & 0xFF
        out += bytes([checksum])
    return out


def download(slot, event, checksum=None):
    address = slot * 8
    return frame(3, bytes([address & 0xFF, address >> 8]) + bytes(event), checksum=checksum)


ACK1 = bytes([0xFF] * 6 + [1])
ACK0 = bytes([0xFF] * 6 + [0])


class Port:
    """A raw client on the simulator's terminal."""

    def __init__(self, device, exclusive=False):
        self.fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
        self.exclusive = exclusive
        tty.setraw(self.fd)
        if exclusive:
            fcntl.ioctl(self.fd, termios.TIOCEXCL)

    def close(self, keep_exclusive=False):
        """Closes the terminal. An exclusive opener clears the flag first, as the suite's
        programs do: on a pseudo-terminal the flag outlives the close, and the next opener
        who is not root would find the device busy until the simulator clears it.
        `keep_exclusive` leaves it set, as a program that crashed would."""
        if self.fd >= 0:
            if self.exclusive and not keep_exclusive:
                fcntl.ioctl(self.fd, termios.TIOCNXCL)
            os.close(self.fd)
            self.fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        os.write(self.fd, bytes(data))

    def read_timed(self, first=2.0, gap=0.15, expect=None, limit=4096):
        """Reads until `gap` seconds pass without a byte (or `first` before the first);
        returns [(monotonic time, byte), ...]. Once `expect` bytes are in, a short gap of
        silence ends the read (still long enough to catch a byte too many)."""
        got = []
        wait = first
        while len(got) < limit:
            ready, _, _ = select.select([self.fd], [], [], wait)
            if not ready:
                break
            now = time.monotonic()
            try:
                chunk = os.read(self.fd, limit - len(got))
            except OSError:  # the simulator has gone: its terminal reads EIO
                break
            if not chunk:
                break
            for b in chunk:
                got.append((now, b))
            wait = gap if expect is None or len(got) < expect else min(gap, 0.05)
        return got

    def read(self, first=2.0, gap=0.15, expect=None):
        return bytes(b for _, b in self.read_timed(first, gap, expect))

    def exchange(self, data, first=2.0, gap=0.15, expect=None):
        """Sends and reads the answer. `expect`: the answer's length, when known, so the
        read need not wait out the full gap."""
        self.send(data)
        return self.read(first, gap, expect)


# Base classes of the kestrel tests and the helpers their checks share.

# Wednesday, 20:00:30 on the PC.
WEDNESDAY_EVENING = "2026-12-16 20:00:30"


def session(frames):
    """The frames of the last program session in the simulator's log."""
    start = len(frames) - 1 - frames[::-1].index("device opened")
    return [f for f in frames[start + 1 :] if f != "device closed"]


class KestrelAgainstTheSimulator(unittest.TestCase):
    """A fresh home directory; kestrel run against a simulator on Wednesday evening."""

    def setUp(self):
        binary("kestrel")
        self.home = tempfile.mkdtemp(prefix="kestrel-home-")
        _cleanup_later(self.home)

    def schedule(self, text, **settings):
        write_settings(self.home, **settings)
        with open(os.path.join(self.home, "X10.PGM"), "w") as f:
            f.write(text)

    def sim(self, *options):
        sim = Simulator(*options)
        self.addCleanup(sim.stop)
        return sim

    def kestrel(self, sim, *args, **kwargs):
        kwargs.setdefault("fake_time", WEDNESDAY_EVENING)
        return run("kestrel", *args, sim=sim, home=self.home, **kwargs)


# A Wednesday evening in March (no daylight-saving time yet).
WHEN = "2026-03-04 20:00:00"
# Delays at this fraction of real time: fast, with room for a loaded machine to answer
# each frame within its acknowledgement wait (0.8 s of real time).
KESTREL_CASE_SCALE = "0.15"
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def module_record(description=b"", name=b"", letter=None, unit=0):
    """One X10.DAT record; without a letter the empty record."""
    if letter is None:
        return b"\r\n\r\n\r\n" + bytes([0x00, 0x00, 0xFF])
    index = (ord(letter) - ord("A")) * 16 + unit - 1
    address = letter.encode() + b"%3d" % unit
    return (description + b"\r\n" + name + b"\r\n" + address + b"\r\n"
            + bytes([4 * index % 256, 16 + 4 * (index // 64), 0xFF]))


def module_file(*modules):
    """The whole X10.DAT for these (description, name, letter, unit) modules."""
    records = [module_record()] + [module_record(*m) for m in modules]
    records += [module_record()] * max(1, 256 - len(records))
    return b"".join(records)


def ev(text):
    return bytes.fromhex(text)


class KestrelCase(unittest.TestCase):
    """A fresh home directory with Kestrel.INI; simulators stopped at the end."""

    scale = KESTREL_CASE_SCALE

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kestrel-e2e-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        write_settings(self.home)

    def sim(self, *options):
        sim = Simulator(*options, scale=self.scale)
        self.addCleanup(sim.stop)
        return sim

    def write(self, name, text):
        with open(os.path.join(self.home, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.home, name), "rb") as f:
            return f.read()

    def kestrel(self, *args, sim=None, when=WHEN, **kwargs):
        """Runs kestrel against `sim` and returns (result, the log lines of this run)."""
        before = len(sim.log_lines()) if sim else 0
        result = run("kestrel", *args, sim=sim, home=self.home, fake_time=when,
                     scale=self.scale, **kwargs)
        # Everything goes to standard output; anything else is a sanitizer's or a crash's.
        self.assertEqual(result.stderr, "", result)
        if sim is None:
            return result, []
        if result.returncode in (0, 1) and sim.hub is None:
            # The simulator logs the close after kestrel has gone; wait for it so that the
            # next run's lines are not mixed in. (Through a hub the device stays open, and
            # the hub has passed on the run's last answer before the run ends.)
            sim.kestrel_runs = getattr(sim, "kestrel_runs", 0) + 1
            sim.wait_for_log(lambda lines: lines.count("# device closed") >= sim.kestrel_runs)
        lines = sim.log_lines()[before:]
        return result, lines


def downloads(lines):
    """(slot, bytes) of each "# download slot N ..." line."""
    out = []
    for line in lines:
        m = re.fullmatch(r"# download slot (\d+) ((?:[0-9A-F]{2} ?){8})", line)
        if m:
            out.append((int(m.group(1)), bytes.fromhex(m.group(2))))
    return out


def kinds(lines):
    """The first word of each frame line: "basehouse", "clock", "download", "direct"..."""
    return [line[2:].split()[0] for line in lines if line.startswith("# ")]


class ConfigScreenInTerminal(unittest.TestCase):
    """kestrel in an 80 x 25 tmux terminal: COM1 a pseudo-terminal that nobody answers,
    COM2 a plain file standing in for a present device, COM3 and COM4 absent."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kestrel-config-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.master, slave = os.openpty()
        self.com1 = os.ttyname(slave)
        os.close(slave)
        self.com2 = os.path.join(self.tmp, "ttyS1")
        with open(self.com2, "w") as f:
            f.write("\n")
        # The server's socket lives in the test's own directory, removed with it.
        self.socket = os.path.join(self.tmp, "tmux.sock")
        self.server_started = False

    def tearDown(self):
        if self.server_started:
            self.tmux("kill-server", check=False)
        os.close(self.master)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- tmux -----------------------------------------------------------------------------

    def tmux(self, *args, check=True):
        run = subprocess.run(["tmux", "-u", "-S", self.socket, *args], capture_output=True,
                             text=True, timeout=10)
        if check and run.returncode != 0:
            self.fail("tmux %s: %s" % (" ".join(args), run.stderr))
        return run.stdout

    def start(self, *args):
        """Starts kestrel in an 80 x 25 terminal. The shell around it records the terminal's
        modes before and after and the exit code, then waits to be killed."""
        env = {
            "KESTREL_HOME": self.home,
            "KESTREL_COM1": self.com1,
            "KESTREL_COM2": self.com2,
            "KESTREL_COM3": os.path.join(self.tmp, "ttyS2"),
            "KESTREL_COM4": os.path.join(self.tmp, "ttyS3"),
            "KESTREL_DELAY_SCALE": "0.01",
            "LANG": "C.UTF-8",
        }
        exports = " ".join("%s='%s'" % item for item in env.items())
        quoted = " ".join("'%s'" % a for a in args)
        script = ("stty -g > '{t}/before'; env {e} '{k}' {a}; echo $? > '{t}/rc.tmp'; "
                  "stty -g > '{t}/after'; mv '{t}/rc.tmp' '{t}/rc'; sleep 600").format(
                      t=self.tmp, e=exports, k=binary("kestrel"), a=quoted)
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "cfg", "sh", "-c", script)
        self.server_started = True
        self.wait_for_screen(lambda rows: "Configuration Information" in rows[5])

    def rows(self):
        """The 25 screen rows, each padded to 80 columns."""
        lines = self.tmux("capture-pane", "-p", "-t", "cfg").split("\n")[:25]
        lines += [""] * (25 - len(lines))
        return [line.ljust(80) for line in lines]

    def cursor(self):
        """The cursor as (column, row) from (1, 1)."""
        x, y = self.tmux("display-message", "-p", "-t", "cfg",
                         "#{cursor_x} #{cursor_y}").split()
        return int(x) + 1, int(y) + 1

    def wait_for_screen(self, condition, timeout=WAIT):
        deadline = time.time() + timeout
        while True:
            rows = self.rows()
            if condition(rows):
                return rows
            if time.time() > deadline:
                self.fail("screen never showed what was expected:\n" + "\n".join(rows))
            time.sleep(0.05)

    def keys(self, *keys):
        """Types literal text (str) or named keys (("Enter",), ("Up",)); text may start
        with "-"."""
        for key in keys:
            if isinstance(key, tuple):
                self.tmux("send-keys", "-t", "cfg", *key)
            else:
                self.tmux("send-keys", "-t", "cfg", "-l", "--", key)

    def wait_for_cursor(self, column, row, timeout=WAIT):
        deadline = time.time() + timeout
        while self.cursor() != (column, row):
            if time.time() > deadline:
                self.fail("cursor at %s, not at %s:\n%s" % (self.cursor(), (column, row),
                                                            "\n".join(self.rows())))
            time.sleep(0.05)

    def enter_field(self, text, column, row):
        """Types text and Enter into the field that has the cursor, then waits until the
        cursor stands at the next field's start (column, row)."""
        self.keys(text, ("Enter",))
        self.wait_for_cursor(column, row)

    def wait_for_exit(self, timeout=60):
        rc = os.path.join(self.tmp, "rc")
        deadline = time.time() + timeout
        while not os.path.exists(rc):
            if time.time() > deadline:
                self.fail("kestrel did not end:\n" + "\n".join(self.rows()))
            time.sleep(0.1)
        with open(rc) as f:
            return int(f.read())

    def assert_terminal_restored(self):
        with open(os.path.join(self.tmp, "before")) as f:
            before = f.read()
        with open(os.path.join(self.tmp, "after")) as f:
            after = f.read()
        self.assertEqual(before, after, "terminal modes were not given back")
        flags = self.tmux("display-message", "-p", "-t", "cfg",
                          "#{cursor_flag} #{keypad_cursor_flag} #{alternate_on}").split()
        self.assertEqual(flags[0], "1", "the cursor is left hidden")
        self.assertEqual(flags[1], "0", "the cursor keys are left in application mode")

    def settings(self):
        with open(os.path.join(self.home, "Kestrel.INI")) as f:
            return dict(line.split(" = ", 1) for line in f.read().splitlines() if " = " in line)
