#!/usr/bin/env bash
# Installs what building and testing Mendaro needs, from Debian's packages only.
# Safe to run again: it does nothing when everything is present.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev python3 openssl
          g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
          wine wine64 xvfb xdotool imagemagick fonts-wqy-microhei fonts-wine locales
          x11-utils procps osslsigncode ccache
          clang libclang-rt-14-dev dpkg-dev zip unzip nlohmann-json3-dev
          python3-html5lib chromium)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# wine32 cannot run on these machines and breaks /usr/bin/wine while installed.
if dpkg-query -W -f='${Status}' wine32 2>/dev/null | grep -q "install ok installed"; then
  echo "setup: wine32 is installed; the scripts call wine64 directly" >&2
fi

# Both interface languages are tested under their own locale.
need_locale=0
for l in en_US.UTF-8 zh_CN.UTF-8; do
  locale -a 2>/dev/null | grep -qi "^${l%%.*}.utf8$" || need_locale=1
done
if [ $need_locale -eq 1 ]; then
  $SUDO sed -i -E 's/^# *(en_US.UTF-8 UTF-8)/\1/; s/^# *(zh_CN.UTF-8 UTF-8)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
# zlib and minizip are compiled from zlib's Debian source package, unpacked into the build tree.
"$(dirname "$0")/fetch_zlib.sh"
echo "setup: ready"
