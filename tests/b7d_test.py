"""End-to-end tests of b7d: options, texts among other lines, table
sections, data lines and the sequence check, part chaining, the files it
creates, and the round trip with b7e."""

import os
import random
import re
import shutil
import socket
import stat
import subprocess

from harness import ProgramTest, crlf, main, program_path

TABLE = ("table\n !\"#$%&'()*+,-./0123456789:;<=>?\n"
         "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\n")
# Translation tables of other alphabets: one without the letters e and i,
# so that end and include lines stay outside it, and one with them.
ALT = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdfghjklmnopqrstuvwxyz+/*-"
B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
HEADERS = "From: sender@example.org\nSubject: the file\n\nHi, here it is.\n\n"
BIN = bytes(range(256)) * 2 + b"\r\n\n\r\x1a"


def letter(i):
    """The sequence letter of the i-th data line of a text."""
    return chr(ord("z") - i % 26)


def data_line(chunk, alphabet=None):
    """The data line of up to 63 bytes, without its sequence letter."""
    char = (lambda v: alphabet[v]) if alphabet else (lambda v: chr(0x20 + v))
    line = char(len(chunk))
    padded = chunk + bytes(-len(chunk) % 3)
    for g in range(0, len(padded), 3):
        b0, b1, b2 = padded[g:g + 3]
        for v in (b0 >> 2, ((b0 & 3) << 4) | (b1 >> 4),
                  ((b1 & 15) << 2) | (b2 >> 6), b2 & 63):
            line += char(v)
    return line


def body(data, alphabet=None):
    """Data lines of 45 bytes with their letters, the zero-length line last."""
    chunks = [data[i:i + 45] for i in range(0, len(data), 45)] + [b""]
    return [data_line(c, alphabet) + letter(i) for i, c in enumerate(chunks)]


def text(name, data=b"", lines=None, mode="644", table=TABLE):
    """A whole encoded text as b7e writes it (LF line ends)."""
    lines = body(data) if lines is None else lines
    return (table + "begin %s %s\n" % (mode, name)
            + "".join(l + "\n" for l in lines) + "end\n")


def openable(path):
    """True when path opens for reading here. It is never read: reading
    /proc/kmsg would use up the kernel's messages."""
    try:
        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
    except OSError:
        return False
    return True


def raw(*texts):
    return "".join(texts).encode("latin-1")


CAT = text("cat.txt", b"Cat")
BIN_TEXT = text("bin.dat", BIN)


def looping_mail(back, again=False):
    """A mail of 26 parts, one data line each, whose last include names
    back. With again, part a comes once more at its end, as the part after
    z that back names: an include that leads back into the mail as a file
    would start the chain again, from where its parts lie."""
    mail = HEADERS + TABLE + "begin 644 a\n"
    for k in range(26):
        if k:
            mail += HEADERS + "begin part %s loop.ba%s\n" % (chr(97 + k), chr(97 + k))
        mail += data_line(BIN[:45]) + letter(k) + "\n"
        mail += "include %s\n" % (back if k == 25 else "loop.ba" + chr(98 + k))
    if again:
        mail += (HEADERS + "begin part a %s\n" % back + data_line(BIN[:45]) +
                 letter(26) + "\ninclude loop.bab\n")
    return mail.encode("latin-1")

# Small inputs that the tests below use, shared with the fuzz seeds.
FIXTURES = {
    "cat": raw(CAT),
    "two_texts": raw(HEADERS, CAT, "-- \nsignature\n", BIN_TEXT),
    "table_of_64": raw(text("alt.bin", BIN, lines=body(BIN, ALT),
                            table="table\n" + ALT + "\n")),
    "table_of_16s": raw(text("alt.bin", b"Cat", lines=body(b"Cat", ALT),
                             table="table\n" + "".join(
                                 ALT[i:i + 16] + "\n" for i in range(0, 64, 16)))),
    "table_with_e": raw(text("b64.bin", BIN, lines=body(BIN, B64),
                             table="table\n" + B64 + "\n")),
    "no_letters": raw(text("n.bin", BIN, lines=[l[:-1] for l in body(BIN)])),
    "grave": raw(text("g.bin", bytes(90),
                      lines=[l.replace(" ", "`") for l in body(bytes(90))],
                      table="")),
    "long_length": raw(text("l.bin", lines=[data_line(bytes(range(61))) + "z",
                                            data_line(bytes(63)) + "y"])),
    "pasted_parts": raw(
        TABLE, "begin 644 p.bin\n", *(l + "\n" for l in body(BIN)[:5]),
        "include p.bab\n", HEADERS, TABLE, "begin part b p.bab\n",
        *(l + "\n" for l in body(BIN)[5:]), "end\n"),
    "looping_mail": looping_mail("in"),
}


class B7dTest(ProgramTest):
    program = "b7d"

    def decode(self, *args, stdin=b"", status=0, fresh=()):
        """Runs b7d; the files named in fresh are removed first, so that a
        run cut short keeps its part under a free name."""
        self.forget(*fresh)
        run = self.run_program(*args, stdin=stdin)
        self.assertStatus(run, status)
        self.assertKeptNamed(run)
        return run

    def assertKeptNamed(self, run):
        """Standard error is empty, or names the one cut-short file that a
        failed run kept, with its size."""
        if run.stderr == b"":
            return
        kept = re.fullmatch(rb"b7d: (.+): kept cut short, (\d+) bytes\r\n",
                            run.stderr)
        self.assertIsNotNone(kept, run.stderr)
        self.assertNotEqual(run.status, 0)
        self.assertEqual(os.path.getsize(run.dir / kept.group(1).decode()),
                         int(kept.group(2)))

    def forget(self, *names):
        for name in names:
            if (self.dir / name).exists():
                os.remove(self.dir / name)

    def assertMessages(self, run, *lines):
        self.assertEqual(run.stdout, crlf("".join(l + "\n" for l in lines)))

    def test_usage_box_goes_to_standard_output_with_status_1(self):
        run = self.decode(status=1)
        lines = run.stdout.split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        lines = lines[:-1]
        self.assertEqual(len(lines), 13)
        for line in lines:
            self.assertEqual(len(line), 60)
            self.assertEqual(line[:1] + line[-1:], b"\xdb\xdb")
        self.assertEqual(lines[0][1:-1], b"\xdf" * 58)
        self.assertEqual(lines[12][1:-1], b"\xdc" * 58)
        self.assertTrue(lines[1].startswith(b"\xdb B7D (Z7Ezeriv) "))
        self.assertTrue(lines[1].endswith(b"$ \xdb"))
        self.assertEqual(lines[3][1:-1],
                         b" Usage:   b7d [-n] [-d] [-s dir] [-t dir] inputfile       ")
        self.assertEqual(lines[9][1:-1],
                         b"          -t dir: target directory (end with backslash)   ")
        self.assertTrue(lines[11].startswith(b"\xdb Credits: "))
        self.assertEqual(self.files(), [])

    def test_command_lines(self):
        (self.dir / "adir").mkdir()
        cases = [
            (("-d",), 15, ["b7d: Missing file name."]),
            (("-t",), 15, ["b7d: Missing target directory."]),
            (("-d", "-s"), 15, ["b7d: Missing source directory."]),
            (("-t", "out/"), 15, ["b7d: Missing file name."]),
            (("-x", "f"), 15, ["b7d: Unknown option <-x>"]),
            (("-dd", "f"), 15, ["b7d: Unknown option <-dd>"]),
            (("-d", "--", "f"), 15, ["b7d: Unknown option <-->"]),
            (("-d", "-t", "o/", "-s", "s/", "gone"), 2,
             ["Target dir = o/", "Source dir = s/", "b7d: Can't open s/gone"]),
            (("-t", "o/", "-D", "gone"), 2, ["b7d: Can't open gone"]),
            (("-N", "gone", "-x", "more"), 2, ["b7d: Can't open gone"]),
            (("adir",), 2, ["b7d: Can't open adir"]),
            (("-s", "d" * 40 + "/", "n" * 23), 2,
             ["b7d: Can't open %s/%s" % ("d" * 40, "n" * 23)]),
            (("-",), 3, ["b7d: No begin line."]),
        ]
        for args, status, messages in cases:
            with self.subTest(args=args):
                run = self.decode(*args, status=status)
                self.assertMessages(run, *messages)
        self.assertEqual(self.files(), [])

    def test_texts_among_other_lines(self):
        self.write("mail", FIXTURES["two_texts"])
        run = self.decode("-d", "mail")
        self.assertMessages(
            run, "Begin b7decoding: cat.txt", "Sequence check on (1).",
            "End b7decoding: cat.txt", "Begin b7decoding: bin.dat",
            "Sequence check on (1).", "Sequence check on (2).",
            "End b7decoding: bin.dat", "End of file.")
        self.assertEqual(self.read("cat.txt"), b"Cat")
        self.assertEqual(self.read("bin.dat"), BIN)
        self.assertEqual(self.decode("mail").stdout, b"")

    def test_standard_input_and_the_end_of_input(self):
        cases = [
            (b"", 3, ["b7d: No begin line."]),
            (raw(HEADERS), 3, ["b7d: No begin line."]),
            (raw(CAT, HEADERS), 0, []),
            # A last "end" without its line end still ends the text, also
            # after a CR; "en" does not.
            (raw(CAT)[:-1], 0, []),
            (raw(CAT)[:-1] + b"\r", 0, []),
            (raw(CAT).replace(b"\n", b"\r\n")[:-1], 0, []),
            (raw(CAT)[:-1] + b"\x1a", 0, []),
            (raw(CAT)[:-2], 11, ["b7d: Bad prefix line 7 in file: <stdin>"]),
            (raw(CAT, "x\n") + b"\x1a\x1a", 0, []),
            (raw(CAT).replace(b"\n", b"\r\n"), 0, []),
            (raw(TABLE, "begin 644 f\n#0V%Tz\ntable\n"), 11,
             ["b7d: Bad prefix line 6 in file: <stdin>"]),
        ]
        for stdin, status, messages in cases:
            with self.subTest(stdin=stdin[-20:]):
                run = self.decode("-", stdin=stdin, status=status,
                                  fresh=["cat.txt"])
                self.assertMessages(run, *messages)
                if status == 0 and b"begin" in stdin:
                    self.assertEqual(self.read("cat.txt"), b"Cat")

    def test_prose_that_starts_with_a_keyword_is_passed_over(self):
        prose = ["begin with a short note\n",
                 "beginning of the mail\n", "begin\n", "begin \t\n",
                 "tables, spreadsheet output and the rest\n", "table of 3\n"]
        for line in prose:
            with self.subTest(line=line):
                run = self.decode("-", stdin=raw(HEADERS, line, "\n", CAT),
                                  fresh=["cat.txt"])
                self.assertEqual(run.stdout, b"")
                self.assertEqual(self.read("cat.txt"), b"Cat")
        # The keyword as a word still starts a text, and stops where the
        # line does not read as a begin line.
        for line in ["begin part b cat.bab\n", "begin 644\n",
                     "begin\tpart\n"]:
            with self.subTest(line=line):
                run = self.decode("-", stdin=raw(HEADERS, line, CAT),
                                  status=10)
                self.assertMessages(run, "b7d: Missing filename in begin line.")
        # Inside a table section every line still counts.
        run = self.decode("-", stdin=raw("table\n", "beginning\n", CAT),
                          status=6)
        self.assertMessages(run, "b7d: Incomplete translation table.")

    def test_table_sections(self):
        cases = [
            ("table_of_64", ("alt.bin", BIN), 0, []),
            ("table_of_16s", ("alt.bin", b"Cat"), 0, []),
            ("no_letters", ("n.bin", BIN), 0, []),
            ("grave", ("g.bin", bytes(90)), 0, []),
            ("long_length", ("l.bin", bytes(range(61)) + bytes(63)), 0, []),
        ]
        for name, (output, data), status, messages in cases:
            with self.subTest(fixture=name):
                self.write("in", FIXTURES[name])
                run = self.decode("in", status=status)
                self.assertMessages(run, *messages)
                self.assertEqual(self.read(output), data)

    def test_faulty_table_sections(self):
        cat = lambda table: raw(text("f", b"Cat", lines=body(b"Cat", ALT),
                                     table=table))
        cases = [
            # The rest of the line that completes a table is ignored, and a
            # line of blanks adds nothing; leading blanks would count.
            (cat("table\n" + ALT + "0\n"), 0, []),
            (cat("table\n  \n" + ALT[:32] + "   \n" + ALT[32:] + "\n"), 0, []),
            (raw("table\n" + ALT[:40] + "\n"), 5,
             ["b7d: EOF while in translation table."]),
            (cat("table\n" + ALT[:40] + "\n"), 6,
             ["b7d: Incomplete translation table."]),
            (cat("table\n" + ALT[:40] + "A" + ALT[40:] + "\n"), 7,
             ["b7d: Duplicate char in translation table."]),
        ]
        for stdin, status, messages in cases:
            with self.subTest(stdin=stdin[:50]):
                run = self.decode("-", stdin=stdin, status=status)
                self.assertMessages(run, *messages)
                if status == 0:
                    self.assertEqual(self.read("f"), b"Cat")

    def test_the_table_decides_which_lines_are_data(self):
        grave = FIXTURES["grave"].decode()
        # The grave accent and the tilde keep their values 0 and 62 behind a
        # table that does not list them, under -d too.
        tilde = text("t.bin", BIN, lines=[l.replace("^", "~") for l in body(BIN)])
        self.assertIn("~", tilde)
        not_listed = [
            (grave, "g.bin", bytes(90)),
            (TABLE + grave, "g.bin", bytes(90)),
            (tilde, "t.bin", BIN),
            (text("a.bin", BIN, table="table\n" + ALT + "\n", lines=[
                l.replace("0", "`") for l in body(BIN, ALT)]), "a.bin", BIN),
        ]
        for data, name, decoded in not_listed:
            with self.subTest(data=data[:70]):
                run = self.decode("-d", "-", stdin=raw(data))
                self.assertIn(b"End b7decoding: " + name.encode(), run.stdout)
                self.assertEqual(self.read(name), decoded)
        # A table that lists them gives them its own values.
        listed = ALT.replace("+", "~").replace("/", "`")
        run = self.decode("-d", "-", stdin=raw(text(
            "l.bin", BIN, lines=body(BIN, listed), table="table\n" + listed + "\n")))
        self.assertEqual(self.read("l.bin"), BIN)
        # Behind a table that lists neither the space nor the grave accent,
        # the space is outside the alphabet.
        run = self.decode("-d", "-", stdin=raw(text(
            "s.bin", bytes(3), lines=["3    z"], table="table\n" + ALT + "\n")),
            status=16)
        self.assertMessages(
            run, "Begin b7decoding: s.bin",
            "Non z7urididd char < >, line 4 in file: <stdin>",
            "Bad line =3    z")
        # With a table that lists the letter e, "end" is a data line.
        run = self.decode("-n", "-", stdin=FIXTURES["table_with_e"], status=8)
        self.assertMessages(run, "b7d: EOF before end.")

    def test_bad_prefix_lines_and_the_line_counter(self):
        lines = body(BIN)
        cases = [
            ((), raw(TABLE, "begin 644 f\n", lines[0], "\ntable\n"), 11,
             ["b7d: Bad prefix line 6 in file: in"]),
            (("-d",), raw(HEADERS, CAT.replace(" y\n", " y\n\nen d\n")), 11,
             ["Begin b7decoding: cat.txt", "Sequence check on (1).",
              "b7d: Bad prefix line 13 in file: in", "Bad line =en d"]),
            # The counter is 16 bits: line 65542 is line 6.
            ((), raw("x\n" * 65536, TABLE, "begin 644 f\n", lines[0], "\nbad\n"),
             11, ["b7d: Bad prefix line 6 in file: in"]),
        ]
        for args, data, status, messages in cases:
            with self.subTest(args=args, size=len(data)):
                self.write("in", data)
                run = self.decode(*args, "in", status=status)
                self.assertMessages(run, *messages)
                self.forget("f", "cat.txt")

    def test_long_lines_are_read_in_pieces_of_255(self):
        # The first piece is a data line whose letter stands at position 5;
        # the rest of the line, read as a further line, is the end line.
        line = "#0V%Tz" + "q" * 249 + "end"
        run = self.decode("-", stdin=raw(TABLE, "begin 644 f\n", line, "\n"))
        self.assertEqual(self.read("f"), b"Cat")
        os.remove(self.dir / "f")
        line = "#0V%Tz" + "q" * 248 + "end"
        run = self.decode("-", stdin=raw(TABLE, "begin 644 f\n", line, "\n"),
                          status=11)
        self.assertMessages(run, "b7d: Bad prefix line 6 in file: <stdin>")

    def test_sequence_check(self):
        lines = body(BIN)  # 12 data lines and the zero-length line
        swapped_23 = lines[:1] + [lines[2], lines[1]] + lines[3:]
        swapped_12 = [lines[1], lines[0]] + lines[2:]
        short = lines[:3] + [lines[3][:-4]] + lines[4:]
        all_z = [l[:-1] + "z" for l in lines]
        gaps = lines[:2] + ["", " q", ""] + lines[2:]
        cases = [
            ((), lines, 0, []),
            (("-d",), lines, 0, ["Sequence check on (1).", "Sequence check on (2)."]),
            (("-d",), all_z, 0, ["Sequence check on (1).",
                                 "Sequence check turned off (2)."]),
            (("-d",), [l[:-1] for l in lines], 0, ["No sequence check (1)."]),
            ((), swapped_23, 18, ["b7d: Wrong sequence line 6 in in"]),
            (("-d",), swapped_23, 18,
             ["Sequence check on (1).", "Sequence check on (2).",
              "b7d: Wrong sequence line 6 in in",
              "Sequence char is <x> instead of <y>."]),
            (("-d",), swapped_12, 0, ["No sequence check (1)."]),
            (("-n", "-d"), swapped_23, 0, []),
            ((), short, 18, ["b7d: Wrong sequence line 8 in in"]),
            (("-d",), short[3:], 0, ["No sequence check (1)."]),
            ((), gaps, 0, []),
        ]
        for args, data_lines, status, messages in cases:
            with self.subTest(args=args, first=data_lines[0][-1:], n=len(data_lines)):
                self.write("in", raw(text("out.bin", lines=data_lines)))
                run = self.decode(*args, "in", status=status, fresh=["out.bin"])
                if "-d" in args:
                    messages = (["Begin b7decoding: out.bin"] + messages
                                + (["End b7decoding: out.bin", "End of file."]
                                   if status == 0 else []))
                self.assertMessages(run, *messages)
        # The lines out of order decode as they stand.
        self.write("in", raw(text("out.bin", lines=swapped_12)))
        self.decode("in")
        self.assertEqual(self.read("out.bin"), BIN[45:90] + BIN[:45] + BIN[90:])

    def test_check_of_characters_under_debug(self):
        full = body(BIN)[0]
        # A lower-case letter at each place of a group, in a short line and
        # in a full one.
        cases = [("#0v%Tz", "v"), ("#0V%az", "a"), ("#aV%Tz", "a"),
                 (full[:8] + "q" + full[9:], "q"),
                 (full[:59] + "q" + full[60:], "q")]
        for line, bad in cases:
            with self.subTest(line=line):
                self.write("in", raw(text("f", lines=[line, " y"])))
                run = self.decode("-d", "in", status=16, fresh=["f"])
                self.assertMessages(
                    run, "Begin b7decoding: f",
                    "Non z7urididd char <%s>, line 5 in file: in" % bad,
                    "Bad line =" + line)
        line = "#0v%T"
        self.write("in", raw(text("f", lines=[line + "z", " y"])))
        # Without -d the letter counts as -1 in the group arithmetic.
        self.decode("in")
        self.assertEqual(self.read("f"), bytes([0xFF, 0xF1, 0x74]))
        # A padded line is shown as padded.
        os.remove(self.dir / "f")
        self.write("in", raw(text("f", lines=["#0v"])))
        run = self.decode("-d", "in", status=16)
        self.assertEqual(run.stdout.split(b"\r\n")[-2], b"Bad line =#0v  ")

    def test_a_failure_keeps_the_bytes_decoded_before_it(self):
        (self.dir / "adir").mkdir()
        lines = body(BIN)
        cases = [
            ((), [], 8),
            ((), ["bad"], 11),
            ((), [lines[5]], 18),
            ((), ["include adir"], 9),
            (("-d",), ["M" + "a" * 60 + lines[4][-1]], 16),
        ]
        for args, more, status in cases:
            with self.subTest(more=more, status=status):
                self.write("in", raw(TABLE, "begin 644 f\n",
                                     *(l + "\n" for l in lines[:4] + more)))
                self.assertStatus(self.run_program(*args, "in"), status)
                self.assertEqual(self.read("f"), BIN[:4 * 45])

    def test_a_cut_line_is_padded_with_the_tables_zero_character(self):
        # Behind a table whose zero character is "0" the lost end of "3000"
        # counts as value 0, never as a blank outside the alphabet.
        table = "table\n" + ALT + "\n"
        self.assertEqual(data_line(bytes(3), ALT), "30000")
        for line in ["300", "3"]:
            with self.subTest(line=line):
                self.write("in", raw(text("z.bin", lines=[line, "0"],
                                          table=table)))
                run = self.decode("-d", "in")
                self.assertMessages(
                    run, "Begin b7decoding: z.bin", "No sequence check (1).",
                    "End b7decoding: z.bin", "End of file.")
                self.assertEqual(self.read("z.bin"), bytes(3))

    def test_each_part_file_counts_its_own_lines(self):
        lines = [l + "\n" for l in body(BIN)]
        first = raw(TABLE, "begin 644 f.out\n", *lines[:3], "include f.bab\n")
        second = raw(HEADERS, TABLE, "begin part b f.bab\n", lines[3], "bad\n")
        # HEADERS is five lines: the bad line is line 11 of f.bab, and line
        # 19 of one input that holds both parts.
        self.write("f", first)
        self.write("f.bab", second)
        run = self.decode("f", status=11)
        self.assertMessages(run, "b7d: Bad prefix line 11 in file: f.bab")
        os.remove(self.dir / "f.bab")
        self.write("f", first + second)
        run = self.decode("f", status=11, fresh=["f.out"])
        self.assertMessages(run, "b7d: Bad prefix line 19 in file: f.bab")

    def make_parts(self, data, count, name="r.bin"):
        """Splits data with b7e in a directory of its own; the part names."""
        src = self.dir / "src"
        shutil.rmtree(src, ignore_errors=True)
        src.mkdir()
        (src / name).write_bytes(data)
        run = self.run_program("-%d" % count, name, program="b7e", cwd=src)
        self.assertStatus(run, 0)
        return sorted(p for p in os.listdir(src) if p != name)

    def paste(self, parts, headers=HEADERS):
        """The parts one after the other with mail headers between them."""
        src = self.dir / "src"
        return b"".join(headers.encode() + (src / p).read_bytes()
                        + b"-- \r\nsignature\r\n" for p in parts)

    def test_parts_in_files_and_pasted_into_one(self):
        data = bytes(random.Random(3).randrange(256) for _ in range(600))
        parts = self.make_parts(data, 9)  # four data lines a part
        self.assertEqual(parts, ["r.baa", "r.bab", "r.bac", "r.bad"])
        run = self.decode("-d", "-s", "src/", "r.baa")
        self.assertEqual(self.read("r.bin"), data)
        self.assertMessages(
            run, "Source dir = src/", "Begin b7decoding: r.bin",
            "Sequence check on (1).", "Sequence check on (2).",
            "Reading next section from: src/r.bab", "Reading part b",
            "Reading next section from: src/r.bac", "Reading part c",
            "Reading next section from: src/r.bad", "Reading part d",
            "End b7decoding: r.bin", "End of file.")
        os.remove(self.dir / "r.bin")
        self.write("mail", self.paste(parts))
        run = self.decode("-d", "-t", "dst-", "mail")
        self.assertEqual(self.read("dst-r.bin"), data)
        seam = ["Cant find: r.ba%s" % c for c in "bcd"]
        self.assertMessages(
            run, "Target dir = dst-", "Begin b7decoding: dst-r.bin",
            "Sequence check on (1).",
            "Sequence check on (2).",
            seam[0], "Continuing to read same file.", "Reading part b",
            seam[1], "Continuing to read same file.", "Reading part c",
            seam[2], "Continuing to read same file.", "Reading part d",
            "End b7decoding: dst-r.bin", "End of file.")
        # A part missing from the paste, and the two ways mixed: the first
        # part alone, the rest pasted into the file it names.
        self.write("mail", self.paste([parts[0], parts[2], parts[3]]))
        run = self.decode("mail", status=14)
        self.assertMessages(run, "b7d: Part suffix mismatch: <c> instead of <b>.")
        self.write("mail", self.paste(parts[:1]))
        self.write("r.bab", self.paste(parts[1:]))
        run = self.decode("mail")
        self.assertEqual(self.read("r.bin"), data)
        # A second part given as the input fails the begin scan.
        run = self.decode("src/r.bab", status=10)
        self.assertMessages(run, "b7d: Missing filename in begin line.")

    def test_part_headers_and_include_lines(self):
        lines = [l + "\n" for l in body(BIN)]
        head = TABLE + "begin 644 f\n" + "".join(lines[:3])
        tail = "".join(lines[3:]) + "end\n"
        after = lambda include, header: raw(head, include, HEADERS, header, tail)
        other = text("g", b"more")
        cases = [
            (after("include f.bab\n", "begin part b\n"), 0, []),
            (after("include f.bab\n", "begin part\n"), 13,
             ["b7d: Missing part name, in included file: f.bab"]),
            (after("include f.bab\n", "begin part c f.bac\n"), 14,
             ["b7d: Part suffix mismatch: <c> instead of <b>."]),
            (after("include\n", "begin part b\n"), 17,
             ["b7d: Missing include file name."]),
            (after("include \t \n", "begin part b\n"), 17,
             ["b7d: Missing include file name."]),
            (raw(head, "include f.bab\n", HEADERS), 12,
             ["b7d: No begin line after include: f.bab"]),
            (after("include f.bab and more\n", "begin part b\n"), 0, []),
            # A name of 63 characters is followed; one of 64 is refused.
            (raw(head, "include sub/" + "n" * 59 + "\n"), 0, []),
            (after("include sub/" + "n" * 60 + "\n", "begin part b\n"), 9,
             ["b7d: Include file name too long: sub/" + "n" * 60]),
            # A table between include and header serves the following parts.
            (raw(head, "include f.bab\ntable\n", ALT, "\nbegin part b\n",
                 *(l + "\n" for l in body(BIN, ALT)[3:]), "end\n"), 0, []),
            # A text after the last part counts its parts afresh from a.
            (after("include f.bab\n", "begin part b\n") + raw(
                other.replace("y\nend", "y\ninclude g.bab\nbegin part b g.bab\nend")),
             0, []),
        ]
        self.write("sub/" + "n" * 59, raw(HEADERS, "begin part b\n", tail))
        for data, status, messages in cases:
            with self.subTest(data=data[len(head):len(head) + 40]):
                self.forget("f")
                self.write("in", data)
                run = self.decode("in", status=status)
                self.assertMessages(run, *messages)
                if status == 0:
                    self.assertEqual(self.read("f"), BIN)
        self.assertEqual(self.read("g"), b"more")

    def test_a_part_read_from_its_place_gets_its_own_table(self):
        # Each part's table section stands before its header; part b has
        # an alphabet of its own, which reading b from its place must find.
        alt2 = ALT[1:] + ALT[0]
        lines = body(BIN)
        def part(header, table, chunk, tail):
            return ("table\n" + table + "\n" + header +
                    "".join(l + "\n" for l in chunk) + tail)
        a = part("begin 644 f\n", ALT, body(BIN, ALT)[:4], "include f.bab\n")
        b = part("begin part b f.bab\n", alt2, body(BIN, alt2)[4:8],
                 "include f.bac\n")
        c = part("begin part c f.bac\n", ALT, body(BIN, ALT)[8:], "end\n")
        self.assertEqual(len(lines), 13)
        for order in [(a, c, b), (a, b, c), (b, a, c), (c, b, a)]:
            with self.subTest(order=[p.split("\n")[2] for p in order]):
                self.write("in", raw(*(HEADERS + p for p in order)))
                self.decode("in", fresh=["f"])
                self.assertEqual(self.read("f"), BIN)

    def test_the_27th_part_carries_the_letter_a_again(self):
        data = bytes(random.Random(27).randrange(256) for _ in range(28 * 45))
        parts = self.make_parts(data, 1)
        self.assertEqual(parts[25:28], ["r.baz", "r.bba", "r.bbb"])
        self.assertIn(b"begin part a r.bba", (self.dir / "src" / "r.bba").read_bytes())
        self.decode("-s", "src/", "r.baa")
        self.assertEqual(self.read("r.bin"), data)

    def test_include_files_that_cannot_be_read(self):
        (self.dir / "adir").mkdir()
        os.mkfifo(self.dir / "fifo")
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(str(self.dir / "sock"))
        os.symlink("/dev/zero", self.dir / "zero")
        cases = ["adir", "fifo", "sock", "zero"]
        for name in cases:
            with self.subTest(include=name):
                data = raw(TABLE, "begin 644 f\n", body(BIN)[0],
                           "\ninclude %s\nbegin part b\n" % name, " y\nend\n")
                # Also from standard input: the main input may be a pipe.
                for args, stdin in [(("in",), b""), (("-",), data)]:
                    self.write("in", data)
                    run = self.run_program(*args, stdin=stdin, timeout=20)
                    self.assertStatus(run, 9)
                    self.assertMessages(run, "b7d: Freopen abort: %s" % name)
                    os.remove(self.dir / "f")
        # A file of no size is taken as empty without being read: a pseudo
        # file such as /proc/kmsg says it is regular, and reading it would
        # wait for the kernel's messages and use them up.
        self.write("empty", b"")
        empties = ["empty"]
        if openable("/proc/kmsg"):
            os.symlink("/proc/kmsg", self.dir / "kmsg")
            empties.append("kmsg")
        for name in empties:
            with self.subTest(include=name):
                self.write("in", raw(TABLE, "begin 644 f\n", body(BIN)[0],
                                     "\ninclude %s\n" % name))
                run = self.decode("in", status=12, fresh=["f"])
                self.assertMessages(
                    run, "b7d: No begin line after include: %s" % name)
        # The file being decoded into is not there under its name until it
        # is complete: an include naming it reads on in the same input.
        data = raw(TABLE, "begin 644 f\n", body(BIN)[0],
                   "\ninclude f\nbegin part b\n", " y\nend\n")
        self.write("in", data)
        self.decode("in", fresh=["f"])
        self.assertEqual(self.read("f"), BIN[:45])

    def run_b7d(self, *args, stdin=b""):
        """Runs b7d; stdin is bytes (through a pipe) or the name of a file
        in the scratch directory to redirect it from."""
        source = None if isinstance(stdin, bytes) else open(self.dir / stdin, "rb")
        try:
            completed = subprocess.run(
                [program_path("b7d"), *args], cwd=self.dir, capture_output=True,
                input=stdin if source is None else None, stdin=source, timeout=20)
        finally:
            if source:
                source.close()
        return completed

    def test_a_looping_mail_ends_by_every_route_back_to_its_start(self):
        os.symlink("/proc/self/fd/0", self.dir / "back")
        # A text that decodes the looping mail as the file copy, then the
        # mail itself, whose last include leads into that copy.
        copy = looping_mail("copy", again=True)
        decoded_first = raw(text("copy", copy)) + copy
        no_begin = "b7d: No begin line after include: /proc/self/fd/0"
        # (route, mail, arguments, standard input: bytes through a pipe or
        # the mail redirected, status, message, passes through the chain)
        rows = [
            ("the mail", looping_mail("mail"), ("mail",), b"", 9,
             "b7d: Freopen abort: mail", 1),
            # Read from a pipe first, the mail is followed once as a file,
            # its part a found at its end; a mail without it ends there.
            ("the mail", looping_mail("mail", again=True), ("-",), None, 9,
             "b7d: Freopen abort: mail", 2),
            ("the mail", looping_mail("mail"), ("-",), None, 14,
             "b7d: Part suffix mismatch: <b> instead of <a>.", 1),
            ("the mail", looping_mail("mail"), ("-",), "mail", 9,
             "b7d: Freopen abort: mail", 1),
            # An absolute name is not followed: the input goes on, and ends.
            ("stdin's path", looping_mail("/proc/self/fd/0"), ("mail",),
             "mail", 12, no_begin, 1),
            ("stdin's path", looping_mail("/proc/self/fd/0"), ("-",), None,
             12, no_begin, 1),
            ("stdin's path", looping_mail("/proc/self/fd/0"), ("-",), "mail",
             12, no_begin, 1),
            ("stdin behind -s", looping_mail("0"), ("-s", "/proc/self/fd/", "-"),
             None, 9, "b7d: Freopen abort: /proc/self/fd/0", 1),
            ("stdin behind -s", looping_mail("0"), ("-s", "/proc/self/fd/", "-"),
             "mail", 9, "b7d: Freopen abort: /proc/self/fd/0", 1),
            ("stdin through a link", looping_mail("back"), ("mail",), "mail",
             9, "b7d: Freopen abort: back", 1),
            ("stdin through a link", looping_mail("back"), ("-",), None, 9,
             "b7d: Freopen abort: back", 1),
            ("stdin through a link", looping_mail("back"), ("-",), "mail", 9,
             "b7d: Freopen abort: back", 1),
            ("a file decoded earlier", decoded_first, ("mail",), b"", 9,
             "b7d: Freopen abort: copy", 2),
            ("a file decoded earlier", decoded_first, ("-",), None, 9,
             "b7d: Freopen abort: copy", 2),
            # It is not there under its name until it is complete, so the
            # part is looked for in the same input, which has no more.
            ("the file being decoded", looping_mail("a"), ("mail",), b"", 12,
             "b7d: No begin line after include: a", 1),
            ("the file being decoded", looping_mail("a"), ("-",), None, 12,
             "b7d: No begin line after include: a", 1),
        ]
        for route, mail, args, stdin, status, message, passes in rows:
            with self.subTest(route=route, args=args, stdin=stdin):
                self.write("mail", mail)
                run = self.run_b7d(*args, stdin=mail if stdin is None else stdin)
                self.assertEqual(run.returncode, status, run.stdout[-200:])
                self.assertEqual(run.stdout, crlf(message + "\n"))
                self.assertEqual(self.read("a"), BIN[:45] * 26 * passes)
                self.assertEqual(run.stderr, crlf(
                    "b7d: a: kept cut short, %d bytes\n" % (45 * 26 * passes)))
                os.remove(self.dir / "a")

    def test_include_names_that_would_leave_the_source_directory(self):
        # b7d runs in work/; beside it lies a part file that carries other
        # bytes than the part pasted into the mail after the include.
        work = self.dir / "work"
        work.mkdir()
        other = BIN[::-1]
        self.write("part", raw(TABLE, "begin part b\n",
                               *(l + "\n" for l in body(other)[1:]), "end\n"))
        pasted, followed = BIN, BIN[:45] + other[45:]
        part = str(self.dir / "part")
        # (arguments before the input, include name, the file it is if it
        # is looked for at all, whether it is followed)
        rows = [
            ((), part, None, pasted),
            ((), "/proc/kmsg", None, pasted),
            ((), "../part", None, pasted),
            ((), "sub/../../part", None, pasted),
            # A -s that names no folder is glued to the name as it is.
            (("-s", "gone/."), "./part", None, pasted),  # makes gone/../part
            (("-s", "gone/./."), "./part", None, pasted),
            (("-s", "../"), "../work/../part", None, pasted),
            # Where the user's own directory leads is the user's.
            (("-s", "../"), "part", "../part", followed),
            (("-s", "../work/../"), "part", "../work/../part", followed),
            (("-s", str(self.dir) + "/"), "part", part, followed),
        ]
        for args, name, path, data in rows:
            with self.subTest(args=args, include=name):
                mail = raw(TABLE, "begin 644 f\n", body(BIN)[0],
                           "\ninclude %s\n" % name, HEADERS, "begin part b\n",
                           *(l + "\n" for l in body(BIN)[1:]), "end\n")
                # Standard input, as -s is not put in front of "-".
                run = self.run_program("-d", *args, "-", stdin=mail, cwd=work)
                self.assertStatus(run, 0)
                joined = "".join(args[1:]) + name
                seam = (["Reading next section from: " + path] if path else
                        ["Cant find: " + joined, "Continuing to read same file."])
                lines = run.stdout.decode("latin-1").split("\r\n")
                start = lines.index("Sequence check on (1).") + 1
                self.assertEqual(lines[start:start + len(seam) + 1],
                                 seam + ["Reading part b"])
                self.assertEqual((work / "f").read_bytes(), data)

    def test_without_proc_an_include_file_is_refused(self):
        """Without /proc an include file cannot be opened through the hold
        that was checked, and opening its name again could open whatever
        was put there since: it is refused. Pasted parts still decode."""
        # /proc is an empty folder, but for what the sanitizers of a
        # checking build read their options from: there they cannot look
        # for leaks.
        hide = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                "mount -t tmpfs none /proc && mkdir /proc/self && "
                "printf 'ASAN_OPTIONS=detect_leaks=0\\0' > /proc/self/environ"
                ' && exec "$@"', "sh"]
        if shutil.which("unshare") is None or subprocess.run(
                hide + ["true"], capture_output=True).returncode != 0:
            self.skipTest("needs unshare and the right to mount (root)")
        parts = self.make_parts(BIN, 9)
        for name in parts:
            self.write("files/" + name, self.read("src/" + name))
        self.write("paste/mail", self.paste(parts))
        for where, name, status, says in [
                ("files", "r.baa", 9, "b7d: Freopen abort: r.bab\n"),
                ("paste", "mail", 0, "")]:
            with self.subTest(input=name):
                run = subprocess.run(hide + [program_path("b7d"), name],
                                     cwd=self.dir / where, capture_output=True,
                                     timeout=60)
                self.assertEqual((run.returncode, run.stdout),
                                 (status, crlf(says)))
                lines = run.stderr.replace(b"\r\n", b"\n").split(b"\n")
                notes = [l for l in lines if l and not
                         l.startswith(b"==") and b"sanitizers" not in l and
                         not l.startswith(b"False positive")]
                decoded = self.read(where + "/r.bin")
                if status:
                    self.assertEqual(notes, [b"b7d: r.bin: kept cut short, "
                                             b"%d bytes" % len(decoded)])
                    self.assertEqual(decoded, BIN[:len(decoded)])
                    self.assertLess(len(decoded), len(BIN))
                else:
                    self.assertEqual(notes, [])
                    self.assertEqual(decoded, BIN)

    def test_an_include_naming_the_descriptor_of_the_file_being_decoded(self):
        # Behind -s /proc/self/fd/ an include names a descriptor of the run
        # itself: the folder the file is created in and the file being
        # written are open among the first few. Neither is ever read as a
        # part; a descriptor that is not open is a part file not there.
        refused = 0
        for n in range(3, 10):
            with self.subTest(descriptor=n):
                mail = raw(TABLE, "begin 644 f\n", body(BIN)[0],
                           "\ninclude %d\n" % n, HEADERS, "begin part b\n",
                           *(l + "\n" for l in body(BIN)[1:]), "end\n")
                run = self.run_program("-s", "/proc/self/fd/", "-", stdin=mail)
                self.assertIn(run.status, (0, 9), run.stdout)
                if run.status == 9:
                    refused += 1
                    self.assertMessages(run, "b7d: Freopen abort: /proc/self/fd/%d" % n)
                    self.assertKeptNamed(run)
                    self.assertEqual(self.read("f"), BIN[:45])
                else:
                    self.assertEqual(self.read("f"), BIN)
                self.forget("f")
        self.assertGreaterEqual(refused, 2)

    def test_a_table_that_keeps_only_the_full_length_decodes_by_itself(self):
        # Full lines in a table that gives M its standard value 45, and the
        # standard values to all but two characters, which it swaps: no
        # line may be decoded as the standard alphabet would.
        for a, b in [("!", '"'), ("0", "_"), (" ", "L")]:
            with self.subTest(swapped=a + b):
                table = "".join(chr(0x20 + v) for v in range(64))
                table = table.replace(a, "\0").replace(b, a).replace("\0", b)
                self.assertEqual(table[45], "M")
                data = random.Random(ord(a)).randbytes(45 * 300)
                self.write("in", raw(text("t.bin", data, lines=body(data, table),
                                          table="table\n" + table + "\n")))
                self.decode("in", fresh=["t.bin"])
                self.assertEqual(self.read("t.bin"), data)

    def test_a_text_ends_after_676_parts(self):
        def chain(count):
            mail = TABLE + "begin 644 f\n"
            for k in range(count):
                if k:
                    mail += "begin part %s\n" % chr(97 + k % 26)
                mail += data_line(BIN[:45]) + letter(k) + "\n"
                mail += "include p%d\n" % (k + 2) if k + 1 < count else "end\n"
            return mail.encode()

        run = self.decode("-", stdin=chain(676))
        self.assertEqual(self.read("f"), BIN[:45] * 676)
        run = self.decode("-", stdin=chain(677), status=9, fresh=["f"])
        self.assertMessages(
            run, "b7d: Too many parts: p677 would be part 677, and a text "
            "has at most 676.")
        self.assertEqual(self.read("f"), BIN[:45] * 676)

    def test_paths_the_user_gives_have_no_length_limit(self):
        deep = "/".join(["d" * 49] * 4)  # 199 characters
        self.write(deep + "/mail", FIXTURES["pasted_parts"])
        self.decode(deep + "/mail")
        self.assertEqual(self.read("p.bin"), BIN)
        # The parts in the long directory, followed behind -s.
        (self.dir / deep / "r.bin").write_bytes(BIN)
        run = self.run_program("-9", "r.bin", program="b7e", cwd=self.dir / deep)
        self.assertStatus(run, 0)
        run = self.decode("-d", "-s", deep + "/", "r.baa")
        self.assertIn(crlf("Reading next section from: %s/r.bab\n" % deep),
                      run.stdout)
        self.assertEqual(self.read("r.bin"), BIN)

    def test_output_files(self):
        cat = FIXTURES["cat"].decode()
        (self.dir / "adir").mkdir()
        # An absolute name, in this test's own part of the temporary folder.
        absolute = str(self.parent / "unsafe")
        cases = [
            (cat.replace("cat.txt", absolute), 4,
             "b7d: Unsafe file name in begin line: " + absolute),
            (cat.replace("cat.txt", "../up"), 4,
             "b7d: Unsafe file name in begin line: ../up"),
            (cat.replace("cat.txt", "adir/../../up"), 4,
             "b7d: Unsafe file name in begin line: adir/../../up"),
            (cat.replace("cat.txt", "adir"), 4, "b7d: Cannot open output file: adir"),
            (cat.replace("cat.txt", "nodir/x"), 4,
             "b7d: Cannot open output file: nodir/x"),
            (cat.replace("cat.txt", "n" * 64), 10,
             "b7d: File name too long in begin line: " + "n" * 64),
            (cat.replace("cat.txt", "in"), 4,
             "b7d: Cannot open output file: in: it is the input file"),
        ]
        for data, status, message in cases:
            with self.subTest(data=data[100:140]):
                self.write("in", data)
                run = self.decode("in", status=status)
                self.assertMessages(run, message)
                self.assertEqual(self.read("in"), data.encode())
        self.assertEqual(self.files(), ["in"])
        self.assertFalse(os.path.exists(absolute))
        self.assertFalse(os.path.exists(self.parent / "up"))
        # The same with the text on standard input, redirected from the file.
        self.write("in", cat.replace("cat.txt", "in"))
        with open(self.dir / "in", "rb") as stdin:
            completed = subprocess.run([program_path("b7d"), "-"], stdin=stdin,
                                       capture_output=True, cwd=self.dir)
        self.assertEqual(completed.returncode, 4)
        self.assertEqual(self.read("in"), cat.replace("cat.txt", "in").encode())
        # -t and the name together are limited only by the system.
        (self.dir / ("t" * 60)).mkdir()
        self.decode("-t", "t" * 60 + "/", "-", stdin=FIXTURES["cat"])
        self.assertEqual(self.read("t" * 60 + "/cat.txt"), b"Cat")
        # -t names a folder with or without its slash; anything else is
        # glued to the name as it is.
        self.decode("-t", "adir", "-", stdin=FIXTURES["cat"])
        self.assertEqual(self.read("adir/cat.txt"), b"Cat")
        self.decode("-t", "adir/", "-", stdin=FIXTURES["cat"], fresh=["adir/cat.txt"])
        self.assertEqual(self.read("adir/cat.txt"), b"Cat")
        self.decode("-t", "nodir", "-", stdin=FIXTURES["cat"])
        self.assertEqual(self.read("nodircat.txt"), b"Cat")

    def test_modes_come_from_the_begin_line_under_the_umask(self):
        cases = [("644", 0o022, 0o644), ("4755", 0o022, 0o755),
                 ("7777", 0o027, 0o750), ("444", 0o000, 0o444),
                 ("600", 0o077, 0o600), ("0", 0o022, 0o000)]
        for mode, mask, expected in cases:
            with self.subTest(mode=mode, umask=oct(mask)):
                name = "m%s" % mode
                old = os.umask(mask)
                try:
                    self.decode("-", stdin=raw(text(name, b"x", mode=mode)))
                finally:
                    os.umask(old)
                self.assertEqual(stat.S_IMODE(os.stat(self.dir / name).st_mode), expected)
                if expected & 0o400 or os.geteuid() == 0:
                    self.assertEqual(self.read(name), b"x")

    def test_a_replaced_file_takes_the_begin_lines_mode_too(self):
        # (mode of the file there, begin line's mode, umask, mode after)
        cases = [(0o600, "755", 0o022, 0o755), (0o755, "644", 0o022, 0o644),
                 (0o644, "600", 0o077, 0o600), (0o666, "664", 0o002, 0o664),
                 (0o700, "4755", 0o027, 0o750)]
        for there, mode, mask, expected in cases:
            with self.subTest(there=oct(there), mode=mode, umask=oct(mask)):
                self.write("f", b"old")
                os.chmod(self.dir / "f", there)
                os.link(self.dir / "f", self.dir / "link")
                old = os.umask(mask)
                try:
                    self.decode("-", stdin=raw(text("f", b"new", mode=mode)))
                finally:
                    os.umask(old)
                self.assertEqual(stat.S_IMODE(os.stat(self.dir / "f").st_mode),
                                 expected)
                self.assertEqual(self.read("f"), b"new")
                # The file that had the name keeps its bytes and its bits.
                self.assertEqual(stat.S_IMODE(os.stat(self.dir / "link").st_mode),
                                 there)
                self.assertEqual(self.read("link"), b"old")
                self.forget("f", "link")

    def test_a_read_error_in_the_input_is_reported(self):
        (self.dir / "adir").mkdir()
        stdin = os.open(self.dir / "adir", os.O_RDONLY)
        try:
            completed = subprocess.run([program_path("b7d"), "-"], stdin=stdin,
                                       capture_output=True, cwd=self.dir)
        finally:
            os.close(stdin)
        self.assertEqual(completed.returncode, 2)
        self.assertEqual(completed.stdout,
                         b"b7d: Error reading <stdin>: Is a directory\r\n")


def sample(rng, size):
    """Random bytes rich in CR LF pairs, lone CRs and LFs, and 0x1A bytes;
    every other sample ends in a run of 0x1A."""
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.15:
            out += rng.choice([b"\r\n", b"\r", b"\n", b"\x1a", b"\n\r"])
        else:
            out.append(rng.randrange(256))
    del out[size:]
    if size >= 2 and rng.random() < 0.5:
        out[-2:] = b"\x1a\x1a"
    return bytes(out)


class RoundTripTest(ProgramTest):
    """b7e then b7d gives back every file byte for byte."""

    program = "b7d"

    def test_whole_texts_through_a_pipe(self):
        rng = random.Random(45)
        sizes = [0, 1, 2, 3, 44, 45, 46, 90, 91, 135, 136, 200000] + [
            rng.randrange(4000) for _ in range(8)]
        src, dst = self.dir / "src", self.dir / "dst"
        src.mkdir()
        dst.mkdir()
        for size in sizes:
            with self.subTest(size=size):
                data = sample(rng, size)
                (src / "f").write_bytes(data)
                b7e = subprocess.Popen([program_path("b7e"), "f", "-"], cwd=src,
                                       stdout=subprocess.PIPE)
                b7d = subprocess.run([program_path("b7d"), "-"], cwd=dst,
                                     stdin=b7e.stdout, capture_output=True)
                b7e.stdout.close()
                self.assertEqual(b7e.wait(), 0)
                self.assertEqual((b7d.returncode, b7d.stdout), (0, b""))
                self.assertEqual((dst / "f").read_bytes(), data)

    def test_split_texts_as_part_files_and_pasted(self):
        rng = random.Random(300)
        small = [0, 1, 45, 46, 91]
        plans = {1: small + [rng.randrange(1000, 3000)],
                 2: small + [rng.randrange(1000, 3000)],
                 6: small + [rng.randrange(1000, 4000)],
                 7: small + [rng.randrange(1000, 4000)],
                 300: [0, 44, 294 * 45, 295 * 45, 100000]}
        src, paste = self.dir / "src", self.dir / "paste"
        paste.mkdir()
        (self.dir / "dst").mkdir()
        for count, sizes in plans.items():
            for size in sizes:
                with self.subTest(count=count, size=size):
                    shutil.rmtree(src, ignore_errors=True)
                    src.mkdir()
                    data = sample(rng, size)
                    (src / "f.bin").write_bytes(data)
                    run = self.run_program("-%d" % count, "f.bin", program="b7e",
                                           cwd=src)
                    self.assertStatus(run, 0)
                    parts = sorted(p for p in os.listdir(src) if p != "f.bin")
                    self.assertEqual(parts[0], "f.baa")
                    run = self.run_program("-s", "src/", "-t", "dst/", "f.baa")
                    self.assertStatus(run, 0)
                    self.assertEqual(self.read("dst/f.bin"), data)
                    (paste / "mail").write_bytes(b"".join(
                        crlf(HEADERS) + (src / p).read_bytes() + b"-- \r\nme\r\n"
                        for p in parts))
                    run = self.run_program("mail", cwd=paste)
                    self.assertStatus(run, 0)
                    self.assertEqual(run.stdout, b"")
                    self.assertEqual((paste / "f.bin").read_bytes(), data)


if __name__ == "__main__":
    main()
