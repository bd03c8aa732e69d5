"""Seeds for the text-stream reader fuzzer: a reader and kernel choice, a
piece seed, then raw bytes like those of the stream-rule tests."""


def seeds():
    raws = [b"abc\n", b"a\r\nb\r\n", b"a\rb", b"a\r\r\n", b"abc\x1a\x1a",
            b"a\x1ab", b"a\x1a\x1a\r", b"\x1a\r\x1a", b"\xff\x00\xff",
            b"line one\r\nline two\n\x1a",
            b"in place\r\nin\rside\r\n\r\n\n\x1a\x1aafter\r\nend"]
    out = {}
    for i, raw in enumerate(raws):
        for reader in range(5):
            for kernel in range(4):
                choice = reader + 5 * kernel
                out["%d-%d" % (i, choice)] = bytes([choice, 7 * i + reader]) + raw
    return out
