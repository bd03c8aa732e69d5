"""End-to-end tests of b7d on mail as users save it: part files beside the
input, prose between pasted parts, parts in any order in one mailbox file,
and the name of a cut-short file that a stopped run keeps."""

import itertools
import os
import random
import re

from harness import ProgramTest, crlf, main


def mail(subject, body, prose=""):
    """One mail around body, as a mail program saves it."""
    return (("From: someone@example.org\nSubject: %s\n\n%s" % (subject, prose))
            .encode() + body + b"\n-- \nsent from the tests\n\n")


# Mail text that starts with a keyword's letters, between pasted parts.
PROSE = ("beginning of the week, then\nbegin\nbegin with a call\n"
         "begin partial results\ntables, spreadsheet output\n")


class MailboxTest(ProgramTest):
    program = "b7d"

    def split(self, name, data, count):
        """b7e's parts of data saved as name, count lines a part, made in a
        folder of their own: a list of (part name, bytes)."""
        work = self.parent / ("b7e-" + name)
        work.mkdir()
        (work / name).write_bytes(data)
        run = self.run_program("-%d" % count, name, program="b7e", cwd=work)
        self.assertStatus(run, 0)
        return [(p, (work / p).read_bytes())
                for p in sorted(os.listdir(work)) if p != name]

    def assertMessages(self, run, *lines):
        self.assertEqual(run.stdout, crlf("".join(l + "\n" for l in lines)))

    def assertKept(self, run, name, data):
        """The run kept a cut-short name, a start of data, and said so on
        standard error."""
        kept = run.read(name)
        self.assertEqual(kept, data[:len(kept)])
        self.assertLess(len(kept), len(data))
        self.assertEqual(run.stderr, crlf(
            "b7d: %s: kept cut short, %d bytes\n" % (name, len(kept))))

    def test_part_files_beside_the_input_are_followed_from_anywhere(self):
        data = random.Random(35).randbytes(35000)
        parts = self.split("report.pdf", data, 300)
        self.assertEqual([p for p, _ in parts],
                         ["report.baa", "report.bab", "report.bac"])
        for name, body in parts:
            self.write(name, body)
        out = self.dir / "out"
        out.mkdir()
        run = self.run_program("-d", "../report.baa", cwd=out)
        self.assertStatus(run, 0)
        self.assertEqual((out / "report.pdf").read_bytes(), data)
        seams = run.stdout.decode().split("\r\n")
        self.assertIn("Reading next section from: ../report.bab", seams)
        self.assertIn("Reading next section from: ../report.bac", seams)
        # The current directory comes first, then the input's folder.
        (out / "report.pdf").unlink()
        (out / "report.bab").write_bytes(parts[1][1])
        run = self.run_program("-d", "../report.baa", cwd=out)
        self.assertStatus(run, 0)
        seams = [l for l in run.stdout.decode().split("\r\n")
                 if l.startswith("Reading next")]
        self.assertEqual(seams, ["Reading next section from: report.bab",
                                 "Reading next section from: ../report.bac"])
        self.assertEqual((out / "report.pdf").read_bytes(), data)
        # Behind -s only the -s folder is looked in.
        (out / "report.pdf").unlink()
        (out / "report.bab").unlink()
        run = self.run_program("-s", "./", "../report.baa", cwd=out)
        self.assertStatus(run, 12)
        self.assertMessages(run, "b7d: No begin line after include: ./report.bab")
        self.assertKept(run, "report.pdf", data)

    def test_prose_between_parts_is_passed_over(self):
        data = random.Random(7).randbytes(2000)
        parts = self.split("r.bin", data, 12)
        box = b"".join(mail("part %d" % i, body, PROSE)
                       for i, (_, body) in enumerate(parts))
        self.write("box", box)
        for args, stdin in [(("box",), b""), (("-",), box)]:
            with self.subTest(args=args):
                run = self.run_program(*args, stdin=stdin)
                self.assertStatus(run, 0)
                self.assertEqual((run.stdout, run.stderr), (b"", b""))
                self.assertEqual(self.read("r.bin"), data)
                os.remove(self.dir / "r.bin")

    def texts(self):
        """Three texts of several parts each: {file name: (data, parts)}."""
        rng = random.Random(3)
        return {name: (data, self.split(name, data, count))
                for name, data, count in [
                    ("one.bin", rng.randbytes(900), 6),
                    ("two.txt", b"line of text\r\n" * 300, 20),
                    ("three.dat", rng.randbytes(1500), 5)]}

    def test_parts_in_any_order_in_a_mailbox_file(self):
        texts = self.texts()
        every = [(part, body) for _, parts in texts.values() for part, body in parts]
        self.assertGreater(len(every), 15)
        for seed in range(int(os.environ.get('B7_SEEDS', 6))):
            with self.subTest(seed=seed):
                order = every[:]
                random.Random(seed).shuffle(order)
                self.write("mailbox", b"".join(
                    mail("parts: " + part, body, PROSE) for part, body in order))
                run = self.run_program("mailbox")
                self.assertStatus(run, 0)
                self.assertEqual((run.stdout, run.stderr), (b"", b""))
                for name, (data, _) in texts.items():
                    self.assertEqual(self.read(name), data)
                    os.remove(self.dir / name)

    def test_texts_sent_at_once_with_their_mails_interleaved(self):
        texts = self.texts()
        one, two = texts["one.bin"][1], texts["two.txt"][1]
        def interleaved(*runs):
            return [p for ps in itertools.zip_longest(*runs) for p in ps if p]

        orders = [interleaved(one, two), interleaved(two, one),
                  [one[0], two[0]] + interleaved(two[1:], one[1:]),
                  interleaved(one[::-1], two)]
        for k, order in enumerate(orders):
            with self.subTest(order=k):
                self.write("mailbox", b"".join(mail(part, body)
                                               for part, body in order))
                run = self.run_program("mailbox")
                self.assertStatus(run, 0)
                self.assertEqual((run.stdout, run.stderr), (b"", b""))
                for name in ["one.bin", "two.txt"]:
                    self.assertEqual(self.read(name), texts[name][0])
                    os.remove(self.dir / name)

    def test_out_of_order_parts_on_standard_input_stop_as_before(self):
        texts = self.texts()
        one = texts["one.bin"][1]
        order = [one[0], one[2], one[1]] + one[3:]
        box = b"".join(mail(part, body) for part, body in order)
        run = self.run_program("-", stdin=box)
        self.assertStatus(run, 14)
        self.assertMessages(run, "b7d: Part suffix mismatch: <c> instead of <b>.")
        self.assertKept(run, "one.bin", texts["one.bin"][0])
        # From the file, the same mailbox decodes; -d tells where each part
        # read from another place was found.
        os.remove(self.dir / "one.bin")
        self.write("box", box)
        run = self.run_program("-d", "box")
        self.assertStatus(run, 0)
        self.assertEqual(self.read("one.bin"), texts["one.bin"][0])
        lines = run.stdout.decode().split("\r\n")
        at_b = lines.index("Reading part b")
        at_c = lines.index("Reading part c")
        line_b = box[:box.index(b"begin part b")].count(b"\n") + 1
        line_c = box[:box.index(b"begin part c")].count(b"\n") + 1
        self.assertEqual(lines[at_b + 1], "Found part b at line %d" % line_b)
        self.assertEqual(lines[at_c + 1], "Found part c at line %d" % line_c)
        # After d, read from its place, e follows it where it stands.
        self.assertGreater(len(one), 4)
        self.assertFalse(lines[lines.index("Reading part e") + 1].startswith("Found"))

    def test_a_part_missing_from_a_shuffled_mailbox(self):
        texts = self.texts()
        every = [(part, body) for _, parts in texts.values() for part, body in parts]
        order = [p for p in every if p[0] != "three.bac"]
        random.Random(11).shuffle(order)
        self.write("mailbox", b"".join(mail(part, body) for part, body in order))
        run = self.run_program("mailbox")
        self.assertStatus(run, 14)
        self.assertRegex(run.stdout, rb"^b7d: Part suffix mismatch: <.> "
                         rb"instead of <c>\.\r\n$")
        self.assertKept(run, "three.dat", texts["three.dat"][0])

    def test_a_part_header_no_text_takes_stops_the_run_at_the_end(self):
        texts = self.texts()
        one, two = texts["one.bin"], texts["two.txt"]
        # A second part first, as when the mail of the first part is lost:
        # the text after it is decoded, and the run still ends with the
        # status of a part header met where a text should begin.
        self.write("box", mail("stray", one[1][1][1]) + b"".join(
            mail(part, body) for part, body in two[1]))
        run = self.run_program("box")
        self.assertStatus(run, 10)
        self.assertMessages(run, "b7d: Missing filename in begin line.")
        self.assertEqual(self.read("two.txt"), two[0])

    def test_source_and_target_folders_with_or_without_their_slash(self):
        data = random.Random(5).randbytes(700)
        parts = self.split("r.bin", data, 6)
        for name, body in parts:
            self.write("incoming/" + name, body)
        (self.dir / "restored").mkdir()
        for s, t in [("incoming", "restored"), ("incoming/", "restored/")]:
            with self.subTest(s=s, t=t):
                run = self.run_program("-s", s, "-t", t, "r.baa")
                self.assertStatus(run, 0)
                self.assertEqual(self.read("restored/r.bin"), data)
                os.remove(self.dir / "restored/r.bin")
        # A prefix that names no folder stays a prefix.
        run = self.run_program("-s", "incoming/", "-t", "restored-", "r.baa")
        self.assertStatus(run, 0)
        self.assertEqual(self.read("restored-r.bin"), data)


if __name__ == "__main__":
    main()
