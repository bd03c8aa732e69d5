"""How a run ends without leaving a temporary file, losing a file or
writing a message into one: standard descriptors closed at the start,
signals, a closed standard output, a file-size limit and a full disk; the
modes of files that are replaced; include names that are no plain files."""

import ctypes
import os
import random
import resource
import signal
import stat
import subprocess
import threading
import time

from harness import (TABLE, ProgramTest, crlf, data_lines, encoded, main,
                     member, perror, program_path)

TEMPORARY = ".b7tmp."
DATA = bytes(range(256)) * 40


class LeftoversTest(ProgramTest):

    def temporaries(self):
        return [n for n in os.listdir(self.dir) if n.startswith(TEMPORARY)]

    def made(self, *inputs):
        """The files in the scratch directory but the inputs named."""
        return sorted(set(self.files()) - set(inputs))

    def clear(self, *inputs):
        for name in self.made(*inputs):
            os.remove(self.dir / name)

    def start(self, program, *args, stdin=subprocess.DEVNULL, **options):
        return subprocess.Popen([program_path(program), *args], cwd=self.dir,
                                stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **options)

    # -------- standard descriptors closed at the start --------

    def test_closed_standard_descriptors_never_take_a_message(self):
        """A closed standard descriptor gets /dev/null at once, so the first
        file a run creates never takes its number and the messages meant for
        it never land in a member or a decoded file."""
        cut_kit = member(b"m", b"one") + b"sed 's/^X//' > 'n' << 'E'\nXtwo\n"
        self.write("cut.kit", cut_kit)
        self.write("mail", encoded(b"one", b"first") +
                   encoded(b"two", b"second", end=b""))
        self.write("f.txt", b"data\n")
        inputs = ("cut.kit", "mail", "f.txt")
        # (program, args, standard input, files made)
        cases = [
            ("arcpry", ("-b",), "cut.kit",
             {"m": b"one\r\n", "n": b"two\r\n\r\n"}),
            ("arcpry", ("cut.kit",), None,
             {"m": b"one\r\n", "n": b"two\r\n\r\n"}),
            ("b7d", ("-d", "-"), "mail", {"one": b"first", "two": b"second"}),
            ("b7d", ("-d", "mail"), None, {"one": b"first", "two": b"second"}),
            ("b7e", ("-1", "f.txt"), None, None),
            ("knit", ("f.txt",), None, {}),
            ("granolit", (), None, {}),
        ]
        for program, args, stdin, files in cases:
            # What the run makes with every descriptor open.
            with open(self.dir / (stdin or "f.txt"), "rb") as source:
                reference = self.start(program, *args, stdin=source)
                reference.communicate(timeout=120)
            expected = {n: self.read(n) for n in self.made(*inputs)}
            if files is not None:
                self.assertEqual(expected, files)
            self.clear(*inputs)
            # A closed standard output fails every write, as a full disk
            # does: the status is the one of a failed write there.
            with open(self.dir / (stdin or "f.txt"), "rb") as source, \
                    open("/dev/full", "wb") as full:
                failing = subprocess.run(
                    [program_path(program), *args], cwd=self.dir,
                    stdin=source, stdout=full, stderr=subprocess.DEVNULL,
                    timeout=120).returncode
            self.clear(*inputs)
            for closed in [(1, 2), (0, 1, 2), (2,)]:
                if stdin is not None and 0 in closed:
                    continue
                with self.subTest(program=program, args=args, closed=closed):
                    source = open(self.dir / stdin, "rb") if stdin else None
                    status = subprocess.run(
                        [program_path(program), *args], cwd=self.dir,
                        stdin=source, timeout=120,
                        preexec_fn=lambda: [os.close(fd) for fd in closed]
                    ).returncode
                    if source:
                        source.close()
                    self.assertEqual(status, failing if 1 in closed
                                     else reference.returncode)
                    made = {n: self.read(n) for n in self.made(*inputs)}
                    self.assertEqual(made, expected)
                    self.clear(*inputs)

    def test_a_closed_standard_output_is_a_failed_write(self):
        """A program that writes its result to standard output and finds it
        closed says so on standard error and ends as a failed write there
        does; one that writes nothing there loses nothing. The /dev/null
        that holds the number keeps the run's files from taking it."""
        self.write("f.txt", b"data\n")
        self.write("a.kit", member(b"m", b"one"))
        self.write("mail", encoded(b"d", b"decoded"))
        failed = "%s: Error writing standard output: Bad file descriptor\n"
        arcpry_failed = perror("standard output: Bad file descriptor")
        # (program, args, status, standard error, files made)
        cases = [
            ("knit", ("f.txt",), 1, crlf(failed % "knit"), {}),
            ("b7e", ("f.txt", "-"), 1, crlf(failed % "b7e"), {}),
            ("arcpry", ("-t", "a.kit"), 1, arcpry_failed, {}),
            ("arcpry", ("a.kit",), 1, arcpry_failed, {"m": b"one\r\n"}),
            ("granolit", (), 1, crlf(failed % "granolit"), {}),
            ("b7d", ("-d", "mail"), 18, crlf(failed % "b7d"),
             {"d": b"decoded"}),
            ("b7d", ("mail",), 0, b"", {"d": b"decoded"}),
            ("b7e", ("f.txt",), 0, b"", None),
        ]
        inputs = ("f.txt", "a.kit", "mail")
        for program, args, status, stderr, files in cases:
            with self.subTest(program=program, args=args):
                done = subprocess.run(
                    [program_path(program), *args], cwd=self.dir,
                    stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    preexec_fn=lambda: os.close(1), timeout=120)
                self.assertEqual((done.returncode, done.stderr),
                                 (status, stderr))
                made = {n: self.read(n) for n in self.made(*inputs)}
                if files is not None:
                    self.assertEqual(made, files)
                else:
                    self.assertEqual(sorted(made), ["f.b7e"])
                self.clear(*inputs)

    # -------- signals --------

    def many_files(self, program):
        """Inputs that make a run create 500 files, one after another."""
        count = 500
        if program == "arcpry":
            self.write("in", b"".join(member(b"m%d" % i, b"body %d" % i)
                                      for i in range(count)))
        else:
            self.write("in", b"".join(encoded(b"m%d" % i, b"body %d" % i)
                                      for i in range(count)))
        return count

    def interrupt(self, program, number, pause, ignored=False):
        """Runs program over the many files, sends it the signal after
        pause seconds, and returns its status."""

        def prepare():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if ignored:
                signal.signal(number, signal.SIG_IGN)

        proc = subprocess.Popen([program_path(program), "in"], cwd=self.dir,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=prepare)
        time.sleep(pause)
        proc.send_signal(number)
        return proc.wait(timeout=120)

    def test_a_signal_at_any_moment_leaves_no_temporary_file(self):
        """Each signal that ends a run from outside removes the temporary
        file and ends the run by the same signal. The runs are many and the
        moments spread over a whole run, so that some land while a file is
        being created."""
        numbers = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP,
                   signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM,
                   signal.SIGRTMIN + 3]
        rounds = 40
        rng = random.Random(17)
        for program in ["arcpry", "b7d"]:
            self.many_files(program)
            began = time.monotonic()
            run = self.run_program("in", program=program)
            whole = time.monotonic() - began
            self.assertStatus(run, 0)
            for i in range(rounds):
                number = numbers[i % len(numbers)]
                self.clear("in")
                with self.subTest(program=program, round=i, signal=number):
                    status = self.interrupt(program, number,
                                            rng.uniform(0, whole))
                    if status != 0:  # unless it was over already
                        self.assertEqual(status, -number)
                    self.assertEqual(self.temporaries(), [])
            self.clear()

    def test_a_signal_the_caller_ignored_stays_ignored(self):
        for program in ["arcpry", "b7d"]:
            for number in [signal.SIGUSR1, signal.SIGTERM]:
                with self.subTest(program=program, signal=number):
                    count = self.many_files(program)
                    self.assertEqual(
                        self.interrupt(program, number, 0.05, ignored=True), 0)
                    self.assertEqual(len(self.made("in")), count)
                    self.assertEqual(self.temporaries(), [])
                    self.clear()

    # -------- a closed standard output --------

    def read_line(self, proc):
        line = proc.stdout.readline()
        if not line:
            proc.stdin.close()
            self.fail(proc.stderr.read())
        return line

    def test_a_closed_standard_output_costs_no_file(self):
        """The reader of standard output goes away while a file is being
        written: the file is finished (or kept, cut short) and the run ends
        with the status of a failed write of standard output."""
        data = os.urandom(45 * 2000)
        lines = data_lines(data)
        head = (TABLE.encode() + b"begin 644 out\n" +
                b"".join(l + b"\n" for l in lines[:10]))
        rest = b"".join(l + b"\n" for l in lines[10:])
        broken = crlf(b"b7d: Error writing standard output: Broken pipe\n")
        for complete in [True, False]:
            with self.subTest(program="b7d -d", complete=complete):
                proc = self.start("b7d", "-d", "-", stdin=subprocess.PIPE)
                proc.stdin.write(head)
                proc.stdin.flush()
                self.assertEqual(self.read_line(proc),
                                 b"Begin b7decoding: out\r\n")
                proc.stdout.close()
                proc.stdin.write(rest + b"end\n" if complete else rest[:-300])
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=60), 18)
                stderr = proc.stderr.read()
                proc.stderr.close()
                kept = self.read("out")
                self.assertEqual(stderr, broken if complete else crlf(
                    b"b7d: out: kept cut short, %d bytes\n" % len(kept)) + broken)
                if complete:
                    self.assertEqual(kept, data)
                else:
                    self.assertTrue(data.startswith(kept))
                    self.assertGreater(len(kept), 45 * 1000)
                self.assertEqual(self.temporaries(), [])
                os.remove(self.dir / "out")
        body = b"\n".join(b"line %d" % i for i in range(20000))
        second = member(b"second", b"two")
        cut_short = perror("second: the archive ends before the end marker "
                           "E; the file may be cut short")
        for complete in [True, False]:
            with self.subTest(program="arcpry", complete=complete):
                proc = self.start("arcpry", "-b", stdin=subprocess.PIPE)
                kit = member(b"first", body) + (
                    second if complete else second[:-2])
                proc.stdin.write(kit[:1000])
                proc.stdin.flush()
                self.assertEqual(self.read_line(proc),
                                 b"arcpry: Extracting  first\r\n")
                proc.stdout.close()
                proc.stdin.write(kit[1000:])
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=60), 1)
                self.assertEqual(
                    proc.stderr.read(),
                    (b"" if complete else cut_short) +
                    perror("standard output: Broken pipe"))
                proc.stderr.close()
                self.assertEqual(self.read("first"), crlf(body + b"\n"))
                self.assertEqual(self.read("second"),
                                 b"two\r\n" if complete else b"two\r\n\r\n")
                self.assertEqual(self.temporaries(), [])
                self.clear()
        # The programs that create no file end the same way.
        self.write("f.txt", DATA * 50)
        for program, args, message in [
                ("b7e", ("f.txt", "-"), b"b7e: Error writing standard output"),
                ("knit", ("f.txt",), b"knit: Error writing standard output")]:
            with self.subTest(program=program):
                proc = self.start(program, *args)
                proc.stdout.read(10)
                proc.stdout.close()
                self.assertEqual(proc.wait(timeout=60), 1)
                self.assertEqual(proc.stderr.read(),
                                 crlf(message + b": Broken pipe\n"))
                proc.stderr.close()
                self.assertEqual(self.made("f.txt"), [])

    # -------- a file-size limit and a full disk --------

    def fill_up(self, where, run):
        """Runs each program in where over an old file of the name it
        creates and over no file, with inputs whose files do not fit: the
        old file stays as it was, the new one is not made, nothing is left.
        run(args) runs a command line in where."""
        big = os.urandom(600 * 1024)
        self.write("whole", encoded(b"full", big))
        # Less than a stream buffer: nothing is written before the end.
        self.write("cut", encoded(b"full", big[:200 * 1024], end=b""))
        self.write("a.kit", member(b"full", b"lost\n" * 100000))
        self.write("cut.kit", member(b"full", b"lost\n" * 100000)[:-10])
        (where / "f.txt").write_bytes(big[:200 * 1024])
        up = os.path.relpath(self.dir, where) + "/"
        reason = run(None)
        write_error = crlf(b"b7d: Error on writing decoded file.\n")
        cases = [
            ("b7d", ("b7d", up + "whole"), "full", 18, write_error, b""),
            # Stopping before the end line, the file cannot be kept either:
            # the status is that of the failed write, not of the end of input.
            ("b7d cut short", ("b7d", up + "cut"), "full", 18,
             crlf(b"b7d: EOF before end.\n") + write_error, b""),
            # A member not written whole makes arcpry's status 1.
            ("arcpry", ("arcpry", up + "a.kit"), "full", 1,
             crlf(b"arcpry: Extracting  full\n"), perror("full: " + reason)),
            ("arcpry cut short", ("arcpry", up + "cut.kit"), "full", 1,
             crlf(b"arcpry: Extracting  full\n"),
             perror("full: the archive ends before the end marker E; the "
                    "file may be cut short") + perror("full: " + reason)),
            ("b7e", ("b7e", "f.txt"), "f.b7e", 1, b"",
             crlf(b"b7e: Error writing f.b7e: " + reason.encode() + b"\n")),
        ]
        for label, args, target, status, stdout, stderr in cases:
            for old in [b"old", None]:
                with self.subTest(program=label, old=old):
                    if old is not None:
                        (where / target).write_bytes(old)
                    completed = run(args)
                    self.assertEqual(
                        (completed.returncode, completed.stdout,
                         completed.stderr), (status, stdout, stderr))
                    self.assertEqual(
                        [n for n in os.listdir(where)
                         if n.startswith(TEMPORARY)], [])
                    if old is None:
                        self.assertFalse((where / target).exists())
                    else:
                        self.assertEqual((where / target).read_bytes(), old)
                        (where / target).unlink()

    def test_a_file_size_limit_is_a_failed_write(self):
        """Beyond RLIMIT_FSIZE a write fails ("File too large"); SIGXFSZ,
        left at its default by the caller, does not end the run."""

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))

        def run(args):
            if args is None:
                return "File too large"
            return subprocess.run([program_path(args[0]), *args[1:]],
                                  cwd=self.dir, stdin=subprocess.DEVNULL,
                                  capture_output=True, preexec_fn=limited,
                                  timeout=60)

        self.fill_up(self.dir, run)

    def test_a_full_disk(self):
        """On a small tmpfs, where the test may mount one, every program
        fails as for any failed write and leaves nothing; the inputs lie
        outside it, but for b7e's."""
        disk = self.dir / "disk"
        disk.mkdir()
        mounted = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=256k", "b7test", str(disk)],
            capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", str(disk)])

        def run(args):
            if args is None:
                return "No space left on device"
            return subprocess.run([program_path(args[0]), *args[1:]],
                                  cwd=disk, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)

        self.fill_up(disk, run)

    # -------- modes of replaced files --------

    def test_a_replaced_file_keeps_its_permission_bits(self):
        """A file that is replaced keeps its mode, as writing into it would,
        but for b7d's: a decoded file has the begin line's mode under the
        umask, whatever file it replaces. A new file is made as ever."""
        old = os.umask(0o022)
        self.addCleanup(os.umask, old)
        self.write("f.txt", b"y" * (45 * 10))
        self.write("kit", member(b"m", b"member"))
        inputs = ("f.txt", "kit", "mail")
        # (label, args, begin-line mode, file made, mode before, after)
        cases = [
            ("b7d", ("b7d", "mail"), b"644", "m", 0o600, 0o644),
            ("b7d", ("b7d", "mail"), b"600", "m", 0o644, 0o600),
            ("b7d", ("b7d", "mail"), b"755", "m", 0o640, 0o755),
            ("b7d", ("b7d", "mail"), b"755", "m", None, 0o755),
            ("b7d", ("b7d", "mail"), b"644", "m", 0o666, 0o644),
            ("arcpry", ("arcpry", "kit"), None, "m", 0o600, 0o600),
            ("arcpry", ("arcpry", "kit"), None, "m", 0o755, 0o755),
            ("arcpry", ("arcpry", "kit"), None, "m", 0o666, 0o666),
            ("arcpry", ("arcpry", "kit"), None, "m", None, 0o644),
            ("b7e output", ("b7e", "f.txt"), None, "f.b7e", 0o600, 0o600),
            ("b7e part", ("b7e", "-8", "f.txt"), None, "f.bab", 0o600, 0o600),
            ("b7e part", ("b7e", "-8", "f.txt"), None, "f.bab", None, 0o644),
        ]
        for label, args, mode, target, before, after in cases:
            with self.subTest(program=label, mode=mode, before=before):
                if mode is not None:
                    self.write("mail", encoded(b"m", b"decoded", mode=mode))
                if before is not None:
                    self.write(target, b"old")
                    os.chmod(self.dir / target, before)
                run = self.run_program(*args[1:], program=args[0])
                self.assertStatus(run, 0)
                self.assertNotEqual(self.read(target), b"old")
                self.assertEqual(stat.S_IMODE(os.stat(self.dir / target)
                                              .st_mode), after)
                self.clear(*inputs)

    # -------- include names that are no plain files --------

    def opens_watched(self, path):
        """A function that tells how often path was opened since the last
        call; None where inotify is missing."""
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            watcher = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        except (OSError, AttributeError):
            return None
        if watcher < 0:
            return None
        self.addCleanup(os.close, watcher)
        in_open = 0x20
        if libc.inotify_add_watch(watcher, bytes(path), in_open) < 0:
            return None

        def opened():
            count = 0
            while True:
                try:
                    events = os.read(watcher, 65536)
                except BlockingIOError:
                    return count
                at = 0
                while at < len(events):
                    mask = int.from_bytes(events[at + 4:at + 8], "little")
                    length = int.from_bytes(events[at + 12:at + 16], "little")
                    count += 1 if mask & in_open else 0
                    at += 16 + length

        return opened

    def include_text(self, name):
        lines = data_lines(DATA)
        return (TABLE.encode() + b"begin 644 f\n" + lines[0] + b"\n" +
                b"include " + name + b"\n" + b"begin part b\n" +
                b"".join(l + b"\n" for l in lines[1:]) + b"end\n")

    def special_files(self):
        """(label, name) of a FIFO and, where nodes can be made, a device
        in the scratch directory, watched for opens."""
        os.mkfifo(self.dir / "fifo")
        made = [("fifo", "fifo")]
        try:
            os.mknod(self.dir / "null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
            made.append(("device", "null"))
        except OSError:
            pass
        return made

    def test_an_include_that_is_no_plain_file_is_never_opened(self):
        found = self.special_files()
        os.symlink("/dev/null", self.dir / "devnull")
        found.append(("link to /dev/null", "devnull"))
        for label, name in found:
            # Other programs open /dev/null itself at any time.
            opened = (self.opens_watched(self.dir / name)
                      if name != "devnull" else None)
            if opened:
                opened()
            self.write("in", self.include_text(name.encode()))
            with self.subTest(include=label):
                run = self.run_program("in", program="b7d", timeout=20)
                self.assertStatus(run, 9)
                self.assertEqual(run.stdout,
                                 crlf("b7d: Freopen abort: %s\n" % name))
                self.assertEqual(self.read("f"), DATA[:45])
                if opened:
                    self.assertEqual(opened(), 0)
                os.remove(self.dir / "f")

    def test_an_include_swapped_for_a_fifo_or_device_is_never_opened(self):
        """The include name changes between a part file and something else
        while b7d runs, again and again: the part is read, or the include
        refused, but the other thing is never opened."""
        lines = data_lines(DATA)
        self.write("part.file", TABLE.encode() + b"begin part b\n" +
                   b"".join(l + b"\n" for l in lines[1:]) + b"end\n")
        self.write("in", self.include_text(b"part"))
        for label, name in self.special_files():
            opened = self.opens_watched(self.dir / name)
            if opened is None:
                self.skipTest("no inotify here")
            opened()
            stop = threading.Event()

            def swap():
                tmp = self.dir / "part.new"
                while not stop.is_set():
                    for source in ["part.file", name]:
                        os.link(self.dir / source, tmp)
                        os.rename(tmp, self.dir / "part")

            swapper = threading.Thread(target=swap)
            swapper.start()
            statuses = set()
            try:
                for _ in range(60):
                    run = self.run_program("in", program="b7d", timeout=20)
                    statuses.add(run.status)
                    if run.status == 0:
                        self.assertEqual(self.read("f"), DATA)
                    os.remove(self.dir / "f")
            finally:
                stop.set()
                swapper.join()
            with self.subTest(include=label):
                self.assertLessEqual(statuses, {0, 9})
                self.assertEqual(opened(), 0)


if __name__ == "__main__":
    main()
