# Prefix set-up for tests/contract/environment_test.cpp: the values the environment record
# reads (BIOS maker and model, processor name, machine id, display version, install date,
# update revision, product name and id), and odd registry values for the text reader. The
# prefix keeps the Windows 7 SP1 it reports when new. Twin: tests/contract/sim_environment.cpp.
_env_tab=$'\t'
_env_long=$(printf 'L%.0s' $(seq 1 2000))
wine_run reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v CurrentMajorVersionNumber /f /reg:64 >/dev/null 2>&1 || true
wine_run reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v CurrentMinorVersionNumber /f /reg:64 >/dev/null 2>&1 || true
wine_reg_import "Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]
\"DisplayVersion\"=\"22H2\"
\"InstallDate\"=dword:6554b2c0
\"UBR\"=dword:00005fe0
\"ProductName\"=\"Windows 7 Professional\"
\"ProductId\"=\"00371-CONTRACT-15\"

[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS]
\"SystemManufacturer\"=\"Mendaro Test Maker\"
\"SystemProductName\"=\"Contract Model 15\"
\"SystemFamily\"=\"Contract Family\"

[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0]
\"ProcessorNameString\"=\"  Mendaro Test CPU @ 1.00GHz \"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SQMClient]
\"MachineId\"=\"{5A1E1A1E-0000-4000-8000-00000000C0DE}\"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\MendaroContract\\Environment]
\"Padded\"=\" ${_env_tab}padded value${_env_tab} \"
\"Number\"=dword:00000007
\"Long\"=\"$_env_long\"
\"Blanks\"=\"   \"
\"Unterminated\"=hex(1):41,00,42,00,43,00,44,00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\MendaroContract\\Environment]
\"ThirtyTwoBitOnly\"=\"x\"
"
# The seeded values must be there, or the comparison would test nothing.
wine_run reg query 'HKLM\HARDWARE\DESCRIPTION\System\BIOS' /v SystemFamily /reg:64 2>/dev/null | grep -q 'Contract Family' \
  || { echo "environment.sh: the BIOS values could not be seeded" >&2; return 1; }
