#!/bin/sh
# Builds the fuzz tree (clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs every fuzz target, or the ones named, for a while:
#
#   tools/fuzz.sh [SECONDS] [TARGET...]      (default 60 seconds each)
#
# For a long run give a large count, for example tools/fuzz.sh 3600
# decoder_fuzz. Each target's corpus lives in build/fuzz/corpus/TARGET and
# is seeded by tools/fuzz_seeds.py; crashes land in build/fuzz/crashes/.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
cmake --workflow --preset fuzz >/dev/null
targets=$*
if [ -z "$targets" ]; then
  targets=$(cd build/fuzz/bin && ls | grep '_fuzz$' || true)
fi
mkdir -p build/fuzz/crashes
status=0
for target in $targets; do
  # Absolute paths: a target may change its working directory while it runs.
  corpus=$PWD/build/fuzz/corpus/$target
  mkdir -p "$corpus"
  python3 tools/fuzz_seeds.py "$target" "$corpus"
  echo "== $target for ${seconds}s"
  if ! build/fuzz/bin/"$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$PWD/build/fuzz/crashes/$target-" "$corpus" \
      >build/fuzz/"$target".log 2>&1; then
    status=1
    tail -n 40 build/fuzz/"$target".log
  fi
  grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/"$target".log || true
done
exit $status
