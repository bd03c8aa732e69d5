#!/usr/bin/env python3
"""The suite's benchmark: wall time and peak memory of each program against
the tools a user would otherwise reach for, measured in the same run.

    tools/bench.py [--size MIB] [--runs N] [--only NAME ...] [--bin DIR]
                   [--cpu N] [--floor PROGRAM ...]

Builds nothing: point --bin at a release tree's bin/ (default
build/release/bin). Each figure is the best of N runs; peak memory is the
child's maximum resident set. Every program's figures live in a module
tools/bench_<name>.py with a function run(bench).
"""

import argparse
import importlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from command_line import shown_command  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


class Bench:
    def __init__(self, args, scratch):
        self.size_mib = args.size
        self.runs = args.runs
        self.bin = Path(args.bin).resolve()
        self.dir = Path(scratch)
        self.cpu = args.cpu
        self.floor_only = args.floor
        self.rows = []

    def program(self, name):
        return str(self.bin / name)

    def random_file(self, name, mib):
        path = self.dir / name
        if not path.exists():
            with open(path, "wb") as out:
                for _ in range(mib):
                    out.write(os.urandom(1 << 20))
        return path

    def measure(self, command, stdin=None, stdout=None, cwd=None, prepare=None,
                status=0):
        """Best wall time in seconds and its peak resident memory in KiB;
        each run must end with status.
        Each run's time is shown as soon as it is known: a slow comparison
        takes half a minute before its row can be printed."""
        label = shown_command(command, self.dir)
        print("  %s:" % label, end="", flush=True)
        best = None
        for _ in range(self.runs):
            if prepare:
                prepare()
            # Pages a previous run left dirty are written back first, so
            # that no run pays for another's.
            os.sync()
            fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
            fout = open(stdout, "wb") if stdout else subprocess.DEVNULL
            # GNU time reports the peak of the program alone; a child forked
            # from Python would count the interpreter's pages too.
            rss_file = self.dir / "rss.txt"
            start = time.perf_counter()
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(rss_file),
                                   *command], stdin=fin, stdout=fout,
                                  stderr=subprocess.PIPE, cwd=cwd or self.dir)
            wall = time.perf_counter() - start
            err = proc.stderr
            rss = int(rss_file.read_text().split()[-1])
            if stdin:
                fin.close()
            if stdout:
                fout.close()
            if proc.returncode != status:
                print(flush=True)
                sys.exit("%s failed (%d): %s" % (label, proc.returncode, err[:300]))
            print(" %.2fs" % wall, end="", flush=True)
            if best is None or wall < best[0]:
                best = (wall, rss)
        print(" -> best %.2fs, %.1f MiB" % (best[0], best[1] / 1024), flush=True)
        return best

    def row(self, what, figure, limit, ok):
        self.rows.append((what, figure, limit, "ok" if ok else "MISSED"))
        print("%-58s %-22s %-14s %s" % (what, figure, limit, self.rows[-1][3]),
              flush=True)

    def ratio(self, what, mine, theirs, limit):
        r = mine[0] / theirs[0]
        self.row(what, "%.2fs / %.2fs = %.2fx" % (mine[0], theirs[0], r),
                 "<= %.2fx" % limit, r <= limit)

    def flat_memory(self, what, small_kib, big_kib):
        """Peak memory that does not grow with the input: a small input may
        leave up to one input and one output block of the stream buffers
        untouched, 512 KiB in all."""
        self.row(what, "%d KiB vs %d KiB" % (small_kib, big_kib), "same (512 KiB)",
                 abs(small_kib - big_kib) <= 512)

    def memory(self, what, kib, limit_mib=8):
        self.row(what, "%.1f MiB" % (kib / 1024), "< %d MiB" % limit_mib,
                 kib < limit_mib * 1024)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=256, help="MiB of input")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", nargs="*", default=None)
    parser.add_argument("--bin", default=str(ROOT / "build" / "release" / "bin"))
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the core the floor runs are pinned to "
                        "(default the last; -1 for none)")
    parser.add_argument("--floor", nargs="*", default=None,
                        help="only these programs in the floor runs")
    args = parser.parse_args()
    names = args.only or sorted(
        p.stem[len("bench_"):] for p in Path(__file__).parent.glob("bench_*.py"))
    scratch = tempfile.mkdtemp(prefix="b7bench.", dir=os.environ.get("BENCH_DIR"))
    bench = Bench(args, scratch)
    try:
        print("%-58s %-22s %-14s %s" % ("what", "figure", "target", ""),
              flush=True)
        for name in names:
            importlib.import_module("bench_" + name).run(bench)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    missed = [r for r in bench.rows if r[3] != "ok"]
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
