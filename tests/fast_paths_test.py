"""The fast paths against the general path. Every program is given the same
inputs with its fast paths off (B7_KERNEL=general), forced to the portable
kernel, forced to each vector kernel, and left to choose, with blocks of
the usual size and small ones that put block edges inside lines at every
offset; every run must leave the same status, standard output, standard
error and files as the general path with the usual blocks."""

import os
import random
import subprocess
import tempfile
from pathlib import Path

from harness import ProgramTest, TABLE, crlf, data_lines, main, program_path

# None: the kernel the program chooses. A vector kernel the processor lacks
# falls back to the next narrower one.
KERNELS = [None, "general", "portable", "ssse3", "avx2"]


class FastPaths(ProgramTest):
    def outcome(self, program, args, inputs, kernel=None, block=None,
                stdin=b""):
        """Status, both streams and every file (name and bytes) of one run
        in a fresh directory holding inputs."""
        env = dict(os.environ)
        env.pop("B7_KERNEL", None)
        env.pop("B7_BLOCK_SIZE", None)
        if kernel:
            env["B7_KERNEL"] = kernel
        if block:
            env["B7_BLOCK_SIZE"] = str(block)
        work = Path(tempfile.mkdtemp(dir=self.dir))
        for name, data in inputs.items():
            (work / name).write_bytes(data)
        run = subprocess.run([program_path(program), *args], input=stdin,
                             capture_output=True, cwd=work, env=env,
                             timeout=120)
        files = {str(p.relative_to(work)): p.read_bytes()
                 for p in sorted(work.rglob("*")) if p.is_file()}
        return run.returncode, run.stdout, run.stderr, files

    def assertSameEverywhere(self, program, args, inputs, blocks, stdin=b""):
        expected = self.outcome(program, args, inputs, "general", None, stdin)
        for block in blocks:
            for kernel in KERNELS:
                with self.subTest(args=args, kernel=kernel, block=block):
                    got = self.outcome(program, args, inputs, kernel, block,
                                       stdin)
                    self.assertEqual(got[0], expected[0], got[2][:300])
                    self.assertEqual(got[1], expected[1])
                    self.assertEqual(got[2], expected[2])
                    self.assertEqual(got[3], expected[3])
        return expected

    # -------- b7d --------

    def b7d_text(self, lines, name="out.bin", table=TABLE, head=""):
        return (head + table + "begin 644 %s\n" % name
                + "".join(l + "\n" for l in lines) + "end\n").encode()

    def lines_of(self, size, seed):
        rng = random.Random(seed)
        data = bytes(rng.randrange(256) for _ in range(size))
        return [l.decode() for l in data_lines(data)]

    def test_b7d_mixed_lines_decode_alike(self):
        lines = self.lines_of(45 * 120 + 7, 1)
        cut = lines[:40] + [lines[40][:50]] + lines[41:]  # lost its end
        bad = lines[:60] + [lines[60][:20] + "a" + lines[60][21:]] + lines[61:]
        swapped = lines[:70] + [lines[71], lines[70]] + lines[72:]
        inner_cr = lines[:30] + [lines[30][:5] + "\r" + lines[30][5:]] + lines[31:]
        extra = lines[:20] + [lines[20] + "trailing"] + lines[21:]
        no_letters = [l[:-1] if len(l) == 62 else l for l in lines]
        same_letter = [l[:-1] + "z" if len(l) == 62 else l for l in lines]
        blank = lines[:10] + ["", " z"] + lines[10:]
        texts = {
            "b7e's own": crlf(self.b7d_text(lines)),
            "LF only": self.b7d_text(lines),
            "CR LF and LF mixed": b"".join(
                l + (b"\r\n" if i % 3 else b"\n")
                for i, l in enumerate(self.b7d_text(lines).split(b"\n"))),
            "a line cut short": crlf(self.b7d_text(cut)),
            "a lower-case letter": crlf(self.b7d_text(bad)),
            "two lines swapped": crlf(self.b7d_text(swapped)),
            "a CR inside a line": self.b7d_text(inner_cr),
            "characters after the letter": self.b7d_text(extra),
            "no sequence letters": self.b7d_text(no_letters),
            "every letter z": self.b7d_text(same_letter),
            "blank and zero-length lines": self.b7d_text(blank),
            "end marks at the end": crlf(self.b7d_text(lines)) + b"\x1a\x1a",
            "no end line": crlf(self.b7d_text(lines))[:-5],
        }
        for name, data in texts.items():
            for options in ([], ["-d"], ["-n"]):
                with self.subTest(text=name, options=options):
                    self.assertSameEverywhere(
                        "b7d", [*options, "in.b7e"], {"in.b7e": data},
                        [None, 64])

    def test_b7d_parts_in_one_input_and_other_tables_decode_alike(self):
        lines = self.lines_of(45 * 60, 2)
        parts = (TABLE + "begin 644 p.bin\n" + "".join(l + "\n" for l in lines[:25])
                 + "include p.bab\n" + TABLE + "begin part b p.bab\n"
                 + "".join(l + "\n" for l in lines[25:]) + "end\n")
        alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdfghjklmnopqrstuvwxyz+/*-"
        other = ("table\n" + alphabet[:32] + "\n" + alphabet[32:] + "\n"
                 + "begin 644 t.bin\n"
                 + "".join("".join(alphabet[ord(c) - 0x20] for c in l[:-1])
                           + l[-1] + "\n" for l in lines)
                 + "end\n")
        for name, data in (("parts", parts), ("other table", other)):
            with self.subTest(text=name):
                self.assertSameEverywhere("b7d", ["in.b7e"],
                                          {"in.b7e": crlf(data)}, [None, 64])

    def test_b7d_lines_across_block_edges_at_every_offset(self):
        lines = self.lines_of(45 * 12, 3)
        data = crlf(self.b7d_text(lines))
        for offset in range(64):
            # A mail header line before the text moves every line along.
            head = b"Subject: " + b"h" * offset + b"\r\n"
            with self.subTest(offset=offset):
                self.assertSameEverywhere("b7d", ["in.b7e"],
                                          {"in.b7e": head + data}, [64])

    # -------- b7e --------

    def test_b7e_encodes_alike_whatever_the_blocks(self):
        rng = random.Random(4)
        for size in (0, 1, 44, 45, 46, 91, 45 * 40 + 17):
            data = bytes(rng.randrange(256) for _ in range(size))
            for args in (["in.dat"], ["-9", "in.dat"], ["in.dat", "-"]):
                with self.subTest(size=size, args=args):
                    self.assertSameEverywhere("b7e", args, {"in.dat": data},
                                              [None, 1, 45, 64])

    # -------- knit --------

    def test_knit_joins_alike_whatever_the_blocks(self):
        rng = random.Random(5)
        pieces = [b"line\n", b"dos\r\n", b"\r", b"\n", b"\x1a", b"x" * 70,
                  b"\r\r\n", b"\xff\x00"]
        first = b"".join(rng.choice(pieces) for _ in range(600)) + b"\x1a\x1a"
        second = b"".join(rng.choice(pieces) for _ in range(300))
        self.assertSameEverywhere("knit", ["a", "b"], {"a": first, "b": second},
                                  [None, 1, 7, 64, 1000])

    # -------- arcpry --------

    def test_arcpry_bodies_copy_alike_whatever_the_blocks(self):
        rng = random.Random(6)
        words = ["sed", "cat", "END", "X", "XX", "word", "", "a" * 90]
        body = "".join(
            rng.choice(["X", "X", "X", "", " X"]) + " ".join(
                rng.choice(words) for _ in range(rng.randrange(6)))
            + rng.choice(["\n", "\n", "\r\n", "\r\r\n"])
            for _ in range(400))
        kit = ("#!/bin/sh\nsed 's/^X//' > one.txt << 'END_OF_FILE'\n" + body
               + "END_OF_FILE\ncat > two.txt << 'EOF'\n" + body + "EOF\n"
               + "sed 's/^X//' > cut.txt << 'END_OF_FILE'\n" + body[:3000])
        for args in (["kit"], ["-u", "kit"], ["-t", "kit"]):
            with self.subTest(args=args):
                self.assertSameEverywhere("arcpry", args,
                                          {"kit": kit.encode("latin-1")},
                                          [None, 1, 7, 64, 1000])

    def test_arcpry_u_bodies_copy_alike_whatever_the_blocks(self):
        # Lines that only begin with an end marker, end markers before a
        # CR, CRs inside lines, bodies that lose an X, an @ or nothing.
        rng = random.Random(8)
        words = ["E", "EOF", "X", "@", "\r", "word", "", "a" * 90]
        body = "".join(
            rng.choice(["X", "X", "X", "@", "", "EOF", "E"]) + " ".join(
                rng.choice(words) for _ in range(rng.randrange(6)))
            + rng.choice(["\n", "\n", "\n", "\r\n"])
            for _ in range(400))
        kit = ("sed 's/^X//' > one.txt << 'EOF'\n" + body + "EOF\r\n"
               + "cat > two.txt << 'EOF'\n" + body + "EOF\n"
               + "sed 's/^@//' > three.txt << 'EOF'\n" + body + "EOF\n"
               + "sed 's/^X//' > cut.txt << 'EOF'\n" + body[:3000])
        self.assertSameEverywhere("arcpry", ["-u", "kit"],
                                  {"kit": kit.encode("latin-1")},
                                  [None, 1, 7, 64, 1000])


if __name__ == "__main__":
    main()
