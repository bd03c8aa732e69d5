"""End-to-end tests of knit: the usage box, the stream translation, the
order of files, files that cannot be opened, a full disk and its own
output as an input."""

import os
import random
import subprocess

from harness import ProgramTest, limit_file_size, main, program_path

NO_SPACE = b"knit: Error writing standard output: No space left on device\r\n"


def through(data):
    """What knit makes of one file: a final run of 0x1A marks and every CR
    go on reading, every LF becomes CR LF on writing."""
    return data.rstrip(b"\x1a").replace(b"\r", b"").replace(b"\n", b"\r\n")


def cannot_open(name):
    return b"cat: can't open " + name.encode() + b"\r\n"


class KnitTest(ProgramTest):
    program = "knit"

    def test_no_argument_shows_the_box_on_standard_output(self):
        run = self.run_program()
        self.assertStatus(run, 1)
        self.assertEqual(run.stderr, b"")
        # Ten pieces, each a line end, a blank and a framed line, and a
        # line end after the last.
        self.assertTrue(run.stdout.startswith(b"\r\n "))
        self.assertTrue(run.stdout.endswith(b"\xdb\r\n"))
        pieces = run.stdout[:-2].split(b"\r\n")[1:]
        self.assertEqual(len(pieces), 10)
        for piece in pieces:
            self.assertEqual(len(piece), 61)
            self.assertEqual(piece[:2] + piece[-1:], b" \xdb\xdb")
        inner = [p[2:-1] for p in pieces]
        self.assertEqual(inner[0], b"\xdf" * 58)
        self.assertEqual(inner[9], b"\xdc" * 58)
        self.assertTrue(inner[1].startswith(b" KNIT     (Concatenate) "))
        self.assertTrue(inner[1].endswith(b"$Author: b7tools $ "))
        self.assertEqual([t.rstrip(b" ") for t in inner[2:8]], [
            b"          $Date: 89/12/24 07:39:26 $     $Revision: 1.1 $",
            b" Usage:   KNIT  file1 file2 [ ... file(n)] > outfile",
            b" Purpose: This command concatenates two or more files and",
            b"          then copies them to standard output. Can be",
            b"          used to append CRLF's to UNIX files.",
            b" OS:      Works under OS/2 or DOS.",
        ])
        self.assertTrue(inner[8].startswith(b" Credits: "))

    def test_one_file_is_translated_by_the_streams(self):
        cases = [
            ("bare LF", b"a\nb\n", b"a\r\nb\r\n"),
            ("CR LF", b"a\r\nb\r\n", b"a\r\nb\r\n"),
            ("lone CR", b"a\rb\r", b"ab"),
            ("CR CR LF", b"a\r\r\n", b"a\r\n"),
            ("final marks", b"a\r\n\x1a\x1a\x1a", b"a\r\n"),
            ("mark with text after it", b"a\x1ab\n\x1a", b"a\x1ab\r\n"),
            ("mark before a CR", b"a\x1a\r", b"a\x1a"),
            ("only marks", b"\x1a\x1a", b""),
            ("empty", b"", b""),
            ("no final line end", b"abc", b"abc"),
            ("0xFF and NUL", b"\xff\x00\xff\n\xff", b"\xff\x00\xff\r\n\xff"),
            ("every byte value", bytes(range(256)) * 2, None),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                self.write("in", data)
                run = self.run_program("in")
                self.assertStatus(run, 0)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(run.stdout, expected if expected is not None
                                 else through(data))

    def test_large_files_across_block_boundaries(self):
        rng = random.Random(5)
        noisy = bytes(rng.choice(b"\r\n\x1a\xffab") for _ in range(300000))
        cases = [
            ("noisy bytes", noisy),
            ("marks straddling blocks, then text", b"x" * 65535 +
             b"\x1a" * 140000 + b"\r\nend\n"),
            ("a final run of marks longer than a block", b"y\n" * 40000 +
             b"\x1a" * 200000),
            ("CR LF split by a block edge", b"z" * 65535 + b"\r\n" * 3),
        ]
        for name, data in cases:
            with self.subTest(name):
                self.write("big", data)
                with open(self.dir / "out", "wb") as out:
                    run = self.run_program("big", stdout=out)
                self.assertStatus(run, 0)
                self.assertEqual(self.read("out"), through(data))

    def test_files_are_joined_in_order_without_end_marks(self):
        dos_1 = b"first\r\nDOS\r\n\x1a"
        dos_2 = b"second\r\n\x1a\x1a"
        unix = b"unix\nlines\n"
        self.write("d1", dos_1)
        self.write("d2", dos_2)
        self.write("u", unix)
        self.write("empty", b"")
        run = self.run_program("d1", "empty", "u", "d2", "d1")
        self.assertStatus(run, 0)
        self.assertEqual(run.stdout, b"first\r\nDOS\r\nunix\r\nlines\r\n"
                         b"second\r\nfirst\r\nDOS\r\n")
        self.assertNotIn(b"\x1a", run.stdout)

    def test_a_file_that_cannot_be_opened_stops_the_run(self):
        self.write("a", b"alpha\n")
        self.write("b", b"beta\n")
        (self.dir / "adir").mkdir()
        names = ["missing", "adir", "nodir/x", ""]
        # Opening works, reading fails (the first page is never mapped).
        if os.path.exists("/proc/self/mem"):
            names.append("/proc/self/mem")
        for name in names:
            with self.subTest(name=name):
                run = self.run_program("a", name, "b")
                self.assertStatus(run, 1)
                self.assertEqual(run.stdout, b"alpha\r\n")
                self.assertEqual(run.stderr, cannot_open(name))

    def test_earlier_output_comes_before_the_message(self):
        self.write("a", b"alpha\n")
        with open(self.dir / "both", "ab") as both:
            status = subprocess.run([program_path("knit"), "a", "missing"],
                                    cwd=self.dir, stdout=both, stderr=both,
                                    stdin=subprocess.DEVNULL).returncode
        self.assertEqual(status, 1)
        self.assertEqual(self.read("both"), b"alpha\r\n" + cannot_open("missing"))

    def test_dash_is_a_file_name_and_standard_input_is_never_read(self):
        run = self.run_program("-", stdin=b"from stdin\n")
        self.assertStatus(run, 1)
        self.assertEqual((run.stdout, run.stderr), (b"", cannot_open("-")))
        self.write("-", b"dash\n")
        self.write("-n", b"option-like\n")
        run = self.run_program("-", "-n", stdin=b"from stdin\n")
        self.assertStatus(run, 0)
        self.assertEqual(run.stdout, b"dash\r\noption-like\r\n")

    def test_a_full_disk_is_reported(self):
        self.write("small", b"small\n")
        self.write("big", b"0123456789\n" * 100000)
        # The run stops at the first failed write: the missing file is
        # never reached.
        for args in [("small",), ("small", "missing"), ("big", "missing")]:
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    run = self.run_program(*args, stdout=full)
                self.assertStatus(run, 1)
                self.assertEqual(run.stderr, NO_SPACE)

    def test_a_file_size_limit_on_a_regular_output_file_is_reported(self):
        # Standard output is buffered here, so the failed write may surface
        # only when a later failure flushes it.
        self.write("small", b"small\n")
        self.write("big", b"0123456789\n" * 100000)
        too_large = NO_SPACE.replace(b"No space left on device", b"File too large")

        cases = [
            (("small",), too_large),
            (("small", "missing"), too_large + cannot_open("missing")),
            (("big", "missing"), too_large),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                with open(self.dir / "out", "wb") as out:
                    proc = subprocess.run([program_path("knit"), *args],
                                          cwd=self.dir, stdout=out,
                                          stderr=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL,
                                          preexec_fn=limit_file_size(4))
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr, message)
                self.assertEqual(self.read("out"), b"smal" if args[0] == "small"
                                 else b"0123")

    def test_the_standard_output_file_is_never_an_input(self):
        self.write("b", b"beta\n")
        for name in ["a", "./a", "link"]:
            with self.subTest(name=name):
                self.write("a", b"alpha\r\n")
                if os.path.exists(self.dir / "link"):
                    os.remove(self.dir / "link")
                os.link(self.dir / "a", self.dir / "link")
                # knit b NAME >> a: b is copied, NAME is refused unread.
                with open(self.dir / "a", "ab") as out:
                    run = self.run_program("b", name, "b", stdout=out)
                self.assertStatus(run, 1)
                self.assertEqual(run.stderr, b"knit: can't copy " + name.encode()
                                 + b": it is the standard output file\r\n")
                self.assertEqual(self.read("a"), b"alpha\r\nbeta\r\n")
        # Only a regular file is refused: a device may be both.
        with open("/dev/null", "wb") as null:
            run = self.run_program("/dev/null", "b", stdout=null)
        self.assertStatus(run, 0)


if __name__ == "__main__":
    main()
