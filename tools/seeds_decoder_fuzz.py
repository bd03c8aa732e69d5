"""Seeds of decoder_fuzz: the fixtures of tests/b7d_test.py, texts that
b7e writes for examples/notes.txt, whole and in parts pasted into one
file in order and last part first, and a mail of 26 parts whose last include leads back to its start by
each way there is. The first byte of a seed chooses -d (bit 0) and -n
(bit 1), and the kernel and block size (bits 2 to 5)."""

import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def b7e_texts():
    """The b7e texts of notes.txt, if some build tree has a b7e."""
    found = [ROOT / "build" / tree / "bin" / "b7e"
             for tree in ("fuzz", "dev", "release")]
    b7e = next((p for p in found if p.exists()), None)
    if b7e is None:
        return {}
    texts = {}
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        notes = (ROOT / "examples" / "notes.txt").read_bytes()
        (work / "notes.txt").write_bytes(notes)
        subprocess.run([str(b7e), "notes.txt"], cwd=work, check=True)
        texts["b7e_notes"] = (work / "notes.b7e").read_bytes()
        subprocess.run([str(b7e), "-12", "notes.txt"], cwd=work, check=True)
        parts = sorted(work.glob("notes.b[a-z][a-z]"))
        texts["b7e_notes_pasted"] = b"".join(
            b"From: b7tools\r\nSubject: part\r\n\r\n" + p.read_bytes()
            for p in parts)
        # Parts in any order in one file are read from where they lie.
        texts["b7e_notes_reversed"] = b"".join(
            b"From: b7tools\r\nSubject: part\r\n\r\n" + p.read_bytes()
            for p in reversed(parts))
    return texts


def seeds():
    sys.path.insert(0, str(ROOT / "tests"))
    from b7d_test import FIXTURES, looping_mail, raw, text

    inputs = dict(FIXTURES)
    inputs.update(b7e_texts())
    # The fuzzer decodes the file "in" with -s and -t naming its directory.
    copy = looping_mail("copy", again=True)
    inputs.update({
        "looping_mail_decoded": looping_mail("a"),
        "looping_mail_stdin": looping_mail("/proc/self/fd/0"),
        "looping_mail_copy": raw(text("copy", copy)) + copy,
    })
    out = {}
    for name, data in inputs.items():
        for flags, suffix in ((0, ""), (1, "-d"), (2, "-n"), (3, "-d-n")):
            out[name + suffix] = bytes([flags]) + data
        # The general path, the portable kernels and the widest, each with
        # blocks of 7 and of 64 bytes (bits 2 to 5).
        for tune in (1 | 4, 2 | 8, 3 | 4, 3 | 8):
            out["%s-tuned%d" % (name, tune)] = bytes([tune << 2]) + data
    return out
