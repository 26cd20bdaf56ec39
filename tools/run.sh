#!/usr/bin/env bash
# Sets up, builds and starts Mendaro under wine64 (the x86_64 twin of the product; 32-bit
# programs cannot run on these machines). With a desktop (DISPLAY set) the window opens
# there; without one it runs on a private Xvfb display and a screenshot is written to
# build/run-screenshot.png after a few seconds.
#   tools/run.sh            # interface language from the locale (LANG)
#   LANG=en_US.UTF-8 tools/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tools/setup.sh
# Only what running needs: the twin and the libraries it links, not the test trees
# (tools/build.sh builds everything for the test command).
source tools/preset.sh
configure_preset win64
cmake --build --preset win64 -j "$(nproc)" --target mendaro
source tools/wine.sh
export LANG_FOR_WINE=${LANG:-zh_CN.UTF-8}
case "$LANG_FOR_WINE" in *UTF-8|*utf8) ;; *) LANG_FOR_WINE=zh_CN.UTF-8 ;; esac
[ -n "${DISPLAY:-}" ] && export USE_DISPLAY="$DISPLAY"
trap wine_stop EXIT
wine_init build/wine/run
# Wine reports install language 0409 under every locale; match it to the chosen locale so
# that the automatic language decision follows LANG as on a real PC.
case "$LANG_FOR_WINE" in zh*) install_language=0804 ;; *) install_language=0409 ;; esac
wine_reg_import "Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\Language]
\"InstallLanguage\"=\"$install_language\"
"
exe="$root/build/win64/bin/Mendaro_x86_v3.627.exe"
if [ -n "${USE_DISPLAY:-}" ]; then
  echo "run: starting Mendaro on $DISPLAY (close the window to end)"
  wine_run "$exe"
else
  echo "run: starting Mendaro on a private display $DISPLAY"
  wine_run "$exe" &
  pid=$!
  sleep "${RUN_SECONDS:-8}"
  import -window root build/run-screenshot.png 2>/dev/null && echo "run: screenshot build/run-screenshot.png"
  if [ -z "${RUN_SECONDS_KEEP:-}" ]; then
    "$WINESERVER" -k 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
fi
log=$(ls -1 build/wine/run/drive_c/ProgramData/korvel/RepairLog/N5/info_*.log 2>/dev/null | tail -1 || true)
[ -n "$log" ] && echo "run: repair log $log"
