# Prefix set-up for tests/contract/win7patch_test.cpp (mirrored by sim_win7patch.cpp):
# Windows 7 as the prefix's version, component-store package keys in the four CurrentState
# cases (and one without the value), the stand-ins of wusa, expand and DISM, and update
# packages on the local HTTPS server, named after their SHA-1 as the catalogue names its
# files, plus one whose bytes do not match its name.
wine_run winecfg -v win7 >/dev/null 2>&1
cbs='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\Packages'
wine_reg_import "Windows Registry Editor Version 5.00

[$cbs\\Package_for_KB9000001~31bf3856ad364e35~amd64~~6.1.1.0]
\"CurrentState\"=dword:00000070

[$cbs\\Package_for_KB9000002~31bf3856ad364e35~amd64~~6.1.1.0]
\"CurrentState\"=dword:00000060

[$cbs\\Package_for_KB9000003~31bf3856ad364e35~amd64~~6.1.1.0]
\"CurrentState\"=dword:00000040

[$cbs\\Package_for_KB9000004~31bf3856ad364e35~amd64~~6.1.1.0]
\"CurrentState\"=dword:00000080

[$cbs\\Package_for_KB9000005~31bf3856ad364e35~amd64~~6.1.1.0]
\"InstallName\"=\"no state\"
"
# Wine has its own wusa, expand and dism: make it run the stand-ins.
wine_reg_import 'Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"wusa.exe"="native"
"expand.exe"="native"
"dism.exe"="native"
'
mkdir -p "$WINEPREFIX/drive_c/contract/win7"
_win7_list="$WINEPREFIX/drive_c/contract/win7/packages.txt"
: >"$_win7_list"
_win7_package() {  # kind, KB, file prefix, bytes named after, bytes served
  local sha1
  sha1=$(printf '%s' "$4" | sha1sum | cut -c1-40)
  printf '%s' "$5" >"$http_dir/catalog/$3_$sha1.msu"
  printf '%s %s %s_%s.msu\r\n' "$1" "$2" "$3" "$sha1" >>"$_win7_list"
}
_win7_package good KB4490628 windows6.1-kb4490628-x64 "MSCF contract package KB4490628" \
  "MSCF contract package KB4490628"
_win7_package good KB4474419 windows6.1-kb4474419-v3-x64 "MSCF contract package KB4474419" \
  "MSCF contract package KB4474419"
_win7_package tampered KB4474419 windows6.1-kb4474419-v3-x64 "MSCF contract package KB4474419 signed" \
  "MSCF contract package KB4474419 altered"
