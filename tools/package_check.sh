#!/bin/sh
# Builds the release tree, packs it as a Debian package, unpacks the package
# into a scratch root and checks what it installs: its fields, its tree
# (each program in usr/bin with its compressed page in usr/share/man/man1,
# the copyright file and the changelog in usr/share/doc/b7tools, nothing
# else), what lintian says of it (no error, no warning) and one run of each
# program it holds.
set -eu
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j 6 >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/b7package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
(
  cd build/release
  rm -f b7tools_*.deb
  cpack -G DEB >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
)
set -- build/release/b7tools_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "package_check: cpack made no single b7tools .deb" >&2
  exit 1
fi
deb=$1
root=$scratch/root
dpkg -x "$deb" "$root"

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "package_check: FAILED: $*" >&2; }
check() { # check WHAT COMMAND...: passes when the command succeeds
  what=$1; shift
  if "$@"; then pass; else fail "$what"; fi
}

# --- the package's fields
field() { dpkg-deb -f "$deb" "$1"; }
check "package name is b7tools (got $(field Package))" [ "$(field Package)" = b7tools ]
check "version is $version (got $(field Version))" [ "$(field Version)" = "$version" ]
check "section is utils (got $(field Section))" [ "$(field Section)" = utils ]
check "a maintainer is set" [ -n "$(field Maintainer)" ]
check "a description is set" [ -n "$(field Description)" ]
# arcpry checks a kit's MD5 lines with nettle.
check "the package depends on libnettle (got $(field Depends))" \
  sh -c 'case "$1" in *libnettle*) ;; *) exit 1 ;; esac' - "$(field Depends)"

# --- the tree: the programs present, each with its page, and nothing else
programs=""
for name in b7e b7d arcpry knit granolit; do
  [ -e "$root/usr/bin/$name" ] && programs="$programs $name"
done
check "the package holds b7e" [ -x "$root/usr/bin/b7e" ]
{
  for d in usr usr/bin usr/share usr/share/man usr/share/man/man1 \
           usr/share/doc usr/share/doc/b7tools; do
    echo "d $d"
  done
  echo "f usr/share/doc/b7tools/copyright"
  echo "f usr/share/doc/b7tools/changelog.gz"
  for name in $programs; do
    echo "f usr/bin/$name"
    echo "f usr/share/man/man1/$name.1.gz"
  done
} | sort >"$scratch/expected"
(
  cd "$root"
  find . -mindepth 1 -type d | sed 's|^\./|d |'
  find . -mindepth 1 ! -type d | sed 's|^\./|f |'
) | sort >"$scratch/found"
if cmp -s "$scratch/expected" "$scratch/found"; then
  pass
else
  fail "the tree differs from the expected one (< expected, > found):"
  diff "$scratch/expected" "$scratch/found" | sed -n 's/^[<>]/  &/p' >&2 || true
fi
for name in $programs; do
  check "usr/bin/$name is a file" [ -f "$root/usr/bin/$name" ]
  check "usr/bin/$name is executable" [ -x "$root/usr/bin/$name" ]
  gzip -dc "$root/usr/share/man/man1/$name.1.gz" >"$scratch/page" 2>/dev/null || :
  check "the page of $name is the one in man/" cmp -s "$scratch/page" "man/$name.1"
done
doc=$root/usr/share/doc/b7tools
check "the copyright file is the one in tools/package/" \
  cmp -s "$doc/copyright" tools/package/copyright
# The copyright file names the licence of LICENSE and carries its text.
awk 'text { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }
     /^License: Expat$/ { seen++; if (seen == 2) text = 1 }' \
  tools/package/copyright >"$scratch/licence"
tail -n +5 LICENSE >"$scratch/licence.want"
check "the copyright file carries the Expat text of LICENSE" \
  cmp -s "$scratch/licence" "$scratch/licence.want"
check "the copyright file names LICENSE's holder" \
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" tools/package/copyright
check "the changelog's first entry is version $version" \
  sh -c 'gzip -dc "$1" | head -n 1 | grep -qF "b7tools ($2)"' - \
  "$doc/changelog.gz" "$version"

# --- lintian, Debian's own check of a package: no error and no warning
if command -v lintian >/dev/null 2>&1; then
  if lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
    pass
  else
    fail "lintian found errors or warnings:"
    grep -v 'root privileges' "$scratch/lintian.log" | sed 's/^/  /' >&2
  fi
else
  fail "lintian is missing: install the lintian package (apt-get install lintian)"
fi

# --- one run of each program, from the unpacked tree
work=$scratch/work
mkdir "$work"
has() { case " $programs " in *" $1 "*) return 0 ;; esac; return 1; }
# status WANT WHAT COMMAND...: runs the command in $here ($work unless set),
# stdout to $work/out, stderr to $work/err, and checks its exit status
status() {
  want=$1 what=$2; shift 2
  got=0
  (cd "${here:-$work}" && "$@" >"$work/out" 2>"$work/err" </dev/null) || got=$?
  if [ "$got" = "$want" ]; then pass; else
    fail "$what: status $got, wanted $want"
    sed 's/^/  stderr: /' "$work/err" | head -5 >&2
  fi
}
bin=$root/usr/bin
crlf() { printf "$1" | sed 's/$/\r/'; }

if has b7e; then
  status 2 "b7e without arguments (usage box)" "$bin/b7e"
  check "b7e's usage box is on standard error" [ -s "$work/err" ]
  printf 'Cat' >"$work/cat.txt"
  status 0 "b7e cat.txt" "$bin/b7e" cat.txt
  check "b7e wrote cat.b7e with the data line of Cat" \
    grep -q '^#0V%Tz' "$work/cat.b7e"
fi
if has b7d; then
  status 1 "b7d without arguments (usage box)" "$bin/b7d"
  if has b7e; then
    mkdir "$work/decoded"
    cp "$work/cat.b7e" "$work/decoded/"
    here=$work/decoded status 0 "b7d cat.b7e" "$bin/b7d" cat.b7e
    check "b7d gave cat.txt back" cmp -s "$work/cat.txt" "$work/decoded/cat.txt"
  fi
fi
if has arcpry; then
  status 0 "arcpry without arguments (usage box)" "$bin/arcpry"
  printf "#!/bin/sh\nsed 's/^X//' > hello.txt << 'EOF'\nXhello\nEOF\n" \
    >"$work/hello.kit"
  status 0 "arcpry -t hello.kit" "$bin/arcpry" -t hello.kit
  crlf 'hello.txt\n' >"$work/want"
  check "arcpry -t listed hello.txt" cmp -s "$work/want" "$work/out"
  status 0 "arcpry hello.kit" "$bin/arcpry" hello.kit
  crlf 'hello\n' >"$work/want"
  check "arcpry extracted hello.txt" cmp -s "$work/want" "$work/hello.txt"
fi
if has knit; then
  status 1 "knit without arguments (usage box)" "$bin/knit"
  printf 'one\ntwo\n' >"$work/unix.txt"
  status 0 "knit unix.txt" "$bin/knit" unix.txt
  crlf 'one\ntwo\n' >"$work/want"
  check "knit gave CR LF line ends" cmp -s "$work/want" "$work/out"
fi
if has granolit; then
  status 0 "granolit" "$bin/granolit"
  check "granolit reported its passes" \
    grep -q 'Zivizivuz(1.1) time for 50000 passes = ' "$work/out"
fi

echo "package_check: $(basename "$deb") with$programs"
echo "package_check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
