# Wine harness, sourced by the test and run scripts.
#
#   source tools/wine.sh
#   wine_init build/wine/contract     # fresh 64-bit prefix, Xvfb display, persistent server
#   wine_run C:\\path\\prog.exe args   # or a Linux path of an exe
#   wine_stop
#
# Every Wine command gets the same WINEPREFIX and DISPLAY; the server is kept alive between
# commands (services live in it).

WINE64=${WINE64:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
MENDARO_ROOT=${MENDARO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

_xvfb_pid=""

# Displays :91-:140 (from WINE_DISPLAY_FIRST when set: tools/test.sh gives its two lanes of
# Wine stages ranges of their own, so two Xvfb never race for one number).
wine_free_display() {
  local n first=${WINE_DISPLAY_FIRST:-91}
  for n in $(seq "$first" $((first + 49))); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

# Starts Xvfb unless USE_DISPLAY names a display to use (a newcomer's own desktop).
wine_display() {
  if [ -n "${USE_DISPLAY:-}" ]; then
    export DISPLAY="$USE_DISPLAY"
    return 0
  fi
  local n
  n=$(wine_free_display) || { echo "wine: no free X display" >&2; return 1; }
  # 9>&-: the machine-wide Wine lock of tools/test.sh (fd 9) must not live on in a server.
  Xvfb ":$n" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 9>&- &
  _xvfb_pid=$!
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && return 0
    sleep 0.1
  done
  echo "wine: Xvfb did not start on :$n" >&2
  return 1
}

wine_reg_import() {  # a .reg text (UTF-8) imported as UTF-16LE with BOM
  local text="$1" file
  # In the prefix, not /tmp: a Wine in a chroot (tools/i386.sh) sees the prefix, not the host's /tmp.
  file=$(mktemp -p "$WINEPREFIX" --suffix=.reg)
  printf '\xff\xfe' >"$file"
  printf '%s' "$text" | iconv -f UTF-8 -t UTF-16LE >>"$file"
  "$WINE64" regedit /S "$(winepath_w "$file")" >/dev/null 2>&1
  rm -f "$file"
}

winepath_w() {  # a Linux path as Wine sees it (through the Z: drive)
  local p
  p=$(readlink -f "$1")
  echo "Z:${p//\//\\}"
}

wine_init() {
  local prefix="$1"
  export WINEDEBUG=-all WINEARCH=win64 WINEPREFIX
  WINEPREFIX=$(mkdir -p "$prefix" && cd "$prefix" && pwd)
  export LANG=${LANG_FOR_WINE:-en_US.UTF-8}
  wine_display || return 1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # No Mono or Gecko installer prompts: nothing here needs .NET or MSHTML.
    WINEDLLOVERRIDES="mscoree,mshtml=" "$WINE64" wineboot -i >/dev/null 2>&1 9>&- || { echo "wine: wineboot failed" >&2; return 1; }
    "$WINESERVER" -w
    # Caption buttons need Wine's own fonts; Chinese needs a CJK font the dialog faces map to.
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    wine_reg_import 'Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Microsoft YaHei UI"="WenQuanYi Micro Hei"
"Microsoft YaHei"="WenQuanYi Micro Hei"
"SimSun"="WenQuanYi Micro Hei"
"宋体"="WenQuanYi Micro Hei"
"MS Shell Dlg"="WenQuanYi Micro Hei"
"MS Shell Dlg 2"="WenQuanYi Micro Hei"
"Tahoma"="WenQuanYi Micro Hei"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"
'
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
  fi
  "$WINESERVER" -p 9>&-
  wine_install_fakes
}

# The project's stand-ins for system programs Wine lacks, in the prefix's system32
# (WINE_FAKES, default the x86_64 build's), and the 32-bit ones of WINE_FAKES_WOW64 in
# syswow64 when set (a 64-bit prefix that runs the i686 build).
wine_install_fakes() {
  local fakes="${WINE_FAKES:-$MENDARO_ROOT/build/win64/fakes}"
  [ -d "$fakes" ] || return 0
  cp -f "$fakes"/*.exe "$WINEPREFIX/drive_c/windows/system32/" 2>/dev/null || true
  if [ -n "${WINE_FAKES_WOW64:-}" ]; then
    cp -f "$WINE_FAKES_WOW64"/*.exe "$WINEPREFIX/drive_c/windows/syswow64/" || return 1
  fi
  # Wine runs its own builtin of a program it ships (robocopy) even over a file in system32,
  # unless the name is overridden to native.
  local reg f
  reg='Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
'
  for f in "$fakes"/*.exe; do
    [ -e "$f" ] && reg+="\"$(basename "$f")\"=\"native\""$'\n'
  done
  wine_reg_import "$reg"
}

# A code-signing test CA trusted only in the current prefix, with the signer "Mendaro Test
# Code Signing" under it (the name test builds accept as the maker's), kept in folder $1.
wine_codesign_init() {
  _codesign_dir="$1"
  mkdir -p "$_codesign_dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Mendaro Code Signing Test CA" \
    -keyout "$_codesign_dir/ca.key" -out "$_codesign_dir/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Mendaro Test Code Signing" \
    -keyout "$_codesign_dir/signer.key" -out "$_codesign_dir/signer.csr" >/dev/null 2>&1
  printf 'extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' \
    >"$_codesign_dir/signer.ext"
  openssl x509 -req -in "$_codesign_dir/signer.csr" -CA "$_codesign_dir/ca.pem" -CAkey "$_codesign_dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$_codesign_dir/signer.ext" -out "$_codesign_dir/signer.pem" >/dev/null 2>&1
  openssl x509 -in "$_codesign_dir/ca.pem" -outform der -out "$_codesign_dir/ca.der" || return 1
  wine_run "$WINEPREFIX/drive_c/windows/system32/trustroot.exe" "$(winepath_w "$_codesign_dir/ca.der")" \
    || { echo "wine: the code-signing test CA could not be trusted" >&2; return 1; }
}

wine_codesign() {  # in, out: signed by the test signer of wine_codesign_init
  osslsigncode sign -certs "$_codesign_dir/signer.pem" -key "$_codesign_dir/signer.key" \
    -n "Korvel runtime (test)" -h sha256 -in "$1" -out "$2.tmp" >/dev/null && mv -f "$2.tmp" "$2"
}

wine_run() {
  "$WINE64" "$@" 9>&-
}

# A GoogleTest program under Wine, each case named as it starts (not --gtest_brief): when a
# stage's time limit ends a run, its output ends with the case that was running.
wine_gtest() {  # exe args...
  wine_run "$@"
}

# The machine-wide Wine lock (fd 9), for a test run that serves on the loopback ports the test
# builds use (443, 8441-8449): two such runs on one network would answer each other's requests.
# tools/test.sh runs its Wine stages each in a network of its own where it may
# (MENDARO_PRIVATE_NET=1) and needs no lock then; when it holds the lock already (fd 9), this
# returns at once.
wine_lock() {
  [ "${MENDARO_PRIVATE_NET:-}" = 1 ] && return 0
  if [ "$(readlink /proc/$$/fd/9 2>/dev/null)" != /tmp/mendaro-wine.lock ]; then
    exec 9>/tmp/mendaro-wine.lock
  fi
  flock 9
}

wine_stop() {
  "$WINESERVER" -k 2>/dev/null || true
  if [ -n "$_xvfb_pid" ]; then
    kill "$_xvfb_pid" 2>/dev/null || true
    wait "$_xvfb_pid" 2>/dev/null || true
    _xvfb_pid=""
  fi
}
