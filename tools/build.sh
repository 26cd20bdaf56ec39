#!/usr/bin/env bash
# Builds the three targets: native (engine, simulated PC, unit tests), win64 (the x86_64
# twin, contract tests, fakes) and win32 (the i686 product).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in native win64 win32; do
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
done
cmake --build --preset native -j "$jobs"
cmake --build --preset win64 -j "$jobs"
# The product alone: the i686 build of the tests is never run.
cmake --build --preset win32 -j "$jobs" --target mendaro
python3 tests/pe/check_product.py build/win32/bin/Mendaro_x86_v3.627.exe
echo "build: product at build/win32/bin/Mendaro_x86_v3.627.exe"
