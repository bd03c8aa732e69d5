"""End-to-end tests of arcpry: options, the scan, members made, messages."""

import os
import select
import subprocess
import tty

from harness import ProgramTest, Run, crlf, main, program_path

HEADER = b"""From kit@example Mon Dec  4 10:00:00 1989
#!/bin/sh
# This is a shell archive; unpack it with arcpry.
echo x - extracting
mkdir sub
"""


def section(name, body, marker=b"END_OF_FILE", word=b"sed 's/^X//'"):
    """One member: its opening line, the body lines as given, the closing
    line."""
    return (word + b" > '" + name + b"' << '" + marker + b"'\n" + body +
            marker + b"\n")


def prefixed(text):
    return b"".join(b"X" + line + b"\n" for line in text.split(b"\n"))


def perror(text):
    """A message in the perror form as the text stream writes it."""
    return crlf(b"\narcpry: " + text + b"\n")


# A window title and a line clear, as a name from a stranger's archive may
# carry them, and how a terminal is shown them.
CONTROLS = b"\x1b]2;title\x07\x1b[2K"
SHOWN = b"\\033]2;title\\007\\033[2K"


def extracting(*names):
    return b"".join(crlf(b"arcpry: Extracting  " + n + b"\n") for n in names)


class ArcpryTest(ProgramTest):
    program = "arcpry"

    def run_on_file(self, archive):
        """Runs arcpry with an open file as its standard input."""
        completed = subprocess.run([program_path("arcpry"), "-"], stdin=archive,
                                   capture_output=True, cwd=self.dir,
                                   timeout=120)
        return Run(completed.returncode, completed.stdout, completed.stderr,
                   self.dir)

    def run_on_terminal(self, *args):
        """Runs arcpry with standard output and standard error each on a
        pseudo-terminal of its own, in raw mode so that the bytes arrive as
        written."""
        masters, slaves = [], []
        for _ in range(2):
            master, slave = os.openpty()
            tty.setraw(slave)
            masters.append(master)
            slaves.append(slave)
        proc = subprocess.Popen([program_path("arcpry"), *args],
                                stdin=subprocess.DEVNULL, stdout=slaves[0],
                                stderr=slaves[1], cwd=self.dir)
        for slave in slaves:
            os.close(slave)
        got = {master: b"" for master in masters}
        reading = set(masters)
        while reading:
            ready, _, _ = select.select(list(reading), [], [], 60)
            self.assertTrue(ready, "arcpry wrote nothing for a minute")
            for master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:  # the terminal is closed and drained
                    data = b""
                got[master] += data
                if not data:
                    reading.remove(master)
        status = proc.wait(timeout=60)
        for master in masters:
            os.close(master)
        return Run(status, got[masters[0]], got[masters[1]], self.dir)

    # -------- command line --------

    def test_usage_box_on_standard_output_with_status_0(self):
        run = self.run_program(stdin=b"cat > x << E\nbody\nE\n")
        self.assertStatus(run, 0)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(self.files(), [])
        self.assertTrue(run.stdout.endswith(b"\r\n"))
        lines = run.stdout.split(b"\r\n")[:-1]
        self.assertEqual(len(lines), 18)
        for number, line in enumerate(lines, 1):
            margin = b"  " if number in (2, 3) else b" "
            self.assertEqual(line[:2], b" \xdb")
            self.assertEqual(line[60:], b"\xdb" + margin)
        self.assertEqual(lines[0][2:60], b"\xdf" * 58)
        self.assertEqual(lines[17][2:60], b"\xdc" * 58)
        self.assertTrue(lines[1].startswith(b" \xdb Arcpry ("))
        self.assertIn(b"$Author: b7tools $ \xdb", lines[1])
        self.assertEqual(
            lines[2][2:60],
            b"          $Date: 89/12/08 10:31:58 $   $Revision: 1.1 $   ")
        self.assertEqual(
            lines[3][2:60],
            b" Usage:  arcpry [-t] [-b] [-v] [-xfile] [files(s)         ")
        self.assertEqual(
            lines[11][2:60],
            b"         -v Be verbose. Used only for debugging purposes. ")
        self.assertEqual(
            lines[15][2:60],
            b" OS:     DOS or OS/2                                      ")
        self.assertTrue(lines[16].startswith(b" \xdb Credits: "))

    def test_bad_options_print_their_message_then_the_usage_box_status_2(self):
        box = self.run_program().stdout
        argv0 = program_path("arcpry").encode()
        for args, message in [
                (["-q"], b": illegal option -- q"),
                (["-tq", "a.kit"], b": illegal option -- q"),
                (["-:"], b": illegal option -- :"),
                (["-x"], b": option requires an argument -- x"),
                (["-t", "-x"], b": option requires an argument -- x")]:
            with self.subTest(args=args):
                run = self.run_program(*args, stdin=section(b"f", b"Xa\n"))
                self.assertStatus(run, 2)
                self.assertEqual(run.stdout, argv0 + message + b"\r\n" + box)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(self.files(), [])

    def test_which_arguments_are_archives(self):
        kit = section(b"from-stdin", b"Xs\n")
        self.write("a.kit", section(b"from-a", b"Xa\n"))
        self.write("-t", section(b"from-dash-t", b"Xt\n"))
        cases = [
            (["-t"], b"from-stdin\r\n", []),
            (["-b"], extracting(b"from-stdin"), ["from-stdin"]),
            (["-"], extracting(b"from-stdin"), ["from-stdin"]),
            (["--", "-x.kit"], extracting(b"from-stdin"), ["from-stdin"]),
            (["-xfrom-a", "a.kit"], extracting(b"from-a"), ["from-a"]),
            (["a.kit", "-t"], extracting(b"from-a", b"from-dash-t"),
             ["from-a", "from-dash-t"]),
            (["-tv", "a.kit"],
             crlf(b"Entering disembowel\nAbout to do getnames\n"
                  b"Getnames: buf is sed 's/^X//' > 'from-a' << 'END_OF_FILE'\n"
                  b"from-a\n"), []),
        ]
        for args, stdout, made in cases:
            with self.subTest(args=args):
                run = self.run_program(*args, stdin=kit)
                self.assertStatus(run, 0)
                self.assertEqual((run.stdout, run.stderr), (stdout, b""))
                self.assertEqual(self.files(), sorted(["-t", "a.kit"] + made))
                for name in made:
                    os.remove(self.dir / name)

    def test_archive_that_cannot_be_opened_ends_the_run_with_status_1(self):
        self.write("good.kit", section(b"good", b"Xg\n"))
        self.write("later.kit", section(b"later", b"Xl\n"))
        (self.dir / "dir.kit").mkdir()
        cases = [
            (["good.kit", "missing.kit", "later.kit"],
             b"No such file or directory", [b"good"]),
            (["good.kit", "dir.kit", "later.kit"], b"Is a directory", [b"good"]),
            # -x takes notes.txt, which is also the first archive name.
            (["-x", "notes.txt", "good.kit"], b"No such file or directory", []),
            ([""], b"No such file or directory", []),
        ]
        for args, reason, made in cases:
            with self.subTest(args=args):
                run = self.run_program(*args)
                self.assertStatus(run, 1)
                self.assertEqual(run.stdout, extracting(*made))
                self.assertEqual(run.stderr, perror(reason))
                self.assertNotIn("later", self.files())
                for name in made:
                    os.remove(self.dir / name.decode())

    def test_several_archives_are_each_scanned_from_their_first_line(self):
        self.write("one.kit", HEADER + section(b"a", b"Xone\n", b"E1"))
        # No name has been given in this archive yet: the opening line is
        # passed over although the first archive named a file.
        self.write("two.kit", b"cat << E2\nXlost\nE2\n" +
                   section(b"b", b"Xtwo\n", b"E2") +
                   section(b"a", b"Xagain\n", b"E2"))
        run = self.run_program("one.kit", "two.kit")
        self.assertStatus(run, 0)
        self.assertEqual(run.stdout, extracting(b"a", b"b", b"a"))
        self.assertEqual(run.read("a"), b"again\r\n")
        self.assertEqual(run.read("b"), b"two\r\n")

    # -------- bodies --------

    def test_x_prefix_and_closing_line(self):
        body = (b"Xplain\nXXdata\n Xindented\n\nXylophone\nnoprefix\n"
                b"X\tcat > inner << END_OF_FILE\nX\n\xff\x00\x01 bytes\n")
        expected = crlf(b"plain\nXdata\n Xindented\n\nylophone\nnoprefix\n"
                        b"\tcat > inner << END_OF_FILE\n\n\xff\x00\x01 bytes\n")
        for word in [b"sed 's/^X//'", b"gres '^X' ''", b"cat"]:
            with self.subTest(word=word):
                kit = HEADER + section(b"m.txt", body, word=word) + b"exit 0\n"
                run = self.run_program("-b", stdin=kit)
                self.assertStatus(run, 0)
                self.assertEqual((run.stdout, run.stderr),
                                 (extracting(b"m.txt"), b""))
                self.assertEqual(self.files(), ["m.txt"])
                self.assertEqual(run.read("m.txt"), expected)

    def test_end_marker_is_a_prefix_at_the_start_of_the_line(self):
        kit = (b"sed 's/^X//' > a << KIT_EOF\nXone\n KIT_EOF\nKIT_EOFX\n"
               b"Xafter\nKIT_EOF_OLD\n" + section(b"b", b"Xb\n", b"KIT_EOF"))
        run = self.run_program("-b", stdin=kit)
        self.assertStatus(run, 0)
        self.assertEqual(run.read("a"), crlf(b"one\n KIT_EOF\n"))
        self.assertEqual(run.read("b"), crlf(b"b\n"))
        self.assertEqual(run.stderr, b"")

    def test_a_dash_after_the_here_document_sign_lets_tabs_stand(self):
        # The end marker is E, not -E, and may follow tabs; the body keeps
        # its tabs in DOS text.
        run = self.run_program("-b", stdin=b"cat > t <<-E\n\tXa\nXb\n\t\tE\n" +
                               section(b"f", b"Xf\n"))
        self.assertStatus(run, 0)
        self.assertEqual(run.stdout, extracting(b"t", b"f"))
        self.assertEqual(run.read("t"), crlf(b"\tXa\nb\n"))
        self.assertEqual(run.read("f"), crlf(b"f\n"))

    def test_an_empty_end_marker_closes_at_the_first_empty_line(self):
        # As a shell reads it: never at once, so that the body's lines are
        # not scanned for members.
        run = self.run_program("-b", stdin=b"cat > e << ''\nXbody\n" +
                               section(b"hidden", b"Xh\n") + b"\n" +
                               section(b"f", b"Xf\n"))
        self.assertStatus(run, 0)
        self.assertEqual(run.stdout, extracting(b"e", b"f"))
        self.assertFalse((run.dir / "hidden").exists())
        self.assertEqual(run.read("f"), crlf(b"f\n"))

    def test_archive_ending_inside_a_body_is_written_then_reported(self):
        warning = perror(b"m: the archive ends before the end marker EOF; "
                         b"the file may be cut short")
        for tail, content in [(b"", b"one\n\n"),
                              (b"Xpartial", b"one\nXpartial\n"),
                              (b"EO", b"one\nEO\n")]:
            with self.subTest(tail=tail):
                if (self.dir / "m").exists():
                    os.remove(self.dir / "m")
                run = self.run_program(
                    "-b", stdin=b"cat > m << EOF\nXone\n" + tail)
                self.assertStatus(run, 1)
                self.assertEqual(run.stdout, extracting(b"m"))
                self.assertEqual(run.stderr, warning)
                self.assertEqual(run.read("m"), crlf(content))

    def test_lines_of_any_length_reach_the_file_whole(self):
        long_body = b"L" * 300000
        long_name = b"n" * 200
        kit = (b"cat > '" + long_name + b"' << '" + b"M" * 1000 + b"'  " +
               b" " * 100000 + b"\nX" + long_body + b"\n" + b"M" * 1000 +
               b"\n")
        run = self.run_program("-b", stdin=kit)
        self.assertStatus(run, 0)
        self.assertEqual(run.read(long_name.decode()), long_body + b"\r\n")

    def test_lines_longer_than_a_read_piece(self):
        piece = 65536  # arcpry reads lines in pieces of this size
        lengths = (piece - 2, piece - 1, piece, 3 * piece)
        lines = [bytes([65 + i]) * n for i, n in enumerate(lengths)]
        lines.append(b"X" + lines[2])
        body = b"".join(b"X" + line + b"\n" for line in lines)
        far = b"cat " + b"y" * 100000 + b" > 'far' << EOF"
        kit = (b"cat > long << END\n" + body + b"END" + b"z" * 100000 +
               b"\n" + far + b"\nXf\nEOF\n" + b" " * 100000 +
               b"\tcat > near << E\nXn\n")
        listing = self.run_program("-t", stdin=kit + b"E\n")
        self.assertEqual(listing.stdout, crlf(b"long\nfar\nnear\n"))
        verbose = self.run_program("-v", stdin=kit + b"E\n")
        self.assertIn(crlf(b"Getnames: buf is " + far + b"\n"), verbose.stdout)
        warning = perror(b"near: the archive ends before the end marker E; "
                         b"the file may be cut short")
        # A last line without its line end is written as it stands, its X
        # and a start like the end marker kept, however long it is.
        tails = [b"X" + b"t" * (piece - 1), b"X" + b"t" * piece,
                 b"X" + b"t" * 3 * piece, b"E" + b"e" * 3 * piece]
        for tail in tails:
            content = tail
            with self.subTest(tail=len(tail), first=tail[:1]):
                if (self.dir / "near").exists():
                    os.remove(self.dir / "near")
                run = self.run_program("-b", stdin=kit + tail)
                self.assertStatus(run, 1)
                self.assertEqual(run.stdout,
                                 extracting(b"long", b"far", b"near"))
                self.assertEqual(run.stderr, warning)
                self.assertEqual(run.read("long"),
                                 crlf(b"".join(l + b"\n" for l in lines)))
                self.assertEqual(run.read("far"), b"f\r\n")
                self.assertEqual(run.read("near"),
                                 crlf(b"n\n" + content + b"\n"))

    def test_only_a_whole_line_can_open_a_member(self):
        piece = 65536
        opening = b"sed 's/^X//' > 'evil' << 'E'"
        good = section(b"good", b"Xg\n")
        # An opening line's words after the first 64 KiB of a line are
        # still the middle of that line.
        for length in (piece, piece + 1, 3 * piece):
            with self.subTest(length=length):
                kit = b"#" * length + opening + b"\nXevil\nE\n" + good
                run = self.run_program("-b", stdin=kit)
                self.assertStatus(run, 0)
                self.assertEqual(run.stdout, extracting(b"good"))
                self.assertEqual(self.files(), ["good"])
                os.remove(self.dir / "good")
        # An archive that ends inside a long opening line opens nothing.
        for length in (piece, 3 * piece):
            with self.subTest(unfinished=length):
                run = self.run_program("-b", stdin=opening + b" " * length)
                self.assertEqual((run.stdout, run.stderr), (b"", b""))
                self.assertEqual(self.files(), [])

    def test_dos_archive_and_existing_member_replaced(self):
        self.write("m", b"old contents " * 1000)
        kit = crlf(section(b"m", b"Xnew\nX\n")) + b"\x1a"
        run = self.run_program("-b", stdin=kit)
        self.assertStatus(run, 0)
        self.assertEqual((run.stdout, run.stderr), (extracting(b"m"), b""))
        self.assertEqual(run.read("m"), b"new\r\n\r\n")

    # -------- opening lines, listing, selection, verbose --------

    def test_a_kit_that_only_u_follows_says_so_after_its_scan(self):
        hint = crlf(b"arcpry: kit: this kit uses cd, variables or other "
                    b"scripts; arcpry -u makes its files as a shell would\n")
        plain = section(b"a", b"Xa\n")
        for name, kit, said in [
                ("cd", b"cd lib\n" + plain, hint),
                ("guard", b"if test -f a; then :; else\n" + plain + b"fi\n",
                 hint),
                ("variable", section(b"$OUT", b"Xo\n"), hint),
                ("script", section(b"b", b"XXb\n", word=b"sed 's/^XX//'"),
                 hint),
                # A size check is one the plain scan holds too.
                ("check", plain + b"if test 2 -ne `wc -c < a`; then :; fi\n",
                 b"")]:
            with self.subTest(kit=name):
                self.write("kit", kit)
                run = self.run_program("kit")
                self.assertStatus(run, 0)
                self.assertEqual(run.stderr, said)

    def test_a_member_needs_a_name_and_an_end_marker_of_its_own(self):
        kit = (b"cat << E\nXno name\nE\n"
               b"cat > 'first' << E\nX1\nE\n"
               b"cat << F\nX2\nF\n"                  # no name of its own
               b"cat > second\nX3\nF\n"             # no marker of its own
               b"sedan > 'third' <<E\nX4\nE\n"
               b"  \tcat > fourth << E\nX5\nE\n"
               b"SED > not << E\nE\n"
               # Prose that begins with "cat" gives neither.
               b"catalogue of names\n"
               b"SED > not << E\nE\n")
        for args, stdout in [
                (["-t"], crlf(b"first\nthird\nfourth\n")),
                (["-b"], extracting(b"first", b"third", b"fourth"))]:
            with self.subTest(args=args):
                for name in self.files():
                    os.remove(self.dir / name)
                run = self.run_program(*args, stdin=kit)
                self.assertStatus(run, 0)
                self.assertEqual((run.stdout, run.stderr), (stdout, b""))
        self.assertEqual(self.files(), ["first", "fourth", "third"])
        self.assertEqual(run.read("first"), b"1\r\n")
        self.assertEqual(run.read("third"), b"4\r\n")
        self.assertEqual(run.read("fourth"), b"5\r\n")

    def test_kit_with_a_decoder_section_and_a_done_mark_between_members(self):
        encoded = b"Xbegin 644 tool.bin\nX#0V%T\nX`\nXend\n"
        kit = (HEADER + section(b"first.txt", prefixed(b"one\ntwo")) +
               b"echo x - tool.bin\n"
               b"sed 's/^X//' << 'END_OF_FILE' | decoder\n" + encoded +
               b"END_OF_FILE\n" +
               section(b"second.txt", prefixed(b"three")) +
               b"echo 'End of kit 1'\n"
               b"cat /dev/null > kit1isdone\n" +
               section(b"third.txt", prefixed(b"four")) +
               b"exit 0\n")
        names = [b"first.txt", b"second.txt", b"third.txt"]
        run = self.run_program("-t", stdin=kit)
        self.assertStatus(run, 0)
        self.assertEqual((run.stdout, run.stderr),
                         (crlf(b"".join(n + b"\n" for n in names)), b""))
        self.assertEqual(self.files(), [])
        run = self.run_program("-", stdin=kit)
        self.assertStatus(run, 0)
        self.assertEqual((run.stdout, run.stderr), (extracting(*names), b""))
        self.assertEqual(self.files(), [n.decode() for n in names])
        self.assertEqual(run.read("first.txt"), b"one\r\ntwo\r\n")
        self.assertEqual(run.read("second.txt"), b"three\r\n")
        self.assertEqual(run.read("third.txt"), b"four\r\n")

    def test_names_and_markers_beyond_4096_bytes_open_no_member(self):
        # A name of 4096 bytes is a member, though no system path is as long.
        at_bound = b"n" * 4096
        kit = (section(b"a" * 4097, b"Xlong name\ncat > inner1 << E\nXi\nE\n") +
               section(b"b", b"Xlong marker\ncat > inner2 << E\nXj\nE\n",
                       marker=b"M" * 4097) +
               section(at_bound, b"Xx\n") +
               section(b"c", b"Xat the bound\n", marker=b"M" * 4096))
        run = self.run_program("-t", stdin=kit)
        self.assertEqual(run.stdout,
                         crlf(b"inner1\ninner2\n" + at_bound + b"\nc\n"))
        run = self.run_program("-b", stdin=kit)
        self.assertStatus(run, 1)
        self.assertEqual(run.stdout,
                         extracting(b"inner1", b"inner2", at_bound, b"c"))
        self.assertEqual(run.stderr,
                         perror(at_bound + b": File name too long"))
        self.assertEqual(self.files(), ["c", "inner1", "inner2"])
        self.assertEqual(run.read("c"), b"at the bound\r\n")

    def test_listing_mode_lists_every_opening_line_and_writes_nothing(self):
        script = (b"cat > build.sh << 'SH'\n"
                  b"#!/bin/sh\n"
                  b"  sed -e 's/a/b/' < in > out\n"
                  b"\tcat > conf << X\n"
                  b"gres pattern\n"
                  b"SH\n")
        kit = (b"cat << E\nE\n" + HEADER + script +
               section(b"b", b"Xcat > hidden << E\n"))
        run = self.run_program("-t", "-xb", stdin=kit)
        self.assertStatus(run, 0)
        # "gres pattern" gives neither a name nor a marker: it is not listed.
        self.assertEqual(run.stdout, crlf(b"build.sh\nout\nconf\nb\n"))
        self.assertEqual((run.stderr, self.files()), (b"", []))

    def test_selection_extracts_only_the_names_given(self):
        kit = (section(b"a", b"Xa\n") + section(b"b", b"Xb\n") +
               section(b"c", b"Xc\n") + section(b"b", b"Xb again\n"))
        unmatched = b"no member of the archives has this name"
        cases = [(["-xb"], [b"b", b"b"], b""),
                 (["-xc", "-xa", "-xc"], [b"a", b"c"], b""),
                 (["-xB"], [], perror(b"B: " + unmatched)),
                 (["-xz", "-xa", "-xB"], [b"a"],
                  perror(b"B: " + unmatched) + perror(b"z: " + unmatched)),
                 (["-xa", "-xb", "-xc"], [b"a", b"b", b"c", b"b"], b"")]
        for args, made, stderr in cases:
            with self.subTest(args=args):
                for name in self.files():
                    os.remove(self.dir / name)
                run = self.run_program(*args, stdin=kit)
                self.assertStatus(run, 1 if stderr else 0)
                self.assertEqual(run.stderr, stderr)
                self.assertEqual(run.stdout, extracting(*made))
                self.assertEqual(self.files(),
                                 sorted(set(n.decode() for n in made)))

    def test_verbose_lines_in_order(self):
        line = b"sed 's/^X//' > 'v.txt' << 'END_OF_FILE'"
        run = self.run_program("-v", stdin=b"# start\n" + line +
                               b"\nXv\nEND_OF_FILE\n")
        self.assertStatus(run, 0)
        self.assertEqual(run.stdout, crlf(
            b"Entering disembowel\nAbout to do getnames\n"
            b"Getnames: buf is " + line + b"\n"
            b"arcpry: Extracting  v.txt\n"
            b"        stopping at END_OF_FILE\n"))
        self.assertEqual(run.read("v.txt"), b"v\r\n")

    # -------- members that cannot or must not be created --------

    def test_unsafe_names_are_refused_and_nothing_lands_outside(self):
        work = self.dir / "work"
        work.mkdir()
        absolute = bytes(self.dir / "abs.txt")
        kit = (section(b"../up.txt", b"cat > 'inner' << E\nXi\nE\n") +
               section(absolute, b"Xabs\n") +
               section(b"sub/../../deep.txt", b"Xdeep\n") +
               section(b"..", b"Xdots\n") +
               section(b"ok..txt", b"Xok\n"))
        run = self.run_program("-b", stdin=kit, cwd=work)
        self.assertStatus(run, 1)
        self.assertEqual(run.stdout, extracting(
            b"../up.txt", absolute, b"sub/../../deep.txt", b"..",
            b"ok..txt"))
        self.assertEqual(run.stderr, b"".join([
            perror(b"../up.txt: not extracted: the name has a \"..\" component"),
            perror(absolute + b": not extracted: the name is absolute"),
            perror(b"sub/../../deep.txt: not extracted: the name has a \"..\" "
                   b"component"),
            perror(b"..: not extracted: the name has a \"..\" component")]))
        # The refused member's body was passed over whole: the opening
        # line inside it made nothing.
        self.assertEqual(sorted(os.listdir(work)), ["ok..txt"])
        self.assertEqual(os.listdir(self.dir), ["work"])

    def test_member_that_cannot_be_created_is_reported_and_the_scan_goes_on(self):
        (self.dir / "adir").mkdir()
        kit = (section(b"missing/dir/m", b"Xm\n"
                       b"cat > 'inner' << 'E'\nXi\nE\n") +
               section(b"adir", b"Xa\n") +
               section(b"after", b"Xafter\n"))
        run = self.run_program("-b", stdin=kit)
        self.assertStatus(run, 1)
        self.assertEqual(run.stdout, extracting(b"missing/dir/m", b"adir",
                                                b"after"))
        self.assertEqual(run.stderr, perror(
            b"missing/dir/m: No such file or directory") + crlf(
            b"arcpry: missing/dir/m: folders are not made without -u\n") +
            perror(b"adir: Is a directory"))
        # The body of the member not made holds an opening line: it made
        # nothing.
        self.assertFalse((self.dir / "inner").exists())
        self.assertEqual(run.read("after"), b"after\r\n")

    def test_member_named_like_the_archive_is_refused(self):
        kit = (section(b"self.kit", b"Xdestroyed\n") +
               section(b"./self.kit", b"Xdestroyed\n") +
               section(b"link.kit", b"Xdestroyed\n") +
               section(b"other", b"Xo\n"))
        message = b"".join(
            perror(n + b": not extracted: it is the archive being read")
            for n in [b"self.kit", b"./self.kit", b"link.kit"])
        for how in ["named", "standard input"]:
            with self.subTest(how=how):
                path = self.write("self.kit", kit)
                if not (self.dir / "link.kit").exists():
                    os.symlink("self.kit", self.dir / "link.kit")
                if how == "named":
                    run = self.run_program("self.kit")
                else:
                    with open(path, "rb") as archive:
                        run = self.run_on_file(archive)
                self.assertStatus(run, 1)
                self.assertEqual(run.stderr, message)
                self.assertEqual(self.read("self.kit"), kit)
                self.assertEqual(self.read("other"), b"o\r\n")

    def test_names_from_the_archive_are_escaped_on_a_terminal_only(self):
        name = b"evil" + CONTROLS + b".txt"
        marker = b"END" + CONTROLS
        archive = b"self" + CONTROLS + b".kit"
        absolute = b"/" + CONTROLS
        parent = b"../" + CONTROLS
        cut = b"cut" + CONTROLS
        openings = [b"sed 's/^X//' > '" + name + b"' << '" + marker + b"'"]
        kit = openings[0] + b"\nXbody\n" + marker + b"\n"
        for member in [absolute, parent, archive]:
            kit += section(member, b"Xx\n" * 5000)
            openings.append(b"sed 's/^X//' > '" + member +
                            b"' << 'END_OF_FILE'")
        openings.append(b"cat > '" + cut + b"' << '" + marker + b"'")
        kit += openings[-1] + b"\nXc\n"
        archive_name = archive.decode("latin-1")
        self.write(archive_name, kit)
        members = [name, absolute, parent, archive, cut]
        refused = [
            absolute + b": not extracted: the name is absolute",
            parent + b': not extracted: the name has a ".." component',
            archive + b": not extracted: it is the archive being read",
            cut + b": the archive ends before the end marker " + marker +
            b"; the file may be cut short"]

        def getnames(line):
            return b"About to do getnames\nGetnames: buf is " + line + b"\n"

        verbose = (b"Entering disembowel\n" + getnames(openings[0]) +
                   b"arcpry: Extracting  " + name + b"\n"
                   b"        stopping at " + marker + b"\n" +
                   b"".join(map(getnames, openings[1:])))
        cases = [
            (["-t"], crlf(b"".join(m + b"\n" for m in members)), b""),
            (["-b"], extracting(*members), b"".join(map(perror, refused))),
            (["-v", "-x" + name.decode()], crlf(verbose), b""),
        ]
        for args, stdout, stderr in cases:
            for where in ["pipe", "terminal"]:
                with self.subTest(args=args[0], where=where):
                    for made in self.files():
                        if made != archive_name:
                            os.remove(self.dir / made)
                    if where == "pipe":
                        run = self.run_program(*args, archive_name)
                        shown = lambda text: text
                    else:
                        run = self.run_on_terminal(*args, archive_name)
                        shown = lambda text: text.replace(CONTROLS, SHOWN)
                    self.assertStatus(run, 1 if args == ["-b"] else 0)
                    self.assertEqual(run.stdout, shown(stdout))
                    self.assertEqual(run.stderr, shown(stderr))
                    if args != ["-t"]:
                        self.assertEqual(run.read(name.decode()), b"body\r\n")
                    self.assertEqual(self.read(archive_name), kit)

    def test_failing_standard_output_is_reported_with_status_1(self):
        self.write("a.kit", section(b"a", b"Xa\n"))
        with open("/dev/full", "wb") as full:
            run = self.run_program("-t", "a.kit", stdout=full)
        self.assertStatus(run, 1)
        self.assertEqual(run.stderr,
                         perror(b"standard output: No space left on device"))


if __name__ == "__main__":
    main()
