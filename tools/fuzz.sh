#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan, in the same tree as tools/sanitize.sh's
# ASan suites: build/asan) and runs each one: first over its seed corpus in
# tests/fuzz/corpus/<target>/, then for a time of new inputs. The targets run side by side, one
# per processor. Prints executions and coverage per target; fails on a crash or broken promise.
#
#   tools/fuzz.sh            # what tools/test.sh runs: every target, for a budget that scales
#                            # with the processors (about a minute in all: 20 s each on 8,
#                            # 8 s each on 2)
#   tools/fuzz.sh 600 fuzz_pnputil_listing   # one target, ten minutes
#   tools/fuzz.sh 300        # every target, five minutes each (longer fuzzing, by hand)
#
# New inputs go to build/fuzz/work/<target>/ (the repository's corpus stays small; copy an
# input there by hand when it is worth keeping). A crash leaves its input in build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
seconds=${1:-}
shift || true

source tools/preset.sh
configure_preset asan
cmake --build --preset asan --target fuzz_all -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
if [ -z "$seconds" ]; then
  # About 60 s of wall time for the whole set: each target gets 60 s x processors / targets,
  # between 5 and 20 s.
  seconds=$(( 60 * jobs / ${#targets[@]} ))
  [ "$seconds" -lt 5 ] && seconds=5
  [ "$seconds" -gt 20 ] && seconds=20
fi

mkdir -p build/fuzz/crashes
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Short runs (the test run) start from a fixed seed, so a run explores the same way each time
# and a finding can be replayed; longer runs take a fresh seed each time.
seed=1
[ "$seconds" -gt 60 ] && seed=0
echo "fuzz: ${#targets[@]} targets, $seconds s each, $jobs at a time"

fuzz_one() {  # target: its log in build/fuzz/<target>.log, its result in build/fuzz/<target>.rc
  local t=$1 bin=build/asan/fuzz/$1 seeds=tests/fuzz/corpus/$1 work=build/fuzz/work/$1 rc=0
  mkdir -p "$work" "$seeds"
  # -max_total_time bounds the fuzzing; the outer limit bounds a replay of the seeds that hangs.
  timeout -k 10 $((seconds + 300)) "$bin" -seed="$seed" -max_total_time="$seconds" -timeout=10     -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/crashes/"$t"-     "$work" "$seeds" >"build/fuzz/$t.log" 2>&1 || rc=$?
  echo "$rc" >"build/fuzz/$t.rc"
}
export -f fuzz_one
export seconds seed
rm -f build/fuzz/*.rc
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {}

failed=0
printf '%-28s %12s %10s %8s\n' target executions exec/s cov
for t in "${targets[@]}"; do
  log=build/fuzz/$t.log
  rc=$(cat "build/fuzz/$t.rc" 2>/dev/null || echo "?")
  if [ "$rc" != 0 ]; then
    echo "fuzz: $t failed (exit $rc); the end of its log:" >&2
    tail -40 "$log" >&2
    failed=1
    continue
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  printf '%-28s %12s %10s %8s\n' "$t" "$execs" "$rate" "$cov"
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: every target ran without a crash"
