"""What ships: the manual pages, the README and the installed tree.

The schedules shown in the manual pages and the README compile without a diagnostic, and
the diagnostic and listing shown in kestrel-schedule(5) are what kestrel prints; every
option of each program's --help is in its manual page, and the pages render without a
warning; "cmake --install" puts the stamped programs, the pages, the examples and the
contrib files in place, and refuses a stripped install; systemd accepts the units."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOCS = os.path.join(SOURCE, "docs")
PROGRAMS = ["kestrel", "retrace", "timetest", "clockshift", "cp290sim", "kestreld"]
# Each program's manual page: section 1, the hub's section 8.
PAGE_OF = {p: f"{p}.8" if p == "kestreld" else f"{p}.1" for p in PROGRAMS}
PAGES = [PAGE_OF[p] for p in PROGRAMS] + ["kestrel-schedule.5"]
# A Sunday at noon in December: STARTING 1/5/2027 and UNTIL 3/31/2027 still lie ahead.
WHEN = "2026-12-20 12:00"

STATEMENT_WORDS = ("CANCEL", "ON", "OFF", "FADE", "DIM", "BRIGHT")
DECLARATION = re.compile(r"^[^:]*:[^#*]*[#*]\s*[A-P]\d", re.IGNORECASE)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def unescape_roff(line):
    return line.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def roff_examples(page):
    """The text of each .EX ... .EE block of a manual page, as (first line number, text)."""
    blocks, current, start = [], None, 0
    for number, line in enumerate(read(os.path.join(DOCS, page)).splitlines(), 1):
        if line.startswith(".EX"):
            current, start = [], number + 1
        elif line.startswith(".EE") and current is not None:
            blocks.append((f"{page}:{start}", "\n".join(current)))
            current = None
        elif current is not None:
            current.append(unescape_roff(line))
    return blocks


def markdown_examples(path):
    """The text of each ``` block of a Markdown file."""
    blocks, current, start = [], None, 0
    for number, line in enumerate(read(path).splitlines(), 1):
        if current is None and line.startswith("```"):
            current, start = [], number + 1
        elif current is not None and line == "```":
            blocks.append((f"{os.path.basename(path)}:{start}", "\n".join(current)))
            current = None
        elif current is not None:
            current.append(line)
    return blocks


def markdown_examples_of(text):
    """The text of each ```sh block of Markdown text."""
    return re.findall(r"^```sh\n(.*?)^```$", text, re.MULTILINE | re.DOTALL)


def strip_comments(text):
    """The text without its { } comments, which nest."""
    out, depth = [], 0
    for ch in text:
        if ch == "{":
            depth += 1
        elif ch == "}" and depth:
            depth -= 1
        elif not depth:
            out.append(ch)
    return "".join(out)


def schedule_lines(text):
    """The lines of a block that is a schedule fragment (declarations and statements
    only), without comments and blank lines; None for any other block."""
    lines = [line.strip() for line in strip_comments(text).splitlines() if line.strip()]
    if not lines:
        return None
    for line in lines:
        word = re.match(r"[A-Za-z]*", line).group(0).upper()
        if word not in STATEMENT_WORDS and not DECLARATION.match(line):
            return None
    return lines


def documented_schedules():
    blocks = []
    for page in PAGES:
        blocks += roff_examples(page)
    blocks += markdown_examples(os.path.join(SOURCE, "README.md"))
    out = []
    for where, text in blocks:
        lines = schedule_lines(text)
        if lines is not None:
            out.append((where, text, lines))
    return out


class DocumentedSchedulesTest(unittest.TestCase):
    """Every schedule shown to the reader is one that kestrel takes as shown."""

    def check(self, text, *words):
        home = tempfile.mkdtemp(prefix="kestrel-docs-")
        self.addCleanup(shutil.rmtree, home, True)
        harness.write_settings(home)
        with open(os.path.join(home, "X10.PGM"), "w") as f:
            f.write(text)
        return harness.run("kestrel", "--check", "--at", WHEN, *words, home=home)

    def test_every_example_compiles_without_a_diagnostic(self):
        schedules = documented_schedules()
        # The pages and the README show schedules; finding none means the parsing broke.
        self.assertTrue(any(w.startswith("kestrel-schedule.5") for w, _, _ in schedules))
        self.assertTrue(any(w.startswith("README.md") for w, _, _ in schedules))
        for where, text, lines in schedules:
            with self.subTest(where=where):
                # A fragment of bare statements gets a module; a declaration on the last
                # line is not read without a statement after it.
                if not DECLARATION.match(lines[0]):
                    text = "Test: test module #A1\n" + text
                if DECLARATION.match(lines[-1]):
                    text += "\n    ON @ 7 PM DAILY"
                run = self.check(text + "\n", "VACATION")
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertNotIn("Error:", run.stdout)
                self.assertNotIn("Warning:", run.stdout)
                declared = sum(1 for line in lines if DECLARATION.match(line))
                listed = re.findall(r"^\S[^\n]*\([A-P]\d[\d.&]*\)$", run.stdout, re.MULTILINE)
                self.assertEqual(len(listed), declared or 1, run.stdout)

    def test_a_late_off_split_by_days_covers_every_night_once(self):
        # The households shown whole: a lamp turned off late at night at one time on some
        # days and at another on the others (after midnight at the weekend) gets one of them
        # each night of the week.
        days = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"]
        schedules = [(w, t) for w, t in roff_examples("kestrel-schedule.5")
                     if "Living room" in t]
        schedules.append(("examples/household.pgm",
                          read(os.path.join(SOURCE, "examples", "household.pgm"))))
        split = 0
        for where, text in schedules:
            run = self.check(text + "\n")
            modules = re.split(r"(?m)^(?=\S[^\n]*\([A-P]\d+\)$)", run.stdout)[1:]
            for module in modules:
                nights = []
                late = re.findall(r"(?m)^    Off +at (\d\d)(\d\d) +(.*)$", module)
                late = [(int(h), d.split()) for h, _, d in late if int(h) >= 22 or int(h) < 2]
                for hour, on in late:
                    for day in on:
                        # After midnight, the night is the one of the day before.
                        nights.append(days[(days.index(day) - (hour < 12)) % 7])
                if len(late) < 2:
                    continue
                split += 1
                with self.subTest(where=where, module=module.splitlines()[0]):
                    self.assertEqual(sorted(nights, key=days.index), days, module)
        self.assertGreaterEqual(split, 2)  # the page's living room and the example's porch

    def test_the_diagnostic_shown_is_what_kestrel_prints(self):
        shown = [t for w, t in roff_examples("kestrel-schedule.5") if t.startswith("Line #")]
        self.assertEqual(len(shown), 1)
        number = int(re.match(r"Line #(\d+)", shown[0]).group(1))
        bad_line = shown[0].splitlines()[1]
        text = "Hall: upstairs hall #B3\n" + "    ON @ 7 PM DAILY\n" * (number - 2)
        run = self.check(text + bad_line + "\n")
        self.assertEqual(run.returncode, 1)
        self.assertIn(shown[0] + "\n", run.stdout)

    def test_the_listing_shown_is_what_kestrel_prints(self):
        shown = [t for w, t in roff_examples("kestrel-schedule.5") if t.startswith("PORCH:")]
        self.assertEqual(len(shown), 1)
        run = self.check("Porch: front light #C3\n"
                         "    ON @ 7:30 PM DAILY\n"
                         "    DIM 40% @ 6:30 AM WEEKDAYS\n"
                         "    OFF ~ 10:40 PM\n")
        self.assertEqual(run.returncode, 0, run.stdout)
        printed = [line.rstrip() for line in run.stdout.splitlines()]
        start = printed.index("PORCH: FRONT LIGHT (C3)")
        expected = shown[0].splitlines()
        self.assertEqual(printed[start:start + 3], expected[:3])
        # A security minute moves by 0 to 14 each load: 22:40 .. 22:54.
        self.assertRegex(printed[start + 3], r"^    Off {10}~22(4\d|5[0-4])   Today$")
        self.assertRegex(expected[3], r"^    Off {10}~22(4\d|5[0-4])   Today$")


def help_options(program):
    run = harness.run(program, "--help")
    if run.returncode != 0:
        raise AssertionError(f"{program} --help: {run!r}")
    return run.stdout, sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|/[A-Z])\b", run.stdout)))


def rendered(page_path):
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    proc = subprocess.run(["man", "-l", page_path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=60)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


class ManualPagesTest(unittest.TestCase):
    def setUp(self):
        if shutil.which("man") is None or shutil.which("groff") is None:
            self.skipTest("man and groff are needed to render the pages")

    def test_pages_render_without_warnings(self):
        for page in PAGES:
            with self.subTest(page=page):
                proc = subprocess.run(["groff", "-man", "-ww", "-z", os.path.join(DOCS, page)],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=60)
                self.assertEqual((proc.returncode, proc.stderr.decode()), (0, ""))
                code, text, errors = rendered(os.path.join(DOCS, page))
                self.assertEqual(code, 0, errors)
                plain = re.sub(r".\x08", "", text)
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"):
                    self.assertRegex(plain, rf"(?m)^{section}$")
                # Every page of the suite that one names is shipped.
                for name, number in re.findall(r"\b([a-z0-9-]+)\((\d)\)", plain):
                    if name in PROGRAMS or name.startswith("kestrel"):
                        self.assertIn(f"{name}.{number}", PAGES)

    def test_every_option_of_the_help_is_documented(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                _, options = help_options(program)
                page = unescape_roff(read(os.path.join(DOCS, PAGE_OF[program])))
                if program == "kestrel":
                    self.assertIn("/A", options)  # the help lists the slash options
                for option in options:
                    self.assertRegex(page, rf"(?<![\w-]){re.escape(option)}\b",
                                     f"{option} of {program} --help")

    def test_exit_codes_agree_between_help_and_pages(self):
        text, _ = help_options("kestrel")
        codes = text[text.index("Exit codes:"):]
        in_help = set(int(n) for n in re.findall(r"(?<![\w-])(\d+)(?=[ /])", codes))
        self.assertTrue({0, 1, 5, 6, 7, 8, 9, 10, 2, 3, 100, 101} <= in_help, in_help)
        for page in ("kestrel.1", "kestrel-schedule.5"):
            with self.subTest(page=page):
                source = read(os.path.join(DOCS, page))
                section = source[source.index(".SH EXIT STATUS"):]
                section = section[:section.index("\n.SH", 1)]
                listed = set()
                for entry in re.findall(r'^\.B "?(\d+(?:, \d+)*)"?$', section, re.MULTILINE):
                    listed |= set(int(n) for n in entry.split(", "))
                self.assertEqual(listed, in_help)

    def test_pages_and_programs_show_the_project_version(self):
        cmake = read(os.path.join(SOURCE, "CMakeLists.txt"))
        version = re.search(r"^project\(kestrel VERSION ([0-9.]+)", cmake, re.MULTILINE).group(1)
        for program in PROGRAMS:
            with self.subTest(program=program):
                run = harness.run(program, "--version")
                self.assertEqual((run.returncode, run.stdout), (0, f"{program} {version}\n"))
        for page in PAGES:
            with self.subTest(page=page):
                self.assertIn(f'"Kestrel {version}"', read(os.path.join(DOCS, page)).splitlines()[1])

    def test_no_settings_line_shown_has_a_comment_after_its_value(self):
        # A ";" after a value is part of the value: a reader who copies such a line gets a
        # broker, a topic or a path with the comment in it.
        blocks = []
        for page in PAGES:
            blocks += roff_examples(page)
        for doc in ("README.md", os.path.join("contrib", "README.md")):
            blocks += markdown_examples(os.path.join(SOURCE, doc))
        setting = re.compile(r"^\s*[A-Za-z][A-Za-z0-9]*\s*=(.*)$")
        lines = [(where, line) for where, text in blocks for line in text.splitlines()
                 if setting.match(line)]
        self.assertTrue(any("MqttBroker" in line for _, line in lines))  # the blocks were read
        for where, line in lines:
            with self.subTest(where=where, line=line):
                self.assertNotRegex(setting.match(line).group(1), r"\s;")

    def test_the_settings_reference_names_every_key(self):
        page = read(os.path.join(DOCS, "kestrel-schedule.5"))
        for key in harness.DEFAULT_SETTINGS:
            with self.subTest(key=key):
                self.assertRegex(page, rf"(?m)^\.B {key}$")


class InstallTest(unittest.TestCase):
    def install(self, *extra):
        prefix = tempfile.mkdtemp(prefix="kestrel-install-")
        self.addCleanup(shutil.rmtree, prefix, True)
        proc = subprocess.run(["cmake", "--install", harness.binary_dir(), "--prefix", prefix,
                               *extra], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=120)
        return prefix, proc.returncode, proc.stdout.decode(errors="replace")

    def test_the_readmes_page_install_commands_install_every_page(self):
        # contrib/README.md's commands, into a fresh prefix in place of /usr/local (as on a
        # fresh Debian, where its man1 folder is not there yet), without sudo and mandb.
        text = read(os.path.join(SOURCE, "contrib", "README.md"))
        section = text[text.index("## The manual pages"):]
        block = markdown_examples_of(section)[0]
        prefix = tempfile.mkdtemp(prefix="kestrel-man-")
        self.addCleanup(shutil.rmtree, prefix, True)
        commands = [line.replace("sudo ", "", 1).replace("/usr/local", prefix)
                    for line in block.splitlines() if "mandb" not in line]
        run = subprocess.run(["sh", "-ec", "\n".join(commands)], cwd=SOURCE,
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        for page in PAGES:
            with self.subTest(page=page):
                installed = os.path.join(prefix, "share", "man", "man" + page[-1], page)
                self.assertEqual(read(installed), read(os.path.join(DOCS, page)))

    def test_install_puts_every_file_in_its_place(self):
        for program in PROGRAMS:
            harness.binary(program)  # skips when a program is not built
        prefix, code, out = self.install()
        self.assertEqual(code, 0, out)
        for program in PROGRAMS:
            with self.subTest(program=program):
                installed = os.path.join(prefix, "bin", program)
                with open(installed, "rb") as a, open(harness.binary(program), "rb") as b:
                    self.assertTrue(a.read() == b.read(), "installed copy differs")
                # The copy passes its own executable check.
                run = harness.run(installed, "--version")
                self.assertEqual((run.returncode, run.stdout), (0, f"{program} 2.1\n"))
        for page in PAGES:
            with self.subTest(page=page):
                path = os.path.join(prefix, "share", "man", "man" + page[-1], page + ".gz")
                with gzip.open(path, "rt", encoding="utf-8") as f:
                    self.assertEqual(f.read(), read(os.path.join(DOCS, page)))
        doc = os.path.join(prefix, "share", "doc", "kestrel")
        for directory in ("examples", "contrib"):
            shipped = sorted(os.listdir(os.path.join(SOURCE, directory)))
            if directory == "examples":
                shipped = [n for n in shipped if n.endswith(".pgm")]
            self.assertTrue(shipped)
            self.assertEqual(sorted(os.listdir(os.path.join(doc, directory))), shipped)
        self.assertTrue(os.path.isfile(os.path.join(doc, "README.md")))

    def test_an_installed_copy_that_was_changed_fails_its_check(self):
        prefix, code, out = self.install()
        self.assertEqual(code, 0, out)
        changed = os.path.join(prefix, "bin", "kestrel")
        with open(changed, "ab") as f:
            f.write(b"\0")
        run = harness.run(changed, "--version")
        self.assertEqual((run.returncode, run.stdout), (0, "Internal Failure\n"))

    def test_a_stripped_install_is_refused(self):
        if shutil.which("strip") is None:
            self.skipTest("no strip")
        prefix, code, out = self.install("--strip")
        self.assertNotEqual(code, 0, out)
        self.assertIn("is not the stamped build", out)


class PackageScriptsTest(unittest.TestCase):
    """The package's postinst, run under DPKG_ROOT with the account tools stubbed: what it
    does to /var/lib/kestrel is logged, nothing on this machine changes."""

    def postinst(self, owner, exists):
        root = tempfile.mkdtemp(prefix="kestrel-postinst-")
        self.addCleanup(shutil.rmtree, root, True)
        home = os.path.join(root, "var", "lib", "kestrel")
        if exists:
            os.makedirs(home, 0o777)
            os.chmod(home, 0o777)
        stubs = os.path.join(root, "stubs")
        os.mkdir(stubs)
        log = os.path.join(root, "calls")
        scripts = {
            "getent": "echo 'kestrel:x:998:998:Kestrel X10 schedule loader:/var/lib/kestrel:/x'",
            "id": "echo 'kestrel dialout'",
            "useradd": 'echo "useradd $*" >>"$LOG"',
            "usermod": 'echo "usermod $*" >>"$LOG"',
            "chown": 'echo "chown $*" >>"$LOG"',
            "stat": 'echo "$OWNER"',
        }
        for name, body in scripts.items():
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        env = {"PATH": stubs + ":/usr/bin:/bin", "DPKG_ROOT": root, "LOG": log, "OWNER": owner}
        run = subprocess.run(["sh", os.path.join(SOURCE, "cmake", "debian", "postinst"),
                              "configure"], env=env, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        calls = read(log).splitlines() if os.path.exists(log) else []
        return home, [c.replace(root, "") for c in calls]

    def test_the_directory_is_the_kestrel_users_every_time(self):
        own = "chown kestrel:kestrel /var/lib/kestrel"
        every = "chown -R -h kestrel:kestrel /var/lib/kestrel"
        cases = [
            # (owner now, there before, the chown calls)
            ("kestrel", False, [own]),
            ("kestrel", True, [own]),
            # Left by an account of before (a purge and a new install), or taken by another.
            ("UNKNOWN", True, [every, own]),
            ("someone", True, [every, own]),
        ]
        for owner, exists, expected in cases:
            with self.subTest(owner=owner, exists=exists):
                home, calls = self.postinst(owner, exists)
                self.assertEqual([c for c in calls if c.startswith("chown")], expected)
                self.assertEqual(os.stat(home).st_mode & 0o777, 0o750)


class SystemdUnitsTest(unittest.TestCase):
    def test_reloads_follow_the_clock_change_and_wait_for_the_synchronised_time(self):
        def lines(name):
            return read(os.path.join(SOURCE, "contrib", name)).splitlines()

        # The night's reload, and one after the change of the clock for daylight saving.
        self.assertEqual([l for l in lines("kestrel-reload.timer") if l.startswith("OnCalendar=")],
                         ["OnCalendar=*-*-* 00:05:00", "OnCalendar=*-*-* 03:05:00"])
        service = lines("kestrel-reload.service")
        self.assertIn("After=time-sync.target", service)
        self.assertIn("Wants=time-sync.target", service)
        # Every crontab line that reloads at night does so at 00:05 and 03:05.
        for doc in ("README.md", os.path.join("contrib", "README.md")):
            text = read(os.path.join(SOURCE, doc))
            nightly = re.findall(r"^(\d+ [\d,]+) \* \* \* /usr/bin/kestrel", text, re.M)
            self.assertTrue(nightly, doc)
            self.assertEqual(set(nightly), {"5 0,3"}, doc)
        self.assertIn("TZ=", read(os.path.join(SOURCE, "contrib", "README.md")))

    def test_the_hubs_service_is_rated_hardened(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("no systemd-analyze")
        units = tempfile.mkdtemp(prefix="kestrel-units-")
        self.addCleanup(shutil.rmtree, units, True)
        text = read(os.path.join(SOURCE, "contrib", "kestreld.service"))
        # The rating reads the unit alone (--offline); ExecStart must name a program.
        text = re.sub(r"(?m)^ExecStart=/usr/bin/kestreld\b",
                      "ExecStart=" + harness.binary("kestreld"), text)
        with open(os.path.join(units, "kestreld.service"), "w") as f:
            f.write(text)
        proc = subprocess.run(["systemd-analyze", "security", "--offline=yes",
                               "kestreld.service"], cwd=units, capture_output=True, text=True,
                              timeout=60)
        if "offline" in proc.stderr and proc.returncode != 0:
            self.skipTest("this systemd-analyze cannot rate a unit file offline: "
                          + proc.stderr.strip())
        level = re.search(r"Overall exposure level for kestreld\.service: (\d+\.\d)",
                          proc.stdout)
        self.assertIsNotNone(level, proc.stdout + proc.stderr)
        self.assertLessEqual(float(level.group(1)), 4.0, proc.stdout)
        # What it must keep: the serial devices, its two directories and the network.
        for line in ("DeviceAllow=char-ttyUSB rw", "StateDirectory=kestrel",
                     "RuntimeDirectory=kestrel",
                     "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK"):
            self.assertIn(line, text.splitlines())

    def test_systemd_accepts_the_units(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("no systemd-analyze")
        units = tempfile.mkdtemp(prefix="kestrel-units-")
        self.addCleanup(shutil.rmtree, units, True)
        for name in ("kestrel-reload.service", "kestrel-reload.timer", "kestreld.service"):
            text = read(os.path.join(SOURCE, "contrib", name))
            program = "kestreld" if name == "kestreld.service" else "kestrel"
            if name.endswith(".service") and not os.access(f"/usr/bin/{program}", os.X_OK):
                # Not installed here: verify checks that ExecStart's program exists.
                self.assertRegex(text, rf"(?m)^ExecStart=/usr/bin/{program}\b")
                text = re.sub(rf"(?m)^ExecStart=/usr/bin/{program}\b",
                              "ExecStart=" + harness.binary(program), text)
            with open(os.path.join(units, name), "w") as f:
                f.write(text)
        proc = subprocess.run(["systemd-analyze", "verify", "--man=no",
                               "kestrel-reload.service", "kestrel-reload.timer",
                               "kestreld.service"],
                              cwd=units, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=60)
        out = proc.stdout.decode(errors="replace")
        self.assertEqual(proc.returncode, 0, out)
        self.assertNotIn("kestrel-reload", out)
        self.assertNotIn("kestreld.service", out)


if __name__ == "__main__":
    unittest.main()
