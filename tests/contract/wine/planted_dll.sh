# Prefix set-up for tests/contract/planted_dll_test.cpp: the stand-in winhttp.dll beside the
# contract program, and Wine told to prefer a native winhttp wherever it finds one (by default
# it would take its builtin one, and the test would prove nothing).
cp -f "${contract_build:-$root/build/win64}/fakes/planted/winhttp.dll" "${contract_build:-$root/build/win64}/bin/winhttp.dll"
rm -f "$WINEPREFIX/drive_c/contract/planted_winhttp_loaded.txt"
wine_reg_import 'Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"winhttp"="native,builtin"
'
contract_cleanup_planted_dll() {
  rm -f "${contract_build:-$root/build/win64}/bin/winhttp.dll"
}
