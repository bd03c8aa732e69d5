"""arcpry against `sh ARCHIVE`, the way a user unpacks a shell archive by
hand: the script writes an archive of 64 text members in sed sections with
X-prefixed lines, and each run unpacks it into a fresh empty directory.
Running sh here is only for this comparison, on the archive written here."""

import random
import shutil

MEMBERS = 64
WORDS = ("the quick brown fox jumps over a lazy dog while seven bits of "
         "text travel through mail gateways and shell archives carry "
         "files from one machine to another").split()


def write_archive(path, mib):
    """An archive of MEMBERS sed sections holding about mib MiB in all."""
    rng = random.Random(mib)
    pool = []
    for _ in range(4096):
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 14)))
        pool.append(("X" + line + "\n").encode())
    per_member = (mib << 20) // MEMBERS
    with open(path, "wb") as out:
        out.write(b"#!/bin/sh\n# A shell archive written by the benchmark.\n")
        for member in range(MEMBERS):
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
    one = bench.measure([bench.program("arcpry"), str(small)], cwd=target,
                        prepare=fresh)
    bench.flat_memory("arcpry peak memory, 1 MiB vs %d MiB" % size, one[1], mine[1])
    shutil.rmtree(target, ignore_errors=True)
    big.unlink()
    small.unlink()
