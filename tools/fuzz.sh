#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan, in the same tree as tools/sanitize.sh's
# ASan suites: build/asan) and runs each one: first over its seed
# corpus in tests/fuzz/corpus/<target>/, then for SECONDS more of new inputs (default 20).
# Prints executions and coverage per target; fails on the first crash or broken promise.
#
#   tools/fuzz.sh            # every target, 20 s each (what tools/test.sh runs)
#   tools/fuzz.sh 600 fuzz_pnputil_listing   # one target, ten minutes
#
# New inputs go to build/fuzz/work/<target>/ (the repository's corpus stays small; copy an
# input there by hand when it is worth keeping). A crash leaves its input in build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true

source tools/preset.sh
configure_preset asan
cmake --build --preset asan --target fuzz_all -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

mkdir -p build/fuzz/crashes
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Short runs (the test run) start from a fixed seed, so a run explores the same way each time
# and a finding can be replayed; longer runs take a fresh seed each time.
seed=1
[ "$seconds" -gt 60 ] && seed=0
printf '%-28s %12s %10s %8s\n' target executions exec/s cov
for t in "${targets[@]}"; do
  bin=build/asan/fuzz/$t
  seeds=tests/fuzz/corpus/$t
  work=build/fuzz/work/$t
  mkdir -p "$work" "$seeds"
  log=build/fuzz/$t.log
  if ! "$bin" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix=build/fuzz/crashes/"$t"- "$work" "$seeds" >"$log" 2>&1; then
    echo "fuzz: $t failed; the end of its log:" >&2
    tail -40 "$log" >&2
    exit 1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  printf '%-28s %12s %10s %8s\n' "$t" "$execs" "$rate" "$cov"
done
echo "fuzz: every target ran without a crash"
