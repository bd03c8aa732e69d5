"""The install tree: the programs and their manual pages, and nothing else."""

import os
import subprocess
from pathlib import Path

from harness import ROOT, ProgramTest, main, program_path

PROGRAMS = ["b7e", "b7d", "arcpry", "knit", "granolit"]


def built_programs():
    """The programs of this build, by name: those CTest names in the
    environment, or else those found in build/dev/bin."""
    named = {p: os.environ["B7_" + p.upper()] for p in PROGRAMS
             if os.environ.get("B7_" + p.upper())}
    if named:
        return named
    return {p: program_path(p) for p in PROGRAMS
            if os.path.exists(program_path(p))}


class InstallTest(ProgramTest):

    def test_install_holds_each_program_and_its_page_only(self):
        build = os.environ.get("B7_BUILD_DIR", str(ROOT / "build" / "dev"))
        cmake = os.environ.get("B7_CMAKE", "cmake")
        prefix = self.dir / "prefix"
        done = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)],
                              capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        programs = built_programs()
        self.assertIn("b7e", programs)
        expected = set()
        for name in programs:
            expected |= {"bin/" + name, "share/man/man1/%s.1" % name}
        found, directories = set(), set()
        for path in prefix.rglob("*"):
            relative = path.relative_to(prefix).as_posix()
            if path.is_dir() and not path.is_symlink():
                directories.add(relative)
            else:
                found.add(relative)
        # Libraries, headers and test binaries would show up here.
        self.assertEqual(found, expected)
        self.assertEqual(directories, {"bin", "share", "share/man",
                                       "share/man/man1"})

        for name in programs:
            with self.subTest(program=name):
                binary = prefix / "bin" / name
                self.assertFalse(binary.is_symlink())
                self.assertTrue(os.access(binary, os.X_OK))
                self.assertEqual(binary.read_bytes(),
                                 Path(programs[name]).read_bytes())
                self.assertEqual((prefix / "share/man/man1" / (name + ".1"))
                                 .read_bytes(),
                                 (ROOT / "man" / (name + ".1")).read_bytes())

    def test_a_machine_without_nettle_is_told_the_package(self):
        # The directories that hold nettle's header and library are hidden
        # from the configure step, as on a machine without nettle-dev.
        build = Path(os.environ.get("B7_BUILD_DIR", str(ROOT / "build" / "dev")))
        cache = (build / "CMakeCache.txt").read_text()
        hidden = {"/usr/include", "/usr/lib", "/lib"}
        for machine in ["/usr/lib/", "/lib/"]:
            hidden.add(machine + os.uname().machine + "-linux-gnu")
        for line in cache.splitlines():
            if line.startswith("NETTLE_INCLUDE_DIR:"):
                hidden.add(line.split("=", 1)[1])
            if line.startswith("NETTLE_LIBRARY:"):
                hidden.add(os.path.dirname(line.split("=", 1)[1]))
        cmake = os.environ.get("B7_CMAKE", "cmake")
        done = subprocess.run(
            [cmake, "-S", str(ROOT), "-B", str(self.dir / "build"),
             "-DB7_TESTS=OFF", "-DCMAKE_IGNORE_PATH=" + ";".join(sorted(hidden))],
            capture_output=True, timeout=300)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        said = b" ".join(done.stderr.split())
        self.assertIn(b"install the Debian package nettle-dev", said,
                      done.stderr)


if __name__ == "__main__":
    main()
