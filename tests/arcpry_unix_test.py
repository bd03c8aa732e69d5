"""arcpry -u: the member files a POSIX shell makes from an archive, made
without a shell. Each kit here is also run by sh in a scratch directory of
its own, and the two trees are compared byte for byte."""

import hashlib
import os
import random
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import ROOT, ProgramTest, crlf, main, program_path

# Kits in every form of opening line that -u knows; each body line says
# what it tests.
PREFIXES = b"""#!/bin/sh
# a kit of the usual kind, with text before and between the members
echo x - one.txt
sed 's/^X//' > 'one.txt' << 'END_OF_FILE'
XX starts this line: one X goes
Xa line with X inside
X
  X after blanks stays
END_OF_FILE
sed 's/^XX//' > two.txt << 'E2'
XXtwo Xs go
XXXthree: one stays
E2
sed "s/^@//" >at.txt <<E3
@at sign
@@double
E3
sed -e 's/^-//' > dash.txt << \\EOF
-dash
--dashes
EOF
sed >after.txt <<'E' 's/^X//'
Xscript after the redirections
E
sed 's/X//' > anywhere.txt << 'E'
the first X goes, not the second X
XX at the start
no letter here
E
sed 's/X//g' > every.txt << 'E'
aXbXc: every X goes
E
sed 's/XY//' > firstxy.txt << 'E'
aXYbXYc
E
sed s/^#// > bare.txt << 'E'
#an unquoted script
##one stays
E
cat > plain.txt << 'E'
Xylophone keeps its X in a cat section
  and blanks
E
cat - > dashcat.txt << 'E'
XX stays too
E
gres '^X' '' > gres.txt << 'E'
Xgres strips X
Yno X at the start
E
exit 0
"""

NESTED_MKDIRS = b"""mkdir -p src/lib/deep
mkdir -p doc
"""
NESTED = b"""sed 's/^X//' > src/lib/deep/util.c << 'E'
Xint util(void) { return 0; }
E
sed 's/^X//' > 'doc/read me' << 'E'
Xa name with a blank
E
sed 's/^X//' > src/main.c << 'E'
Xint main(void) { return util(); }
E
"""


# The flow of a kit between its members: folders entered and left, nested
# and in if blocks; variables in three quotings and in braces.
FLOW = b"""#!/bin/sh
if test ! -d 'lib' ; then
    echo 'x - creating directory lib'
    mkdir 'lib'
fi
echo 'x - entering directory lib'
cd 'lib'
filename=README
sed 's/^X//' << 'EOF' > $filename
Xthe README of lib
EOF
mkdir sub
  cd sub
name='x file.c'
sed 's/^X//' > "$name" << 'EOF'
Xint x;
EOF
cd ..
cd ..
mkdir main
cd main
sed 's/^X//' > makefile << 'EOF'
Xall: main
EOF
cd ../lib
sed 's/^X//' > makefile << 'EOF'
Xall: lib
EOF
cd ..
top="top"
suffix=txt
sed 's/^X//' > ${top}.$suffix << 'EOF'
Xat the top
EOF
(cd lib; echo a subshell moves nothing)
sed 's/^X//' > after.txt << 'EOF'
Xstill at the top
EOF
exit 0
"""

# Every sed script that -u now knows, and the here-document forms a shell
# reads differently from << WORD.
SCRIPTS = b"""#!/bin/sh
sed '1,$s/^X//' > address.txt << 'EOF'
XXone
EOF
sed 's/^.//' > any.txt << 'EOF'
@first byte goes

.
EOF
sed 's/.//' > dot.txt << 'EOF'
ab
EOF
sed '1,$s/.//g' > all.txt << 'EOF'
every byte goes
EOF
sed -e's/^X//' > joined.txt << 'EOF'
Xjoined -e
EOF
sed -es/^X// > bare.txt << 'EOF'
Xbare -e
EOF
sed 's|Y||' > bar.txt << 'EOF'
aYbY
EOF
cat > tabs.txt <<-EOF
	\ttabs go
no tabs
	EOF
sed 's/^X//' > tabbed.txt <<- 'E N D'
		Xtab and X
	E N D
cat > empty.txt << ''
a body that ends at the first empty line

sed 's/^X//' > after.txt << 'EOF'
Xafter
EOF
exit 0
"""


def tree(root, skip=()):
    """Every file under root: its path relative to root and its bytes."""
    found = {}
    for path in sorted(Path(root).rglob("*")):
        rel = str(path.relative_to(root))
        if path.is_file() and rel not in skip:
            found[rel] = path.read_bytes()
    return found


class ArcpryUnixTest(ProgramTest):
    program = "arcpry"

    def shell_tree(self, kit, *more):
        """What sh makes of kit, and of each kit after it run in turn, in a
        directory of its own; a gres command is put on the path for it.
        sed reads bytes as in the C locale, as arcpry does."""
        where = Path(tempfile.mkdtemp(prefix="b7sh."))
        self.addCleanup(shutil.rmtree, where, True)
        tools = where / "tools"
        tools.mkdir()
        (tools / "gres").write_text('#!/bin/sh\nexec sed "s/$1/$2/g"\n')
        os.chmod(tools / "gres", 0o755)
        work = where / "work"
        work.mkdir()
        env = dict(os.environ, PATH="%s:%s" % (tools, os.environ["PATH"]),
                   LC_ALL="C")
        for each in (kit, *more):
            (work / "kit").write_bytes(each)
            done = subprocess.run(["sh", "kit"], cwd=work, env=env,
                                  capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
        return tree(work, skip=("kit",))

    def unpack(self, kit, *args, status=0, shell=True):
        """Runs arcpry on kit, with -u unless shell is false (then args say
        whether -u is given)."""
        self.write("kit", kit)
        run = self.run_program(*(["-u"] if shell else []), *args, "kit")
        self.assertStatus(run, status)
        return run

    def test_every_known_form_gives_what_a_shell_gives(self):
        for name, kit in [("prefixes", PREFIXES),
                          ("nested", NESTED_MKDIRS + NESTED),
                          ("flow", FLOW), ("scripts", SCRIPTS)]:
            with self.subTest(kit=name):
                run = self.unpack(kit)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(tree(self.dir, skip=("kit",)),
                                 self.shell_tree(kit))
                for path in sorted(self.dir.iterdir()):
                    if path.name != "kit":
                        shutil.rmtree(path) if path.is_dir() else path.unlink()

    def test_the_shipped_kits_unpack_as_a_shell_unpacks_them(self):
        for name in ["unix.kit", "starter.kit"]:
            with self.subTest(kit=name):
                kit = (ROOT / "examples" / name).read_bytes()
                for path in sorted(self.dir.iterdir()):
                    shutil.rmtree(path) if path.is_dir() else path.unlink()
                self.unpack(kit)
                self.assertEqual(tree(self.dir, skip=("kit",)),
                                 self.shell_tree(kit))
        self.unpack((ROOT / "examples" / "unix.kit").read_bytes())
        hello = subprocess.run(["sh", "hello/hello.sh", "Ada"], cwd=self.dir,
                               capture_output=True, timeout=20)
        self.assertEqual(hello.stdout, b"Hello, Ada\n")

    def test_directories_are_made_as_the_kits_mkdir_lines_would(self):
        old = os.umask(0o027)
        self.addCleanup(os.umask, old)
        run = self.unpack(NESTED)
        self.assertEqual(run.stdout, crlf(
            b"arcpry: Extracting  src/lib/deep/util.c\n"
            b"arcpry: Extracting  doc/read me\n"
            b"arcpry: Extracting  src/main.c\n"))
        self.assertEqual(tree(self.dir, skip=("kit",)),
                         self.shell_tree(NESTED_MKDIRS + NESTED))
        for d in ["src", "src/lib", "src/lib/deep", "doc"]:
            self.assertEqual(os.stat(self.dir / d).st_mode & 0o777, 0o750, d)
        # Without -u no directory is made, as before.
        shutil.rmtree(self.dir / "src")
        shutil.rmtree(self.dir / "doc")
        run = self.run_program("kit")
        # Each says which member, and the first that folders are not made.
        missing = b"\narcpry: %s: No such file or directory\n"
        self.assertEqual(run.stderr, crlf(
            missing % b"src/lib/deep/util.c" +
            b"arcpry: src/lib/deep/util.c: folders are not made without -u\n" +
            missing % b"doc/read me" + missing % b"src/main.c"))

    def test_a_path_that_leaves_the_working_directory_is_refused(self):
        outside = Path(tempfile.mkdtemp(prefix="b7outside."))
        self.addCleanup(shutil.rmtree, outside, True)
        os.symlink(outside, self.dir / "link")
        kit = (b"sed 's/^X//' > ../up.txt << 'E'\nXup\nE\n"
               b"sed 's/^X//' > link/new/evil.sh << 'E'\nXevil\nE\n"
               b"sed 's/^X//' > kept.txt << 'E'\nXkept\nE\n")
        run = self.unpack(kit, status=1)
        self.assertEqual(run.stderr, crlf(
            b"\narcpry: ../up.txt: not extracted: the name has a \"..\" "
            b"component\n\narcpry: link/new/evil.sh: Not a directory\n"))
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse((self.dir.parent / "up.txt").exists())
        self.assertEqual(self.read("kept.txt"), b"kept\n")

    def test_a_nul_byte_in_a_name_or_a_cd_never_leads_outside(self):
        # Cut short at the NUL, each would name the folder above.
        kit = (b"sed 's/^X//' > ..\0/up.txt << 'E'\nXup\nE\n"
               b"cd ..\0\x7fjunk\n"
               b"sed 's/^X//' > evil.txt << 'E'\nXevil\nE\n"
               b"cd ..\n"
               b"sed 's/^X//' > kept.txt << 'E'\nXkept\nE\n")
        run = self.unpack(kit, status=1)
        self.assertEqual(run.stderr,
                         crlf(b"\narcpry: ..: Invalid argument\n") * 2)
        self.assertEqual(sorted(os.listdir(self.dir.parent)), ["scratch"])
        self.assertEqual(tree(self.dir, skip=("kit",)),
                         {"kept.txt": b"kept\n"})

    def test_an_unknown_script_is_written_as_it_stands_with_a_warning(self):
        kit = (b"sed 's/^X/Y/' > swap.txt << 'E'\nXone\nE\n"
               b"sed -n 's/^X//p' > quiet.txt << 'E'\nXtwo\nE\n"
               b"sed 's/^X//' > fine.txt << 'E'\nXthree\nE\n")
        # Not what a shell makes: the status says so.
        run = self.unpack(kit, status=1)
        warning = (b"\narcpry: %s: its opening line's command is not one that "
                   b"-u knows; the body is written as it stands\n")
        self.assertEqual(run.stderr, crlf(warning % b"swap.txt" +
                                          warning % b"quiet.txt"))
        self.assertEqual(self.read("swap.txt"), b"Xone\n")
        self.assertEqual(self.read("quiet.txt"), b"Xtwo\n")
        self.assertEqual(self.read("fine.txt"), b"three\n")

    def test_options_combine_with_u(self):
        kit = PREFIXES
        listed = self.unpack(kit, "-t").stdout
        self.write("kit", kit)
        self.assertEqual(listed, self.run_program("-t", "kit").stdout)
        self.assertEqual(tree(self.dir, skip=("kit",)), {})
        run = self.unpack(kit, "-xtwo.txt", "-b", "-xgres.txt")
        self.assertEqual(run.stdout, crlf(b"arcpry: Extracting  two.txt\n"
                                          b"arcpry: Extracting  gres.txt\n"))
        self.assertEqual(tree(self.dir, skip=("kit",)),
                         {"two.txt": b"two Xs go\nXthree: one stays\n",
                          "gres.txt": b"gres strips X\nYno X at the start\n"})
        # Grouped with the other flags, as getopt allows.
        os.remove(self.dir / "two.txt")
        self.unpack(kit, "-bvxtwo.txt")
        self.assertEqual(self.read("two.txt"), b"two Xs go\nXthree: one stays\n")

    def test_lines_longer_than_a_read_piece_as_a_shell_makes_them(self):
        piece = 65536  # arcpry reads lines in pieces of this size
        line = bytearray(b"a" * (3 * piece))
        # Matches across each seam of two pieces, and one at the start.
        for at in (0, piece - 1, 2 * piece - 1, 2 * piece + 5):
            line[at:at + 2] = b"XY"
        line = bytes(line)
        kit = b""
        for i, script in enumerate([b"s/XY//", b"s/XY//g", b"s/^XY//",
                                    b"s/^a//"]):
            # A shell wants the end marker alone on its line: a long line
            # that begins with it is body.
            kit += (b"sed '" + script + b"' > f%d << 'E'\n" % i + line +
                    b"\n" + line[1:] + b"\nE" + b"e" * piece + b"\nE\n")
        run = self.unpack(kit)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(tree(self.dir, skip=("kit",)), self.shell_tree(kit))

    def test_bodies_of_the_usual_kind_give_what_a_shell_gives(self):
        """Bodies of many blocks whose lines lose an X or nothing, with
        lines that only begin with the end marker or hold CRs, and a line
        longer than a block."""
        rng = random.Random(11)
        words = [b"word", b"X", b"\r", b"a\rb", b"$HOME", b""]
        lines = []
        for i in range(30000):
            line = b" ".join(rng.choice(words)
                             for _ in range(rng.randrange(12)))
            lines.append(rng.choice([b"X", b"X", b"X", b"", b"XX"]) + line)
        lines[100:100] = [b"END_OF_FILE ", b"END_OF_FILEX", b"XEND_OF_FILE",
                          b"E\r\r", b"Xlong" + b"l" * 300000, b"X\rX"]
        body = b"\n".join(lines) + b"\n"
        kit = (b"sed 's/^X//' > one.txt << 'END_OF_FILE'\n" + body
               + b"END_OF_FILE\ncat > two.txt << 'E'\n" + body + b"E\n"
               + b"sed 's/^X//' > three.txt << \\E\n" + body[-70000:]
               + b"E\n")
        run = self.unpack(kit)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(tree(self.dir, skip=("kit",)), self.shell_tree(kit))

    def test_a_body_cut_short_ends_as_a_shell_ends_it(self):
        cases = [(b"Xone\nXtwo", b"one\ntwo"), (b"Xone\n", b"one\n")]
        for body, content in cases:
            with self.subTest(body=body):
                kit = b"sed 's/^X//' > cut.txt << 'E'\n" + body
                run = self.unpack(kit, status=1)
                self.assertEqual(self.read("cut.txt"), content)
                self.assertEqual(self.shell_tree(kit), {"cut.txt": content})
                self.assertIn(b"the file may be cut short", run.stderr)
                os.remove(self.dir / "cut.txt")


    def test_appending_goes_on_from_the_earlier_piece(self):
        first = (b"sed 's/^X//' > long.c << 'EOF'\nXpart one\nEOF\n"
                 b"sed 's/^X//' >> long.c << 'EOF'\nXpart two\nEOF\n")
        # The size check counts the whole file, pieces before included.
        second = (b"sed 's/^X//' >> long.c << 'EOF'\nXpart three\nEOF\n"
                  b"if test 29 -ne `wc -c < long.c`; then echo bad; fi\n")
        fresh = b"sed 's/^X//' >> new.c << 'EOF'\nXstarts a file\nEOF\n"
        whole = {"long.c": b"part one\npart two\npart three\n",
                 "new.c": b"starts a file\n"}
        self.assertEqual(self.shell_tree(first, second, fresh), whole)
        for args in [["-u"], []]:
            with self.subTest(args=args, runs="one"):
                self.clear()
                self.write("one.kit", first)
                self.write("two.kit", second + fresh)
                run = self.run_program(*args, "-v", "one.kit", "two.kit")
                self.assertStatus(run, 0)
                self.assertEqual(run.stderr, b"")
                self.assertIn(crlf(b"arcpry: long.c: 29 bytes, as the kit "
                                   b"says\n"), run.stdout)
                made = tree(self.dir, skip=("one.kit", "two.kit"))
                self.assertEqual(made, whole if args else {
                    name: crlf(data) for name, data in whole.items()})
            with self.subTest(args=args, runs="two"):
                self.clear()
                self.write("one.kit", first)
                self.write("two.kit", second + fresh)
                self.assertStatus(self.run_program(*args, "one.kit"), 0)
                os.chmod(self.dir / "long.c", 0o640)
                run = self.run_program(*args, "-v", "two.kit")
                self.assertStatus(run, 0)
                self.assertIn(crlf(b"arcpry: long.c: 29 bytes, as the kit "
                                   b"says\n"), run.stdout)
                made = tree(self.dir, skip=("one.kit", "two.kit"))
                self.assertEqual(made["long.c"], whole["long.c"] if args
                                 else crlf(whole["long.c"]))
                # The file it went on from keeps its mode, as with a shell.
                self.assertEqual(os.stat(self.dir / "long.c").st_mode & 0o777,
                                 0o640)

    def test_appending_never_goes_through_a_link_or_onto_a_directory(self):
        outside = Path(tempfile.mkdtemp(prefix="b7outside."))
        self.addCleanup(shutil.rmtree, outside, True)
        (outside / "target").write_bytes(b"precious\n")
        kit = (b"sed 's/^X//' >> link << 'EOF'\nXevil\n"
               b"cat > inner << 'E'\nXhidden\nE\nEOF\n"
               b"sed 's/^X//' >> adir << 'EOF'\nXnot a file\nEOF\n"
               b"sed 's/^X//' > after << 'EOF'\nXafter\nEOF\n")
        for args in [["-u"], []]:
            with self.subTest(args=args):
                self.clear()
                os.symlink(outside / "target", self.dir / "link")
                (self.dir / "adir").mkdir()
                self.write("kit", kit)
                run = self.run_program(*args, "kit")
                self.assertStatus(run, 1)
                self.assertEqual(run.stderr, crlf(
                    b"\narcpry: link: not extracted: it would be appended to "
                    b"through a symbolic link\n\narcpry: adir: Is a "
                    b"directory\n"))
                self.assertEqual((outside / "target").read_bytes(),
                                 b"precious\n")
                self.assertTrue(os.path.islink(self.dir / "link"))
                self.assertFalse((self.dir / "inner").exists())
                self.assertEqual(self.read("after"),
                                 b"after\n" if args else b"after\r\n")

    def test_what_u_cannot_make_as_a_shell_would_is_refused(self):
        outside = Path(tempfile.mkdtemp(prefix="b7outside."))
        self.addCleanup(shutil.rmtree, outside, True)
        kit = (b"sed 's/^X//' > $unset << 'EOF'\nXa\n"
               b"sed 's/^X//' > hidden << 'E'\nXnot a member\nE\nEOF\n"
               b"sed 's/^X//' > `date` << 'EOF'\nXb\nEOF\n"
               b"sed 's/^X//' > \"$0.c\" << 'EOF'\nXc\nEOF\n"
               # A dollar that quotes keep is refused too: a shell would
               # expand it elsewhere, and the author may not have meant it.
               b"sed 's/^X//' > '$HOME' << 'EOF'\nXc\nEOF\n"
               b"cd ..\n"
               b"sed 's/^X//' > up.txt << 'EOF'\nXd\nEOF\n"
               # Back in by the working directory's own name.
               b"cd scratch\n"
               b"sed 's/^X//' > again.txt << 'EOF'\nXe\nEOF\n"
               b"cd " + bytes(outside) + b"\n"
               b"sed 's/^X//' > abs.txt << 'EOF'\nXf\nEOF\n"
               b"cd " + os.fsencode(os.path.realpath(self.dir)) + b"\n"
               b"cd link\n"
               b"sed 's/^X//' > through.txt << 'EOF'\nXg\nEOF\n"
               b"cd ..\n"
               b"sed 's/^X//' > back.txt << 'EOF'\nXh\nEOF\n")
        os.symlink(outside, self.dir / "link")
        self.write("kit", kit)
        run = self.run_program("-u", "kit")
        self.assertStatus(run, 1)
        expands = (b"\narcpry: %s: not extracted: the name holds what a "
                   b"shell would expand and -u does not know\n")
        left = (b"\narcpry: %s: not extracted: a cd of the kit has left the "
                b"working directory\n")
        self.assertEqual(run.stdout, crlf(b"".join(
            b"arcpry: Extracting  %s\n" % name for name in [
                b"$unset", b"`date`", b"$0.c", b"$HOME", b"up.txt",
                b"again.txt",
                b"abs.txt", b"link/through.txt", b"back.txt"])))
        self.assertEqual(run.stderr, crlf(
            expands % b"$unset" + expands % b"`date`" + expands % b"$0.c" +
            expands % b"$HOME" +
            left % b"up.txt" + left % b"abs.txt" +
            b"\narcpry: link/through.txt: Not a directory\n"))
        self.assertEqual(os.listdir(outside), [])
        self.assertEqual(sorted(os.listdir(self.dir.parent)), ["scratch"])
        self.assertEqual(tree(self.dir, skip=("kit",)),
                         {"again.txt": b"e\n", "back.txt": b"h\n"})

    def test_cr_bytes_stay_as_a_shell_writes_them(self):
        kit = (b"sed 's/^X//' > dos.txt << 'EOF'\nXline one\r\nX\r\n\rX\r\r\n"
               b"EOF\n")
        run = self.unpack(kit)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(tree(self.dir, skip=("kit",)), self.shell_tree(kit))
        self.assertEqual(self.read("dos.txt"), b"line one\r\n\r\n\rX\r\r\n")
        # A kit stored with CR LF line ends still unpacks: its opening lines,
        # end markers and the lines between members end at the CR, and the
        # bodies keep their bytes.
        self.clear()
        kit = crlf(b"mkdir lib\ncd lib\nf=a.txt\n"
                   b"sed 's/^X//' > $f << 'EOF'\nXone\nEOF\n"
                   b"if test 5 -ne `wc -c < a.txt`; then echo bad; fi\n"
                   b"cd ..\n"
                   b"cat > b.txt <<- E\n\tb\n\tE\n")
        run = self.unpack(kit, "-v")
        self.assertEqual(run.stderr, b"")
        self.assertIn(b"arcpry: lib/a.txt: 5 bytes, as the kit says\r\n",
                      run.stdout)
        self.assertEqual(tree(self.dir, skip=("kit",)),
                         {"lib/a.txt": b"one\r\n", "b.txt": b"b\r\n"})

    def test_links_and_copies_of_members_and_members_made_twice(self):
        kit = (b"mkdir doc\n"
               b"sed 's/^X//' > doc/README << 'EOF'\nXread me\nEOF\n"
               b"ln doc/README README\n"
               b"cd doc\ncp README README.orig\ncd ..\n"
               b"cp README doc/again\n"
               b"ln -s README soft\n"
               b"sed 's/^X//' > README << 'EOF'\nXreplaced\nEOF\n")
        run = self.unpack(kit, "-v")
        self.assertEqual(run.stderr, crlf(
            b"\narcpry: README: made a second time in this run; the file "
            b"made before is replaced\n"))
        self.assertIn(crlf(b"arcpry: README: a copy of doc/README\n"
                           b"arcpry: README.orig: a copy of README\n"
                           b"arcpry: doc/again: a copy of README\n"),
                      run.stdout)
        self.assertEqual(tree(self.dir, skip=("kit",)), {
            "README": b"replaced\n", "doc/README": b"read me\n",
            "doc/README.orig": b"read me\n", "doc/again": b"read me\n"})
        self.assertEqual(self.shell_tree(kit).keys() - {"soft"},
                         tree(self.dir, skip=("kit",)).keys())

    def test_size_checks_in_every_form_with_and_without_u(self):
        member = (b"sed 's/^X//' > 'file' << 'END_OF_FILE'\nXhello\nXworld\n"
                  b"END_OF_FILE\n")
        forms = [
            b"if test %d -ne `wc -c <'file'`; then\n"
            b"    echo shar: \\\"'file'\\\" unpacked with wrong size!\nfi\n",
            b"if [ `wc -c < file` != %d ]; then echo bad size; fi\n",
            b"test %d -eq \"`LC_ALL=C wc -c < 'file'`\" || echo bad size\n",
            b"if test \"`wc -c < file`\" != \"     %d\"; then :; fi\n",
            b"if test \"`wc -c file`\" != \"     %d file\"; then :; fi\n",
            b"if test %d != `cat file | wc -c`; then echo bad size; fi\n",
            b"set `wc -c file`;Sum=$1\n"
            b"if test \"$Sum\" != \"%d\"; then echo bad size; fi\n",
            b"set `wc -c < file`\nif test $1 -ne %d; then echo bad; fi\n",
            b"size=`wc -c < file`\nif [ $size -ne %d ]; then echo bad; fi\n",
            b"shar_count=\"`LC_ALL=C wc -c < 'file'`\"\n"
            b"test %d -eq \"$shar_count\" ||\n"
            b"  echo 'file: original size', \"$shar_count\"\n",
            b"case `wc -c < file` in\n%d) ;;\n*) echo bad size ;;\nesac\n",
        ]
        for form in forms:
            for args in [["-u", "-v"], ["-v"]]:
                with self.subTest(form=form.split(b"\n")[0], args=args):
                    good = member + form % 12
                    run = self.unpack(good, *args, shell=False)
                    self.assertEqual(run.stderr, b"")
                    self.assertIn(crlf(b"arcpry: file: 12 bytes, as the kit "
                                       b"says\n"), run.stdout)
                    if args[0] == "-u":
                        self.assertEqual(tree(self.dir, skip=("kit",)),
                                         self.shell_tree(good))
                    run = self.unpack(member + form % 13, *args, status=1,
                                      shell=False)
                    self.assertEqual(run.stderr, crlf(
                        b"\narcpry: file: 12 bytes, the kit says 13\n"))
        # What -u writes is counted, whatever the opening line strips.
        kit = (b"sed 's/^XX//' > two << 'EOF'\nXXab\nEOF\n"
               b"test 3 -ne `wc -c < two` && echo bad\n"
               b"cat > plain << 'EOF'\nXab\nEOF\n"
               b"test 4 -ne `wc -c < plain` && echo bad\n")
        for args in [["-u"], []]:
            with self.subTest(stripped=args):
                run = self.unpack(kit, *args, shell=False)
                # Without -u, the other script is worth a word.
                self.assertEqual(run.stderr, b"" if args else crlf(
                    b"arcpry: kit: this kit uses cd, variables or other "
                    b"scripts; arcpry -u makes its files as a shell would\n"))

    def test_an_md5sum_here_document_is_checked(self):
        data = b"hello\nworld\n"
        member = (b"sed 's/^X//' > 'file' << 'END_OF_FILE'\nXhello\nXworld\n"
                  b"END_OF_FILE\n")
        check = (b"md5sum -c << SHAR_EOF >/dev/null 2>&1 \\\n"
                 b"|| echo 'file: MD5 check failed'\n"
                 b"%s  file\nSHAR_EOF\n")
        right = hashlib.md5(data).hexdigest().encode()
        wrong = hashlib.md5(b"other").hexdigest().encode()
        for args in [["-u", "-v"], ["-v"]]:
            with self.subTest(args=args):
                run = self.unpack(member + check % right, *args, shell=False)
                self.assertEqual(run.stderr, b"")
                self.assertIn(crlf(b"arcpry: file: md5 as the kit says\n"),
                              run.stdout)
                run = self.unpack(member + check % wrong, *args, status=1,
                                  shell=False)
                self.assertEqual(run.stderr,
                                 crlf(b"\narcpry: file: md5 differs\n"))


if __name__ == "__main__":
    main()
