# The Windows version each run means. A fresh wine64 prefix reports Windows 7 SP1; the
# version-dependent cases and the SHA-2 update cases run once as Windows 7, and the rest of the suite (and the e2e runs,
# which set their own) as Windows 10. Mirrored by tests/contract/sim_windows_version.cpp.
echo "== Windows 7 session"
wine_run winecfg -v win7 >/dev/null 2>&1
# winecfg writes its own product name and version values: seed the environment's again.
source "$root/tests/contract/wine/environment.sh"
MENDARO_WINDOWS=win7 wine_gtest "${contract_build:-$root/build/win64}/bin/contract_win32.exe" \
  --gtest_filter='ContractWindowsVersion.*:ContractWin7Patch.*:ContractEnvironment.RecordFromTheSeededMachine' \
  || { echo "contract: Windows 7 session failed" >&2; return 1; }
wine_run winecfg -v win10 >/dev/null 2>&1
export MENDARO_WINDOWS=win10
