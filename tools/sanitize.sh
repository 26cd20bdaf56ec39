#!/usr/bin/env bash
# The native suites once more under sanitizers (clang): unit and contract suites under
# ASan+UBSan, and the threaded suites under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
for preset in asan tsan; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" "${launcher[@]}" >/dev/null
done

echo "== native suites under ASan+UBSan"
cmake --build --preset asan -j "$(nproc)" --target unit_tests contract_sim
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure

echo "== threaded suites under TSan"
cmake --build --preset tsan -j "$(nproc)" --target unit_tests contract_sim
# The whole native suites: the threaded tests (log lock, workers, scans) are among them, and
# the rest costs little.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan --output-on-failure
echo "sanitize: clean"
