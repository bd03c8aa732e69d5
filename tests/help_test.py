"""End-to-end tests of --help and --version, the same for all five programs:
only a lone argument spelt exactly so is answered; every other command
line, -h, -- and --helpx included, goes on as it always did."""

import os
import re
import select
import subprocess
import tty

from harness import ROOT, ProgramTest, crlf, main, program_path

PROGRAMS = ["b7e", "b7d", "arcpry", "knit", "granolit"]
GRANOLIT_REPORT = re.compile(
    rb"\r\nWait 1 minute\.\.\.\r\n"
    rb"Zivizivuz\(1\.1\) time for 50000 passes = -?\d+\r\n"
    rb"This machine benchmarks at -?\d+ zivizivuzs/second\r\n")


# The line that --help adds after a box drawn for DOS: the option the box
# predates, or how directories end here.
AFTER_THE_BOX = {
    "arcpry": crlf("-u  make each file as a POSIX shell would: LF line ends, "
                   "directories made\n"),
    "b7d": crlf("-s dir and -t dir are put in front of the names as they "
                "are: end them with / (an existing folder needs none)\n"),
}


# The runs that write a usage box by the shared writer: --help of every
# program, and the box of a run without arguments.
BOXED_RUNS = [(name, ["--help"]) for name in PROGRAMS] + [
    ("b7e", []), ("b7d", []), ("knit", []), ("arcpry", [])]


def in_locale(name):
    """This environment with every category of the locale set to name."""
    env = dict(os.environ, LC_ALL=name, LANG=name)
    env.pop("LC_CTYPE", None)
    return env


def project_version():
    found = os.environ.get("B7_VERSION")
    if found:
        return found
    cmake = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(b7tools VERSION (\S+)", cmake).group(1)


class HelpTest(ProgramTest):

    def usage_box(self, name):
        """The usage box as the program shows it without arguments (granolit
        has no such run)."""
        run = self.run_program(program=name)
        return run.stderr if name == "b7e" else run.stdout

    def test_help_writes_the_usage_box_and_the_manual_page(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                run = self.run_program("--help", program=name)
                self.assertStatus(run, 0)
                self.assertEqual(run.stderr, b"")
                tail = crlf("See the manual page: man %s\n" % name)
                self.assertTrue(run.stdout.endswith(tail), run.stdout[-80:])
                box = run.stdout[:-len(tail)]
                if name in AFTER_THE_BOX:
                    box, line = box[:-len(AFTER_THE_BOX[name])], box[
                        -len(AFTER_THE_BOX[name]):]
                    self.assertEqual(line, AFTER_THE_BOX[name])
                if name != "granolit":
                    self.assertEqual(box, self.usage_box(name))
                self.assertEqual(self.files(), [])

    def on_terminal(self, name, args, env):
        """Runs a program with standard output and error on one
        pseudo-terminal that passes every byte as written; its status and
        what the terminal received."""
        master, slave = os.openpty()
        tty.setraw(slave)
        process = subprocess.Popen([program_path(name), *args], cwd=self.dir,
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

    def test_a_utf8_terminal_gets_the_box_in_utf8(self):
        # To a pipe the box is the code page's bytes, whatever the locale;
        # a terminal gets them in UTF-8 only when its locale says so.
        for name, args in BOXED_RUNS:
            with self.subTest(program=name, args=args):
                piped = self.run_program(*args, program=name,
                                         env=in_locale("C.UTF-8"))
                drawn = piped.stdout + piped.stderr
                self.assertIn(b"\xdb\xdf\xdf", drawn)
                in_c = self.run_program(*args, program=name, env=in_locale("C"))
                self.assertEqual(in_c.stdout + in_c.stderr, drawn)
                utf8 = drawn.decode("cp437").encode("utf-8")
                self.assertIn("\u2588\u2580\u2580".encode(), utf8)
                for locale, shown in [("C.UTF-8", utf8), ("C", drawn)]:
                    status, received = self.on_terminal(name, args,
                                                        in_locale(locale))
                    self.assertEqual((status, received), (piped.status, shown),
                                     locale)
                self.assertEqual(self.files(), [])

    def test_granolit_box_is_framed_like_the_others(self):
        run = self.run_program("--help", program="granolit")
        lines = run.stdout.split(b"\r\n")[:-2]
        self.assertEqual(len(lines), 9)
        for line in lines:
            self.assertEqual(len(line), 60)
            self.assertEqual(line[:1] + line[-1:], b"\xdb\xdb")
        self.assertEqual(lines[0][1:-1], b"\xdf" * 58)
        self.assertEqual(lines[-1][1:-1], b"\xdc" * 58)
        self.assertTrue(lines[1].startswith(b"\xdb GRANOLIT "))
        self.assertTrue(lines[1].endswith(b"$Author: b7tools $ \xdb"))
        self.assertTrue(lines[2].startswith(b"\xdb Usage:   granolit "))
        self.assertTrue(lines[-2].startswith(b"\xdb Credits: "))

    def test_version_is_one_line(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                run = self.run_program("--version", program=name)
                self.assertStatus(run, 0)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(run.stdout, crlf(
                    "%s (b7tools) %s\n" % (name, project_version())))

    def test_a_full_disk_is_reported(self):
        for name in PROGRAMS:
            for word in ["--help", "--version"]:
                with self.subTest(program=name, word=word):
                    with open("/dev/full", "wb") as full:
                        run = self.run_program(word, program=name, stdout=full)
                    self.assertStatus(run, 18 if name == "b7d" else 1)
                    self.assertEqual(run.stderr, crlf(
                        "%s: Error writing standard output: "
                        "No space left on device\n" % name))

    def test_every_other_command_line_is_handled_as_before(self):
        others = [("-h",), ("--",), ("--helpx",), ("--help", "x"),
                  ("--version", "x"), ("x", "--help")]
        for args in others:
            for name in PROGRAMS:
                with self.subTest(program=name, args=args):
                    run = self.run_program(*args, program=name)
                    self.check_as_before(name, args, run)

    def check_as_before(self, name, args, run):
        first = args[0]
        if name == "b7e":
            if first == "x":
                expected = (1, b"", crlf("Cannot open x\n"))
            else:
                expected = (2, b"", crlf("Wrong file length arg.\n"))
        elif name == "b7d":
            expected = (15, crlf("b7d: Unknown option <%s>\n" % first), b"")
            if first == "x":
                expected = (2, crlf("b7d: Can't open x\n"), b"")
        elif name == "arcpry":
            # -- ends the options and an empty standard input is scanned.
            expected = (0, b"", b"")
            if first == "x":
                expected = (1, b"", crlf("\narcpry: No such file or directory\n"))
            elif first != "--":
                letter = first[1]
                expected = (2, crlf("%s: illegal option -- %s\n" % (
                    program_path("arcpry"), letter)) + self.usage_box(name),
                    b"")
        elif name == "knit":
            expected = (1, b"", crlf("cat: can't open %s\n" % first))
        else:
            self.assertStatus(run, 0)
            self.assertRegex(run.stdout, GRANOLIT_REPORT)
            self.assertEqual(run.stderr, b"")
            return
        self.assertEqual((run.status, run.stdout, run.stderr), expected)


if __name__ == "__main__":
    main()
