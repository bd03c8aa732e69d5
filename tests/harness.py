"""Runs the built programs in fresh temporary directories.

The programs are found through B7_<NAME> in the environment (CTest sets
these), or else in build/dev/bin of the source tree.
"""

import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def program_path(name):
    found = os.environ.get("B7_" + name.upper())
    if found:
        return found
    return str(ROOT / "build" / "dev" / "bin" / name)


class Run:
    """What one run of a program left: status, both streams, its directory."""

    def __init__(self, status, stdout, stderr, directory):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.dir = Path(directory)

    def read(self, name):
        return (self.dir / name).read_bytes()

    def files(self):
        return sorted(
            str(p.relative_to(self.dir)) for p in self.dir.rglob("*") if p.is_file()
        )


class ProgramTest(unittest.TestCase):
    """A test case with a scratch directory, removed after a passing test.

    The scratch directory lies in a fresh directory of its own, so that a
    file that escapes it (a "../name" a program should have refused) lands
    where no other test looks, and goes with it."""

    program = None

    def setUp(self):
        self.parent = Path(tempfile.mkdtemp(prefix="b7test."))
        self.dir = self.parent / "scratch"
        self.dir.mkdir()
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        if os.environ.get("B7_KEEP"):
            print("kept", self.dir)
            return
        shutil.rmtree(self.parent, ignore_errors=True)

    def clear(self):
        """Empties the scratch directory."""
        for path in sorted(self.dir.iterdir()):
            if path.is_dir() and not path.is_symlink():
                shutil.rmtree(path)
            else:
                path.unlink()

    def write(self, name, data):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data if isinstance(data, bytes) else data.encode())
        return path

    def read(self, name):
        return (self.dir / name).read_bytes()

    def files(self):
        return sorted(
            str(p.relative_to(self.dir)) for p in self.dir.rglob("*") if p.is_file()
        )

    def run_program(self, *args, stdin=b"", program=None, cwd=None, stdout=None,
                    timeout=120, env=None):
        """Runs a program; stdout may be an open file to write to instead,
        env an environment in place of this one."""
        name = program or self.program
        completed = subprocess.run(
            [program_path(name), *args],
            input=stdin if stdout is None else None,
            stdin=subprocess.DEVNULL if stdout is not None else None,
            stdout=stdout if stdout is not None else subprocess.PIPE,
            stderr=subprocess.PIPE,
            cwd=cwd or self.dir,
            timeout=timeout,
            env=env,
        )
        return Run(completed.returncode, completed.stdout or b"",
                   completed.stderr, cwd or self.dir)

    def assertStatus(self, run, status):
        self.assertEqual(
            run.status, status,
            "status %d, stdout %r, stderr %r" % (run.status, run.stdout[:300],
                                                 run.stderr[:300]))


def limit_file_size(size):
    """A preexec_fn for subprocess: every file the program writes is capped
    at size bytes, and a write past the cap fails ("File too large")
    instead of ending the program. Only the soft limit is lowered, so a
    coverage build can lift it again to write its counters at exit."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, hard))
    return limit


def crlf(text):
    """A text as a text stream writes it: every LF as CR LF."""
    data = text.encode("latin-1") if isinstance(text, str) else text
    return data.replace(b"\n", b"\r\n")


def decode_data_lines(lines):
    """The bytes that standard-alphabet data lines carry (a test oracle)."""
    out = bytearray()
    for line in lines:
        n = (line[0] - 0x20) & 0x3F
        values = [(c - 0x20) & 0x3F for c in line[1:1 + 4 * ((n + 2) // 3)]]
        for g in range(0, len(values), 4):
            s0, s1, s2, s3 = values[g:g + 4]
            out += bytes([((s0 << 2) | (s1 >> 4)) & 0xFF,
                          ((s1 << 4) | (s2 >> 2)) & 0xFF,
                          ((s2 << 6) | s3) & 0xFF])
        del out[len(out) - (len(values) // 4 * 3 - n):]
    return bytes(out)


# The table section that b7e writes, and data lines as it writes them.
TABLE = ("table\n !\"#$%&'()*+,-./0123456789:;<=>?\n"
         "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\n")


def data_lines(data):
    """Standard-alphabet data lines of 45 bytes with their sequence
    letters, the zero-length line last."""
    chunks = [data[i:i + 45] for i in range(0, len(data), 45)] + [b""]
    lines = []
    for i, chunk in enumerate(chunks):
        line = chr(0x20 + len(chunk))
        padded = chunk + bytes(-len(chunk) % 3)
        for g in range(0, len(padded), 3):
            b0, b1, b2 = padded[g:g + 3]
            for v in (b0 >> 2, ((b0 & 3) << 4) | (b1 >> 4),
                      ((b1 & 15) << 2) | (b2 >> 6), b2 & 63):
                line += chr(0x20 + v)
        lines.append((line + chr(ord("z") - i % 26)).encode())
    return lines


def encoded(name, data, end=b"end\n", mode=b"644"):
    """A whole encoded text for b7d, with the shared table; name is bytes."""
    return (TABLE.encode() + b"begin " + mode + b" " + name + b"\n" +
            b"".join(l + b"\n" for l in data_lines(data)) + end)


def member(name, body, marker=b"E"):
    """One archive member: opening line, X-prefixed body, closing line."""
    return (b"sed 's/^X//' > '" + name + b"' << '" + marker + b"'\n" +
            b"".join(b"X" + line + b"\n" for line in body.split(b"\n")) +
            marker + b"\n")


def perror(text):
    """arcpry's message in the perror form, as the text stream writes it."""
    return crlf(b"\narcpry: " + text.encode("latin-1") + b"\n")


def main():
    unittest.main(verbosity=2)
