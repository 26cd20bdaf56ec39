#!/usr/bin/env bash
# Unpacks zlib's Debian source package (with its contrib/minizip) into the build tree, where
# the build compiles it for each target. Adds a source entry for the archive the machine
# already uses when apt has none. Usage: tools/fetch_zlib.sh [destination folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build/third_party/zlib}
[ -f "$dest/contrib/minizip/unzip.c" ] && [ -f "$dest/deflate.c" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# A deb-src twin of the main Debian archive entry (not the security one) the machine already
# uses, when apt knows no source entry yet.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  src=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src" ]; then
    # deb822 stanzas are separated by blank lines; keep the one whose URI is the archive.
    awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*\/debian[ \n]/ && !/debian-security/' "$src" |
      sed -E 's/^Types:.*/Types: deb-src/' |
      $SUDO tee /etc/apt/sources.list.d/mendaro-deb-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | grep -v -- '-security' | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/mendaro-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -q >/dev/null
fi
command -v dpkg-source >/dev/null || {
  $SUDO apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends dpkg-dev >/dev/null
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source --download-only zlib >/dev/null 2>&1 ||
   { $SUDO apt-get update -q >/dev/null; apt-get source --download-only zlib >/dev/null; })
# Debian's patches applied. apt checked the files against the signed archive index; the
# developer key of the .dsc is usually not on the machine, so dpkg-source only warns.
(cd "$work" && dpkg-source -x ./zlib_*.dsc zlib >/dev/null 2>&1)
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$work/zlib" "$dest"
echo "fetch_zlib: zlib source in $dest"
