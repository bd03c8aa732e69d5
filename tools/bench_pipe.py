"""A 1 GiB stream through b7e FILE - | b7d - in a pipe: decoded exactly, with
the peak memory of both ends flat."""

import filecmp
import subprocess
import time


def run(bench):
    if not (bench.bin / "b7d").exists():
        return
    mib = max(bench.size_mib * 4, 4)
    big = bench.random_file("stream.dat", mib)
    out = bench.dir / "decoded"
    out.mkdir(exist_ok=True)
    (out / big.name).unlink(missing_ok=True)
    rss_e, rss_d = bench.dir / "rss_e", bench.dir / "rss_d"
    start = time.perf_counter()
    encoder = subprocess.Popen(
        ["/usr/bin/time", "-f", "%M", "-o", str(rss_e), bench.program("b7e"),
         big.name, "-"], cwd=bench.dir, stdout=subprocess.PIPE)
    decoder = subprocess.Popen(
        ["/usr/bin/time", "-f", "%M", "-o", str(rss_d), bench.program("b7d"), "-"],
        cwd=out, stdin=encoder.stdout, stdout=subprocess.PIPE)
    encoder.stdout.close()
    messages = decoder.communicate()[0]
    wall = time.perf_counter() - start
    ok = encoder.wait() == 0 and decoder.returncode == 0
    same = ok and filecmp.cmp(big, out / big.name, shallow=False)
    bench.row("b7e %d MiB - | b7d -: decoded exactly" % mib,
              "%.2fs, %s" % (wall, "identical" if same else "DIFFERENT %r" % messages[:80]),
              "identical", same)
    e_kib = int(rss_e.read_text().split()[-1])
    d_kib = int(rss_d.read_text().split()[-1])
    bench.memory("b7e peak memory in the pipe", e_kib)
    bench.memory("b7d peak memory in the pipe", d_kib)
    (out / big.name).unlink(missing_ok=True)
