#!/usr/bin/env bash
# The contract suite under wine64 against the Win32 backend: a fresh prefix, the area set-ups
# of tests/contract/wine/*.sh (which may start helpers, stopped by their contract_cleanup_<area>
# functions), the suite, then the areas' checks of what the run left in the prefix
# (contract_check_<area>). Run by tools/test.sh; alone: `tools/contract.sh`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source tools/wine.sh
wine_lock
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
# The Windows 7 cases (SHA-2 updates, the seeded environment record) ran in the Windows 7
# session (tests/contract/wine/windows_version.sh).
wine_gtest "$root/build/win64/bin/contract_win32.exe" \
  --gtest_filter='-ContractWin7Patch.*:ContractEnvironment.RecordFromTheSeededMachine'
for f in $(compgen -A function contract_check_); do "$f"; done
echo "contract: passed"
