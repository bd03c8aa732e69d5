#!/bin/sh
# Builds the fuzz tree (clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs every fuzz target, or the ones named, for a while:
#
#   tools/fuzz.sh [-t SECONDS] [-j WORKERS] [-o OPTION]... [TARGET...]
#   tools/fuzz.sh SECONDS [TARGET...]
#
#   -t SECONDS  how long each target runs (default 60)
#   -j WORKERS  how many processes fuzz each target at once (default 1;
#               more run in libFuzzer's fork mode, sharing one corpus)
#   -o OPTION   one more libFuzzer option, such as -o -dict=FILE or
#               -o -max_len=1048576; it may be given again, and wins over
#               the defaults below
#
# For a long run give a large time, for example tools/fuzz.sh -t 3600 -j 8
# decoder_fuzz. Inputs may be up to 256 KiB (-max_len), so that lines
# longer than arcpry's 64 KiB read pieces, and -u's matches across two
# pieces, are reached. Each target's corpus lives in build/fuzz/corpus/TARGET
# and is seeded by tools/fuzz_seeds.py; crashes land in build/fuzz/crashes/,
# the log of each run in build/fuzz/TARGET.log.
set -eu
cd "$(dirname "$0")/.."

usage() {
  sed -n '5,6s/^#   //p' "$0" >&2
  exit 2
}

seconds=60
workers=1
extra=""
case ${1:-} in
  [0-9]*) seconds=$1; shift ;;
esac
while getopts t:j:o: flag; do
  case $flag in
    t) seconds=$OPTARG ;;
    j) workers=$OPTARG ;;
    o) extra="$extra $OPTARG" ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
case $seconds$workers in
  *[!0-9]*) usage ;;
esac

cmake --workflow --preset fuzz >/dev/null
targets=$*
if [ -z "$targets" ]; then
  targets=$(cd build/fuzz/bin && ls | grep '_fuzz$' || true)
fi
parallel=""
[ "$workers" -gt 1 ] && parallel="-fork=$workers"
mkdir -p build/fuzz/crashes
status=0
for target in $targets; do
  # Absolute paths: a target may change its working directory while it runs.
  corpus=$PWD/build/fuzz/corpus/$target
  mkdir -p "$corpus"
  python3 tools/fuzz_seeds.py "$target" "$corpus"
  echo "== $target for ${seconds}s, $workers worker(s)"
  # shellcheck disable=SC2086
  if ! build/fuzz/bin/"$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 \
      -artifact_prefix="$PWD/build/fuzz/crashes/$target-" $parallel $extra \
      "$corpus" >build/fuzz/"$target".log 2>&1; then
    status=1
    tail -n 40 build/fuzz/"$target".log
  fi
  # The totals: a single run's last two lines, fork mode's last status.
  grep -E '^(Done |stat::number_of_executed_units|#[0-9]+: cov:)' \
    build/fuzz/"$target".log | tail -n 2 || true
done
exit $status
