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

echo "== b7d: the parts pasted into one mail-like file, decoded in a fresh directory"
mkdir mailbox
for part in notes.b[a-z][a-z]; do
  printf 'From: demo@b7tools\nSubject: notes.txt, %s\n\n' "$part"
  cat "$part"
  printf -- '-- \nsent by the b7tools demo\n\n'
done >mailbox/notes.mail
cd mailbox
"$b7d" -d notes.mail
cmp ../notes.txt notes.txt
echo "notes.txt came back byte for byte"
cd ..

echo "== arcpry: list the members of starter.kit, then unpack it"
"$arcpry" -t "$examples/starter.kit"
mkdir unpacked
(cd unpacked && "$arcpry" "$examples/starter.kit" && ls)
echo "== arcpry: only words.txt, into a directory of its own"
mkdir one
(cd one && "$arcpry" -xwords.txt "$examples/starter.kit" && ls)

echo "== arcpry -u: unix.kit as a shell would unpack it, then its script run"
mkdir unix
(cd unix && "$arcpry" -u "$examples/unix.kit" && sh hello/hello.sh Ada Grace)

echo "== knit: a DOS text (CR LF, end mark) and a Unix text joined"
"$knit" "$examples/packing-dos.txt" "$examples/notes.txt" > joined.txt
lines=$(wc -l < joined.txt)
crlf=$(tr -cd '\r' < joined.txt | wc -c)
marks=$(tr -cd '\032' < joined.txt | wc -c)
echo "joined.txt: $lines lines, $crlf CR LF line ends, $marks end marks"

echo "== granolit: the integer benchmark"
"$granolit"
