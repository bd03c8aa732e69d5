"""b7e against coreutils base64, file to file; each run writes a fresh
output file, so that freeing the previous run's pages is not timed."""


def run(bench):
    size = bench.size_mib
    big = bench.random_file("random.dat", size)
    small = bench.random_file("small.dat", 1)
    out = bench.dir / "out.b64"
    fresh = lambda *names: lambda: remove(bench.dir, *names)
    base64 = bench.measure(["base64", big.name], stdout=out, prepare=fresh("out.b64"))
    whole = bench.measure([bench.program("b7e"), big.name], prepare=fresh("random.b7e"))
    bench.ratio("b7e %d MiB random file vs base64 FILE > OUT" % size, whole,
                base64, 0.5)
    bench.memory("b7e peak memory, %d MiB input" % size, whole[1])
    one = bench.measure([bench.program("b7e"), small.name], prepare=fresh("small.b7e"))
    bench.flat_memory("b7e peak memory, 1 MiB vs %d MiB" % size, one[1], whole[1])
    # A split text has at most 676 parts of 295 lines: about 8.5 MiB.
    part = bench.random_file("part.dat", 8)
    unsplit = bench.measure([bench.program("b7e"), part.name], prepare=fresh("part.b7e"))
    split = bench.measure([bench.program("b7e"), "-300", part.name],
                          prepare=lambda: remove_parts(bench.dir))
    bench.ratio("b7e -300 (split, 8 MiB, 633 parts) vs unsplit", split, unsplit, 1.10)
    remove(bench.dir, "random.b7e", "small.b7e", "part.b7e", "out.b64")
    remove_parts(bench.dir)


def remove(directory, *names):
    for name in names:
        (directory / name).unlink(missing_ok=True)


def remove_parts(directory):
    for path in directory.glob("part.b[a-z][a-z]"):
        path.unlink()
