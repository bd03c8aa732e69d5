"""b7d against coreutils base64 -d, file to file, on the random file that
b7e encodes; each run writes a fresh output file, so that freeing the
previous run's pages is not timed."""

import filecmp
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
    fresh = lambda *names: lambda: remove(dec, *names)
    base64 = bench.measure(["base64", "-d", "random.b64"], stdout=dec / "out.bin",
                           prepare=fresh("out.bin"))
    whole = bench.measure([b7d, "-t", "dec/", "random.b7e"],
                          prepare=fresh("random.dat"))
    if not filecmp.cmp(big, dec / "random.dat", shallow=False):
        raise SystemExit("b7d decoded %s wrongly" % big.name)
    debug = bench.measure([b7d, "-d", "-t", "dec/", "random.b7e"],
                          prepare=fresh("random.dat"))
    bench.ratio("b7d %d MiB random file vs base64 -d FILE > OUT" % size, whole,
                base64, 0.4)
    bench.ratio("b7d -d vs b7d", debug, whole, 1.20)
    bench.memory("b7d peak memory, %d MiB output" % size, whole[1])
    one = bench.measure([b7d, "-t", "dec/", "small.b7e"], prepare=fresh("small.dat"))
    bench.row("b7d peak memory, 1 MiB vs %d MiB" % size,
              "%d KiB vs %d KiB" % (one[1], whole[1]), "same",
              abs(one[1] - whole[1]) <= 256)
    remove(dec, "random.dat", "small.dat", "out.bin")
    dec.rmdir()
    remove(bench.dir, "random.b7e", "small.b7e", "random.b64")


def remove(directory, *names):
    for name in names:
        (directory / name).unlink(missing_ok=True)
