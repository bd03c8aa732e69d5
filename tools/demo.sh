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
