"""Seeds for the text-stream reader fuzzer: a reader and kernel choice, a
piece seed, then raw bytes like those of the stream-rule tests and body
lines with their closing line."""

READERS = 8


def seeds():
    raws = [b"abc\n", b"a\r\nb\r\n", b"a\rb", b"a\r\r\n", b"abc\x1a\x1a",
            b"a\x1ab", b"a\x1a\x1a\r", b"\x1a\r\x1a", b"\xff\x00\xff",
            b"line one\r\nline two\n\x1a",
            b"in place\r\nin\rside\r\n\r\n\n\x1a\x1aafter\r\nend",
            b"Xone\nXtwo\r\n\nX\nthree\nXX\nEND\nXafter\n",
            b"X" + b"a" * 40 + b"\nX" + b"b" * 20 + b"\nc\nEN\nEND",
            b"Xone\r\nXtwo\nENDING\nX\rEND\nEND \nEND\r\nXafter\n",
            b"".join(b"X%s\n" % (b"w" * (i % 40)) for i in range(60))
            + b"END\r\r\nEND\n"]
    out = {}
    for i, raw in enumerate(raws):
        for reader in range(READERS):
            for kernel in range(4):
                choice = reader + READERS * kernel
                out["%d-%d" % (i, choice)] = bytes([choice, 7 * i + reader]) + raw
    return out
