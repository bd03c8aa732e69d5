"""arcpry -u against /bin/sh on kits that guard, branch, set modes and
times, and make files with commands -u does not run: each kit is run by
both in scratch folders that hold the same tree beforehand, and the trees
they leave (bytes and permission bits, times where the kit sets them) are
compared."""

import os
import resource
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import ProgramTest, crlf, perror


def snapshot(root, times=False):
    """Every file under root: bytes and permission bits (and the modify
    time when asked), by path relative to root."""
    found = {}
    for path in sorted(Path(root).rglob("*")):
        rel = str(path.relative_to(root))
        if rel == "kit" or path.is_symlink():
            continue
        if path.is_file():
            st = path.stat()
            entry = (path.read_bytes(), st.st_mode & 0o7777)
            found[rel] = entry + ((int(st.st_mtime),) if times else ())
    return found


def plant(root, before):
    """Lays out the files before a run: name -> bytes or (bytes, mode)."""
    for name, value in before.items():
        data, mode = value if isinstance(value, tuple) else (value, 0o644)
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.chmod(path, mode)


GUARD = b"""#!/bin/sh
# a guarded kit: each member only where no file has its name
if test -f 'a.txt' -a "${1}" != "-c"
then
  echo shar: will not over-write existing file "'a.txt'"
else
  echo shar: extracting "'a.txt'"
  sed 's/^X//' << 'SHAR_EOF' > 'a.txt'
Xthe kit's a.txt
SHAR_EOF
fi
if [ -f b.txt ]; then echo "b.txt exists"; else
cat > b.txt << 'SHAR_EOF'
the kit's b.txt
SHAR_EOF
fi
test -f c.txt || sed 's/^X//' > c.txt << 'E'
Xthe kit's c.txt
E
[ ! -f d.txt ] && cat > d.txt << 'E'
the kit's d.txt
E
exit 0
"""

# The name a kit sets under a condition, and conditions nested and chained.
CONDITIONS = b"""filename="README"
if [ -f $filename ]; then filename=/dev/null; fi
cat > $filename << 'EOF'
readme
EOF
first_param="$1"
if test "$first_param" != -c; then
  if test -d lib; then
    cat > lib/in.txt << 'EOF'
in lib
EOF
  elif test -d src; then
    cat > src/in.txt << 'EOF'
in src
EOF
  else
    cat > none.txt << 'EOF'
no folder
EOF
  fi
fi
case "$1" in
-c) cat > forced << 'EOF'
forced
EOF
;;
*) cat > plain << 'EOF'
plain
EOF
;;
esac
if test 3 -gt 2 -a x = x; then cat > numbers << 'EOF'
numbers
EOF
fi
test -n "" && cat > never << 'EOF'
never
EOF
true || cat > nor << 'EOF'
nor
EOF
! false && cat > yes << 'EOF'
yes
EOF
"""

# Here-documents wherever their commands stand, and lines a shell joins.
PLACES = b"""if true; then cat > then.txt << 'E'
then
E
fi
: ; cat > semi.txt << 'E'
semi
E
true && cat > and.txt << 'E'
and
E
false || cat > or.txt << 'E'
or
E
LC_ALL=C sed 's/^X//' > env.txt << 'E'
Xenv
E
sed 's/^X//' \\
  > joined.txt << 'E'
Xjoined
E
cat > one << 'A'; cat > two << 'B'
one
A
two
B
sed 's/^X//' > prog.c 2> errors.log << 'E'
Xint main;
E
cat << 'E' >&2
to the user
E
(cd lib
cat > inside << 'E'
inside
E
)
cat > outside << 'E'
EOF is reached, but this is no end marker
E
"""


class ArcpryKitTest(ProgramTest):
    program = "arcpry"

    def both(self, kit, before=None, status=0, times=False):
        """Runs sh and arcpry -u on kit over the same tree; returns the
        arcpry run after checking that the trees agree."""
        before = before or {}
        shell_dir = Path(tempfile.mkdtemp(prefix="b7sh."))
        self.addCleanup(shutil.rmtree, shell_dir, True)
        for root in (shell_dir, self.dir):
            plant(root, before)
        (shell_dir / "kit").write_bytes(kit)
        done = subprocess.run(["sh", "kit"], cwd=shell_dir, timeout=60,
                              capture_output=True, env=dict(os.environ,
                                                            LC_ALL="C"))
        self.write("kit", kit)
        run = self.run_program("-u", "kit")
        self.assertStatus(run, status)
        self.assertEqual(snapshot(self.dir, times),
                         snapshot(shell_dir, times), done.stderr)
        return run

    def test_a_guarded_member_over_an_edited_file_is_kept(self):
        edited = {"a.txt": (b"my edit\n", 0o600), "b.txt": b"mine\n",
                  "c.txt": b"mine\n", "d.txt": b"mine\n"}
        for before in ({}, edited):
            with self.subTest(edited=bool(before)):
                self.clear()
                run = self.both(GUARD, before)
                shown = b"Keeping     " if before else b"Extracting  "
                self.assertEqual(run.stdout, crlf(b"".join(
                    b"arcpry: " + shown + n + b"\n"
                    for n in (b"a.txt", b"b.txt", b"c.txt", b"d.txt"))))
                self.assertEqual(run.stderr, b"")

    def test_conditions_are_read_from_their_words(self):
        for before in ({}, {"README": b"old\n", "lib/x": b""},
                       {"src/x": b""}):
            with self.subTest(before=sorted(before)):
                self.clear()
                run = self.both(CONDITIONS, before)
                self.assertEqual(run.stderr, b"")

    def test_here_documents_wherever_a_command_stands(self):
        run = self.both(PLACES, {"lib/keep": b""})
        self.assertEqual(run.stderr, b"")

    def test_a_condition_that_cannot_be_told_takes_every_branch(self):
        kit = (b"if grep -s x y; then cat > a << 'E'\na\nE\n"
               b"else cat > b << 'E'\nb\nE\nfi\n"
               b"cat > c << 'E'\nc\nE\n")
        self.write("kit", kit)
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 1)
        maybe = (b"\narcpry: %s: made, though a shell might not have made "
                 b"it: a condition of the kit's cannot be told from its "
                 b"words\n")
        self.assertEqual(run.stderr, crlf(maybe % b"a" + maybe % b"b"))
        self.assertEqual(sorted(self.files()), ["a", "b", "c", "kit"])

    def test_a_condition_runs_nothing_but_tests(self):
        # A probe makes no scratch file, and a member inside a condition is
        # no member.
        kit = (b"if mkdir probe.d && cat > probe << 'E'\nx\nE\n"
               b"then :; fi\n")
        self.write("kit", kit)
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 0)
        self.assertEqual(self.files(), ["kit"])

    def test_files_made_by_commands_not_run_are_named(self):
        kit = (b"#!/bin/sh\nawk '{ print }' > wns.c << 'EOF'\nint x;\nEOF\n"
               b"date > stamp\n"
               b"tr a b < /dev/null > swapped\n"
               b"echo quiet > /dev/null\n"
               b"sed 's/^X//' << 'EOF' | tr a b\nXpiped\nEOF\n")
        self.write("kit", kit)
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 1)
        self.assertEqual(run.stderr, b"".join(
            perror("%s: not made: the kit makes it with %s" % pair)
            for pair in [("wns.c", "awk"), ("stamp", "date"),
                         ("swapped", "tr"), ("line 6", "tr")]))
        self.assertEqual(self.files(), ["kit"])

    def test_an_unquoted_end_marker_over_dollars_is_named(self):
        kit = (b"cat > Makefile << E_O_F\nall:\n\t$(CC) -o x x.c\nE_O_F\n"
               b"cat > plain << E_O_F\nnothing to expand\nE_O_F\n"
               b"cat > quoted << 'E_O_F'\n$(CC)\nE_O_F\n")
        self.write("kit", kit)
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 0)
        self.assertEqual(run.stderr, perror(
            "Makefile: its end marker is not quoted, so a shell would expand "
            "the $ or ` in its body; it is written as it stands"))
        self.assertEqual(self.read("Makefile"), b"all:\n\t$(CC) -o x x.c\n")

    def test_echo_of_literal_words_makes_its_file(self):
        # A kit in parts leaves the number of the next part in a file, and
        # the next part looks for it before it unpacks.
        one = (b"#!/bin/sh\ncat > a << 'E'\na\nE\n"
               b"echo 2 > seq.tmp\necho -n 'no end' > bare\n"
               b"echo one two >> log\necho three >> log\n")
        # The last part removes the mark; a file the run did not make is
        # never removed.
        two = (b"#!/bin/sh\nif test ! -r seq.tmp; then\n"
               b"  echo 'unpack part 1 first'; exit 1\nfi\n"
               b"cat > b << 'E'\nb\nE\nrm -f seq.tmp\n")
        shell_dir = Path(tempfile.mkdtemp(prefix="b7sh."))
        self.addCleanup(shutil.rmtree, shell_dir, True)
        for name, kit in (("one", one), ("two", two)):
            (shell_dir / name).write_bytes(kit)
            self.write(name, kit)
            subprocess.run(["sh", name], cwd=shell_dir, check=True,
                           capture_output=True)
        run = self.run_program("-u", "one", "two")
        self.assertStatus(run, 0)
        skip = lambda tree: {k: v for k, v in tree.items()
                             if k not in ("one", "two")}
        self.assertEqual(skip(snapshot(self.dir)), skip(snapshot(shell_dir)))
        self.assertFalse((self.dir / "seq.tmp").exists())
        self.write("kit", b"rm -f mine\n")
        self.write("mine", b"the user's\n")
        self.assertStatus(self.run_program("-u", "kit"), 0)
        self.assertEqual(self.read("mine"), b"the user's\n")
        # Alone, the second part stops where a shell stops.
        self.clear()
        self.write("two", two)
        run = self.run_program("-u", "two")
        self.assertStatus(run, 0)
        self.assertEqual(self.files(), ["two"])

    def test_umask_applies_to_the_members_after_it(self):
        kit = (b"cat > open.txt << 'E'\no\nE\numask 077\n"
               b"cat > id_key << 'E'\nsecret\nE\n"
               b"(umask 022; cat > sub.txt << 'E'\ns\nE\n)\n"
               b"cat > after.txt << 'E'\na\nE\n")
        old = os.umask(0o022)
        try:
            self.both(kit)
        finally:
            os.umask(old)
        self.assertEqual(os.stat(self.dir / "id_key").st_mode & 0o777, 0o600)

    def test_chmod_gives_the_bits_a_shell_gives(self):
        kit = (b"cat > configure << 'E'\n#!/bin/sh\nE\nchmod 755 configure\n"
               b"cat > run << 'E'\nrun\nE\nchmod +x run\n"
               b"cat > data << 'E'\ndata\nE\nchmod 444 data\n"
               b"cat > mixed << 'E'\nm\nE\nchmod u=rwx,g=rx,o= mixed\n"
               b"chmod go-r old.txt\n")
        run = self.both(kit, {"old.txt": (b"old\n", 0o644)})
        self.assertEqual(run.stderr, b"")

    def test_chmod_never_sets_special_bits_nor_follows_a_link(self):
        outside = Path(tempfile.mkdtemp(prefix="b7outside."))
        self.addCleanup(shutil.rmtree, outside, True)
        (outside / "target").write_bytes(b"t\n")
        os.chmod(outside / "target", 0o600)
        os.symlink(outside / "target", self.dir / "link")
        self.write("kit", b"cat > tool << 'E'\nt\nE\nchmod 4755 tool\n"
                   b"chmod 777 link\nchmod 755 missing\n")
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 1)
        self.assertEqual(os.stat(self.dir / "tool").st_mode & 0o7777, 0o755)
        self.assertEqual(os.stat(outside / "target").st_mode & 0o777, 0o600)
        self.assertIn(b"tool: the setuid, setgid and sticky bits are never "
                      b"set", run.stderr)
        self.assertIn(b"link: not changed", run.stderr)
        self.assertIn(b"missing: not changed", run.stderr)

    def test_touch_sets_the_times_the_kit_gives(self):
        # A probe of what touch takes, then each member's time through the
        # variable it chose, as a shell runs it.
        kit = (b"if touch -am -t 200112312359.59 $$.touch >/dev/null 2>&1 "
               b"&& test ! -f 200112312359.59 -a -f $$.touch; then\n"
               b"  stamp='touch -am -t $1$2$3$4$5$6.$7 \"$8\"'\n"
               b"else\n  stamp=:\nfi\nrm -f $$.touch\n"
               b"cat > a.txt << 'E'\na\nE\n"
               b"(set 20 09 02 24 22 23 00 'a.txt'; eval \"$stamp\")\n"
               b"cat > b.txt << 'E'\nb\nE\n"
               b"touch -t 198712241830.15 b.txt\n"
               b"stamper=touch\n"
               b"cat > c.txt << 'E'\nc\nE\n"
               b"$stamper -m -t 202001020304 c.txt\n")
        self.both(kit, times=True)

    def test_touch_reads_the_old_form_of_digits_first(self):
        # Today's touch takes the digits for a name; a kit of the time
        # meant the time.
        self.write("kit", b"cat > old.txt << 'E'\no\nE\n"
                   b"touch -am 0611130694 'old.txt'\n")
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 0)
        self.assertEqual(self.files(), ["kit", "old.txt"])
        stamp = time.mktime((1994, 6, 11, 13, 6, 0, 0, 0, -1))
        self.assertEqual(os.stat(self.dir / "old.txt").st_mtime, stamp)

    def test_a_name_with_a_trailing_slash_is_a_directory(self):
        self.write("kit", b"cat > dir/ << 'E'\nx\nE\ncat > f << 'E'\nf\nE\n")
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 1)
        self.assertEqual(run.stderr, perror("dir/: Is a directory"))
        self.assertEqual(self.files(), ["f", "kit"])

    def test_lines_a_shell_never_reads_are_never_members(self):
        # After exit, in a body under a marker it only begins with, in a
        # function never called, and in mail headers before the kit.
        kit = (b"From: someone's friend\n"
               b"Subject: a kit\n\n"
               b"#!/bin/sh\n"
               b"cat > a << 'EOF'\nEOF is reached\n"
               b"cat > hidden << 'E'\nx\nE\nEOF\n"
               b"exit 0\n"
               b"cat > after.exit << 'E'\nx\nE\n")
        self.write("kit", kit)
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 0)
        self.assertEqual(self.files(), ["a", "kit"])
        self.assertEqual(self.read("a"),
                         b"EOF is reached\ncat > hidden << 'E'\nx\nE\n")

    def test_verbose_shows_each_member_line_as_without_u(self):
        self.write("kit", b"if true; then cat > a << 'E'\nx\nE\nfi\n")
        run = self.run_program("-u", "-v", "kit")
        self.assertStatus(run, 0)
        self.assertEqual(run.stdout, crlf(
            b"Entering disembowel\nAbout to do getnames\n"
            b"Getnames: buf is if true; then cat > a << 'E'\n"
            b"arcpry: Extracting  a\n        stopping at E\n"))

    def test_prose_before_the_kit_is_passed_over(self):
        # A news article: headers, a word from the sender that a shell
        # would stumble over (an apostrophe, an address in brackets), a cut
        # line, then the kit.
        kit = (b"Path: host!user\nSubject: v2.0 of the kit\n\n"
               b"Here's the new version; send bugs to <user@host>.\n"
               b"> quoted from the last mail\n\n"
               b"---- cut here ----\n#!/bin/sh\n"
               b"cat > a << 'E'\na\nE\n")
        self.write("kit", kit)
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 0)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(self.files(), ["a", "kit"])

    def test_selection_and_cr_lf_kits(self):
        # A -x name is the whole member name; a CR LF kit's << '' body ends
        # at its empty line.
        kit = (b"cat > foobar.c << 'E'\r\nf\r\nE\r\n"
               b"cat > foo << ''\r\nfoo\r\n\r\ncat > hidden << E\r\nE\r\n")
        self.write("kit", kit)
        run = self.run_program("-u", "-xfoo", "kit")
        self.assertStatus(run, 0)
        self.assertEqual(self.files(), ["foo", "kit"])
        self.assertEqual(self.read("foo"), b"foo\r\n")

    def test_hostile_kits_stay_bounded(self):
        doubling = b"A=x\n" + b"A=$A$A\n" * 40 + b"cat > $A << 'E'\nx\nE\n"
        deep = b"".join(b"if true; then\n" for _ in range(100)) + \
            b"cat > deep << 'E'\nx\nE\n" + b"fi\n" * 100
        nested = b'x="' + b'$(' * 30000 + b'"\n' + b"cat > f << 'E'\nf\nE\n"
        for name, kit, status in [("doubling", doubling, 1),
                                  ("deep", deep, 1), ("nested", nested, 0)]:
            with self.subTest(kit=name):
                self.clear()
                self.write("kit", kit)
                run = self.run_program("-u", "kit", timeout=60)
                self.assertStatus(run, status)
                self.assertLess(len(run.stderr), 4096)
                # The largest of the runs so far, in KiB.
                peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
                self.assertLess(peak, 256 * 1024)


if __name__ == "__main__":
    unittest.main()
