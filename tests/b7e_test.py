"""End-to-end tests of b7e: arguments, the encoded text, part files, errors."""

import os
import random
import subprocess

from harness import (ProgramTest, crlf, decode_data_lines, limit_file_size,
                     main, program_path)

TABLE = ("table\n !\"#$%&'()*+,-./0123456789:;<=>?\n"
         "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\n")


def letters(start, count):
    """count sequence letters from the one at position start."""
    return [chr(ord("z") - (start + i) % 26) for i in range(count)]


class B7eTest(ProgramTest):
    program = "b7e"

    def lines(self, data):
        """The lines of a text stream's bytes, each checked to end in CR LF."""
        self.assertTrue(data.endswith(b"\r\n"))
        parts = data.split(b"\r\n")[:-1]
        for p in parts:
            self.assertNotIn(b"\n", p)
        return parts

    def data_lines(self, lines):
        """The data lines between the begin (or part header) line and the end."""
        start = next(i for i, l in enumerate(lines) if l.startswith(b"begin"))
        return [l for l in lines[start + 1:]
                if not l.startswith((b"include", b"end"))]

    def test_usage_box_goes_to_standard_error_with_status_2(self):
        for args in [(), ("-300",)]:
            with self.subTest(args=args):
                run = self.run_program(*args)
                self.assertStatus(run, 2)
                self.assertEqual(run.stdout, b"")
                lines = self.lines(run.stderr)
                self.assertEqual(len(lines), 12)
                for line in lines:
                    self.assertEqual(len(line), 60)
                    self.assertEqual(line[:1] + line[-1:], b"\xdb\xdb")
                self.assertEqual(lines[0][1:-1], b"\xdf" * 58)
                self.assertEqual(lines[11][1:-1], b"\xdc" * 58)
                self.assertTrue(lines[1].startswith(b"\xdb B7E (Z7Uridid) "))
                self.assertEqual(
                    lines[3][1:-1].rstrip(), b" Usage:   b7e [-n] inputfile [-]")
                self.assertEqual(lines[7][1:-1].rstrip(),
                                 b"          \"-\" (following inputfile): write to standard")
                self.assertTrue(lines[10].startswith(b"\xdb Credits: "))
                self.assertEqual(self.files(), [])

    def test_small_inputs_give_the_documented_texts(self):
        cases = [
            (b"", [b" z"]),
            (b"Cat", [b"#0V%Tz", b" y"]),
            (b"\x00", [b"!    z", b" y"]),
        ]
        for data, body in cases:
            with self.subTest(data=data):
                self.write("in.txt", data)
                run = self.run_program("in.txt")
                self.assertStatus(run, 0)
                self.assertEqual((run.stdout, run.stderr), (b"", b""))
                expected = crlf(TABLE + "begin 644 in.txt\n") + b"".join(
                    l + b"\r\n" for l in body) + b"end\r\n"
                self.assertEqual(run.read("in.b7e"), expected)

    def test_line_lengths_and_letters_around_45_bytes(self):
        for size, shapes in [(45, [(62, "z"), (2, "y")]),
                             (46, [(62, "z"), (6, "y"), (2, "x")]),
                             (90, [(62, "z"), (62, "y"), (2, "x")])]:
            with self.subTest(size=size):
                data = bytes(random.Random(size).randrange(256) for _ in range(size))
                self.write("in", data)
                run = self.run_program("in", "-")
                self.assertStatus(run, 0)
                body = self.data_lines(self.lines(run.stdout))
                self.assertEqual([(len(l), chr(l[-1])) for l in body], shapes)
                self.assertEqual(decode_data_lines(body), data)

    def test_every_byte_is_carried_including_cr_and_final_marks(self):
        data = b"line\r\nlone\rcr\n\xff\x00" + bytes(range(256)) + b"\x1a\x1a"
        self.write("bin.dat", data)
        run = self.run_program("bin.dat")
        self.assertStatus(run, 0)
        body = self.data_lines(self.lines(run.read("bin.b7e")))
        self.assertEqual(decode_data_lines(body), data)
        letters_seen = [chr(l[-1]) for l in body]
        self.assertEqual(letters_seen, letters(0, len(body)))

    def test_dash_after_the_input_selects_standard_output(self):
        self.write("readme.txt", b"hello\n")
        to_file = self.run_program("readme.txt")
        text = to_file.read("readme.b7e")
        os.remove(self.dir / "readme.b7e")
        for args in [("readme.txt", "-"), ("readme.txt", "-300")]:
            with self.subTest(args=args):
                run = self.run_program(*args)
                self.assertStatus(run, 0)
                self.assertEqual(run.stdout, text)
                self.assertEqual(self.files(), ["readme.txt"])

    def test_output_names(self):
        cases = [
            ("abcdefghijkl.dat", "abcdefghijkl.dat", "abcdefghij.b7e"),
            ("sub.d/data.bin", "sub.d/data.bin", "sub.b7e"),
            ("noext", "noext", "noext.b7e"),
            ("w/../data.bin", "data.bin", "w/.b7e"),
        ]
        for arg, real, output in cases:
            with self.subTest(arg=arg):
                self.write(real, b"x")
                (self.dir / "w").mkdir(exist_ok=True)
                run = self.run_program(arg)
                self.assertStatus(run, 0)
                lines = self.lines(run.read(output))
                self.assertEqual(lines[3], b"begin 644 " + arg.encode())

    def test_existing_output_is_overwritten(self):
        self.write("a.txt", b"new")
        self.write("a.b7e", b"old" * 1000)
        run = self.run_program("a.txt")
        self.assertStatus(run, 0)
        self.assertIn(b"begin 644 a.txt\r\n", run.read("a.b7e"))
        self.assertLess(len(run.read("a.b7e")), 200)

    def test_wrong_count_creates_nothing(self):
        self.write("f", b"x")
        for option in ["-0", "-", "-abc", "--5", "-40000"]:
            with self.subTest(option=option):
                run = self.run_program(option, "f")
                self.assertStatus(run, 2)
                self.assertEqual(run.stderr, b"Wrong file length arg.\r\n")
                self.assertEqual(run.stdout, b"")
                self.assertEqual(self.files(), ["f"])

    def split(self, option, size, name="r.bin"):
        for f in self.files():
            os.remove(self.dir / f)
        data = bytes(random.Random(size).randrange(256) for _ in range(size))
        self.write(name, data)
        run = self.run_program(option, name, "-")
        self.assertStatus(run, 0)
        self.assertEqual((run.stdout, run.stderr), (b"", b""))
        parts = [f for f in self.files() if f != name]
        return data, parts, [self.lines(self.read(p)) for p in parts]

    def check_chain(self, data, parts, texts, lines_per_part):
        """Every part is framed right, names the next one, and the data and
        letters run on across the parts."""
        body = []
        for i, (name, lines) in enumerate(zip(parts, texts)):
            self.assertEqual(lines[:3], self.lines(crlf(TABLE)))
            if i == 0:
                self.assertEqual(lines[3], b"begin 644 r.bin")
            else:
                self.assertEqual(lines[3], ("begin part %s %s" % (name[-1], name)).encode())
            if i + 1 < len(parts):
                self.assertEqual(lines[-1], b"include " + parts[i + 1].encode())
                self.assertEqual(len(lines), max(lines_per_part, 6))
            else:
                self.assertEqual(lines[-1], b"end")
            body += lines[4:-1]
        self.assertEqual([chr(l[-1]) for l in body], letters(0, len(body)))
        self.assertEqual(body[-1][:1], b" ")
        self.assertEqual(decode_data_lines(body), data)

    def test_parts_of_300_lines(self):
        for size, second_part in [
                (295 * 45, [b"begin part b r.bab", b" q", b"end"]),
                (294 * 45, [b"begin part b r.bab", b"end"]),
                (1000 * 45 + 7, None)]:
            with self.subTest(size=size):
                data, parts, texts = self.split("-300", size)
                self.check_chain(data, parts, texts, 300)
                self.assertEqual(parts[:2], ["r.baa", "r.bab"])
                if second_part:
                    self.assertEqual(len(parts), 2)
                    self.assertEqual(len(texts[0]), 300)
                    self.assertEqual(texts[1][3:], second_part)

    def test_one_line_per_part_and_the_27th_part(self):
        data, parts, texts = self.split("-1", 30 * 45)
        # 30 full lines and the zero-length line, then an empty last part.
        self.assertEqual(len(parts), 32)
        self.check_chain(data, parts, texts, 1)
        self.assertEqual(parts[25:28], ["r.baz", "r.bba", "r.bbb"])
        self.assertEqual(texts[26][3], b"begin part a r.bba")
        self.assertEqual(texts[-1][3:], [b"begin part f r.bbf", b"end"])

    def test_count_with_trailing_letters_and_short_parts(self):
        data, parts, texts = self.split("-12abc", 20 * 45)
        self.check_chain(data, parts, texts, 12)
        # 21 data lines fill three parts; the last holds only its frame.
        self.assertEqual([len(t) for t in texts], [12, 12, 12, 5])
        data, parts, texts = self.split("-6", 3 * 45)
        self.check_chain(data, parts, texts, 6)
        self.assertEqual(len(parts), 5)

    def test_a_677th_part_stops_the_run(self):
        self.write("r.dat", bytes(675 * 45))
        run = self.run_program("-1", "r.dat")
        self.assertStatus(run, 1)
        # The message names the 676th part, the last there can be; a split
        # that cannot be whole leaves no part at all.
        self.assertEqual(run.stderr, b"b7e: Too many parts: r.bzz is part 676, "
                         b"the last a text can have, and the input goes on.\r\n")
        self.assertEqual(os.listdir(self.dir), ["r.dat"])
        # 674 lines fill exactly 676 parts.
        self.write("r.dat", bytes(674 * 45))
        run = self.run_program("-1", "r.dat")
        self.assertStatus(run, 0)
        self.assertEqual(len(os.listdir(self.dir)), 677)
        self.assertEqual(self.lines(self.read("r.bzy"))[-1], b"include r.bzz")

    def test_files_that_cannot_be_opened(self):
        (self.dir / "adir").mkdir()
        self.write("f.txt", b"x" * 500)
        (self.dir / "f.b7e").mkdir()
        cases = [
            (("missing.txt",), b"Cannot open missing.txt\r\n"),
            (("adir",), b"Cannot open adir\r\n"),
            (("f.txt",), b"Cannot open f.b7e\r\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.run_program(*args)
                self.assertStatus(run, 1)
                self.assertEqual(run.stderr, message)
                self.assertEqual(run.stdout, b"")
        self.assertEqual(self.files(), ["f.txt"])

    def old_parts(self, data, option="-8"):
        """Splits f.txt of data; the parts it made, name and bytes."""
        self.write("f.txt", data)
        self.assertStatus(self.run_program(option, "f.txt"), 0)
        return {p: self.read(p) for p in self.files() if p != "f.txt"}

    def test_a_split_is_all_parts_or_none(self):
        """A changed file split again over its old parts: a part that cannot
        be replaced, the last or the first, or one that cannot be made,
        leaves every old part as it was and no temporary file."""
        cases = ["f.bah", "f.baa", "f.bai"]
        try:
            import pwd
            nobody = pwd.getpwnam("nobody")
            if os.getuid() == 0:
                cases.append("f.bah read-only, as nobody")
        except (ImportError, KeyError):
            pass
        for case in cases:
            with self.subTest(case=case):
                for f in os.listdir(self.dir):
                    path = self.dir / f
                    os.rmdir(path) if path.is_dir() else os.remove(path)
                # 20 lines and the zero-length line: eight parts of three.
                old = self.old_parts(random.Random(1).randbytes(45 * 20))
                self.assertEqual(len(old), 8)
                name = case.split()[0]
                preexec = None
                env = os.environ
                if case.endswith("nobody"):
                    # A coverage build writes its counters, and gcov its
                    # complaints, where this user may.
                    counters = self.parent / "counters"
                    counters.mkdir(exist_ok=True)
                    os.chown(counters, nobody.pw_uid, nobody.pw_gid)
                    env = dict(os.environ, GCOV_PREFIX=str(counters),
                               GCOV_ERROR_FILE=str(counters / "errors"))
                    # Who may not write the part may not replace it.
                    os.chmod(self.parent, 0o711)
                    os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
                    for part in old:
                        os.chown(self.dir / part, nobody.pw_uid, nobody.pw_gid)
                    os.chown(self.dir / name, 0, 0)

                    def preexec():
                        os.setgroups([])
                        os.setgid(nobody.pw_gid)
                        os.setuid(nobody.pw_uid)
                elif name in old:
                    os.remove(self.dir / name)
                    (self.dir / name).mkdir()
                    del old[name]
                else:
                    (self.dir / name).mkdir()
                # Eight parts again, or nine when f.bai is in the way.
                lines = 23 if name == "f.bai" else 22
                self.write("f.txt", random.Random(2).randbytes(45 * lines))
                try:
                    proc = subprocess.run(
                        [program_path("b7e"), "-8", "f.txt"], cwd=self.dir,
                        capture_output=True, timeout=60, preexec_fn=preexec,
                        env=env)
                except PermissionError:
                    self.skipTest("b7e is out of this user's reach")
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr, crlf("Cannot open %s\n" % name))
                self.assertEqual(proc.stdout, b"")
                for part, data in old.items():
                    self.assertEqual(self.read(part), data, part)
                self.assertEqual(
                    [f for f in os.listdir(self.dir) if f.startswith(".b7tmp.")],
                    [])

    def test_a_full_disk_is_reported(self):
        self.write("f.txt", b"z" * 100000)
        with open("/dev/full", "wb") as full:
            run = self.run_program("f.txt", "-", stdout=full)
        self.assertStatus(run, 1)
        self.assertEqual(run.stderr,
                         b"b7e: Error writing standard output: No space left on device\r\n")

    def test_a_write_that_fails_only_at_the_close_is_reported(self):
        # A file under a size cap takes the buffered text only when it is
        # closed: at the end of the text, or when the next part begins.
        self.write("f.txt", b"z" * 1000)

        cases = [(("f.txt",), "f.b7e"), (("-8", "f.txt"), "f.baa")]
        for args, name in cases:
            with self.subTest(args=args):
                proc = subprocess.run([program_path("b7e"), *args],
                                      cwd=self.dir, capture_output=True,
                                      stdin=subprocess.DEVNULL,
                                      preexec_fn=limit_file_size(4))
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr, crlf(
                    "b7e: Error writing %s: File too large\n" % name))
                self.assertEqual(proc.stdout, b"")
                self.assertFalse(os.path.exists(self.dir / "f.bab"))

    def test_a_part_name_that_is_the_input_is_refused(self):
        """The 222nd part of r.b7e is named r.bin: a split that needs it is
        refused before anything is written; one that stops short of it is
        made. A part name that leads to the input by a link counts too."""
        message = b"b7e: Cannot split r.bin: its part r.bin would be the input file\r\n"
        # With one line a part, 220 lines and the zero-length line fill 221
        # parts and open the 222nd.
        for lines, status in [(219, 0), (220, 1), (300, 1)]:
            with self.subTest(lines=lines):
                for f in os.listdir(self.dir):
                    os.remove(self.dir / f)
                self.write("r.bin", bytes(lines * 45))
                run = self.run_program("-1", "r.bin")
                self.assertStatus(run, status)
                if status == 0:
                    self.assertEqual(len(os.listdir(self.dir)), 222)
                    self.assertEqual(self.lines(self.read("r.bim"))[-1], b"end")
                    continue
                self.assertEqual(run.stderr, message)
                self.assertEqual(os.listdir(self.dir), ["r.bin"])
                self.assertEqual(self.read("r.bin"), bytes(lines * 45))
        os.symlink("r.bin", self.dir / "r.baz")
        run = self.run_program("-1", "r.bin")
        self.assertStatus(run, 1)
        self.assertEqual(run.stderr, message.replace(b"part r.bin", b"part r.baz"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["r.baz", "r.bin"])

    def test_the_input_is_never_its_own_output(self):
        self.write("x.b7e", b"precious")
        run = self.run_program("x.b7e")
        self.assertStatus(run, 1)
        self.assertEqual(run.stderr, b"b7e: Cannot open x.b7e: it is the input file\r\n")
        self.assertEqual(self.read("x.b7e"), b"precious")
        with open(self.dir / "x.b7e", "ab") as same:
            run = self.run_program("x.b7e", "-", stdout=same)
        self.assertStatus(run, 1)
        self.assertEqual(self.read("x.b7e"), b"precious")


if __name__ == "__main__":
    main()
