"""Faults and bad input across the suite, one test per fault, each a table
over the programs: a clear message, the program's status for it, and
nothing already written lost."""

import os
import select
import socket
import subprocess
import tty

import harness
from harness import (TABLE, ProgramTest, Run, crlf, data_lines,
                     limit_file_size, main, member, perror, program_path)

DATA = bytes(range(256)) * 4 + b"\r\n\n\x1a"
NO_SPACE = "No space left on device"


def encoded(name, data=DATA, end=b"end\n"):
    """A whole encoded text for b7d; name is bytes."""
    return harness.encoded(name, data, end)


def extracting(*names):
    return b"".join(crlf(b"arcpry: Extracting  " + n + b"\n") for n in names)


def b7d_says(*lines):
    return crlf("".join(l + "\n" for l in lines))


def b7d_kept(name, size):
    """What b7d says on standard error of a cut-short file it keeps."""
    return crlf("b7d: %s: kept cut short, %d bytes\n" % (name, size))


def reading_fails(path):
    """True where the machine has a file that opens but fails to read."""
    try:
        with open(path, "rb") as f:
            f.read(1)
    except OSError:
        return True
    return False


class FaultsTest(ProgramTest):

    def run_with(self, program, *args, stdout=None, stdin=b"", fsize=None,
                 timeout=60):
        """Runs a program. stdout: None (captured), "full" (/dev/full), or
        a file name in the scratch directory; fsize caps the files the run
        may write (the failed write then reports "File too large")."""

        sink = None
        if stdout == "full":
            sink = open("/dev/full", "wb")
        elif stdout is not None:
            sink = open(self.dir / stdout, "ab")
        try:
            completed = subprocess.run(
                [program_path(program), *args], cwd=self.dir,
                input=stdin if isinstance(stdin, bytes) else None,
                stdin=None if isinstance(stdin, bytes) else stdin,
                stdout=sink or subprocess.PIPE, stderr=subprocess.PIPE,
                preexec_fn=(limit_file_size(fsize) if fsize is not None
                            else None),
                timeout=timeout)
        finally:
            if sink:
                sink.close()
        return Run(completed.returncode, completed.stdout or b"",
                   completed.stderr, self.dir)

    def check(self, run, status, stdout=None, stderr=None, files=None):
        self.assertStatus(run, status)
        if stdout is not None:
            self.assertEqual(run.stdout, stdout)
        if stderr is not None:
            self.assertEqual(run.stderr, stderr)
        for name, content in (files or {}).items():
            self.assertEqual(self.read(name), content, name)

    def take_files(self, names):
        """The contents of those of names that exist, which are removed so
        that the next row starts afresh."""
        found = {}
        for name in names:
            path = self.dir / name
            if path.exists():
                found[name] = path.read_bytes()
                path.unlink()
        return found

    def part_lines(self, name):
        return self.read(name).split(b"\r\n")[:-1]

    # -------- a full disk --------

    def test_a_failed_write_removes_the_new_file_and_keeps_the_old(self):
        """Under a file-size limit every write past it fails, as on a full
        disk: the message and status of a failed write, no temporary file
        left, and a file that had the name stays as it was. A small output
        fails when it is closed, a large one (3 MB) in the middle of its
        writing."""
        too_large = "File too large"
        cases = [
            ("b7e output", "f.b7e", ("b7e", "f.txt"), 1, b"",
             crlf("b7e: Error writing f.b7e: %s\n" % too_large)),
            # The message names the part being written, not the next one.
            ("b7e part", "f.baa", ("b7e", "-100", "f.txt"), 1, b"",
             crlf("b7e: Error writing f.baa: %s\n" % too_large)),
            ("b7d decoded file", "full", ("b7d", "in"), 18,
             b7d_says("b7d: Error on writing decoded file."), b""),
            # A member that fails makes the status 1; the scan goes on.
            ("arcpry member", "full", ("arcpry", "a.kit"), 1,
             extracting(b"full", b"after"), perror("full: " + too_large)),
            ("arcpry -u member", "full", ("arcpry", "-u", "a.kit"), 1,
             extracting(b"full", b"after"), perror("full: " + too_large)),
        ]
        for copies in [100, 3000]:
            data = DATA * copies
            self.write("f.txt", data)
            self.write("in", encoded(b"full", data))
            self.write("a.kit", member(b"full", b"lost\n" * (50 * copies)) +
                       member(b"after", b"kept"))
            for label, target, args, status, stdout, stderr in cases:
                with self.subTest(program=label, size=len(data)):
                    self.write(target, b"old")
                    run = self.run_with(*args, fsize=4096)
                    self.check(run, status, stdout, stderr,
                               {target: b"old", "f.txt": data})
                    self.assertEqual([n for n in os.listdir(self.dir)
                                      if n.startswith(".b7tmp.")], [])
                    if label == "arcpry member":
                        self.assertEqual(self.read("after"), b"kept\r\n")
                    if label == "arcpry -u member":
                        self.assertEqual(self.read("after"), b"kept\n")
                    self.take_files([target, "after"])

    def test_a_full_disk_as_standard_output(self):
        self.write("f.txt", DATA)
        self.write("cat.in", encoded(b"cat.txt", b"Cat"))
        self.write("bad.in", encoded(b"bad.txt", b"Cat", end=b"bad\n"))
        self.write("a.kit", member(b"a", b"alpha"))
        full_b7d = crlf("b7d: Error writing standard output: %s\n" % NO_SPACE)
        full_arcpry = perror("standard output: " + NO_SPACE)
        full_knit = crlf("knit: Error writing standard output: %s\n" % NO_SPACE)
        full_granolit = crlf("granolit: Error writing standard output: %s\n"
                             % NO_SPACE)
        too_large = {p: m.replace(NO_SPACE.encode(), b"File too large")
                     for p, m in [("b7d", full_b7d), ("granolit", full_granolit)]}
        cat = {"cat.txt": b"Cat"}
        # (label, program, args, where stdout goes, size cap, status,
        # stderr, files that must hold what was written)
        cases = [
            ("b7e FILE -", "b7e", ("f.txt", "-"), "full", None, 1,
             crlf("b7e: Error writing standard output: %s\n" % NO_SPACE), {}),
            # The decoding itself goes on; the status is that of a failed
            # write, whatever the run would have had.
            ("b7d -d", "b7d", ("-d", "cat.in"), "full", None, 18, full_b7d, cat),
            ("b7d bad prefix", "b7d", ("bad.in",), "full", None, 18,
             b7d_kept("bad.txt", 3) + full_b7d, {"bad.txt": b"Cat"}),
            ("b7d usage box", "b7d", (), "full", None, 18, full_b7d, {}),
            ("b7d -d to a capped file", "b7d", ("-d", "cat.in"), "out", 4, 18,
             too_large["b7d"], dict(cat, out=b"Begi")),
            ("arcpry listing", "arcpry", ("-t", "a.kit"), "full", None, 1,
             full_arcpry, {}),
            ("arcpry extracting", "arcpry", ("a.kit",), "full", None, 1,
             full_arcpry, {"a": b"alpha\r\n"}),
            ("arcpry usage box", "arcpry", (), "full", None, 1, full_arcpry, {}),
            ("knit", "knit", ("f.txt",), "full", None, 1, full_knit, {}),
            ("knit usage box", "knit", (), "full", None, 1, full_knit, {}),
            ("granolit", "granolit", (), "full", None, 1, full_granolit, {}),
            # The notice fits, the report does not.
            ("granolit to a capped file", "granolit", (), "out", 20, 1,
             too_large["granolit"], {"out": b"\r\nWait 1 minute...\r\n"}),
        ]
        for label, program, args, stdout, fsize, status, stderr, files in cases:
            with self.subTest(program=label):
                for name in ["out", *files]:
                    if os.path.exists(self.dir / name):
                        os.remove(self.dir / name)
                run = self.run_with(program, *args, stdout=stdout, fsize=fsize)
                self.check(run, status, None, stderr, files)
                self.assertEqual(self.read("f.txt"), DATA)

    # -------- something in the way of a file a program creates --------

    def in_the_way(self, make, arcpry_reason):
        """Runs each program against a file it creates that make() has put
        something else in place of."""
        self.write("f.txt", b"y" * (45 * 10))
        self.write("in", encoded(b"thing"))
        self.write("a.kit", member(b"thing", b"t") + member(b"after", b"kept"))
        cases = [
            ("b7e output", "f.b7e", ("b7e", "f.txt"), 1, b"",
             b"Cannot open f.b7e\r\n"),
            ("b7e part", "f.bab", ("b7e", "-8", "f.txt"), 1, b"",
             b"Cannot open f.bab\r\n"),
            ("b7d output", "thing", ("b7d", "in"), 4,
             b7d_says("b7d: Cannot open output file: thing"), b""),
            ("arcpry member", "thing", ("arcpry", "a.kit"), 1,
             extracting(b"thing", b"after"), perror("thing: " + arcpry_reason)),
        ]
        for label, name, args, status, stdout, stderr in cases:
            with self.subTest(program=label):
                make(self.dir / name)
                run = self.run_with(*args, timeout=20)
                self.check(run, status, stdout, stderr)
                if label == "b7e part":
                    # A split is whole or not at all: no first part either.
                    self.assertFalse(os.path.exists(self.dir / "f.baa"))
                if label == "arcpry member":
                    self.assertEqual(self.read("after"), b"kept\r\n")
                if os.path.isdir(self.dir / name):
                    os.rmdir(self.dir / name)
                else:
                    os.remove(self.dir / name)
        self.assertEqual(self.read("in"), encoded(b"thing"))

    def test_a_directory_in_the_way(self):
        self.in_the_way(os.mkdir, "Is a directory")

    def test_a_fifo_in_the_way_fails_at_once(self):
        # Opening a FIFO that nobody reads would wait for ever.
        self.in_the_way(os.mkfifo, "No such device or address")

    # -------- inputs --------

    def test_inputs_that_are_directories_missing_or_unreadable(self):
        (self.dir / "adir").mkdir()
        self.write("a", b"alpha\n")
        self.write("a.kit", member(b"a.txt", b"alpha"))
        self.write("later.kit", member(b"later", b"l"))
        lines = data_lines(DATA)
        self.write("inc", TABLE.encode() + b"begin 644 part\n" +
                   b"".join(l + b"\n" for l in lines[:3]) + b"include mem\n")
        mem = reading_fails("/proc/self/mem")
        # Opens, then fails to read: the first page is never mapped.
        os.symlink("/proc/self/mem", self.dir / "mem")
        fd = os.open(self.dir / "adir", os.O_RDONLY)
        self.addCleanup(os.close, fd)
        eio = "Input/output error"
        # (label, program, args, stdin, status, stdout, stderr, files kept)
        cases = [
            ("b7e missing", "b7e", ("missing",), b"", 1, b"",
             b"Cannot open missing\r\n", {}),
            ("b7e directory", "b7e", ("adir",), b"", 1, b"",
             b"Cannot open adir\r\n", {}),
            ("b7d missing", "b7d", ("missing",), b"", 2,
             b7d_says("b7d: Can't open missing"), b"", {}),
            ("b7d directory", "b7d", ("adir",), b"", 2,
             b7d_says("b7d: Can't open adir"), b"", {}),
            ("b7d directory as stdin", "b7d", ("-",), fd, 2,
             b7d_says("b7d: Error reading <stdin>: Is a directory"), b"", {}),
            ("arcpry missing", "arcpry", ("a.kit", "missing", "later.kit"), b"",
             1, extracting(b"a.txt"), perror("No such file or directory"),
             {"a.txt": b"alpha\r\n"}),
            ("arcpry directory", "arcpry", ("a.kit", "adir", "later.kit"), b"",
             1, extracting(b"a.txt"), perror("Is a directory"),
             {"a.txt": b"alpha\r\n"}),
            ("arcpry directory as stdin", "arcpry", ("-",), fd, 1, b"",
             perror("error reading the archive: Is a directory"), {}),
            ("knit missing", "knit", ("a", "missing", "a"), b"", 1,
             b"alpha\r\n", b"cat: can't open missing\r\n", {}),
            ("knit directory", "knit", ("a", "adir", "a"), b"", 1,
             b"alpha\r\n", b"cat: can't open adir\r\n", {}),
        ]
        if mem:
            cases += [
                ("b7e unreadable", "b7e", ("mem", "-"), b"", 1, None,
                 crlf("b7e: Error reading mem: %s\n" % eio), {}),
                ("b7d unreadable", "b7d", ("mem",), b"", 2,
                 b7d_says("b7d: Error reading mem: " + eio), b"", {}),
                # A pseudo file that reports no size is taken as empty, not
                # read; the bytes decoded before the include stay in the file.
                ("b7d include of a pseudo file", "b7d", ("inc",), b"", 12,
                 b7d_says("b7d: No begin line after include: mem"),
                 b7d_kept("part", 3 * 45), {"part": DATA[:3 * 45]}),
                ("arcpry unreadable", "arcpry", ("a.kit", "mem", "later.kit"),
                 b"", 1, extracting(b"a.txt"),
                 perror("error reading the archive: " + eio),
                 {"a.txt": b"alpha\r\n"}),
                ("knit unreadable", "knit", ("a", "mem", "a"), b"", 1,
                 b"alpha\r\n", b"cat: can't open mem\r\n", {}),
            ]
        for label, program, args, stdin, status, stdout, stderr, files in cases:
            with self.subTest(program=label):
                run = self.run_with(program, *args, stdin=stdin, timeout=20)
                left = self.take_files([*files, "later"])
                self.check(run, status, stdout, stderr)
                self.assertEqual(left, files)

    # -------- names and lines from input --------

    def test_long_names_and_lines_nul_and_ff_bytes_and_hostile_names(self):
        (self.dir / "w").mkdir()
        long_dir = "d" * 200
        (self.dir / long_dir).mkdir()
        self.write(long_dir + "/" + "e" * 200, b"Cat")
        self.write("\udcff.txt", b"ff")
        cat_lines = b"".join(l + b"\n" for l in data_lines(b"Cat"))
        long_line = b"M" * 100000 + b"\n"

        def chained(include, header=b"begin part b"):
            lines = data_lines(DATA)
            return (TABLE.encode() + b"begin 644 chain\n" + lines[0] + b"\n" +
                    b"include " + include + b"\n" + header + b"\n" +
                    b"".join(l + b"\n" for l in lines[1:]) + b"end\n")

        long_name = "n" * 244
        # (label, program, args, input text, status, stdout, stderr,
        # files the scratch directory holds afterwards (besides the input))
        cases = [
            ("b7e long input name", "b7e", (long_dir + "/" + "e" * 200,), None,
             0, b"", crlf("b7e: Warning: the begin line names %s, longer than "
                          "63 characters, which b7d refuses\n"
                          % (long_dir + "/" + "e" * 200)),
             ["d" * 10 + ".b7e"]),
            ("b7e 0xFF in the input name", "b7e", ("\udcff.txt",), None, 0,
             b"", b"", ["\udcff.b7e"]),
            ("b7d begin-line name beyond the field", "b7d", ("in",),
             encoded(b"n" * 300), 10,
             b7d_says("b7d: File name too long in begin line: " + long_name),
             b"", []),
            ("b7d 0xFF begin-line name", "b7d", ("in",), encoded(b"\xff\xfe"),
             0, b"", b"", ["\udcff\udcfe"]),
            ("b7d NUL in the begin line", "b7d", ("in",),
             encoded(b"ok\0/../../x"), 0, b"", b"", ["ok"]),
            ("b7d absolute begin-line name", "b7d", ("in",),
             encoded(bytes(self.dir / "abs")), 4,
             b7d_says("b7d: Unsafe file name in begin line: %s"
                      % (self.dir / "abs")), b"", []),
            ("b7d .. in the begin-line name", "b7d", ("in",),
             encoded(b"w/../../up"), 4,
             b7d_says("b7d: Unsafe file name in begin line: w/../../up"), b"",
             []),
            ("b7d data line beyond the buffer", "b7d", ("in",),
             TABLE.encode() + b"begin 644 c\n" + cat_lines[:7] + long_line +
             b"end\n", 18, b7d_says("b7d: Wrong sequence line 6 in in"),
             b7d_kept("c", 3), ["c"]),
            ("b7d include name beyond the field", "b7d", ("in",),
             chained(b"i" * 300), 9,
             b7d_says("b7d: Include file name too long: " + "i" * 246),
             b7d_kept("chain", 45), ["chain"]),
            ("b7d NUL and 0xFF in the include name", "b7d", ("in",),
             chained(b"\xff\0in"), 0, b"", b"", ["chain"]),
            ("b7d hostile part-header name", "b7d", ("in",),
             chained(b"nowhere", b"begin part b ../../evil \xff\0"), 0, b"",
             b"", ["chain"]),
            ("b7d 0xFF part suffix", "b7d", ("in",),
             chained(b"nowhere", b"begin part \xff"), 14,
             b7d_says("b7d: Part suffix mismatch: <\xff> instead of <b>."),
             b7d_kept("chain", 45), ["chain"]),
            ("arcpry long name", "arcpry", ("in",),
             member(b"n" * 4096, b"x") + member(b"after", b"a"), 1,
             extracting(b"n" * 4096, b"after"),
             perror("n" * 4096 + ": File name too long"),
             ["after"]),
            # A name or marker beyond 4096 bytes opens no member.
            ("arcpry name beyond the bound", "arcpry", ("in",),
             member(b"n" * 100000, b"x") + member(b"after", b"a"), 0,
             extracting(b"after"), b"", ["after"]),
            ("arcpry 0xFF name and long body line", "arcpry", ("in",),
             member(b"\xff\xfe", b"L" * 100000), 0, extracting(b"\xff\xfe"),
             b"", ["\udcff\udcfe"]),
            # The reader keeps a line up to its first NUL, as a C string.
            ("arcpry NUL in the name", "arcpry", ("in",),
             member(b"k", b"k") + b"cat << 'E' > 'a\0/../../up' << 'F'\nXx\nE\n",
             0, extracting(b"k", b"a"), b"", ["a", "k"]),
            ("arcpry hostile names", "arcpry", ("in",),
             member(b"../up", b"x") + member(bytes(self.dir / "abs"), b"x") +
             member(b"w/../../up", b"x"), 1,
             extracting(b"../up", bytes(self.dir / "abs"), b"w/../../up"),
             perror('../up: not extracted: the name has a ".." component') +
             perror("%s: not extracted: the name is absolute"
                    % (self.dir / "abs")) +
             perror('w/../../up: not extracted: the name has a ".." component'),
             []),
            ("arcpry long end marker", "arcpry", ("in",),
             member(b"m", b"body", b"M" * 4096) + member(b"after", b"a"), 0,
             extracting(b"m", b"after"), b"", ["after", "m"]),
            ("arcpry end marker beyond the bound", "arcpry", ("in",),
             member(b"m", b"body", b"M" * 100000) + member(b"after", b"a"), 0,
             extracting(b"after"), b"", ["after"]),
            ("arcpry 0xFF and NUL in the end marker", "arcpry", ("in",),
             member(b"m", b"body", b"\xff\0rest") + member(b"after", b"a"), 0,
             extracting(b"m", b"after"), b"", ["after", "m"]),
            ("knit NUL, 0xFF and a long line", "knit", ("in",),
             b"\0\xff" * 100000 + b"\n", 0, b"\0\xff" * 100000 + b"\r\n", b"",
             []),
        ]
        before = set(self.files())
        for label, program, args, data, status, stdout, stderr, made in cases:
            with self.subTest(program=label):
                if data is not None:
                    self.write("in", data)
                run = self.run_with(program, *args)
                now = set(self.files()) - before - {"in"}
                for name in now:
                    os.remove(self.dir / name)
                self.check(run, status, stdout, stderr)
                self.assertEqual(sorted(now), sorted(made))
                self.assertFalse(os.path.exists(self.dir / "abs"))
                self.assertFalse(os.path.exists(self.parent / "up"))
                self.assertFalse(os.path.exists(self.parent / "evil"))
                if data is not None:
                    self.assertEqual(self.read("in"), data)

    # -------- names from input on a terminal --------

    def on_terminal(self, program, *args, env=None):
        """Runs a program with standard output and error on a pseudo-terminal
        that passes every byte as written, in env or this environment; its
        status and what the terminal received."""
        master, slave = os.openpty()
        tty.setraw(slave)
        process = subprocess.Popen([program_path(program), *args], cwd=self.dir,
                                   env=env, stdin=subprocess.DEVNULL,
                                   stdout=slave, stderr=slave)
        os.close(slave)
        received = b""
        try:
            while select.select([master], [], [], 20)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # every writer has closed the terminal
                    break
                if not chunk:
                    break
                received += chunk
        finally:
            os.close(master)
            if process.poll() is None:
                process.kill()
        return process.wait(), received

    def test_names_from_input_are_escaped_on_a_terminal_only(self):
        name = b"\x1b]2;x\x07\x1b[2K"  # retitles the window, clears the line
        shown = b"\\033]2;x\\007\\033[2K"
        lines = data_lines(DATA)
        self.write("named", encoded(name + b".bin"))
        self.write("chain.in", TABLE.encode() + b"begin 644 chain\n" + lines[0] +
                   b"\ninclude " + name + b"\nbegin part b\n" +
                   b"".join(l + b"\n" for l in lines[1:]) + b"end\n")
        self.write("suffix", TABLE.encode() + b"begin 644 s\n" + lines[0] +
                   b"\ninclude nowhere\nbegin part \x1b\n")
        self.write("bad", TABLE.encode() + b"begin 644 b\n" + lines[0] +
                   b"\n\x7f" + name + b"\n")
        box = self.run_with("b7d").stdout
        self.assertIn(b"\xdb\xdf\xdf", box)
        # (program, arguments, status, what it writes with N for the name)
        cases = [
            ("b7d", ("-d", "named"), 0,
             b"Begin b7decoding: N.bin\nSequence check on (1).\n"
             b"Sequence check on (2).\nEnd b7decoding: N.bin\nEnd of file.\n"),
            ("b7d", ("-d", "chain.in"), 0,
             b"Begin b7decoding: chain\nSequence check on (1).\nCant find: N\n"
             b"Continuing to read same file.\nReading part b\n"
             b"Sequence check on (2).\nEnd b7decoding: chain\nEnd of file.\n"),
            ("b7d", ("-d", "bad"), 11,
             b"Begin b7decoding: b\nSequence check on (1).\n"
             b"b7d: Bad prefix line 6 in file: bad\nBad line =\x7fN\n"
             b"b7d: b: kept cut short, 45 bytes\n"),
            ("b7d", ("suffix",), 14,
             b"b7d: Part suffix mismatch: <\x1b> instead of <b>.\n"
             b"b7d: s: kept cut short, 45 bytes\n"),
            ("b7d", (name.decode(),), 2, b"b7d: Can't open N\n"),
            ("knit", (name.decode(),), 1, b"cat: can't open N\n"),
        ]
        outputs = ["b", "s", "chain", name.decode() + ".bin"]
        for program, args, status, says in cases:
            with self.subTest(program=program, args=args):
                self.take_files(outputs)
                run = self.run_with(program, *args)
                self.assertStatus(run, status)
                self.assertEqual(run.stdout + run.stderr,
                                 crlf(says.replace(b"N", name)))
                self.take_files(outputs)
                terminal = self.on_terminal(program, *args)
                escaped = (says.replace(b"N", shown).replace(b"\x7f", b"\\177")
                           .replace(b"\x1b", b"\\033"))
                self.assertEqual(terminal, (status, crlf(escaped)))
        # The usage box's frame is never escaped as names are: on a terminal
        # whose locale is not UTF-8 it is written as it is.
        in_c = dict(os.environ, LC_ALL="C")
        self.assertEqual(self.on_terminal("b7d", env=in_c), (1, box))
        # b7e refuses such a name before anything else, shown escaped on a
        # pipe as well: it could not be encoded anyway.
        refusal = crlf(b"b7e: Cannot encode " + shown + b": the name holds a "
                       b"control character, which a begin line cannot carry\n")
        run = self.run_with("b7e", name.decode())
        self.assertEqual((run.status, run.stdout + run.stderr), (1, refusal))
        self.assertEqual(self.on_terminal("b7e", name.decode()), (1, refusal))

    # -------- a program's own input as its output --------

    def test_a_programs_own_input_as_its_output(self):
        text = encoded(b"in")
        kit = member(b"self.kit", b"destroyed") + member(b"other", b"o")
        # (label, program, args, file to append stdout to, status, stdout,
        # stderr, the file that must stay as it was)
        cases = [
            ("b7e x.b7e", "b7e", ("x.b7e",), None, 1, b"",
             b"b7e: Cannot open x.b7e: it is the input file\r\n",
             ("x.b7e", b"precious")),
            ("b7d begin line naming its input", "b7d", ("in",), None, 4,
             b7d_says("b7d: Cannot open output file: in: it is the input file"),
             b"", ("in", text)),
            # The file being decoded into is not there under its name
            # until it is complete: the part is looked for in the same input.
            ("b7d include naming its output", "b7d", ("chain",), None, 12,
             b7d_says("b7d: No begin line after include: out"), b7d_kept("out", 3),
             ("chain", TABLE.encode() + b"begin 644 out\n" +
              data_lines(b"Cat")[0] + b"\ninclude out\n")),
            ("arcpry member naming its archive", "arcpry", ("self.kit",), None,
             1, extracting(b"self.kit", b"other"),
             perror("self.kit: not extracted: it is the archive being read"),
             ("self.kit", kit)),
            ("knit b a >> a", "knit", ("b", "a"), "a", 1, None,
             b"knit: can't copy a: it is the standard output file\r\n",
             ("a", b"alpha\r\nbeta\r\n")),
        ]
        for label, program, args, append, status, stdout, stderr, kept in cases:
            with self.subTest(program=label):
                self.write("x.b7e", b"precious")
                self.write("in", text)
                self.write(kept[0], kept[1] if append is None else b"alpha\r\n")
                self.write("self.kit", kit)
                self.write("b", b"beta\n")
                run = self.run_with(program, *args, stdout=append, timeout=20)
                self.check(run, status, stdout, stderr, dict([kept]))
                self.take_files(["out", "other"])

    # -------- input that ends too soon --------

    def test_input_that_ends_inside_a_body(self):
        """What was read stays under the file's name when no file had it; a
        file that had it stays as it was, and a message names it."""
        cut = b"cat > m << EOF\nXone\nXpart"
        warning = perror("m: the archive ends before the end marker EOF; "
                         "the file may be cut short")
        kept_arcpry = perror("m: the existing file is left as it was, not "
                             "replaced by a member cut short")
        kept_b7d = "b7d: Existing file m left as it was: the decoding " \
                   "stopped before the end line."
        lines = data_lines(DATA)
        cut_text = (TABLE.encode() + b"begin 644 m\n" +
                    b"".join(l + b"\n" for l in lines[:4]))
        # (program, args, input, file m before the run, status, stdout,
        # stderr, files afterwards)
        cases = [
            ("arcpry", ("cut.kit",), cut, None, 1, extracting(b"m"), warning,
             {"m": b"one\r\nXpart\r\n"}),
            # The next archive is still read from its first line.
            ("arcpry", ("cut.kit", "later.kit"), cut, None, 1,
             extracting(b"m", b"later"), warning,
             {"m": b"one\r\nXpart\r\n", "later": b"l\r\n"}),
            ("arcpry", ("cut.kit",), b"cat > m << EOF\nXone\n", None, 1,
             extracting(b"m"), warning, {"m": b"one\r\n\r\n"}),
            ("arcpry", ("cut.kit",), cut, b"old", 1, extracting(b"m"),
             warning + kept_arcpry, {"m": b"old"}),
            ("b7d", ("cut.kit",), cut_text, None, 8,
             b7d_says("b7d: EOF before end."), b7d_kept("m", 4 * 45),
             {"m": DATA[:4 * 45]}),
            ("b7d", ("cut.kit",), cut_text, b"old", 8,
             b7d_says("b7d: EOF before end.", kept_b7d), b"", {"m": b"old"}),
        ]
        self.write("later.kit", member(b"later", b"l"))
        for program, args, archive, before, status, stdout, stderr, files in cases:
            with self.subTest(program=program, args=args, before=before):
                self.write("cut.kit", archive)
                if before is not None:
                    self.write("m", before)
                run = self.run_with(program, *args)
                self.check(run, status, stdout, stderr, files)
                self.assertEqual([n for n in os.listdir(self.dir)
                                  if n.startswith(".b7tmp.")], [])
                self.take_files(files)

    def test_a_long_line_keeps_its_place_at_every_block_size(self):
        """A body line of over 64 KiB after shorter ones, and shorter ones
        after it, reach the member in their order, whatever the size of the
        blocks the streams read and write in."""
        long_line = bytes((i * 7) % 94 + 33 for i in range(70000))
        lines = [b"one", b"two" * 10, long_line, b"three", long_line[:65536],
                 b"four"]
        body = b"\n".join(lines)
        self.write("long.kit", member(b"m", body))
        for size in ["128", "1000", "4096", "65535", "65536", "65537",
                     "70001", ""]:
            for args in [(), ("-u",)]:
                with self.subTest(block_size=size, args=args):
                    completed = subprocess.run(
                        [program_path("arcpry"), *args, "long.kit"],
                        cwd=self.dir, capture_output=True, timeout=60,
                        env=dict(os.environ, B7_BLOCK_SIZE=size))
                    self.assertEqual(completed.returncode, 0, completed.stderr)
                    # -u writes a member's bytes as a shell would.
                    self.assertEqual(self.read("m"), body + b"\n" if args
                                     else crlf(body + b"\n"))
                    os.remove(self.dir / "m")

    def test_messages_stay_in_order_in_one_log(self):
        """With standard output and error on one file (> log 2>&1), each
        message comes right after the Extracting line of its member."""
        kit = member(b"a", b"a") + member(b"d", b"d") + member(b"c", b"c")
        self.write("k", kit)
        (self.dir / "d").mkdir()
        for args in [(), ("-u",)]:
            with self.subTest(args=args):
                with open(self.dir / "log", "wb") as log:
                    completed = subprocess.run(
                        [program_path("arcpry"), *args, "k"], cwd=self.dir,
                        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                        timeout=20)
                self.assertEqual(completed.returncode, 1)
                self.assertEqual(self.read("log"), extracting(b"a", b"d") +
                                 perror("d: Is a directory") + extracting(b"c"))

    def test_an_include_naming_something_other_than_a_regular_file(self):
        (self.dir / "adir").mkdir()
        os.mkfifo(self.dir / "fifo")
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(str(self.dir / "sock"))
        os.symlink("/dev/zero", self.dir / "zero")
        lines = data_lines(DATA)
        for name in ["zero", "fifo", "sock", "adir"]:
            text = (TABLE.encode() + b"begin 644 f\n" + lines[0] + b"\n" +
                    b"include " + name.encode() + b"\nbegin part b\n" +
                    b"".join(l + b"\n" for l in lines[1:]) + b"end\n")
            self.write("in", text)
            # The main input itself may be a pipe.
            for args, stdin in [(("in",), b""), (("-",), text)]:
                with self.subTest(program="b7d", include=name, args=args):
                    run = self.run_with("b7d", *args, stdin=stdin, timeout=20)
                    self.check(run, 9, b7d_says("b7d: Freopen abort: " + name),
                               b7d_kept("f", 45), {"f": DATA[:45]})
                    self.take_files(["f"])


if __name__ == "__main__":
    main()
