"""arcpry -u: the member files a POSIX shell makes from an archive, made
without a shell. Each kit here is also run by sh in a scratch directory of
its own, and the two trees are compared byte for byte."""

import os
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

    def shell_tree(self, kit):
        """What sh makes of kit, in a directory of its own; a gres command
        is put on the path for it."""
        where = Path(tempfile.mkdtemp(prefix="b7sh."))
        self.addCleanup(shutil.rmtree, where, True)
        tools = where / "tools"
        tools.mkdir()
        (tools / "gres").write_text('#!/bin/sh\nexec sed "s/$1/$2/g"\n')
        os.chmod(tools / "gres", 0o755)
        work = where / "work"
        work.mkdir()
        (work / "kit").write_bytes(kit)
        env = dict(os.environ, PATH="%s:%s" % (tools, os.environ["PATH"]))
        done = subprocess.run(["sh", "kit"], cwd=work, env=env,
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return tree(work, skip=("kit",))

    def unpack(self, kit, *args, status=0):
        self.write("kit", kit)
        run = self.run_program("-u", *args, "kit")
        self.assertStatus(run, status)
        return run

    def test_every_known_form_gives_what_a_shell_gives(self):
        for name, kit in [("prefixes", PREFIXES),
                          ("nested", NESTED_MKDIRS + NESTED)]:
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
        self.assertEqual(run.stderr, crlf(b"\narcpry: No such file or directory\n") * 3)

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
            b"component\n\narcpry: Not a directory\n"))
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse((self.dir.parent / "up.txt").exists())
        self.assertEqual(self.read("kept.txt"), b"kept\n")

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
            kit += (b"sed '" + script + b"' > f%d << 'E'\n" % i + line +
                    b"\n" + line[1:] + b"\nE" + b"e" * piece + b"\n")
        run = self.unpack(kit)
        self.assertEqual(run.stderr, b"")
        # A shell wants the end marker alone on its line.
        self.assertEqual(tree(self.dir, skip=("kit",)), self.shell_tree(
            kit.replace(b"\nE" + b"e" * piece + b"\n", b"\nE\n")))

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


if __name__ == "__main__":
    main()
