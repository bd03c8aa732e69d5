"""arcpry's checks of the members a kit makes: every size, md5 and wc check
that names a member made in the run is held wherever it stands, with -u
and without, against the file its own words name. Each kit is also run by
sh in a scratch folder of its own, and the trees are compared."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from harness import ProgramTest, crlf, main, program_path

DATA = b"hello\nworld\n"  # 12 bytes, 2 lines, 2 words
MEMBER = (b"sed 's/^X//' > 'file' << 'END_OF_FILE'\nXhello\nXworld\n"
          b"END_OF_FILE\n")
OTHER = b"sed 's/^X//' > 'other' << 'EOF'\nXthree words here\nEOF\n"
RIGHT = hashlib.md5(DATA).hexdigest().encode()
WRONG = hashlib.md5(b"something else").hexdigest().encode()
OTHER_MD5 = hashlib.md5(b"three words here\n").hexdigest().encode()

# A kit that compares a table of wc counts at its end, as a shell runs it.
TABLE = (b"while read l w c name; do\n"
         b"  set -- `wc < \"$name\"`\n"
         b"  test \"$1 $2 $3\" = \"$l $w $c\" || echo \"$name: counts\"\n"
         b"done << 'EOF'\n%s\nEOF\n")


def differs(name, count, said, unit=b"bytes"):
    return b"\narcpry: %s: %d %s, the kit says %d\n" % (name, count, unit,
                                                         said)


def md5_differs(name):
    return b"\narcpry: %s: md5 differs\n" % name


def tree(root, skip=()):
    found = {}
    for path in sorted(Path(root).rglob("*")):
        rel = str(path.relative_to(root))
        if path.is_file() and rel not in skip:
            found[rel] = path.read_bytes()
    return found


# Kits whose checks stand elsewhere than right after their member, each
# holding or failing: the kit, then what arcpry says on standard error
# (the same with -u and without).
CASES = [
    ("size after a later member",
     MEMBER + OTHER + b"if test 12 -ne `wc -c < file`; then echo bad; fi\n"
     b"test 17 -ne `wc -c < other` && echo bad\n", b""),
    ("size after a later member, failing",
     MEMBER + OTHER + b"if test 13 -ne `wc -c < file`; then echo bad; fi\n",
     differs(b"file", 12, 13)),
    ("md5 list after both members",
     MEMBER + OTHER + b"md5sum -c << 'SUMS' > /dev/null\n%s  file\n"
     b"%s  other\nSUMS\n" % (RIGHT, OTHER_MD5), b""),
    ("md5 list after both members, failing",
     MEMBER + OTHER + b"md5sum -c << 'SUMS' > /dev/null 2>&1 || :\n"
     b"%s  file\n%s  other\nSUMS\n" % (WRONG, OTHER_MD5),
     md5_differs(b"file")),
    ("two md5 lines of one member: both held",
     MEMBER + b"md5sum -c << 'SUMS' > /dev/null 2>&1 || :\n%s  file\n"
     b"%s *file\nSUMS\n" % (RIGHT, WRONG), md5_differs(b"file")),
    ("a line that mentions MD5 is no md5 check",
     MEMBER + b"echo 'MD5 of the file:'\necho '%s  file'\n" % WRONG, b""),
    ("md5sum of the file compared with a digest",
     MEMBER + b"test \"`md5sum < file`\" = '%s  -' || echo bad\n" % RIGHT,
     b""),
    ("md5sum of the file compared with a digest, failing",
     MEMBER + b"test \"`md5sum < file`\" = '%s  -' || echo bad\n" % WRONG,
     md5_differs(b"file")),
    ("wc table at the end",
     TABLE % b"      2       2      12 file\n       1       3      17 other" +
     MEMBER + OTHER, b""),
    ("wc table at the end, failing",
     MEMBER + OTHER + TABLE % b"3 2 12 file\n1 4 18 other",
     differs(b"file", 2, 3, b"lines") + differs(b"other", 3, 4, b"words") +
     differs(b"other", 17, 18)),
    ("EXPECT= variable",
     MEMBER + b"EXPECT=12\nif test $EXPECT -ne `wc -c < file`\nthen\n"
     b"  echo bad\nfi\n", b""),
    ("EXPECT= variable, failing",
     MEMBER + b"EXPECT=14\nif test $EXPECT -ne `wc -c < file`\nthen\n"
     b"  echo bad\nfi\n", differs(b"file", 12, 14)),
    ("awk Got Expected line, reported once with the test around it",
     MEMBER + b"if test 15 -ne `wc -c < file`; then\n"
     b"  wc -c file | awk '{print \"Got \" $1 \", Expected \" 15}'\nfi\n",
     differs(b"file", 12, 15)),
    ("awk Got Expected line alone",
     MEMBER + b"wc -c < file | awk '{print \"Got \" $1 \", Expected \" 12}'\n",
     b""),
    ("a check of a file not made in the run is not held",
     MEMBER + b"test 99 -ne `wc -c < kit` && :\n", b""),
]


class ArcpryChecksTest(ProgramTest):
    program = "arcpry"

    def shell_tree(self, kit):
        where = Path(tempfile.mkdtemp(prefix="b7sh."))
        self.addCleanup(shutil.rmtree, where, True)
        (where / "kit").write_bytes(kit)
        done = subprocess.run(["sh", "kit"], cwd=where, capture_output=True,
                              env=dict(os.environ, LC_ALL="C"), timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return tree(where, skip=("kit",))

    def clear(self):
        for path in sorted(self.dir.iterdir()):
            shutil.rmtree(path) if path.is_dir() else path.unlink()

    def unpack(self, kit, *args):
        self.clear()
        self.write("kit", kit)
        return self.run_program(*args, "kit")

    def test_every_check_is_held_wherever_it_stands(self):
        for name, kit, stderr in CASES:
            kit += b":\n"  # the shell's status is the last command's
            for args in [["-u"], []]:
                with self.subTest(kit=name, args=args):
                    run = self.unpack(kit, *args)
                    self.assertEqual(run.stderr, crlf(stderr))
                    self.assertStatus(run, 1 if stderr else 0)
                    if args:
                        self.assertEqual(tree(self.dir, skip=("kit",)),
                                         self.shell_tree(kit))

    def test_agreement_is_shown_under_v(self):
        kit = (MEMBER + b"test 12 -ne `wc -c < file` && :\n"
               b"md5sum -c << E > /dev/null\n%s  file\nE\n" % RIGHT +
               TABLE % b"2 2 12 file")
        for args in [["-u", "-v"], ["-v"]]:
            with self.subTest(args=args):
                run = self.unpack(kit, *args)
                self.assertEqual(run.stderr, b"")
                for line in [b"arcpry: file: 12 bytes, as the kit says\n",
                             b"arcpry: file: md5 as the kit says\n",
                             b"arcpry: file: 2 lines, as the kit says\n",
                             b"arcpry: file: 2 words, as the kit says\n"]:
                    self.assertIn(crlf(line), run.stdout)
                # The size said twice is shown once.
                self.assertEqual(run.stdout.count(b"12 bytes, as"), 1)

    def test_a_check_after_a_cd_is_of_the_file_its_words_name(self):
        kit = (b"mkdir lib\ncd lib\n"
               b"sed 's/^X//' > file << 'E'\nXlib\nE\n"
               b"cd ..\n" + MEMBER +
               b"test 12 -ne `wc -c < file` && echo bad\n"
               b"test 4 -ne `wc -c < lib/file` && echo bad\n"
               b"cd lib\ntest 4 -ne `wc -c < file` && echo bad\n"
               b"md5sum -c << E\n%s  ../file\nE\n" % RIGHT +
               b"cd ..\n:\n")
        run = self.unpack(kit, "-u", "-v")
        self.assertEqual(run.stderr, b"")
        # The size of lib/file said twice, from two folders, is one check.
        self.assertEqual(run.stdout.count(b"bytes, as the kit says"), 2)
        self.assertIn(crlf(b"arcpry: file: 12 bytes, as the kit says\n"
                           b"arcpry: lib/file: 4 bytes, as the kit says\n"),
                      run.stdout)
        self.assertIn(crlf(b"arcpry: file: md5 as the kit says\n"),
                      run.stdout)
        self.assertEqual(tree(self.dir, skip=("kit",)), self.shell_tree(kit))

    def test_a_copy_made_by_ln_or_cp_is_checked_as_made(self):
        kit = (MEMBER + b"ln file linked\ncp file copied\n"
               b"test 12 -ne `wc -c < linked` && echo bad\n"
               b"md5sum -c << E\n%s  copied\nE\n:\n" % WRONG)
        run = self.unpack(kit, "-u", "-v")
        self.assertStatus(run, 1)
        self.assertIn(crlf(b"arcpry: linked: 12 bytes, as the kit says\n"),
                      run.stdout)
        self.assertEqual(run.stderr, crlf(md5_differs(b"copied")))
        self.assertEqual(tree(self.dir, skip=("kit",)), self.shell_tree(kit))

    def test_without_u_the_checks_are_of_what_u_writes(self):
        # A cat member keeps its X with -u: its md5 is of those bytes, and
        # without -u, where the X goes, it is not held against the file.
        kit = (b"cat > plain << 'EOF'\nXab\nEOF\n"
               b"md5sum -c << E >/dev/null\n%s  plain\nE\n"
               % hashlib.md5(b"Xab\n").hexdigest().encode() +
               b"test 4 -ne `wc -c < plain` && echo bad\n:\n")
        for args in [["-u"], []]:
            with self.subTest(args=args):
                run = self.unpack(kit, *args)
                self.assertEqual(run.stderr, b"")
                self.assertStatus(run, 0)
        self.assertEqual(self.read("plain"), b"ab\r\n")

    def test_without_u_a_check_counts_the_crs_that_u_writes(self):
        def kit_of(body, said, line_end=b"\n"):
            lines = body.split(b"\n")[:-1]
            return (b"sed 's/^X//' > dos.txt << 'EOF'\n" +
                    b"".join(b"X" + line + b"\n" for line in lines) +
                    b"EOF\n"
                    b"test %d -ne `wc -c < dos.txt` && echo bad\n" % said +
                    b"md5sum -c << E\n%s  dos.txt\nE\n:\n"
                    % hashlib.md5(body.replace(b"\n", line_end))
                    .hexdigest().encode()).replace(b"\n", line_end)
        # CRs inside lines, before their LF, and a line longer than a read
        # piece; then the same kit stored with CR LF line ends, each body
        # line then ending in CR CR LF.
        body = b"one\r\ntwo \r\n\rX\r\n" + b"X" * 70000 + b"\r\n"
        for name, made, line_end in [
                ("LF", body, b"\n"),
                ("CR LF", body.replace(b"\n", b"\r\n"), b"\r\n")]:
            for args in [["-u"], []]:
                with self.subTest(kit=name, args=args):
                    kit = kit_of(body, len(made), line_end)
                    run = self.unpack(kit, *args)
                    self.assertEqual(run.stderr, b"")
                    self.assertStatus(run, 0)
                    # sh runs no line that ends in a CR.
                    if args and line_end == b"\n":
                        self.assertEqual(tree(self.dir, skip=("kit",)),
                                         self.shell_tree(kit))
                    run = self.unpack(kit_of(body, 3, line_end), *args)
                    self.assertEqual(run.stderr, crlf(
                        differs(b"dos.txt", len(made), 3)))

    def test_a_member_swapped_for_a_link_or_fifo_is_not_read(self):
        # The kit comes through a pipe; between the member and its check
        # the file is swapped, as another user of the folder might.
        for swap in ["link", "fifo"]:
            with self.subTest(swap=swap):
                self.clear()
                process = subprocess.Popen(
                    [program_path("arcpry"), "-u"], cwd=self.dir,
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
                process.stdin.write(MEMBER)
                process.stdin.flush()
                deadline = time.monotonic() + 30
                while not (self.dir / "file").exists():
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.01)
                (self.dir / "file").unlink()
                if swap == "link":
                    os.symlink("/dev/zero", self.dir / "file")
                else:
                    os.mkfifo(self.dir / "file")
                try:
                    _, stderr = process.communicate(
                        b"md5sum -c << E\n%s  file\nE\n" % RIGHT +
                        TABLE % b"2 2 12 file", timeout=60)
                finally:
                    process.kill()
                    process.wait()
                self.assertEqual(process.returncode, 1)
                self.assertEqual(stderr, crlf(
                    b"\narcpry: file: not checked: it is not a regular file "
                    b"beneath the working directory\n") * 2)


if __name__ == "__main__":
    main()
