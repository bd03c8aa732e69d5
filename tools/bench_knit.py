"""knit against a plain copy (dd) and a line-end converter (unix2dos from
Debian's dos2unix package, installed for this comparison if missing), on a
text file with LF line ends; each run writes a fresh output file."""

import os
import shutil
import subprocess
import sys


def run(bench):
    size = bench.size_mib
    text = text_file(bench, "text.txt", size)
    out = bench.dir / "out.txt"
    fresh = lambda: out.unlink(missing_ok=True)
    dd = bench.measure(["dd", "if=" + text.name, "of=" + out.name, "bs=1M"],
                       prepare=fresh)
    knit = bench.measure([bench.program("knit"), text.name], stdout=out,
                         prepare=fresh)
    lines = count_lines(text)
    if out.stat().st_size != text.stat().st_size + lines:
        sys.exit("knit wrote %d bytes, not %d" % (out.stat().st_size,
                                                  text.stat().st_size + lines))
    ensure_unix2dos()
    converter = bench.measure(["unix2dos", "-q", "-n", text.name, out.name],
                              prepare=fresh)
    what = "knit %d MiB LF text > OUT vs %s" % (size, "%s")
    bench.ratio(what % "dd bs=1M", knit, dd, 1.5)
    bench.ratio(what % "unix2dos -n", knit, converter, 0.1)
    bench.memory("knit peak memory, %d MiB input" % size, knit[1])
    fresh()


def text_file(bench, name, mib):
    """Printable lines of random length (about 60 bytes on average), LF
    ends only."""
    path = bench.dir / name
    if path.exists():
        return path
    letters = bytes(range(0x20, 0x7F))
    table = bytes(letters[i % len(letters)] if i % 61 else 0x0A
                  for i in range(256))
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(os.urandom(1 << 20).translate(table))
    return path


def count_lines(path):
    lines = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            lines += block.count(b"\n")
    return lines


def ensure_unix2dos():
    if shutil.which("unix2dos"):
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "install", "-y", "-q", "dos2unix"], env=env,
                   check=True, stdout=subprocess.DEVNULL)
