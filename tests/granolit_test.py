"""End-to-end tests of granolit: the report, and the calls that an -O2
build really makes, counted by valgrind's callgrind tool."""

import collections
import re
import shutil
import subprocess

from harness import ProgramTest, main, program_path

PASSES = 50000
# Calls of each routine in one pass.
PER_PASS = {
    "reset_char_1_and_flag": 1,
    "set_char_2": 1,
    "compare_strings": 1,
    "compare_chars": 3,
    "sum_plus_two": 3,
    "fill_arrays": 1,
    "rework_record": 1,
    "copy_bytes": 1,
    "fetch_link": 1,
    "map_ordinal": 1,
    "is_third": 1,
    "adjust_integer": 1,
}
REPORT = re.compile(rb"\r\nWait 1 minute\.\.\.\r\n"
                    rb"Zivizivuz\(1\.1\) time for 50000 passes = (-?\d+)\r\n"
                    rb"This machine benchmarks at (-?\d+) zivizivuzs/second\r\n")


def rate_fits_time(rate, net_time):
    """True when rate is 50000 passes over a time of net_time whole seconds
    (truncated) and a fraction, rounded: never 0, whatever the machine."""
    low = round(PASSES / (net_time + 1))
    high = round(PASSES / net_time) if net_time > 0 else None
    return rate > 0 and rate >= low and (high is None or rate <= high)


class GranolitTest(ProgramTest):
    program = "granolit"

    def test_report_and_status_whatever_the_arguments(self):
        for args in [(), ("-x", "file", "")]:
            with self.subTest(args=args):
                run = self.run_program(*args)
                self.assertStatus(run, 0)
                self.assertEqual(run.stderr, b"")
                found = REPORT.fullmatch(run.stdout)
                self.assertIsNotNone(found, run.stdout)
                net_time, rate = (int(g) for g in found.groups())
                self.assertGreaterEqual(net_time, 0)
                self.assertTrue(rate_fits_time(rate, net_time),
                                (net_time, rate))
                self.assertEqual(self.files(), [])


def callgrind_calls(path):
    """Calls made to each function, by its name without the argument list;
    and every function name seen."""
    calls = collections.Counter()
    names = set()
    callee = None
    with open(path, encoding="utf-8", errors="replace") as out:
        for line in out:
            if line.startswith(("fn=", "cfn=")):
                name = line.split("=", 1)[1].strip()
                names.add(name)
                if line.startswith("cfn="):
                    callee = name
            elif line.startswith("calls=") and callee is not None:
                calls[callee.split("(", 1)[0]] += int(line[6:].split()[0])
    return calls, names


class GranolitCallsTest(ProgramTest):
    program = "granolit_o2"

    def test_every_routine_is_called_as_often_as_the_passes_say(self):
        if shutil.which("valgrind") is None:
            self.fail("valgrind is not installed, and this test counts the "
                      "calls with it: install the Debian package valgrind "
                      "(apt-get install valgrind)")
        out = self.dir / "callgrind.out"
        proc = subprocess.run(
            ["valgrind", "--tool=callgrind", "--compress-strings=no",
             "--callgrind-out-file=" + str(out), program_path(self.program)],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        self.assertIsNotNone(REPORT.fullmatch(proc.stdout), proc.stdout)
        calls, names = callgrind_calls(out)
        for routine, per_pass in PER_PASS.items():
            with self.subTest(routine=routine):
                self.assertEqual(calls[routine], per_pass * PASSES)
                # A specialised copy would take calls away from the routine.
                clones = [n for n in names
                          if n.startswith(routine) and "clone" in n]
                self.assertEqual(clones, [])
        # The standard string copy and comparison, whichever variant the C
        # library picked for this machine.
        for function in ["strcpy", "strcmp"]:
            with self.subTest(function=function):
                total = sum(n for name, n in calls.items()
                            if re.fullmatch(r"_*%s(_\w+)?" % function, name))
                self.assertGreaterEqual(total, PASSES)


if __name__ == "__main__":
    main()
