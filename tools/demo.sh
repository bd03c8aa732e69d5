#!/bin/sh
# Runs the suite's main jobs on the shipped examples, in a fresh directory.
# The programs come from the environment: b7e=PATH and so on.
set -eu
examples=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
cd "$out"

echo "== b7e: notes.txt split into part files of 20 lines"
cp "$examples/notes.txt" .
"$b7e" -20 notes.txt
ls notes.b*

echo "== knit: a DOS text (CR LF, end mark) and a Unix text joined"
# The DOS copy is made here, so that no CR LF file is shipped.
awk '{ printf "%s\r\n", $0 }' "$examples/packing.txt" > packing-dos.txt
printf '\032' >> packing-dos.txt
"$knit" packing-dos.txt "$examples/notes.txt" > joined.txt
lines=$(wc -l < joined.txt)
crlf=$(tr -cd '\r' < joined.txt | wc -c)
marks=$(tr -cd '\032' < joined.txt | wc -c)
echo "joined.txt: $lines lines, $crlf CR LF line ends, $marks end marks"

echo "== granolit: the integer benchmark"
"$granolit"
