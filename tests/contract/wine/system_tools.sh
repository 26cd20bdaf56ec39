# Prefix set-up for tests/contract/system_tools_test.cpp: the captured pnputil listing the
# pnputil stand-in prints (the stand-ins themselves are installed by wine_install_fakes).
mkdir -p "$WINEPREFIX/drive_c/contract/fakes"
cp -f "$root/tests/data/pnputil_e_en.txt" "$WINEPREFIX/drive_c/contract/fakes/pnputil.listing"
# Wine has its own (stub) netsh and icacls and prefers them to a file of the same name in
# system32: make it run the stand-ins.
wine_reg_import 'Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"netsh.exe"="native"
"icacls.exe"="native"
'
# Wine has no TrustedInstaller service: one with a wrong binary path for the repair to mend.
# (A reused prefix has it already; the test reads the result from the registry either way.)
wine_run sc create TrustedInstaller binPath= "C:\\windows\\system32\\fakeprint.exe" start= demand >/dev/null || true
