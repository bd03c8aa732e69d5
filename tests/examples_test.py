"""The examples that the README and the manual pages show, run.

Every command shown after a "$ " prompt runs in a POSIX shell whose
standard output and error are a terminal, as a reader's would be: the
README's in one session from a checkout, each manual page's EXAMPLES
block in a fresh directory that holds the files the block speaks of.
What a command prints must be the lines shown under it, and it must end
with status 0 unless the next command shows its status ("$ echo $?").
Commands shown without a prompt (building, installing, fuzzing) are
listed below with the script that runs them.
"""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import termios
import time

from harness import ROOT, ProgramTest, crlf, main, program_path

PROGRAMS = ["b7e", "b7d", "arcpry", "knit", "granolit"]

# Lines whose figures differ from machine to machine and run to run: a
# shown line of this form stands for any line of the same form.
VARYING = [
    re.compile(r"Zivizivuz\(1\.1\) time for 50000 passes = \d+"),
    re.compile(r"This machine benchmarks at [1-9]\d* zivizivuzs/second"),
]

# The README's commands shown without a prompt, each with the file that
# runs it and the text there that does: a new one must be placed here.
ELSEWHERE = {
    "cmake --workflow --preset demo": (".ci/run", None),
    "cmake --workflow --preset dev": (".ci/run", None),
    "cmake --workflow --preset release": (".ci/run", None),
    "sh tools/package_check.sh": (".ci/run", None),
    "tools/fuzz.sh -t 60 -o -seed=1 -o -rss_limit_mb=512 "
    "-o -malloc_limit_mb=128": (".ci/run", None),
    "(cd build/release && cpack -G DEB)":
        ("tools/package_check.sh", "cpack -G DEB"),
    "cmake --install build/release --prefix ~/.local":
        ("tests/install_test.py", '"--install", build, "--prefix"'),
    # Run by hand: CI does not, but the workflow must exist.
    "cmake --workflow --preset coverage":
        ("CMakePresets.json", '"name": "coverage",\n      "steps"'),
}
# The README's install without the tests, run by this test from a copy
# of the checkout.
INSTALL_ALONE = [
    "cmake -S . -B build/install -DB7_TESTS=OFF",
    "cmake --build build/install -j 8",
    "cmake --install build/install --prefix ~/.local",
]

ROFF_ESCAPES = {"-": "-", "e": "\\", "(aq": "'", "(dq": '"', "(rs": "\\",
                "&": "", "fI": "", "fB": "", "fR": "", "fP": ""}


def unroff(line):
    """An example line of a manual page as the reader sees it."""
    def escape(match):
        name = match.group(1)
        if name not in ROFF_ESCAPES:
            raise AssertionError("unknown escape \\%s in %r" % (name, line))
        return ROFF_ESCAPES[name]
    return re.sub(r"\\(\(..|f.|.)", escape, line)


class Command:
    def __init__(self, where, text):
        self.where = where  # "README.md line 47", for messages
        self.text = text
        self.shown = []     # the lines shown under it


def commands_of(lines, where):
    """The prompted commands of a block of example lines, or [] when it
    has none; a block with prompts starts with one."""
    commands = []
    for number, line in lines:
        if line.startswith("$ "):
            commands.append(Command("%s line %d" % (where, number), line[2:]))
        elif commands:
            commands[-1].shown.append(line)
        elif any(l.startswith("$ ") for _, l in lines):
            raise AssertionError("%s line %d: a block with prompts starts "
                                 "with one: %r" % (where, number, line))
    return commands


def readme_blocks():
    """The README's code blocks (lines indented by four or more after an
    empty line: an indented line that goes on a list item's text is no
    block), each a list of (line number, text without the indent)."""
    blocks, block, indent = [], [], None
    lines = (ROOT / "README.md").read_text().splitlines()
    after_empty = True
    for number, line in enumerate(lines + [""], 1):
        depth = len(line) - len(line.lstrip(" "))
        starts = indent is None and after_empty
        after_empty = not line.strip()
        if line.strip() and depth >= 4 and (starts or (indent is not None and
                                                       depth >= indent)):
            indent = depth if indent is None else indent
            block.append((number, line[indent:]))
        elif not line.strip() and block:
            block.append((number, ""))
        else:
            while block and not block[-1][1]:
                block.pop()
            if block:
                blocks.append(block)
            block, indent = [], None
    return blocks


def manual_blocks(page):
    """The .EX blocks of a page's EXAMPLES section, unescaped."""
    blocks, block, inside, examples = [], None, False, False
    for number, line in enumerate(page.read_text().splitlines(), 1):
        if line.startswith(".SH"):
            examples = line.strip() == ".SH EXAMPLES"
        elif examples and line.startswith(".EX"):
            block = []
        elif examples and line.startswith(".EE"):
            blocks.append(block)
            block = None
        elif block is not None:
            block.append((number, unroff(line)))
    return blocks


def run_on_terminal(script, cwd, env, timeout=300):
    """Runs script in sh with a terminal of 80 columns as its standard
    output and error (standard input empty); returns what the terminal
    received, its CRs removed."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    proc = subprocess.Popen(["sh", "-c", script], stdin=subprocess.DEVNULL,
                            stdout=slave, stderr=slave, cwd=cwd, env=env,
                            start_new_session=True)
    os.close(slave)
    out = bytearray()
    deadline = time.monotonic() + timeout
    try:
        while True:
            ready, _, _ = select.select([master], [], [],
                                        max(0, deadline - time.monotonic()))
            if not ready:
                os.killpg(proc.pid, signal.SIGKILL)
                raise AssertionError("the examples did not end: %r" % out[-500:])
            try:
                chunk = os.read(master, 65536)
            except OSError:  # every writer has gone
                break
            if not chunk:
                break
            out += chunk
    finally:
        os.close(master)
        proc.wait()
    # The terminal shows a tab as the blanks up to the next eighth column.
    text = bytes(out).replace(b"\r", b"").decode("latin-1")
    return "\n".join(line.expandtabs(8) for line in text.split("\n"))


MARK = "\x1e"


def session_script(commands):
    """The commands one after another, each followed by a mark with its
    status; the status is then restored for a following "echo $?"."""
    steps = []
    for command in commands:
        steps.append(command.text)
        steps.append("b7_status=$?; printf '%s%%d%s\\n' \"$b7_status\"; "
                     "(exit \"$b7_status\")" % (MARK, MARK))
    return "\n".join(steps) + "\n"


def line_matches(shown, printed):
    if shown == printed:
        return True
    return any(p.fullmatch(shown) and p.fullmatch(printed) for p in VARYING)


def make_bin(directory):
    """A directory holding the programs under test by their own names."""
    directory.mkdir(parents=True)
    for name in PROGRAMS:
        os.symlink(os.path.abspath(program_path(name)), directory / name)
    return directory


class ExamplesTest(ProgramTest):

    def env(self, path_first=None):
        env = dict(os.environ, HOME=str(self.dir), LC_ALL="C", COLUMNS="80",
                   TMPDIR=str(self.tmp), TERM="dumb")
        env.pop("CDPATH", None)
        env.pop("ENV", None)
        if path_first:
            env["PATH"] = str(path_first) + os.pathsep + env["PATH"]
        return env

    def setUp(self):
        super().setUp()
        self.tmp = self.parent / "tmp"
        self.tmp.mkdir()

    def run_session(self, commands, cwd, env):
        out = run_on_terminal(session_script(commands), cwd, env)
        pieces = re.split(MARK + r"(\d+)" + MARK + "\n", out)
        self.assertEqual(len(pieces), 2 * len(commands) + 1, out[-2000:])
        for i, command in enumerate(commands):
            printed = pieces[2 * i].split("\n")
            if printed[-1] == "":
                printed.pop()
            status = int(pieces[2 * i + 1])
            with self.subTest(example=command.where, command=command.text):
                self.assertEqual(len(printed), len(command.shown),
                                 "printed %r" % printed)
                for shown, line in zip(command.shown, printed):
                    self.assertTrue(line_matches(shown, line),
                                    "shown %r, printed %r" % (shown, line))
                follows = commands[i + 1].text if i + 1 < len(commands) else ""
                if follows != "echo $?":
                    self.assertEqual(status, 0, "printed %r" % printed)
        self.assertEqual(pieces[-1], "")

    # --- the README

    def test_the_readme_session(self):
        commands = [c for block in readme_blocks()
                    for c in commands_of(block, "README.md")]
        self.assertGreater(len(commands), 10)
        # The session starts in a checkout whose release tree holds the
        # programs under test.
        checkout = self.parent / "checkout"
        make_bin(checkout / "build" / "release" / "bin")
        os.symlink(ROOT / "examples", checkout / "examples")
        self.run_session(commands, checkout, self.env())

    def test_the_readme_commands_without_a_prompt_are_run_elsewhere(self):
        for block in readme_blocks():
            if commands_of(block, "README.md"):
                continue
            for number, line in block:
                if not line or line.split()[0] in PROGRAMS:
                    continue  # a blank, or a program's synopsis
                with self.subTest(line=number, command=line):
                    if line in INSTALL_ALONE:
                        continue
                    self.assertIn(line, ELSEWHERE, "README.md line %d is run "
                                  "by nothing the table knows" % number)
                    path, text = ELSEWHERE[line]
                    self.assertIn(text or line, (ROOT / path).read_text())

    def test_the_readme_install_alone(self):
        shown = [line for block in readme_blocks() for _, line in block]
        for command in INSTALL_ALONE:
            self.assertIn(command, shown)
        checkout = self.parent / "checkout"
        shutil.copytree(ROOT, checkout, ignore=shutil.ignore_patterns(
            "build", ".git", "__pycache__"))
        env = self.env()
        env.pop("CMAKE_BUILD_PARALLEL_LEVEL", None)
        for command in INSTALL_ALONE:
            done = subprocess.run(["sh", "-c", command], cwd=checkout, env=env,
                                  capture_output=True, timeout=600)
            self.assertEqual(done.returncode, 0, (command, done.stdout[-2000:],
                                                  done.stderr[-2000:]))
        local = self.dir / ".local"
        found = sorted(str(p.relative_to(local)) for p in local.rglob("*")
                       if p.is_file())
        self.assertEqual(found, sorted(
            ["bin/" + name for name in PROGRAMS]
            + ["share/man/man1/%s.1" % name for name in PROGRAMS]))
        run = subprocess.run([str(local / "bin" / "b7e"), "--version"],
                             capture_output=True)
        self.assertEqual(run.returncode, 0)
        # With ~/.local/bin on PATH, man finds the pages beside it.
        env.pop("MANPATH", None)
        env["PATH"] = str(local / "bin") + os.pathsep + env["PATH"]
        for name in PROGRAMS:
            with self.subTest(page=name):
                found = subprocess.run(["man", "-w", name], env=env,
                                       capture_output=True, timeout=60)
                self.assertEqual(found.stdout.decode().strip(), str(
                    local / "share" / "man" / "man1" / (name + ".1")),
                    found.stderr)

    def test_the_quick_start_demo_runs_clean(self):
        env = dict(os.environ, **{name: program_path(name) for name in PROGRAMS})
        done = subprocess.run(
            ["sh", str(ROOT / "tools" / "demo.sh"), str(ROOT / "examples"),
             str(self.dir / "demo")], env=env, capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.assertIn(b"notes.txt came back byte for byte", done.stdout)
        self.assertIn(b"Hello, Ada", done.stdout)

    # --- the manual pages

    def test_the_manual_pages_examples(self):
        bin_dir = make_bin(self.parent / "bin")
        ran = 0
        for page in sorted((ROOT / "man").glob("*.1")):
            for block in manual_blocks(page):
                commands = commands_of(block, "man/" + page.name)
                if not commands:
                    continue
                ran += 1
                here = self.dir / ("%s.%d" % (page.stem, ran))
                here.mkdir()
                fixture = FIXTURES.get(commands[0].text, lambda test, d: {})
                expected = fixture(self, here)
                self.run_session(commands, here, self.env(bin_dir))
                for name, data in expected.items():
                    with self.subTest(example=commands[0].where, file=name):
                        self.assertTrue((here / name).is_file())
                        self.assertEqual((here / name).read_bytes(), data)
        self.assertGreater(ran, 10)


# --- the files the manual pages' examples speak of

BACKUP = bytes((i * 7919 + i // 251) % 256 for i in range(35000))
NOTES = b"Notes for the trip.\nPack light.\n"


def encoded(test, data, name, *options):
    """The files that b7e makes of data under name, made elsewhere."""
    work = test.parent / ("b7e.%d" % len(list(test.parent.glob("b7e.*"))))
    work.mkdir()
    (work / name).write_bytes(data)
    run = test.run_program(*options, name, program="b7e", cwd=work)
    test.assertStatus(run, 0)
    return {p.name: p.read_bytes() for p in sorted(work.iterdir())
            if p.name != name}


def parts_of(test, data):
    return encoded(test, data, "backup.tar", "-300")


def mail(subject, body):
    return (b"From: someone@example.org\nSubject: " + subject.encode()
            + b"\n\n" + body + b"\n-- \nsent from the examples\n\n")


def parts_on_disk(test, here, where="."):
    for name, data in parts_of(test, BACKUP).items():
        (here / where).mkdir(exist_ok=True)
        (here / where / name).write_bytes(data)
    return {"backup.tar": BACKUP}


def mailbox(test, here, name, skip=()):
    box = mail("lunch?", b"begin with a salad, then soup.\n")
    for part, data in parts_of(test, BACKUP).items():
        if part not in skip:
            box += mail("backup, " + part, data)
            box += mail("a mail about something else", b"Nothing here.\n")
    (here / name).write_bytes(box)


def b7e_sends_parts(test, here):
    parts_on_disk(test, here)
    mailbox(test, here, "saved-mails.txt")
    return {"backup.tar": BACKUP}


def b7d_mailbox(test, here):
    mailbox(test, here, "mailbox.txt")
    return {"backup.tar": BACKUP}


def b7d_mailbox_without_part_b(test, here):
    mailbox(test, here, "mailbox.txt", skip=["backup.bab"])
    return {}


def b7d_directories(test, here):
    parts_on_disk(test, here, "incoming")
    (here / "restored").mkdir()
    return {"restored/backup.tar": BACKUP}


def notes(test, here):
    (here / "notes.txt").write_bytes(NOTES)
    return {"notes.txt": NOTES}


def photo(test, here):
    (here / "photo.jpg").write_bytes(BACKUP[:5000])
    return encoded(test, BACKUP[:5000], "photo.jpg")


def backup(test, here):
    (here / "backup.tar").write_bytes(BACKUP)
    return parts_of(test, BACKUP)


def kit(*members):
    """A shell archive of (name, text) members in sed sections."""
    text = "#!/bin/sh\n# This is a shell archive.\n"
    for name, body in members:
        text += "echo x - %s\nsed 's/^X//' > '%s' << 'END_OF_FILE'\n" % (name, name)
        text += "".join("X" + line + "\n" for line in body.splitlines())
        text += "END_OF_FILE\n"
    return (text + "exit 0\n").encode()


TOOLS = [("README", "The tools kit: notes and a build script.\n"),
         ("notes.txt", "First line of the notes.\nSecond line.\n"),
         ("build.sh", "#!/bin/sh\n# Builds nothing yet: checks that the "
                      "notes came along.\ntest -f notes.txt\n")]


def tools_kit(test, here):
    (here / "tools.kit").write_bytes(kit(*TOOLS))
    return {name: crlf(body) for name, body in TOOLS}


def tools_kit_as_shell(test, here):
    (here / "tools.kit").write_bytes(kit(*TOOLS))
    return {name: body.encode() for name, body in TOOLS}


def kit_pieces(test, here):
    expected = {}
    for i, (name, body) in enumerate(TOOLS, 1):
        (here / ("kit.%02d" % i)).write_bytes(kit((name, body)))
        expected[name] = crlf(body)
    (here / "message.txt").write_bytes(
        mail("the kit in one mail", kit(("letter.txt", "Dear all,\n"))))
    expected["letter.txt"] = crlf("Dear all,\n")
    return expected


def knit_two(test, here):
    (here / "unix.txt").write_bytes(b"one\ntwo\n")
    (here / "dos.txt").write_bytes(b"three\r\n\x1a")
    return {"joined.txt": b"one\r\ntwo\r\nthree\r\n"}


def knit_notes(test, here):
    (here / "notes.txt").write_bytes(NOTES)
    return {"notes.dos": crlf(NOTES)}


def knit_chapters(test, here):
    (here / "ch1.txt").write_bytes(b"Chapter one.\n")
    (here / "ch3.txt").write_bytes(b"Chapter three.\n")
    return {"book.txt": crlf("Chapter one.\n")}


# Keyed by the first command of an example block.
FIXTURES = {
    "b7e photo.jpg": photo,
    "b7e -300 backup.tar": backup,
    "b7d backup.baa": b7e_sends_parts,
    "b7e notes.txt - | b7d -": notes,
    "ls": parts_on_disk,
    "b7d -d mailbox.txt": b7d_mailbox,
    "b7d mailbox.txt": b7d_mailbox_without_part_b,
    "b7d -s incoming/ -t restored/ backup.baa": b7d_directories,
    "arcpry -t tools.kit": tools_kit,
    "arcpry kit.01 kit.02 kit.03": kit_pieces,
    "arcpry -u tools.kit": tools_kit_as_shell,
    "knit unix.txt dos.txt > joined.txt": knit_two,
    "knit notes.txt > notes.dos": knit_notes,
    "knit ch1.txt ch2.txt ch3.txt > book.txt": knit_chapters,
}


if __name__ == "__main__":
    main()
