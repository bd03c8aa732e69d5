"""arcpry -u on kits that cost what a shell pays for them, and on members
swapped by another user of the folder while the kit is read: each hostile
run is bounded in time and memory, and a swapped member is never read or
appended to through a link or a FIFO."""

import os
import resource
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from harness import ProgramTest, crlf, main, program_path

# The largest memory any run of a test may take, in KiB (as ru_maxrss
# gives it): the sanitizer build's own quarantine of freed memory included.
PEAK = 256 * 1024
DEPTH = 30000  # 60 KB of path, under the bound of a name


def peak():
    """The largest of the runs so far, in KiB."""
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


def remove_deep(top):
    """Removes a chain of folders d/d/d/... under top, with the files at its
    bottom, a level at a time from the top: a path that deep is longer than
    the system takes, and a walk down it deeper than Python recurses."""
    chain = top / "d"
    lifted = top / "lifted"
    while (chain / "d").is_dir():
        os.rename(chain / "d", lifted)
        os.rmdir(chain)
        os.rename(lifted, chain)
    shutil.rmtree(chain)


def deep_files(top, depth):
    """name -> bytes of the files at the bottom of a chain d/d/... under top,
    reached by descriptors a thousand levels at a time."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for done in range(0, depth, 1000):
            step = "/".join(["d"] * min(1000, depth - done))
            next_fd = os.open(step, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = next_fd
        found = {}
        for name in os.listdir(fd):
            leaf = os.open(name, os.O_RDONLY, dir_fd=fd)
            with os.fdopen(leaf, "rb") as f:
                found[name] = f.read()
        return found
    finally:
        os.close(fd)


class ArcpryHostileTest(ProgramTest):
    program = "arcpry"

    def shell_tree(self, kit):
        """What /bin/sh makes from kit, in a scratch folder of its own."""
        where = Path(tempfile.mkdtemp(prefix="b7sh."))
        self.addCleanup(shutil.rmtree, where, True)
        (where / "kit").write_bytes(kit)
        subprocess.run(["sh", "kit"], cwd=where, capture_output=True,
                       env=dict(os.environ, LC_ALL="C"), timeout=60)
        return {str(p.relative_to(where)): p.read_bytes()
                for p in where.rglob("*") if p.is_file() and p.name != "kit"}

    def fed(self, first, swap, rest, made="file"):
        """Runs arcpry -u on a kit fed through a pipe: first, then, once the
        member made has appeared, swap() is called, as another user of the
        folder might swap it; then the rest. Returns the run."""
        process = subprocess.Popen(
            [program_path("arcpry"), "-u"], cwd=self.dir,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        try:
            process.stdin.write(first)
            process.stdin.flush()
            deadline = time.monotonic() + 60
            while not (self.dir / made).exists():
                self.assertLess(time.monotonic(), deadline)
                self.assertIsNone(process.poll())
                time.sleep(0.01)
            swap()
            stdout, stderr = process.communicate(rest, timeout=60)
        finally:
            process.kill()
            process.wait()
        self.assertLess(peak(), PEAK)
        return process.returncode, stdout, stderr

    def test_a_deep_cd_is_walked_once(self):
        # Each member goes to the folder 30000 levels down, as a kit whose
        # cd leads there asks.
        kit = (b"cd " + b"/".join([b"d"] * DEPTH) + b"\n" + b"".join(
            b"sed 's/^X//' > m%d << 'E'\nXmember %d\nE\n" % (i, i)
            for i in range(100)))
        self.write("kit", kit)
        self.addCleanup(remove_deep, self.dir)
        run = self.run_program("-u", "kit", timeout=60)
        self.assertStatus(run, 0)
        self.assertEqual(run.stderr, b"")
        self.assertLess(peak(), PEAK)
        self.assertEqual(run.stdout.count(b"arcpry: Extracting  d/d/d/"), 100)
        self.assertEqual(deep_files(self.dir, DEPTH), {
            "m%d" % i: b"member %d\n" % i for i in range(100)})

    def test_appends_to_a_member_cost_what_they_append(self):
        # 400 pieces after a 20 MB member: each goes onto the same file,
        # the member made in this run, never a copy of all before it.
        line = b"X" + b"0123456789" * 6 + b"\n"
        big = (b"sed 's/^X//' > big << 'E'\n" +
               line * (20 * 1024 * 1024 // len(line)) + b"E\n")
        pieces = b"".join(b"sed 's/^X//' >> big << 'E'\nXpiece %d\nE\n" % i
                          for i in range(400))
        inode = []
        status, stdout, stderr = self.fed(
            big, lambda: inode.append(os.stat(self.dir / "big").st_ino),
            pieces, made="big")
        self.assertEqual((status, stderr), (0, b""))
        self.assertEqual(os.stat(self.dir / "big").st_ino, inode[0])
        self.assertEqual(self.read("big"), self.shell_tree(big + pieces)["big"])
        self.assertEqual(stdout.count(b"Extracting"), 401)

    def test_a_member_swapped_before_it_is_copied_is_not_read(self):
        # The kit's ln and cp lines copy the member made; by then it is a
        # link to a file only its owner may read, or a FIFO no one writes.
        outside = Path(tempfile.mkdtemp(prefix="b7outside."))
        self.addCleanup(shutil.rmtree, outside, True)
        secret = outside / "secret"
        secret.write_bytes(b"the owner's only\n")
        os.chmod(secret, 0o600)
        member = b"sed 's/^X//' > file << 'E'\nXmine\nE\n"
        copies = (b"ln file linked\ncp file copied\n"
                  b"sed 's/^X//' > after << 'E'\nXafter\nE\n")
        refused = crlf(b"\narcpry: file: not copied: it is not a regular file "
                       b"beneath the working directory\n")
        swaps = {"link": lambda path: os.symlink(secret, path),
                 "fifo": os.mkfifo}
        for kind, swap in swaps.items():
            with self.subTest(swap=kind):
                self.clear()

                def swapped():
                    os.remove(self.dir / "file")
                    swap(self.dir / "file")
                status, _, stderr = self.fed(member, swapped, copies)
                self.assertEqual((status, stderr), (1, refused * 2))
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["after", "file"])
                self.assertEqual(secret.read_bytes(), b"the owner's only\n")
                self.assertEqual(os.stat(secret).st_mode & 0o777, 0o600)

    def test_a_member_swapped_before_it_is_appended_to_is_not_opened(self):
        # The run made the member, so a >> would go on in place; by then a
        # FIFO no one writes is at its name, or a link to a file outside.
        outside = Path(tempfile.mkdtemp(prefix="b7outside."))
        self.addCleanup(shutil.rmtree, outside, True)
        target = outside / "target"
        member = b"sed 's/^X//' > file << 'E'\nXmine\nE\n"
        piece = (b"sed 's/^X//' >> file << 'E'\nXmore\nE\n"
                 b"sed 's/^X//' > after << 'E'\nXafter\nE\n")
        cases = [
            ("fifo", os.mkfifo, crlf(b"\narcpry: file: No such device or "
                                     b"address\n")),
            ("link", lambda path: os.symlink(target, path),
             crlf(b"\narcpry: file: not extracted: it would be appended to "
                  b"through a symbolic link\n")),
        ]
        for kind, swap, said in cases:
            with self.subTest(swap=kind):
                self.clear()
                target.write_bytes(b"outside\n")

                def swapped():
                    os.remove(self.dir / "file")
                    swap(self.dir / "file")
                status, _, stderr = self.fed(member, swapped, piece)
                self.assertEqual((status, stderr), (1, said))
                self.assertEqual(self.read("after"), b"after\n")
                self.assertFalse((self.dir / "file").is_file() and
                                 not (self.dir / "file").is_symlink())
                self.assertEqual(target.read_bytes(), b"outside\n")
                self.assertEqual(
                    [n for n in os.listdir(self.dir) if n.startswith(".b7")],
                    [])


if __name__ == "__main__":
    main()
