"""Every example command of README.md, contrib/README.md and the manual pages, run as written.

The commands are taken from the documents themselves: the shell blocks (``` in Markdown,
.EX/.EE in the pages) and the commands quoted in the text (`kestrel /E`, .B "kestrel /C").
Each document runs in a sandbox of its own: a fresh home ($HOME, and KESTREL_HOME as the
default program directory below it) holding the settings, examples/household.pgm as X10.PGM
and the other examples, a working directory with the documents' files, and two simulators;
the first already holds the household schedule, and retrace has written its GENX10.PGM, as
the documents assume when they show what to do next. The suite's programs are found on PATH
(and as /usr/bin/kestrel) through small wrappers that run them under libfaketime with the
clock-catching library and refuse to start on any device but a simulator's.

A few names stand for what the test machine does not have (Sandbox.map_paths): the USB
adapter and /dev/cp290 are the first simulator, a second adapter the second one,
/var/lib/kestrel a directory of the sandbox. `sudo` is a stand-in (SUDO) that runs only
what the sandbox allows and refuses anything else.

Every command must end with exit code 0, unless the document says otherwise (EXPECTED).
The few that cannot run in a test are in CANNOT_RUN with the reason; each entry must still
match a command of the documents, so the list does not outlive what it excuses.
"""

import concurrent.futures
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_shipped_files import schedule_lines  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLES = os.path.join(SOURCE, "examples")
SCALE = "0.1"
# Wednesday evening: the default date and time of every command.
WHEN = "2026-12-16 20:00:30"

# The words that open a command line (after VAR=value assignments).
PROGRAMS = ["kestrel", "retrace", "timetest", "clockshift", "cp290sim", "kestreld"]
COMMAND_WORDS = set(PROGRAMS) | {"/usr/bin/kestrel", "sudo", "export", "echo", "cd", "ls",
                                 "man", "journalctl", "systemctl", "udevadm", "crontab",
                                 "./run", "if", "case", "install", "cmake",
                                 "timedatectl"}
# The commands quoted in running text start with one of these and have an argument.
INLINE_WORDS = set(PROGRAMS) | {"/usr/bin/kestrel", "sudo", "man", "export", "journalctl",
                                "systemctl"}

# What a test cannot run, and why: (pattern on the command, reason).
CANNOT_RUN = [
    (r"^\./run\b", "builds and tests this tree: the suite itself runs inside ./run test"),
    (r"\b(systemctl|journalctl|timedatectl)\b",
     "the machine's systemd (test_shipped_files verifies the units)"),
    (r"\b(useradd|usermod)\b", "changes the machine's users"),
    (r"\budevadm\b", "needs a real USB serial adapter and udev"),
    (r"\b(install|cp)\b.* /(etc|usr)/|\bmandb\b", "installs into the machine"),
    (r"--hash-password", "reads the password from a terminal, twice"),
]
CRON_REASON = "crontab lines: cron runs them"

# Exit codes that the documents give, other than 0: command -> [(date and time, code)], the
# command being run once for each.
EXPECTED = {
    # README: 1 on a Friday among the month's last seven days around 17:00, 2 on Christmas
    # Day around 19:00, 0 otherwise.
    "timetest LAST FRIDAY 17:00 DECEMBER 25 7PM":
        [("2026-12-25 17:00:00", 1), ("2026-12-25 19:00:00", 2), (WHEN, 0)],
    # timetest(1): 8:05 on a Tuesday matches the second, 7:50 on a Monday the first (15
    # minutes each way), and the script's case then says "Monday morning".
    "timetest MONDAY 8:00 TUESDAY 8:00": [("2026-12-15 08:05:00", 2), ("2026-12-14 07:50:00", 1)],
    # timetest(1): the last Friday, 16:45 to 17:15, is the second; the script then runs kestrel.
    "timetest 2ND TUESDAY IN MAY 10AM LAST FRIDAY 5PM": [("2026-12-25 17:10:00", 2)],
}
# Programs that run until a signal ends them: the test sends SIGTERM after 3 seconds and
# expects the exit code that their page gives for it.
UNTIL_SIGNAL = {"cp290sim --no-report"}
# clockshift(1) says what each example does to the clock: the time requested.
CLOCK_SET = {
    "sudo clockshift ON": ("2026-03-08 01:59:30", "02:59:30"),
    "sudo clockshift OFF": ("2026-11-01 03:00:00", "02:00:00"),
}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def unescape_roff(text):
    for escape, plain in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\(ti", "~"),
                          ("\\&", ""), ("\\fB", ""), ("\\fI", ""), ("\\fR", ""), ("\\fP", ""),
                          ("\\e", "\\")):
        text = text.replace(escape, plain)
    return text


def seconds(clock_time):
    """Seconds of the day of "HH:MM:SS[.cc]"."""
    hours, minutes, rest = clock_time.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(rest)


def first_word(line):
    """The first word of a command line after its VAR=value assignments."""
    for word in line.split():
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=\S*", word):
            return word
    return ""


def is_cron_block(lines):
    """Whether a block holds crontab lines: five time fields or an @ time, then a command."""
    return any(re.match(r"(@(reboot|yearly|monthly|weekly|daily|hourly)\s+|([\d*,/-]+\s+){5})\S",
                        line) for line in lines)


def command_block(lines):
    """The block's lines when it is a shell block; None for a schedule, a settings file, an
    output sample and the like."""
    meaningful = [l for l in lines if l.strip() and not l.strip().startswith("#")]
    if not meaningful or schedule_lines("\n".join(lines)) is not None:
        return None
    if first_word(meaningful[0].strip()) not in COMMAND_WORDS:
        return None
    return lines


def markdown_items(path):
    """(line, kind, text) of a Markdown file: kind "block" (a shell block), "cron" or
    "inline" (a command quoted in the text)."""
    items, text_lines = [], []
    lines = read(path).splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            info = line[3:].strip()
            start = i + 1
            i += 1
            body = []
            while i < len(lines) and lines[i] != "```":
                body.append(lines[i])
                i += 1
            if info in ("", "sh", "bash"):
                if is_cron_block(body):
                    items.append((start + 1, "cron", "\n".join(body)))
                elif command_block(body) is not None:
                    items.append((start + 1, "block", "\n".join(body)))
        else:
            text_lines.append((i + 1, line))
        i += 1
    # Code spans of the running text, which may run over a line end.
    joined, starts = "", []
    for number, line in text_lines:
        starts.append((len(joined), number))
        joined += line + "\n"
    for match in re.finditer(r"`([^`]+)`", joined):
        span = " ".join(match.group(1).split())
        words = span.split()
        if len(words) >= 2 and words[0] in INLINE_WORDS:
            number = max(n for offset, n in starts if offset <= match.start())
            items.append((number, "inline", span))
    return sorted(items)


def roff_items(path):
    """The same for a manual page: .EX blocks, and the quoted bold commands of the text
    (outside the SYNOPSIS)."""
    items, section = [], ""
    lines = read(path).splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        if line.startswith(".EX"):
            start = i + 2
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith(".EE"):
                body.append(unescape_roff(lines[i]))
                i += 1
            if is_cron_block(body):
                items.append((start, "cron", "\n".join(body)))
            elif command_block(body) is not None:
                items.append((start, "block", "\n".join(body)))
        elif section != "SYNOPSIS" and re.match(r"\.(B|BR|RB)\s", line):
            for quoted in re.findall(r'"([^"]*)"', line):
                span = unescape_roff(quoted)
                words = span.split()
                if len(words) >= 2 and words[0] in INLINE_WORDS:
                    items.append((i + 1, "inline", span))
        i += 1
    return items


def documents():
    """(name, path) of every document whose examples run."""
    docs = [("README.md", os.path.join(SOURCE, "README.md")),
            ("contrib/README.md", os.path.join(SOURCE, "contrib", "README.md"))]
    for name in sorted(os.listdir(os.path.join(SOURCE, "docs"))):
        if re.search(r"\.[158]$", name):
            docs.append(("docs/" + name, os.path.join(SOURCE, "docs", name)))
    return docs


def items_of(path):
    return markdown_items(path) if path.endswith(".md") else roff_items(path)


def complete_commands(block):
    """The block split into complete shell commands: lines are joined until bash reads
    them as complete (a case ... esac, an if ... fi)."""
    commands, pending = [], []
    for line in block.splitlines():
        if not pending and (not line.strip() or line.strip().startswith("#")):
            continue
        pending.append(line)
        text = "\n".join(pending)
        if subprocess.run(["bash", "-n"], input=text.encode(), capture_output=True,
                          timeout=30).returncode == 0:
            commands.append(text)
            pending = []
    if pending:
        commands.append("\n".join(pending))  # bash will say what is wrong with it
    return commands


def bare(command):
    """The command without its trailing comment and surplus blanks, for the tables."""
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        return command.strip()
    return " ".join(words)


def excuse(command):
    for pattern, reason in CANNOT_RUN:
        if re.search(pattern, command, re.MULTILINE):
            return pattern, reason
    return None


WRAPPER = """#!/bin/sh
# {name} of the build, under libfaketime and the clock catch, never on a real device.
case "${{KESTREL_COM1-}}" in
  /dev/pts/*) ;;
  *) echo "documented examples: KESTREL_COM1=${{KESTREL_COM1-}} is no simulator" >&2; exit 99 ;;
esac
{probe}LD_PRELOAD="{preload}" FAKETIME="@${{DOC_WHEN:-{when}}}" FAKETIME_NO_CACHE=1 \\
  ASAN_OPTIONS="${{ASAN_OPTIONS:+$ASAN_OPTIONS:}}verify_asan_link_order=0" \\
  exec "{binary}" "$@"
"""
# clockshift sets the clock: it runs only when the catch is seen to load.
PROBE = """if LD_PRELOAD="{preload}" "{timetest}" 2>&1 | grep -q "cannot be preloaded"; then
  echo "documented examples: the clock catch does not load" >&2; exit 99
fi
"""
SUDO = r"""
# sudo stands in for the few things the documents do as root here: run a command as
# another user (the test's own user stands in), install into the sandbox (there is no user
# kestrel to own files) and shift the clock (caught). Anything else is refused, so that a
# new example cannot change the machine: it goes into CANNOT_RUN, with its reason.
sudo() {
  if [ "$1" = -u ]; then shift 2; "$@"; return; fi
  case "$1" in
    clockshift) "$@"; return ;;
    install)
      local args=() skip=0 a
      for a in "$@"; do
        if [ $skip = 1 ]; then skip=0; continue; fi
        case "$a" in -o|-g) skip=1; continue ;; esac
        args+=("$a")
      done
      case "${args[-1]}" in
        "$DOC_ROOT"/*) "${args[@]}"; return ;;
      esac ;;
  esac
  echo "documented examples: not run here: sudo $*" >&2
  return 98
}
"""


class Sandbox:
    """The home, working directory, simulators and program wrappers of one document."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="kestrel-doc-examples-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "user")
        self.program_dir = os.path.join(self.home, ".config", "kestrel")
        self.work = os.path.join(self.root, "work")
        self.bin = os.path.join(self.root, "bin")
        self.var_lib = os.path.join(self.root, "var", "lib", "kestrel")
        for d in (self.program_dir, self.work, self.bin):
            os.makedirs(d)
        harness.write_settings(self.program_dir)
        shutil.copy(os.path.join(EXAMPLES, "household.pgm"),
                    os.path.join(self.program_dir, "X10.PGM"))
        for name in os.listdir(EXAMPLES):
            shutil.copy(os.path.join(EXAMPLES, name), self.program_dir)
        # The documents' own files, where their commands expect them.
        for name in ("docs", "examples", "contrib"):
            os.symlink(os.path.join(SOURCE, name), os.path.join(self.work, name))
        for name in os.listdir(os.path.join(SOURCE, "contrib")):
            os.symlink(os.path.join(SOURCE, "contrib", name), os.path.join(self.work, name))
        shutil.copy(os.path.join(EXAMPLES, "household.pgm"),
                    os.path.join(self.work, "my-schedule.pgm"))
        # No hub in front of them: the documents' commands name the devices.
        self.sims = [harness.Simulator(scale=SCALE, hub=False),
                     harness.Simulator(scale=SCALE, hub=False)]
        for sim in self.sims:
            test.addCleanup(sim.stop)
        self.keys = os.path.join(self.root, "keys")
        with open(self.keys, "w") as f:
            f.write("\n" * 8)  # Enter on each field of the configuration screen
        self.clock_log = os.path.join(self.root, "clock.log")
        self.write_wrappers()

    def write_wrappers(self):
        faketime = harness.faketime_library()
        catch = os.path.join(harness.binary_dir(), "tests", "clockcatch",
                             "libkestrel_clockcatch.so")
        if faketime is None or not os.path.exists(catch):
            raise unittest.SkipTest("libfaketime or the clock-catching library is missing")
        preload = catch + ":" + faketime
        for name in PROGRAMS:
            path = os.path.join(harness.binary_dir(), harness.PROGRAM_PATHS.get(name, f"{name}/{name}"))
            if not os.access(path, os.X_OK):
                continue
            if name == "cp290sim":
                text = f'#!/bin/sh\nexec "{path}" "$@"\n'
            else:
                probe = (PROBE.format(preload=preload, timetest=harness.binary("timetest"))
                         if name == "clockshift" else "")
                text = WRAPPER.format(name=name, probe=probe, preload=preload, when=WHEN,
                                      binary=path)
            wrapper = os.path.join(self.bin, name)
            with open(wrapper, "w") as f:
                f.write(text)
            os.chmod(wrapper, 0o755)

    def map_paths(self, command):
        """The command with the names that the test machine does not have replaced."""
        for name, local in (("/usr/bin/kestrel", os.path.join(self.bin, "kestrel")),
                            ("/var/lib/kestrel", self.var_lib),
                            ("/dev/ttyUSB0", self.sims[0].device),
                            ("/dev/cp290", self.sims[0].device),
                            ("/dev/ttyUSB1", self.sims[1].device)):
            command = re.sub(re.escape(name) + r"(?![\w.])", local, command)
        return command

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL_")}
        # The zone of the default settings; a hub only where a document starts one, never
        # one that runs on the machine.
        env.update(HOME=self.home, KESTREL_HOME=self.program_dir, TZ=harness.DEFAULT_ZONE,
                   KESTREL_SOCKET=os.path.join(self.root, "kestreld.sock"), TERM="dumb",
                   PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                   KESTREL_DELAY_SCALE=SCALE, KESTREL_COM1=self.sims[0].device,
                   KESTREL_CLOCK_LOG=self.clock_log, MANPAGER="cat", PAGER="cat",
                   MANWIDTH="80", EDITOR="false", VISUAL="false", USER="kestrel-test",
                   DOC_ROOT=self.root)
        for n in (2, 3, 4):
            env[f"KESTREL_COM{n}"] = os.path.join(self.root, f"no-ttyS{n - 1}")
        return env

    def run_script(self, commands, timeout=240):
        """Runs [(command, when)] in one shell, from the working directory; returns the exit
        code of each and the output of the whole."""
        rc_path = os.path.join(self.root, "rc")
        script = [SUDO, f"exec 3>'{rc_path}'", f"export DOC_WHEN='{commands[0][1]}'",
                  "echo '=== 0'"]
        for n, (command, _) in enumerate(commands):
            mapped = self.map_paths(command)
            if bare(command) in UNTIL_SIGNAL:
                mapped = "timeout --preserve-status -s TERM 3 " + mapped
            if re.search(r"(?<![\w-])[/-]C\b", command):
                mapped = "{ " + mapped + "\n} <'" + self.keys + "'"
            script.append(mapped)
            # The exit code is taken and given back, so that the next command's "$?" is
            # this one's.
            following = commands[n + 1][1] if n + 1 < len(commands) else WHEN
            script.append(f"__rc=$?; echo \"$__rc\" >&3; export DOC_WHEN='{following}'; "
                          f"echo '=== {n + 1}'; (exit $__rc)")
        # The output goes to a file: a simulator that a document starts in the background
        # keeps a pipe open after the shell has ended.
        out_path = os.path.join(self.root, "out")
        with open(out_path, "wb") as out:
            proc = subprocess.Popen(["bash", "-c", "\n".join(script)], cwd=self.work,
                                    env=self.env(), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            try:
                proc.wait(timeout=timeout)
            finally:
                # Whatever the shell left running in the background ends with it.
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                proc.wait()
        with open(rc_path) as f:
            codes = [int(line) for line in f.read().split()]
        with open(out_path, "rb") as f:
            return codes, f.read().decode(errors="replace")


def plan(path):
    """What to do with each command of a document: [(where, kind, command, excused)], a
    block's commands in order."""
    out = []
    for line, kind, text in items_of(path):
        if kind == "cron":
            out.append((line, "cron", text, CRON_REASON))
            continue
        commands = complete_commands(text) if kind == "block" else [text]
        out.append((line, "script", [(c, excuse(c)) for c in commands], None))
    return out


class DocumentedExamplesTest(unittest.TestCase):
    def setUp(self):
        for program in ("kestrel", "retrace", "timetest", "cp290sim"):
            harness.binary(program)

    def prepare(self, sandbox):
        """The first simulator holds the household schedule, and GENX10.PGM is retrace's."""
        codes, out = sandbox.run_script([("kestrel", WHEN), ("echo COM1 | retrace", WHEN)])
        self.assertEqual(codes, [0, 0], out)

    def run_document(self, name, path):
        """Runs every command of a document; returns [(where, command, expected, code,
        output)] and the excuses used."""
        sandbox = Sandbox(self)
        self.prepare(sandbox)
        results, excused = [], []
        for line, kind, content, reason in plan(path):
            if kind == "cron":
                excused.append((line, content, reason))
                continue
            runnable = []
            for command, why in content:
                if why:
                    excused.append((line, command, why[1]))
                    continue
                runs = EXPECTED.get(bare(command), [(WHEN, 0)])
                if bare(command) in CLOCK_SET:
                    runs = [(CLOCK_SET[bare(command)][0], 0)]
                for when, code in runs:
                    runnable.append((command, when, code))
            if not runnable:
                continue
            if os.path.exists(sandbox.clock_log):
                os.remove(sandbox.clock_log)
            codes, out = sandbox.run_script([(c, w) for c, w, _ in runnable])
            for n, (command, when, code) in enumerate(runnable):
                got = codes[n] if n < len(codes) else None
                section = re.search(rf"=== {n}\n(.*?)(?==== {n + 1}\n|\Z)", out, re.DOTALL)
                results.append((f"{name}:{line}", command, when, code, got,
                                section.group(1) if section else out))
            clock = [c for c, w, _ in runnable if bare(c) in CLOCK_SET]
            if clock:
                with open(sandbox.clock_log) as f:
                    requested = f.read().split()
                # The clock of a run runs on from its start: a loaded machine may take a
                # moment to get to the setting.
                wanted = [seconds(CLOCK_SET[bare(c)][1]) for c in clock]
                got = [seconds(t) for t in requested]
                close = len(got) == len(wanted) and all(0 <= g - w < 5
                                                        for g, w in zip(got, wanted))
                results.append((f"{name}:{line}",
                                "the clock set by " + " / ".join(clock), None,
                                [CLOCK_SET[bare(c)][1] for c in clock],
                                [CLOCK_SET[bare(c)][1] for c in clock] if close else requested,
                                out))
        return results, excused

    def test_every_example_command_runs_as_documented(self):
        docs = documents()
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(docs)) as pool:
            futures = {name: pool.submit(self.run_document, name, path) for name, path in docs}
            outcomes = {name: future.result() for name, future in futures.items()}
        used = set()
        for name, (results, excused) in outcomes.items():
            with self.subTest(document=name):
                # A document whose examples are all skipped or none found means the
                # extraction broke.
                if name in ("README.md", "docs/kestrel.1", "docs/retrace.1",
                            "docs/timetest.1", "docs/cp290sim.1", "contrib/README.md"):
                    self.assertTrue(any(r[1].startswith(("kestrel", "sudo", "echo", "cp290sim",
                                                         "timetest"))
                                        for r in results), results)
                for where, command, when, expected, got, output in results:
                    with self.subTest(where=where, command=command, when=when):
                        self.assertEqual(got, expected, f"\n{command}\n{output}")
            for _, command, reason in excused:
                used.add(reason)
        # Every excuse is still needed.
        for _, reason in CANNOT_RUN + [(None, CRON_REASON)]:
            with self.subTest(excuse=reason):
                self.assertIn(reason, used)

    def test_crontab_lines_reload_with_update(self):
        """The nightly reload of every crontab shown is an update, as in the service."""
        lines = []
        for name, path in documents():
            for line, kind, text in items_of(path):
                if kind == "cron":
                    lines += [(f"{name}:{line}", l) for l in text.splitlines()
                              if re.search(r"\bkestrel\b", l)]
        self.assertGreaterEqual(len(lines), 3)
        for where, line in lines:
            with self.subTest(where=where, line=line):
                self.assertRegex(line, r"/usr/bin/kestrel --update\b")


if __name__ == "__main__":
    unittest.main()
