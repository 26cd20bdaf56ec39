# Prefix set-up for tests/contract/runtime_install_test.cpp (mirrored on the simulated PC by
# tests/contract/sim_runtime.cpp): a code-signing test CA trusted only in this prefix, the
# stand-ins of the maker's installer and uninstaller signed by "Mendaro Test Code Signing",
# the tools page on the local HTTPS server of http.sh, and the installer's set-up file.
rt_sign="$http_dir/codesign"
mkdir -p "$rt_sign" "$http_dir/docroot/windows"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Mendaro Code Signing Test CA" \
  -keyout "$rt_sign/ca.key" -out "$rt_sign/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=Mendaro Test Code Signing" \
  -keyout "$rt_sign/signer.key" -out "$rt_sign/signer.csr" >/dev/null 2>&1
printf 'extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' \
  >"$rt_sign/signer.ext"
openssl x509 -req -in "$rt_sign/signer.csr" -CA "$rt_sign/ca.pem" -CAkey "$rt_sign/ca.key" \
  -CAcreateserial -days 2 -extfile "$rt_sign/signer.ext" -out "$rt_sign/signer.pem" >/dev/null 2>&1
openssl x509 -in "$rt_sign/ca.pem" -outform der -out "$rt_sign/ca.der"
wine_run "$WINEPREFIX/drive_c/windows/system32/trustroot.exe" "$(winepath_w "$rt_sign/ca.der")" \
  || { echo "runtime.sh: the code-signing test CA could not be trusted" >&2; return 1; }

_rt_sign() {  # in, out
  osslsigncode sign -certs "$rt_sign/signer.pem" -key "$rt_sign/signer.key" -n "Korvel runtime (test)" \
    -h sha256 -in "$1" -out "$2.tmp" >/dev/null && mv -f "$2.tmp" "$2"
}
_rt_fakes="$root/build/win64/fakes"
_rt_sign "$_rt_fakes/korvel_installer_pub.exe" "$http_dir/docroot/windows/korvel_installer_pub_2.8.0.1.exe" \
  || { echo "runtime.sh: signing the installer stand-in failed" >&2; return 1; }
# The installer copies this one into the install folder.
_rt_sign "$_rt_fakes/uninstall.exe" "$WINEPREFIX/drive_c/windows/system32/uninstall.exe" \
  || { echo "runtime.sh: signing the uninstaller stand-in failed" >&2; return 1; }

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
