"""The manual pages: one per program, clean under man's warnings, complete."""

import os
import re
import shutil
import subprocess

from harness import ROOT, ProgramTest, main

PROGRAMS = ["b7e", "b7d", "arcpry", "knit", "granolit"]

# Every exit status each program can end with.
STATUSES = {
    "b7e": set(range(0, 3)),
    "b7d": set(range(0, 19)),
    "arcpry": {0, 1, 2},
    "knit": {0, 1},
    "granolit": {0, 1},
}

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES",
            "SEE ALSO", "AUTHOR"]


def man_command():
    found = shutil.which("man")
    if found is None:
        raise AssertionError(
            "the man command is missing: install the man-db package "
            "(apt-get install man-db) to check the manual pages")
    return found


def run_man(*args):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    return subprocess.run([man_command(), *args], env=env, capture_output=True,
                          timeout=60)


def sections(text):
    """The page's sections as rendered: heading -> body lines."""
    result, current = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace() and line.upper() == line:
            current = line.strip()
            result[current] = []
        elif current is not None:
            result[current].append(line)
    return result


class ManPagesTest(ProgramTest):

    def test_there_is_one_page_per_program(self):
        pages = sorted(p.name for p in (ROOT / "man").glob("*.1"))
        self.assertEqual(pages, sorted(name + ".1" for name in PROGRAMS))

    def test_man_warns_about_nothing(self):
        for name in PROGRAMS:
            with self.subTest(page=name):
                page = str(ROOT / "man" / (name + ".1"))
                env = dict(os.environ, MANWIDTH="80")
                done = subprocess.run([man_command(), "--warnings", "-l", page],
                                      env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(done.returncode, 0)

    def test_each_page_has_its_sections_and_every_exit_status(self):
        for name in PROGRAMS:
            with self.subTest(page=name):
                done = run_man("-l", str(ROOT / "man" / (name + ".1")))
                self.assertEqual(done.returncode, 0, done.stderr)
                found = sections(done.stdout.decode())
                for heading in SECTIONS:
                    self.assertIn(heading, found)
                self.assertRegex("\n".join(found["NAME"]),
                                 r"^\s+%s - \S" % re.escape(name))
                listed = {int(m.group(1)) for line in found["EXIT STATUS"]
                          for m in [re.match(r"^\s{7}(\d+)\s{2,}\S", line)]
                          if m}
                self.assertEqual(listed, STATUSES[name])


if __name__ == "__main__":
    main()
