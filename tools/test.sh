#!/usr/bin/env bash
# Sets up, builds and runs every test: the native suites, the contract suite under wine64,
# and the end-to-end window tests under wine64 and Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

tools/setup.sh
echo "== rooms include only lower rooms"
tools/check_includes.sh
tools/build.sh

echo "== native tests"
ctest --test-dir build/native --output-on-failure

echo "== native suites under sanitizers"
tools/sanitize.sh

echo "== fuzz targets: seed corpora, then 20 s each"
tools/fuzz.sh 20

echo "== contract tests under wine64"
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
trap 'contract_cleanup; wine_stop' EXIT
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
trap - EXIT

if [ -x tests/e2e/run.sh ]; then
  echo "== end-to-end tests under wine64"
  tests/e2e/run.sh
fi
if [ -x tests/e2e/cli.sh ]; then
  echo "== command line under wine64"
  tests/e2e/cli.sh
fi
# The shipped i686 program under emulated 32-bit Wine as a WOW64 process on 64-bit Windows
# (the chroot is made once per machine; the Wine lock above is held). The contract stage and
# the 32-bit Windows mode join once they have run green here (tools/i386.sh test).
echo "== the i686 program under 32-bit Wine"
MENDARO_I386_STAGES="cli window" tools/i386.sh test wow64
echo "== all tests passed"
