"""Every program against the copy floor: `dd bs=1M` moving the larger of the
program's input and output through a user buffer with read and write, as a
filter must (cat is no floor: it copies inside the kernel). Program, floor
and the common peers run on the same files in a memory-backed folder
(/dev/shm, or BENCH_SHM), each pinned to one core (--cpu), interleaved
round by round, every other round in the opposite order, so that a busy
moment of the machine hits them all; every figure is the median of the
rounds. Each run writes a fresh output, and removing it is not timed.

Rows: each program's wall time against its floor (the ratio of the
medians, and the spread of the ratios of single rounds), its user time as
a share of its wall time, and each peer's ratio to the same floor."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import bench_arcpry
import bench_knit
from command_line import shown_command

TARGETS = {"b7d": 1.10, "b7e": 1.05, "knit": 1.05, "arcpry": 1.15,
           "arcpry -u": 1.15 * 1.15}
# arcpry -u against plain arcpry on the same archive, beside its floor row
# (whose target follows from the two).
SHELL_TARGET = 1.15
USER_SHARE = 0.25
MEMBERS = 4
PEER_ROUNDS = 3


class Job:
    """One command, its output removed before and after every run."""

    def __init__(self, name, command, cwd, stdout=None, outputs=()):
        self.name = name
        self.command = command
        self.cwd = cwd
        self.stdout = stdout
        self.outputs = list(outputs) + ([stdout] if stdout else [])
        self.runs = []  # (wall, user, system, peak KiB)

    def clear(self):
        for path in self.outputs:
            if path.is_dir():
                shutil.rmtree(path)
                path.mkdir()
            else:
                path.unlink(missing_ok=True)

    def run(self, cpu, rss_file):
        self.clear()
        out = open(self.stdout, "wb") if self.stdout else subprocess.DEVNULL
        pin = ["taskset", "-c", str(cpu)] if cpu is not None else []
        # GNU time reports the peak of the program alone, which a child
        # forked from Python would not; the times come from the kernel's
        # account of the whole child, in microseconds.
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o",
                                 str(rss_file), *pin, *self.command],
                                cwd=self.cwd, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.PIPE)
        err = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if self.stdout:
            out.close()
        if proc.returncode != 0:
            sys.exit("%s failed (%d): %s" % (shown_command(self.command),
                                              proc.returncode, err[:300]))
        rss = int(rss_file.read_text().split()[-1])
        self.runs.append((wall, usage.ru_utime, usage.ru_stime, rss))
        self.clear()
        return wall

    def median(self, field=0):
        return statistics.median(r[field] for r in self.runs)


def memory_folder():
    base = os.environ.get("BENCH_SHM", "/dev/shm")
    if not os.path.isdir(base):
        sys.exit("no memory-backed folder at %s (set BENCH_SHM)" % base)
    return Path(tempfile.mkdtemp(prefix="b7floor.", dir=base))


def pick_cpu(bench):
    if bench.cpu is not None:
        return None if bench.cpu < 0 else bench.cpu
    return max(os.sched_getaffinity(0))


def make_inputs(bench, d):
    size = bench.size_mib
    random_dat = bench.random_file("random.dat", size)
    shutil.copy(random_dat, d / "random.dat")
    (d / "e").mkdir()
    os.link(d / "random.dat", d / "e" / "random.dat")
    subprocess.run([bench.program("b7e"), "random.dat"], cwd=d, check=True)
    with open(d / "random.b64", "wb") as out:
        subprocess.run(["base64", "random.dat"], cwd=d, stdout=out, check=True)
    text = bench_knit.text_file(bench, "text.txt", size)
    shutil.copy(text, d / "text.txt")
    with open(d / "text.crlf", "wb") as out:
        subprocess.run([bench.program("knit"), "text.txt"], cwd=d, stdout=out,
                       check=True)
    bench_arcpry.write_archive(d / "bench.kit", size, MEMBERS)
    for name in ("dec", "unpack", "unpack_u", "unpack_sh"):
        (d / name).mkdir()


def jobs_for(bench, d):
    dd_out = d / "dd.out"

    def dd(source):
        return Job("dd " + source, ["dd", "if=" + source, "of=dd.out", "bs=1M",
                                    "status=none"], d, outputs=[dd_out])

    floors = {"b7e": dd("random.b7e"), "knit": dd("text.crlf"),
              "arcpry": dd("bench.kit")}
    floors["b7d"] = floors["b7e"]  # b7d's input is b7e's output
    floors["arcpry -u"] = floors["arcpry"]
    programs = {
        "b7e": Job("b7e FILE", [bench.program("b7e"), "random.dat"], d / "e",
                   outputs=[d / "e" / "random.b7e"]),
        "b7d": Job("b7d FILE", [bench.program("b7d"), "-t", "dec/",
                                "random.b7e"], d, outputs=[d / "dec"]),
        "knit": Job("knit FILE > OUT", [bench.program("knit"), "text.txt"], d,
                    stdout=d / "knit.out"),
        "arcpry": Job("arcpry ARCHIVE (%d members)" % MEMBERS,
                      [bench.program("arcpry"), str(d / "bench.kit")],
                      d / "unpack", outputs=[d / "unpack"]),
        "arcpry -u": Job("arcpry -u ARCHIVE", [bench.program("arcpry"), "-u",
                                               str(d / "bench.kit")],
                         d / "unpack_u", outputs=[d / "unpack_u"]),
    }
    peers = {
        "b7e": Job("base64 FILE > OUT", ["base64", "random.dat"], d,
                   stdout=d / "peer.out"),
        "b7d": Job("base64 -d FILE > OUT", ["base64", "-d", "random.b64"], d,
                   stdout=d / "peer.out"),
        "arcpry": Job("sh ARCHIVE (sed)", ["sh", str(d / "bench.kit")],
                      d / "unpack_sh", outputs=[d / "unpack_sh"]),
    }
    bench_knit.ensure_unix2dos()
    if shutil.which("unix2dos"):
        peers["knit"] = Job("unix2dos -n FILE OUT",
                            ["unix2dos", "-q", "-n", "text.txt", "peer.out"],
                            d, outputs=[d / "peer.out"])
    return programs, floors, peers


def run(bench):
    d = memory_folder()
    cpu = pick_cpu(bench)
    names = [n for n in TARGETS if not bench.floor_only or n in bench.floor_only]
    try:
        print("  floor: %d MiB in %s, pinned to cpu %s, %d interleaved rounds"
              % (bench.size_mib, d, cpu, bench.runs), flush=True)
        make_inputs(bench, d)
        programs, floors, peers = jobs_for(bench, d)
        order = []
        for name in names:
            for job in (floors[name], programs[name], peers.get(name)):
                if job is not None and job not in order:
                    order.append(job)
        rss_file = d / "rss.txt"
        for round_number in range(bench.runs):
            print("  round %d:" % (round_number + 1), end="", flush=True)
            # Every other round backwards, so that no job always runs right
            # after the same other one (and the kernel's clean-up of its
            # files).
            for job in order if round_number % 2 == 0 else order[::-1]:
                # The peers are slow and only for comparison: a few rounds.
                if job in peers.values() and round_number >= PEER_ROUNDS:
                    continue
                print(" %s %.3f" % (job.name.split()[0], job.run(cpu, rss_file)),
                      end="", flush=True)
            print(flush=True)
        report(bench, names, programs, floors, peers)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def report(bench, names, programs, floors, peers):
    print("  %-32s %9s %9s %9s %9s %7s %12s %7s %9s"
          % ("program", "wall", "user", "system", "floor", "ratio",
             "round ratios", "user %", "peak"), flush=True)
    for name in names:
        job, floor = programs[name], floors[name]
        rounds = [j[0] / f[0] for j, f in zip(job.runs, floor.runs)]
        ratio = job.median() / floor.median()
        share = job.median(1) / job.median()
        print("  %-32s %8.3fs %8.3fs %8.3fs %8.3fs %6.2fx %5.2f-%5.2fx %6.0f%% "
              "%6.1fMiB"
              % (job.name, job.median(), job.median(1), job.median(2),
                 floor.median(), ratio, min(rounds), max(rounds), 100 * share,
                 job.median(3) / 1024), flush=True)
        print("  %-32s %8.3fs %8.3fs %8.3fs"
              % ("  floor " + floor.name, floor.median(), floor.median(1),
                 floor.median(2)), flush=True)
        peer = peers.get(name)
        if peer:
            print("  %-32s %8.3fs %8.3fs %8.3fs %8s %6.2fx"
                  % ("  peer " + peer.name, peer.median(), peer.median(1),
                     peer.median(2), "", peer.median() / floor.median()),
                  flush=True)
    if "arcpry" in names and "arcpry -u" in names:
        shell, plain = programs["arcpry -u"], programs["arcpry"]
        rounds = [u[0] / p[0] for u, p in zip(shell.runs, plain.runs)]
        print("  %-32s %6.2fx %5.2f-%5.2fx"
              % ("  arcpry -u / arcpry", shell.median() / plain.median(),
                 min(rounds), max(rounds)), flush=True)
    for name in names:
        job, floor = programs[name], floors[name]
        bench.ratio("%s %d MiB vs %s (medians)" % (name, bench.size_mib,
                                                   floor.name),
                    (job.median(),), (floor.median(),), TARGETS[name])
        if name == "arcpry -u" and "arcpry" in names:
            bench.ratio("arcpry -u %d MiB vs arcpry (medians)"
                        % bench.size_mib, (job.median(),),
                        (programs["arcpry"].median(),), SHELL_TARGET)
        share = job.median(1) / job.median()
        bench.row("%s user time / wall time" % name, "%.0f%%" % (100 * share),
                  "<= %d%%" % (100 * USER_SHARE), share <= USER_SHARE)
        bench.memory("%s peak memory" % name, job.median(3))
