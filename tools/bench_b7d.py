"""b7d against coreutils base64 -d, file to file, on the random file that
b7e encodes. Each run writes a fresh output file, so that freeing the
previous run's pages is not timed, and starts after a sync, so that no run
pays for writing back the one before; the commands take turns."""

import filecmp
import os
import subprocess


def run(bench):
    size = bench.size_mib
    big = bench.random_file("random.dat", size)
    small = bench.random_file("small.dat", 1)
    b7d = bench.program("b7d")
    for source in (big, small):
        subprocess.run([bench.program("b7e"), source.name], cwd=bench.dir,
                       check=True)
    with open(bench.dir / "random.b64", "wb") as out:
        subprocess.run(["base64", big.name], cwd=bench.dir, stdout=out,
                       check=True)
    dec = bench.dir / "dec"
    dec.mkdir(exist_ok=True)
    fresh = lambda *names: lambda: (remove(dec, *names), os.sync())
    base64, whole, debug = in_turns(bench, [
        (["base64", "-d", "random.b64"], dec / "out.bin", fresh("out.bin")),
        ([b7d, "-t", "dec/", "random.b7e"], None, fresh("random.dat")),
        ([b7d, "-d", "-t", "dec/", "random.b7e"], None, fresh("random.dat")),
    ])
    if not filecmp.cmp(big, dec / "random.dat", shallow=False):
        raise SystemExit("b7d decoded %s wrongly" % big.name)
    bench.ratio("b7d %d MiB random file vs base64 -d FILE > OUT" % size, whole,
                base64, 0.4)
    bench.ratio("b7d -d vs b7d", debug, whole, 1.20)
    bench.memory("b7d peak memory, %d MiB output" % size, whole[1])
    one = bench.measure([b7d, "-t", "dec/", "small.b7e"], prepare=fresh("small.dat"))
    bench.flat_memory("b7d peak memory, 1 MiB vs %d MiB" % size, one[1], whole[1])
    remove(dec, "random.dat", "small.dat", "out.bin")
    dec.rmdir()
    remove(bench.dir, "random.b7e", "small.b7e", "random.b64")


def in_turns(bench, jobs):
    """The best (time, memory) of each job, the jobs run one after another
    in every round, so that a busy moment of the machine hits them all."""
    runs, bench.runs = bench.runs, 1
    best = [None] * len(jobs)
    try:
        for _ in range(runs):
            for i, (command, stdout, prepare) in enumerate(jobs):
                got = bench.measure(command, stdout=stdout, prepare=prepare)
                if best[i] is None or got[0] < best[i][0]:
                    best[i] = got
    finally:
        bench.runs = runs
    return best


def remove(directory, *names):
    for name in names:
        (directory / name).unlink(missing_ok=True)
