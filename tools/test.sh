#!/usr/bin/env bash
# Sets up, builds and runs every test: the native suites, the contract suite under wine64,
# and the end-to-end window tests under wine64 and Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Each stage's wall time, printed at the end (and when a stage fails).
test_start=$(date +%s) stage_start=$test_start stage_name="" stage_times=()
stage() {
  local now
  now=$(date +%s)
  [ -n "$stage_name" ] && stage_times+=("$(printf '  %-44s %5d s' "$stage_name" $((now - stage_start)))")
  stage_name=$1 stage_start=$now
  [ -n "$1" ] && echo "== $1"
  return 0
}
print_stage_times() {
  stage ""
  echo "== time per stage"
  printf '%s\n' "${stage_times[@]}"
  printf '  %-44s %5d s\n' "whole test command" $(($(date +%s) - test_start))
}
trap 'print_stage_times' EXIT

stage "set-up (packages, zlib sources)"
tools/setup.sh
stage "rooms include only lower rooms"
tools/check_includes.sh
stage "build: native, win64, win32 product"
tools/build.sh

stage "native tests"
ctest --test-dir build/native --output-on-failure

stage "native suites under ASan+UBSan and TSan"
tools/sanitize.sh

stage "fuzz targets: seed corpora, then 20 s each"
tools/fuzz.sh 20

stage "contract tests under wine64"
# One Wine run at a time on a machine: the contract prefix's HTTPS server listens on port 443,
# and several checkouts (worktrees) may test at once.
exec 9>/tmp/mendaro-wine.lock
flock 9
source tools/wine.sh
# Areas whose set-up starts helpers (servers) define contract_cleanup_<area> to stop them.
contract_cleanup() {
  local f
  for f in $(compgen -A function contract_cleanup_); do "$f"; done
}
trap 'contract_cleanup; wine_stop; print_stage_times' EXIT
rm -rf build/wine/contract
wine_init build/wine/contract
for script in tests/contract/wine/*.sh; do
  [ -f "$script" ] && source "$script"   # prefix set-up of the contract areas
done
# The Windows 7 cases (SHA-2 updates, the seeded environment record) ran in the Windows 7 session (tests/contract/wine/windows_version.sh).
wine_run "$root/build/win64/bin/contract_win32.exe" --gtest_brief=1 --gtest_filter='-ContractWin7Patch.*:ContractEnvironment.RecordFromTheSeededMachine'
# Areas that check what the run left in the prefix from Linux define contract_check_<area>.
for f in $(compgen -A function contract_check_); do "$f"; done
contract_cleanup
wine_stop
trap 'print_stage_times' EXIT

if [ -x tests/e2e/run.sh ]; then
  stage "end-to-end tests under wine64"
  tests/e2e/run.sh
fi
if [ -x tests/e2e/cli.sh ]; then
  stage "command line under wine64"
  tests/e2e/cli.sh
fi
# The shipped i686 program under emulated 32-bit Wine (tools/i386.sh; its chroots are made once
# per machine and reused). It inherits fd 9, so it runs under the Wine lock held above.
stage "i686 under WOW64: command line, window"
MENDARO_I386_STAGES="cli window" tools/i386.sh test wow64
# Its contract suite: the area set-ups, the zh_CN and Windows 7 sessions, the Windows 10 run.
stage "i686 under WOW64: contract suite"
MENDARO_I386_STAGES=contract tools/i386.sh test wow64
stage "i686 under 32-bit Windows 7: command line, window"
MENDARO_I386_STAGES="cli window" tools/i386.sh test win32
stage "i686 under 32-bit Windows 7: contract suite"
MENDARO_I386_STAGES=contract tools/i386.sh test win32
echo "== all tests passed"
