# Prefix set-up for the service, file and runtime-location contract tests (sourced by
# tools/test.sh after wine_init; the fakes are in system32 already). Mirrored on the simulated
# PC by tests/contract/sim_services.cpp.

# The runtime's service, slow to start (5 s START_PENDING), and a second test service whose
# key name differs from its display name.
wine_run sc create "Korvel Service" binPath= "C:\\windows\\system32\\korvelsvc.exe 5000" \
  DisplayName= "Korvel Service" start= demand >/dev/null
wine_run sc create KvOther binPath= "C:\\windows\\system32\\korvelsvc.exe" \
  DisplayName= "Korvel Other Test Service" start= demand >/dev/null

# The runtime's registry key lives in the 32-bit view.
wine_run reg add 'HKLM\SOFTWARE\korvel\kv' /v InstallDir /t REG_SZ /d 'C:\contract\kvroot\' /reg:32 /f >/dev/null
wine_run reg add 'HKLM\SOFTWARE\korvel\kv' /v ProductVersion /t REG_SZ /d 2.4.0.55305 /reg:32 /f >/dev/null
mkdir -p "$WINEPREFIX/drive_c/contract/kvroot/service"
: >"$WINEPREFIX/drive_c/contract/kvroot/service/kv_user_login_x64.dll"
: >"$WINEPREFIX/drive_c/contract/kvroot/service/klm_control.dll"

# Security products: one in each uninstall list, one only by its program folder. A 32-bit
# program's entry is under Wow6432Node on 64-bit Windows; 32-bit Windows has one list.
uninstall32='SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
[ "${MENDARO_PROCESS:-}" = x86 ] && uninstall32='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
wine_reg_import "Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ContractMcAfee]
\"DisplayName\"=\"McAfee Total Protection\"

[HKEY_LOCAL_MACHINE\\$uninstall32\\Contract360]
\"DisplayName\"=\"360安全卫士\"
"
# The 32-bit programs' folder: "Program Files (x86)", or "Program Files" on 32-bit Windows
# (the i686 suite there: MENDARO_PROCESS=x86).
if [ "${MENDARO_PROCESS:-}" = x86 ]; then
  mkdir -p "$WINEPREFIX/drive_c/Program Files/Kaspersky Lab"
else
  mkdir -p "$WINEPREFIX/drive_c/Program Files (x86)/Kaspersky Lab"
fi
