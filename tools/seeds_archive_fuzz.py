"""Seeds of archive_fuzz: a settings byte (1 list, 2 verbose, 4 select a,
b.txt and the archive's own name, 8 -u; the high four bits the kernel and
block size) and then an archive, from the shapes the end-to-end tests use,
lines longer than a read piece among them."""


def section(name, body, marker=b"END_OF_FILE", word=b"sed 's/^X//'"):
    return (word + b" > '" + name + b"' << '" + marker + b"'\n" + body +
            marker + b"\n")


HEADER = b"#!/bin/sh\n# a shell archive\necho x - a\nmkdir sub\n"

KITS = {
    "plain": HEADER + section(b"a", b"Xone\nXXtwo\n X\n\n") +
    section(b"b.txt", b"Xylophone\n", word=b"cat"),
    "markers": b"cat > m << KIT_EOF\nX1\n KIT_EOF\nKIT_EOF_OLD\n"
    b"gres '^X' '' >notes <<'!'\nXn\n!\n",
    "kept": b"cat << E\nXx\nE\ncat > a\nXa\nE\ncat << F\nF\ncatalogue\nE\n",
    "nested": section(b"s.sh", b"  cat > inner << E\nsed > x <y\nE\n",
                      word=b"cat"),
    "unsafe": section(b"../up", b"cat > a << E\nXa\nE\n") +
    section(b"/tmp/abs", b"Xabs\n") + section(b"sub/../../x", b"X\n"),
    "self": section(b"archive.kit", b"Xgone\n") +
    section(b"./archive.kit", b"Xgone\n"),
    "missing": section(b"no/dir/a", b"cat > b.txt << E\nE\n"),
    "cut": b"cat > a << EOF\nXone\nXpartial",
    "quotes": b"cat > \"open << E\ncat >a>b <c<<d\\ e\ncat > my\\ file <<\\E\n"
    b"Xq\nE\ncat > '' << \"\"\nX\n",
    "dos": b"cat > a << E\r\nXdos\r\nE\r\n\x1a",
    "long": b"cat > '" + b"n" * 300 + b"' << E\nX" + b"L" * 5000 + b"\nE\n",
    "bytes": b"cat > a << E\n\x00\xff\x1a\nX\x00\nE\ncat > \x00b << \xff\nX\n\xff\n",
    "kit": section(b"a", b"Xa\n") +
    b"sed 's/^X//' << 'END_OF_FILE' | decoder\nXbegin 644 b.txt\nEND_OF_FILE\n"
    b"cat /dev/null > kit1isdone\n" + section(b"b.txt", b"Xb\n"),
    "escapes": section(b"a\x1b]2;t\x07\x1b[2K", b"Xe\n", b"E\x9b2J") +
    section(b"/\x1b[2K", b"X\n"),
    "shell": b"sed -e 's/^XX//' >d/e/f << E\nXXa\nE\nsed 's/X//g' > g << E\n"
    b"aXbX\nE\ngres '^@' '' > h << E\n@h\nE\nsed 's/^X/Y/' > i << E\nXi\nE\n",
    "bound": section(b"a" * 4097, b"cat > b.txt << E\nE\n") +
    section(b"a", b"X\n", b"M" * 4096) + section(b"a", b"X\n", b"M" * 4097),
    "flow": b"mkdir lib\nif test -d lib; then cd 'lib'; fi\nf=a\n"
    b"sed 's/^X//' > $f << 'EOF'\nXone\nEOF\n"
    b"if test 4 -ne `wc -c <'a'`; then echo bad; fi\ncd ..\n"
    b"sed '1,$s/^.//' >> b.txt <<- E\n\t.x\n\tE\nln b.txt c\ncp lib/a d\n"
    b"md5sum -c << SHAR_EOF\nd41d8cd98f00b204e9800998ecf8427e  d\nSHAR_EOF\n"
    b"cd ../..\nsed 's/^X//' > up << E\nXu\nE\ncd /\ncd $x\n"
    b"cat > ${g}`x` << ''\nX\n\n",
    "counts": section(b"a", b"Xhello\n") +
    b"set `wc -c a`;Sum=$1\nif test \"$Sum\" != \"     6\"\n"
    b"case `wc -c < a` in\n6) ;;\nesac\n"
    b"shar_count=\"`LC_ALL=C wc -c < 'a'`\"\ntest 7 -eq \"$shar_count\"\n"
    b"sed 's/^X//' >> a << E\r\nXmore\r\nE\r\n",
    "conditions": b"if test -f 'a'; then echo keep; else\n"
    b"sed 's/^X//' > a << 'E'\nXa\nE\nfi\n"
    b"filename=b.txt; if [ -f $filename ]; then filename=/dev/null; fi\n"
    b"cat > $filename << 'E'\nb\nE\n"
    b"test -d sub || cat > c << E; cat > d <<F\nc $x\nE\nd\nF\n"
    b"case \"$1\" in\n-c) cat > e << E\ne\nE\n;;\n*) :;;\nesac\n"
    b"while read x; do cat > w << E\nw\nE\ndone\n"
    b"f() { cat > g << E\ng\nE\n}\n"
    b"if grep x y; then cat > h << E\nh\nE\nelif ! false; then :; fi\n"
    b"(cd sub\ncat > i << E\ni\nE\n)\nexit 0\ncat > j << E\nj\nE\n",
    "modes": b"umask 077\ncat > a << E\na\nE\nchmod 4755 a\nchmod u+x,go= a\n"
    b"if touch -am -t 200112312359.59 $$.touch 2>&1; then\n"
    b"  stamp='touch -am -t $1$2$3$4$5$6.$7 \"$8\"'\nelse stamp=:\nfi\n"
    b"(set 20 09 02 24 22 23 00 'a'; eval \"$stamp\")\n"
    b"touch -am 0611130694 'a'\n$stamp -m -t 202001020304 a\n"
    b"awk '{print}' > b.txt << 'E'\nx\nE\necho hi > c 2>&1\n"
    b"sed 's/^X//' > p.c 2> errors.log << 'E'\nXp\nE\n"
    b"sed 's/^X//' << 'E' | tr a b\nXa\nE\n"
    b"A=x\nA=$A$A\nA=$A$A\nx=\"$($(\"$(\"\n"
    b"echo 'open quote\ncat > q << E\nq\nE\n",
    "checks": section(b"a", b"Xhello\r\n") + section(b"b.txt", b"Xb\n") +
    b"EXPECT=7\nif test $EXPECT -ne `wc -c < a`; then\n"
    b"  wc -c a | awk '{print \"Got \" $1 \", Expected \" 7}'\nfi\n"
    b"echo 'MD5 of the file:'\nd41d8cd98f00b204e9800998ecf8427e  a\n"
    b"(\n  ${MD5SUM} -c || :\n) << \\SUMS\n"
    b"d41d8cd98f00b204e9800998ecf8427e *a\nMD5 (b.txt) = "
    b"D41D8CD98F00B204E9800998ECF8427E\nSUMS\n"
    b"test \"`md5sum < b.txt`\" = 'd41d8cd98f00b204e9800998ecf8427e  -'\n"
    b"while read l w c n; do :; done << 'EOF'\n 1 1 7 a\n1 1 2 b.txt\nEOF\n"
    b"cd sub\ntest 2 -ne `wc -c < ../b.txt`\n",
}

# arcpry reads lines in pieces of this size: lines around and beyond it, an
# opening line past a line's first piece, and -u's matches that straddle
# two pieces (the settings byte 8 selects -u).
PIECE = 64 * 1024
OPENING = b"sed 's/^X//' > 'a' << 'E'"
LONG_KITS = {
    "long_body": b"sed 's/XY//g' > a << E\n" + b"a" * (PIECE - 1) + b"XY" +
    b"b" * (PIECE - 2) + b"XYc\n" + b"X" * (PIECE + 1) + b"\nE\n",
    "long_first": b"sed 's/XY//' > b.txt << E\n" + b"XY" * (PIECE // 2 + 7) +
    b"\nE\n",
    "long_opening": OPENING + b" " * (PIECE + 5) + b"\nXa\nE\n",
    "after_a_piece": b"#" * PIECE + OPENING + b"\nXa\nE\n" +
    section(b"b.txt", b"Xb\n"),
    "unfinished_opening": OPENING + b" " * (PIECE + 3),
    "long_closing": b"cat > a << E\nXa\nE" + b"e" * (PIECE + 9) + b"\nXb\nE\n",
    "long_last_line": b"cat > a << E\nX" + b"t" * (PIECE + 1),
}
KITS.update(LONG_KITS)


def seeds():
    found = {}
    for name, kit in KITS.items():
        # Bits 4 to 7: the general path, the portable kernels and the
        # widest, with blocks of 7 and 64 bytes.
        for flags in (0, 1, 2, 4, 8, 0x50, 0x60, 0x70, 0xB0, 0xB8):
            found["%s-%d" % (name, flags)] = bytes([flags]) + kit
    return found
