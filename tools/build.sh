#!/usr/bin/env bash
# Builds the three targets: native (engine, simulated PC, unit tests), win64 (the x86_64
# twin, contract tests, fakes) and win32 (the i686 product, its contract tests and fakes).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# ccache, when the machine has it, keeps rebuilds of several checkouts cheap.
launcher=()
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
for preset in native win64 win32; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" "${launcher[@]}" >/dev/null
done
cmake --build --preset native -j "$jobs"
cmake --build --preset win64 -j "$jobs"
# The product, and what tools/i386.sh runs with it under 32-bit Wine (suite, stand-ins, driver).
cmake --build --preset win32 -j "$jobs" --target mendaro wine_tests
python3 tests/pe/check_product.py build/win32/bin/Mendaro_x86_v3.627.exe
echo "build: product at build/win32/bin/Mendaro_x86_v3.627.exe"
