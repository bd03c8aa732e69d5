"""arcpry against `sh ARCHIVE`, the way a user unpacks a shell archive by
hand: the script writes an archive of 64 text members in sed sections with
X-prefixed lines, and each run unpacks it into a fresh empty directory.
Running sh here is only for this comparison, on the archive written here.

Then what a stranger's archive can make arcpry do: its peak memory on a
2 GiB body line, a 2 GiB opening line and a 2 GiB line that opens nothing
(each archive written straight into arcpry's standard input, never held
whole), and the time of a selection of 100000 -x names against 100000
members."""

import os
import random
import resource
import shutil
import subprocess
import sys
import time

MEMBERS = 64
WORDS = ("the quick brown fox jumps over a lazy dog while seven bits of "
         "text travel through mail gateways and shell archives carry "
         "files from one machine to another").split()


def write_archive(path, mib, members=MEMBERS):
    """An archive of members sed sections holding about mib MiB in all."""
    rng = random.Random(mib)
    pool = []
    for _ in range(4096):
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 14)))
        pool.append(("X" + line + "\n").encode())
    per_member = (mib << 20) // members
    with open(path, "wb") as out:
        out.write(b"#!/bin/sh\n# A shell archive written by the benchmark.\n")
        for member in range(members):
            name = "member%02d.txt" % member
            out.write(("echo x - %s\nsed 's/^X//' > '%s' << 'END_OF_FILE'\n"
                       % (name, name)).encode())
            written = 0
            block = []
            while written < per_member:
                line = pool[rng.randrange(len(pool))]
                block.append(line)
                written += len(line)
                if len(block) == 4096:
                    out.write(b"".join(block))
                    block.clear()
            out.write(b"".join(block))
            out.write(b"END_OF_FILE\n")
        out.write(b"exit 0\n")
    return path


def run(bench):
    size = bench.size_mib
    big = write_archive(bench.dir / "bench.kit", size)
    small = write_archive(bench.dir / "small.kit", 1)
    target = bench.dir / "unpack"

    def fresh():
        shutil.rmtree(target, ignore_errors=True)
        target.mkdir()

    shell = bench.measure(["sh", str(big)], cwd=target, prepare=fresh)
    mine = bench.measure([bench.program("arcpry"), str(big)], cwd=target,
                         prepare=fresh)
    bench.ratio("arcpry %d MiB archive, 64 members, vs sh ARCHIVE" % size,
                mine, shell, 0.5)
    bench.memory("arcpry peak memory, %d MiB archive" % size, mine[1])
    # As a shell makes the members: LF line ends, the opening line's own
    # prefix, directories made as needed.
    as_shell = bench.measure([bench.program("arcpry"), "-u", str(big)],
                             cwd=target, prepare=fresh)
    bench.ratio("arcpry -u %d MiB archive vs arcpry" % size, as_shell, mine,
                1.10)
    one = bench.measure([bench.program("arcpry"), str(small)], cwd=target,
                        prepare=fresh)
    bench.flat_memory("arcpry peak memory, 1 MiB vs %d MiB" % size, one[1], mine[1])
    shutil.rmtree(target, ignore_errors=True)
    big.unlink()
    small.unlink()
    long_lines(bench)
    selection(bench)


LONG_LINE = 2 << 30
CHUNK = 1 << 20


def streamed(bench, args, head, filler, tail, cwd):
    """Runs arcpry on an archive written into its standard input: head, then
    filler repeated to LONG_LINE bytes, then tail. Returns the wall time,
    the peak resident memory in KiB and what arcpry wrote on standard
    output."""
    rss_file = bench.dir / "rss.txt"
    out_file = bench.dir / "out.txt"
    chunk = filler * (CHUNK // len(filler))
    os.sync()
    start = time.perf_counter()
    with open(out_file, "wb") as out:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o",
                                 str(rss_file), bench.program("arcpry"),
                                 *args], stdin=subprocess.PIPE, stdout=out,
                                stderr=subprocess.PIPE, cwd=cwd)
        proc.stdin.write(head)
        left = LONG_LINE
        while left > 0:
            piece = chunk if left >= len(chunk) else chunk[:left]
            proc.stdin.write(piece)
            left -= len(piece)
        proc.stdin.write(tail)
        proc.stdin.close()
        err = proc.stderr.read()
        proc.wait()
    wall = time.perf_counter() - start
    if proc.returncode != 0 or err:
        sys.exit("arcpry %s failed (%d): %s" % (args, proc.returncode, err[:300]))
    rss = int(rss_file.read_text().split()[-1])
    return wall, rss, out_file.read_bytes()


def long_lines(bench):
    """A body line, an opening line and a plain line of 2 GiB each."""
    target = bench.dir / "long"
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir()
    # The member is a real file of 2 GiB: a link at its name would be
    # replaced, not written through.
    wall, rss, out = streamed(bench, ["-b"], b"cat > big << 'EOF'\nX", b"body ",
                              b"\nEOF\n", target)
    if out != b"arcpry: Extracting  big\r\n":
        sys.exit("arcpry on the long body line wrote %r" % out[:200])
    bench.memory("arcpry peak memory, 2 GiB body line (%.1f s)" % wall, rss)
    # Signs all along the line: every one of them is a name or an end marker
    # until a later one replaces it.
    wall, rss, out = streamed(bench, ["-t"], b"cat > first << FIRST ",
                              b"word > name << END ", b"> big << EOF\n",
                              target)
    if out != b"big\r\n":
        sys.exit("arcpry on the long opening line wrote %r" % out[:200])
    bench.memory("arcpry peak memory, 2 GiB opening line (%.1f s)" % wall, rss)
    # A line that opens nothing, a mail header's length, before a member.
    wall, rss, out = streamed(bench, ["-t"], b"Subject: ", b"junk ",
                              b"\ncat > big << EOF\nEOF\n", target)
    if out != b"big\r\n":
        sys.exit("arcpry on the long plain line wrote %r" % out[:200])
    bench.memory("arcpry peak memory, 2 GiB line opening nothing (%.1f s)"
                 % wall, rss)
    shutil.rmtree(target, ignore_errors=True)


SELECTED = 100000


def selection(bench):
    """100000 members, every one named by its own -x, in the opposite
    order, against the same archive unpacked whole; then 100000 names that
    match none of them (nothing is created) against a listing of the
    archive, which reads it the same way."""
    names = ["m%05d" % i for i in range(SELECTED)]
    path = bench.dir / "many.kit"
    with open(path, "wb") as out:
        out.write(b"".join(("cat > %s << E\nX%s\nE\n" % (n, n)).encode()
                           for n in names))
    args = ["-x" + n for n in reversed(names)]
    others = ["-xn%05d" % i for i in range(SELECTED)]
    # Each argument costs its bytes, its NUL and its pointer; the whole
    # command line must stay within the system's limit, which is a quarter
    # of the stack limit.
    needed = sum(len(a) + 1 + 8 for a in args) + 4096
    arg_max = os.sysconf("SC_ARG_MAX")
    print("    %d -x names take %d bytes of the command line; ARG_MAX is %d"
          % (SELECTED, needed, arg_max), flush=True)
    if needed > arg_max:
        soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
        want = 4 * needed + (1 << 20)
        if hard != resource.RLIM_INFINITY and hard < want:
            sys.exit("the command line cannot hold %d -x names" % SELECTED)
        resource.setrlimit(resource.RLIMIT_STACK, (want, hard))
    target = bench.dir / "unpack"

    def fresh():
        shutil.rmtree(target, ignore_errors=True)
        target.mkdir()

    whole = bench.measure([bench.program("arcpry"), str(path)], cwd=target,
                          prepare=fresh)
    chosen = bench.measure([bench.program("arcpry"), *args, str(path)],
                           cwd=target, prepare=fresh)
    if len(os.listdir(target)) != SELECTED:
        sys.exit("the selection made %d members" % len(os.listdir(target)))
    bench.ratio("arcpry -x 100000 names, 100000 members, vs no -x", chosen,
                whole, 1.5)
    listed = bench.measure([bench.program("arcpry"), "-t", str(path)],
                           cwd=target, prepare=fresh)
    # Each name that meets no member is reported, and the status says so.
    none = bench.measure([bench.program("arcpry"), *others, str(path)],
                         cwd=target, prepare=fresh, status=1)
    if os.listdir(target):
        sys.exit("names that match no member made files")
    bench.row("arcpry -x 100000 names matching none of 100000",
              "%.2fs (-t %.2fs)" % (none[0], listed[0]), "<= 2.00s",
              none[0] <= 2.0)
    shutil.rmtree(target, ignore_errors=True)
    path.unlink()
