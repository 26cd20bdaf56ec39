#!/usr/bin/env bash
# The native suites once more under sanitizers (clang): unit and contract suites under
# ASan+UBSan (the tree tools/fuzz.sh builds its targets in as well), and the threaded suites
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/preset.sh
for preset in asan tsan; do configure_preset "$preset"; done

echo "== native suites under ASan+UBSan"
cmake --build --preset asan -j "$(nproc)" --target unit_tests contract_sim
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure --timeout 600 -j "$(nproc)"

echo "== threaded suites under TSan"
cmake --build --preset tsan -j "$(nproc)" --target unit_tests contract_sim
# The whole native suites: the threaded tests (log lock, workers, scans) are among them, and
# the rest costs little.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan --output-on-failure --timeout 600 -j "$(nproc)"
echo "sanitize: clean"
