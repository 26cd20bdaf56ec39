# Prefix set-up for tests/contract/runtime_install_test.cpp (mirrored on the simulated PC by
# tests/contract/sim_runtime.cpp): a code-signing test CA trusted only in this prefix, the
# stand-ins of the maker's installer and uninstaller signed by "Mendaro Test Code Signing",
# the tools page on the local HTTPS server of http.sh, and the installer's set-up file.
mkdir -p "$http_dir/docroot/windows"
wine_codesign_init "$http_dir/codesign" || { echo "runtime.sh: no code-signing test CA" >&2; return 1; }
_rt_sign() { wine_codesign "$1" "$2"; }
_rt_fakes="${contract_build:-$root/build/win64}/fakes"
_rt_sign "$_rt_fakes/korvel_installer_pub.exe" "$http_dir/docroot/windows/korvel_installer_pub_2.8.0.1.exe" \
  || { echo "runtime.sh: signing the installer stand-in failed" >&2; return 1; }
# The installer copies this one into the install folder.
_rt_sign "$_rt_fakes/uninstall.exe" "$WINEPREFIX/drive_c/windows/system32/uninstall.exe" \
  || { echo "runtime.sh: signing the uninstaller stand-in failed" >&2; return 1; }
# Under WOW64 (tools/i386.sh) the 32-bit installer reads system32 as syswow64, where the
# unsigned stand-ins are.
if [ -n "${WINE_FAKES_WOW64:-}" ]; then
  cp -f "$WINEPREFIX/drive_c/windows/system32/uninstall.exe" "$WINEPREFIX/drive_c/windows/syswow64/uninstall.exe"
fi

# The tools page: a link to another host first (refused), then the maker's.
cat >"$http_dir/docroot/tools.html" <<'HTML'
<html><body>
<a href="https://downloads.example.invalid/windows/korvel_installer_pub_6.6.6.6.exe">mirror</a>
<a href="https://localhost/windows/korvel_installer_pub_2.8.0.1.exe">Tessium (Windows)</a>
</body></html>
HTML

mkdir -p "$WINEPREFIX/drive_c/contract/fakes" "$WINEPREFIX/drive_c/contract/kvunsigned"
printf 'installdir=C:\\contract\\kvinstall\r\nexit=0\r\nuninstall_delay_ms=4000\r\n' \
  >"$WINEPREFIX/drive_c/contract/fakes/korvel_installer.ini"
# The same program without a signature: never run.
cp "$_rt_fakes/korvel_installer_pub.exe" "$WINEPREFIX/drive_c/contract/kvunsigned/korvel_installer_pub_2.8.0.9.exe"
