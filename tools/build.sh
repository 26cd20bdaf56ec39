#!/usr/bin/env bash
# Builds the three targets: native (engine, simulated PC, unit tests), win64 (the x86_64
# twin, contract tests, fakes) and win32 (the i686 product, its contract tests and fakes).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
source tools/preset.sh
for preset in native win64 win32; do configure_preset "$preset"; done
timed() {  # prints each preset's build time, for the test command's stage figures
  local t0=$(date +%s)
  "$@"
  echo "build: $4 in $(($(date +%s) - t0)) s"
}
timed cmake --build --preset native -j "$jobs"
timed cmake --build --preset win64 -j "$jobs"
# The product, and what tools/i386.sh runs with it under 32-bit Wine (suite, stand-ins, driver).
timed cmake --build --preset win32 -j "$jobs" --target mendaro wine_tests
python3 tests/pe/check_product.py build/win32/bin/Mendaro_x86_v3.627.exe
echo "build: product at build/win32/bin/Mendaro_x86_v3.627.exe"
