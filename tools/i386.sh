#!/usr/bin/env bash
# The shipped i686 program under 32-bit Wine on this x86_64 machine, whose kernel runs no
# 32-bit code: Debian's Wine inside a Debian root file system (a chroot) whose i386 Linux
# programs the kernel hands to qemu-i386 (user-mode emulation) through binfmt_misc. Nothing
# 32-bit goes into the machine's own root file system, where wine64 keeps running the twin.
#
#   tools/i386.sh setup [MODE...]   make the chroot (once per machine; again: ~3 s)
#   tools/i386.sh test [MODE...]    contract cases, command line and window in each MODE
#                                   (MENDARO_I386_STAGES: some of "contract cli window";
#                                   MENDARO_I386_NICE: how nice Wine runs in there, default 10;
#                                   MENDARO_I386_CONTRACT_CASES: a gtest filter instead of
#                                   the width-dependent cases, e.g. "*")
#
# One chroot, amd64 with i386 multiarch (wine64 + wine32), serves both MODEs (default: both):
#   wow64  a win64 prefix: 64-bit Windows, the program runs as a 32-bit process under WOW64;
#          only the 32-bit programs are emulated.
#   win32  a win32 prefix started by the 32-bit loader: 32-bit Windows (7), no WOW64; the
#          program, Wine's services and every tool are emulated 32-bit programs (only the
#          wineserver, which no Windows program sees, is native), so it is the slow one.
#
# The chroot lives in $MENDARO_I386_CACHE (default /var/cache/mendaro-i386, ~3 GB), outside
# the repository, and is reused. qemu-i386 must be 10 or newer: bookworm's 7.2
# ignores MAP_FIXED_NOREPLACE and every Wine process then burns about a minute of CPU
# starting. Unless the host has one, qemu-user is taken from <codename>-backports of the
# host's own Debian archive with a private apt configuration and only unpacked into the cache.
#
# While a mode is in use, the repository is bind-mounted into its chroot at its own path, so
# tools/wine.sh, the contract area scripts and tests/e2e/cli.sh run unchanged: WINE64 and
# WINESERVER name small wrappers that start Wine inside the chroot in the caller's folder.
# Prefixes stay in the repository's build folder (build/wine/i386-MODE). Needs root.
# The test runs hold the machine-wide Wine lock (fd 9 of tools/test.sh, or taken here) unless
# they run in a network of their own (MENDARO_PRIVATE_NET=1, as tools/test.sh runs them as
# root): the contract prefix's HTTPS server listens on port 443 of the loopback.
set -euo pipefail

I386_CACHE=${MENDARO_I386_CACHE:-/var/cache/mendaro-i386}
I386_SUITE=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
I386_LOCALES=(en_US.UTF-8 zh_CN.UTF-8)
I386_QEMU_MIN_MAJOR=10
# binfmt_misc entry for i386 ELF (executables and shared objects), as qemu's own
# qemu-binfmt-conf.sh writes it. Flag F: the kernel opens the interpreter at registration,
# so the chroots need no qemu of their own.
I386_BINFMT_NAME=qemu-i386
I386_MAGIC='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
I386_QEMU=""
I386_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

i386_die() { echo "i386: error: $*" >&2; exit 1; }
i386_t0=$(date +%s)
i386_step() { echo "i386: [$(($(date +%s) - i386_t0))s] $*" >&2; }

i386_mode() {  # MODE: the names that differ between the two
  I386_MODE=$1
  # One chroot serves both: amd64 with i386 multiarch, wine64 and wine32 side by side. Under
  # WOW64 the 64-bit loader starts the program as a 32-bit process of a 64-bit prefix; for
  # 32-bit Windows the 32-bit loader runs a win32 prefix, where the program, Wine's services
  # and every tool are 32-bit programs and no 64-bit Windows exists (the wineserver, which no
  # Windows program sees, runs natively).
  I386_ROOT=$I386_CACHE/root-wow64 I386_DEB_ARCH=amd64 I386_UNAME=x86_64
  I386_PACKAGES=(wine wine64 wine32:i386 libwine libwine:i386 fonts-wine fonts-wqy-microhei locales)
  I386_WINESERVER_IN=/usr/lib/wine/wineserver64
  case "$1" in
    win32) I386_WINE_IN=/usr/lib/wine/wine ;;
    wow64) I386_WINE_IN=/usr/lib/wine/wine64 ;;
    *) i386_die "mode: wow64 or win32, not '$1'" ;;
  esac
  I386_BIN=$I386_CACHE/bin-$1
}

# --- the host: debootstrap, qemu-i386 >= 10, binfmt_misc --------------------------------
i386_host_packages() {
  local p missing=()
  for p in debootstrap xvfb imagemagick binutils unzip; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  i386_step "host: installing ${missing[*]}"
  nice -n 10 apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive nice -n 10 apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# The first deb URI of the host's apt sources that is not the security archive.
i386_mirror() {
  local m=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    m=$(awk -v RS= '/Types:[^\n]*deb([ \n]|$)/ && !/debian-security/' /etc/apt/sources.list.d/debian.sources |
        sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' | head -1)
  fi
  if [ -z "$m" ] && [ -f /etc/apt/sources.list ]; then
    m=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$m" ] || i386_die "no Debian archive found in the host's apt sources"
  echo "$m"
}

i386_qemu_usable() {  # static (works inside the chroot) and new enough
  [ -x "$1" ] || return 1
  LC_ALL=C readelf -l "$1" 2>/dev/null | grep -q 'program interpreter' && return 1
  local major
  major=$("$1" --version 2>/dev/null | sed -n '1s/.*version \([0-9][0-9]*\)\..*/\1/p')
  [ "${major:-0}" -ge "$I386_QEMU_MIN_MAJOR" ]
}

i386_qemu() {
  local q
  for q in /usr/bin/qemu-i386 /usr/bin/qemu-i386-static "$I386_CACHE/qemu/usr/bin/qemu-i386"; do
    if i386_qemu_usable "$q"; then I386_QEMU=$q; return 0; fi
  done
  local mirror apt d=$I386_CACHE/qemu-apt
  mirror=$(i386_mirror)
  i386_step "qemu: downloading qemu-user from $I386_SUITE-backports"
  mkdir -p "$d/lists/partial" "$d/cache/archives/partial" "$d/deb"
  echo "deb $mirror $I386_SUITE-backports main" >"$d/sources.list"
  apt=(-o Dir::Etc::SourceList="$d/sources.list" -o Dir::Etc::SourceParts=/nonexistent
       -o Dir::State::Lists="$d/lists" -o Dir::Cache="$d/cache"
       -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root)
  nice -n 10 apt-get "${apt[@]}" update -q >/dev/null
  rm -f "$d/deb/"*.deb
  (cd "$d/deb" && nice -n 10 apt-get "${apt[@]}" download -q "qemu-user/$I386_SUITE-backports" >/dev/null)
  rm -rf "$I386_CACHE/qemu.new"
  mkdir -p "$I386_CACHE/qemu.new"
  dpkg-deb --fsys-tarfile "$d/deb/"qemu-user_*.deb | tar -x -C "$I386_CACHE/qemu.new" ./usr/bin/qemu-i386
  rm -rf "$I386_CACHE/qemu"
  mv "$I386_CACHE/qemu.new" "$I386_CACHE/qemu"
  q=$I386_CACHE/qemu/usr/bin/qemu-i386
  i386_qemu_usable "$q" || i386_die "the downloaded $q is not a static qemu-i386 >= $I386_QEMU_MIN_MAJOR"
  I386_QEMU=$q
}

# Registers a usable qemu for i386 ELF. Other entries with the same magic are removed unless
# they are a usable qemu with flag F themselves (the first such one is kept).
i386_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc want e interp
  [ -e "$dir/register" ] || mount -t binfmt_misc binfmt_misc "$dir" ||
    i386_die "binfmt_misc is not mounted and cannot be mounted at $dir"
  want=$(printf '%s' "$I386_MAGIC" | sed 's/\\x//g')
  for e in "$dir"/*; do
    case "$(basename "$e")" in register|status) continue ;; esac
    grep -qx "magic $want" "$e" 2>/dev/null || continue
    interp=$(sed -n 's/^interpreter //p' "$e")
    if grep -qx enabled "$e" && grep -q '^flags:.*F' "$e" && i386_qemu_usable "$interp"; then
      return 0
    fi
    i386_step "binfmt: removing $(basename "$e") ($interp)"
    echo -1 >"$e"
  done
  [ -n "$I386_QEMU" ] || i386_qemu
  i386_step "binfmt: registering $I386_BINFMT_NAME -> $I386_QEMU (flag F)"
  printf '%s' ":$I386_BINFMT_NAME:M::$I386_MAGIC:$I386_MASK:$I386_QEMU:F" >"$dir/register"
}

# --- a chroot --------------------------------------------------------------------------
i386_chroot() {  # a command inside the chroot, clean environment
  chroot "$I386_ROOT" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

i386_mounts_left() { findmnt -rn -o TARGET | grep -q "^$I386_ROOT/"; }

i386_debootstrap() {
  [ -f "$I386_ROOT/.i386-debootstrap-done" ] && return 0
  if [ -e "$I386_ROOT" ]; then  # half made by a stopped run: start again, never through a mount
    i386_umount
    i386_mounts_left && i386_die "mounts left under $I386_ROOT; not removing it"
    rm -rf --one-file-system "$I386_ROOT"
  fi
  local mirror log=$I386_CACHE/debootstrap-$I386_MODE.log
  mirror=$(i386_mirror)
  i386_step "debootstrap --arch=$I386_DEB_ARCH --variant=minbase $I386_SUITE"
  if ! nice -n 10 debootstrap --arch="$I386_DEB_ARCH" --variant=minbase "$I386_SUITE" "$I386_ROOT" "$mirror" >"$log" 2>&1; then
    # Once seen under heavy load: the i386 root stopped after unpacking, with no message. One
    # more try from nothing; the first log is kept.
    mv -f "$log" "$log.1"
    i386_umount
    i386_mounts_left && i386_die "mounts left under $I386_ROOT; not removing it"
    rm -rf --one-file-system "$I386_ROOT"
    i386_step "debootstrap failed (log: $log.1); once more"
    nice -n 10 debootstrap --arch="$I386_DEB_ARCH" --variant=minbase "$I386_SUITE" "$I386_ROOT" "$mirror" \
      >"$log" 2>&1 || { tail -20 "$log" >&2; i386_die "debootstrap failed twice (logs: $log.1, $log)"; }
  fi
  touch "$I386_ROOT/.i386-debootstrap-done"
}

i386_chroot_sources() {  # the host's Debian entries (archive, updates, security)
  local d=$I386_ROOT/etc/apt
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk -v RS= -v ORS='\n\n' '/Types:[^\n]*deb([ \n]|$)/' /etc/apt/sources.list.d/debian.sources |
      sed -E 's/^Types:.*/Types: deb/' >"$d/sources.list.d/debian.sources"
    rm -f "$d/sources.list"
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list >"$d/sources.list"
  fi
}

i386_wine_packages() {
  local p missing=() log=$I386_CACHE/chroot-apt-$I386_MODE.log
  for p in "${I386_PACKAGES[@]}"; do
    i386_chroot dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  i386_chroot_sources
  i386_chroot dpkg --add-architecture i386
  printf '#!/bin/sh\nexit 101\n' >"$I386_ROOT/usr/sbin/policy-rc.d"  # no service starts in there
  chmod +x "$I386_ROOT/usr/sbin/policy-rc.d"
  i386_step "chroot $I386_MODE: apt-get install ${missing[*]}"
  { i386_chroot nice -n 10 apt-get update -q &&
    i386_chroot nice -n 10 apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 ||
    { tail -20 "$log" >&2; i386_die "apt-get in the $I386_MODE chroot failed (log: $log)"; }
  i386_chroot apt-get clean
}

i386_locales() {
  local l need=0
  for l in "${I386_LOCALES[@]}"; do
    i386_chroot locale -a 2>/dev/null | grep -qi "^${l%%.*}.utf8$" || need=1
  done
  [ $need -eq 0 ] && return 0
  i386_step "chroot $I386_MODE: locale-gen ${I386_LOCALES[*]}"
  for l in "${I386_LOCALES[@]}"; do sed -i -E "s/^# *(${l} UTF-8)/\\1/" "$I386_ROOT/etc/locale.gen"; done
  i386_chroot nice -n 10 locale-gen >/dev/null
}

# The wrappers tools/wine.sh calls as WINE64 and WINESERVER: Wine inside the chroot, in the
# caller's folder (the repository has the same path in there), with the caller's Wine, X,
# locale and MENDARO_* settings. exec all the way: the caller's pid is the Wine process.
i386_wrappers() {
  mkdir -p "$I386_BIN"
  local name prog arch=""
  # tools/wine.sh makes every prefix win64; 32-bit Wine makes only win32 ones.
  [ "$I386_MODE" = win32 ] && arch=' WINEARCH=win32'
  for name in wine wineserver; do
    [ $name = wine ] && prog=$I386_WINE_IN || prog=$I386_WINESERVER_IN
    cat >"$I386_BIN/$name.new" <<EOF
#!/bin/bash
env=(PATH=/usr/local/bin:/usr/bin:/bin HOME=/root)
for v in \$(compgen -e); do
  case \$v in WINE*|DISPLAY|LANG|LC_*|MENDARO_*|GTEST_*) env+=("\$v=\${!v}") ;; esac
done
env+=($arch)
exec chroot '$I386_ROOT' /usr/bin/env -i "\${env[@]}" /bin/sh -c 'cd "\$0" 2>/dev/null || cd /; exec "\$@"' "\$PWD" nice -n "\${MENDARO_I386_NICE:-10}" '$prog' "\$@"
EOF
    chmod +x "$I386_BIN/$name.new"
    mv -f "$I386_BIN/$name.new" "$I386_BIN/$name"
  done
}

i386_setup_mode() {
  i386_mode "$1"
  i386_debootstrap
  i386_mount_system
  [ "$(i386_chroot uname -m)" = "$I386_UNAME" ] || i386_die "the $1 chroot's programs do not run (binfmt_misc?)"
  i386_wine_packages
  # The 32-bit loader (an i386 ELF) must start through binfmt_misc.
  i386_chroot /usr/lib/wine/wine --version >/dev/null || i386_die "the 32-bit Wine loader does not start in the $1 chroot"
  i386_locales
  i386_wrappers
  i386_umount
}

# One user of a chroot at a time: its set-up unmounts what it mounted, a run mounts the
# repository into it. Held on fd 8.
i386_lock_mode() { i386_mode "$1"; exec 8>"$I386_ROOT.lock"; flock 8; }
i386_unlock_mode() { exec 8>&-; }

i386_setup() {  # MODE...
  [ "$(id -u)" -eq 0 ] || i386_die "needs root (debootstrap, chroot, mount, binfmt_misc)"
  mkdir -p "$I386_CACHE"
  exec 7>"$I386_CACHE/.host.lock"  # the host's packages, qemu and binfmt_misc: one at a time
  flock 7
  i386_host_packages
  i386_qemu
  i386_binfmt
  exec 7>&-
  local m
  for m in "$@"; do
    i386_lock_mode "$m"
    i386_setup_mode "$m"
    i386_unlock_mode
  done
  i386_step "ready: $*"
}

# --- mounts while a mode is in use --------------------------------------------------------
i386_mounted() { mountpoint -q "$I386_ROOT$1"; }
i386_mount_system() {
  local m
  for m in /proc /dev /dev/pts /dev/shm /tmp/.X11-unix; do mkdir -p "$I386_ROOT$m"; done
  [ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix; chmod 1777 /tmp/.X11-unix; }
  i386_mounted /proc || mount -t proc proc "$I386_ROOT/proc"
  for m in /dev /dev/pts /dev/shm /tmp/.X11-unix; do
    [ -d "$m" ] || continue
    i386_mounted "$m" || { mount --bind "$m" "$I386_ROOT$m" && mount --make-rslave "$I386_ROOT$m"; }
  done
  cp -f /etc/resolv.conf "$I386_ROOT/etc/resolv.conf" 2>/dev/null || true
  cp -f /etc/hosts "$I386_ROOT/etc/hosts" 2>/dev/null || true  # Wine looks up its own name at boot
}
i386_mount_repo() {
  mkdir -p "$I386_ROOT$I386_REPO"
  i386_mounted "$I386_REPO" || mount --bind "$I386_REPO" "$I386_ROOT$I386_REPO"
}
i386_umount() {
  local m pass
  for pass in 1 2; do
    for m in "$I386_REPO" /tmp/.X11-unix /dev/shm /dev/pts /dev /proc; do
      if i386_mounted "$m"; then
        if [ $pass = 1 ]; then umount "$I386_ROOT$m" 2>/dev/null || true; else umount -l "$I386_ROOT$m" || true; fi
      fi
    done
  done
}

# Makes MODE the Wine of tools/wine.sh: mounts, wrappers, the fakes of both widths.
i386_enter() {
  i386_mode "$1"
  [ -x "$I386_BIN/wine" ] || i386_die "no $1 chroot: run tools/i386.sh setup $1"
  i386_mount_system
  i386_mount_repo
  export WINE64=$I386_BIN/wine WINESERVER=$I386_BIN/wineserver
  # The 32-bit stand-ins wherever a 32-bit program looks for them; under WOW64 the 64-bit
  # ones in system32, as 64-bit Windows has them (a 32-bit program reaches them through
  # Sysnative).
  if [ "$1" = wow64 ]; then
    export WINE_FAKES=$I386_REPO/build/win64/fakes WINE_FAKES_WOW64=$I386_REPO/build/win32/fakes
  else
    export WINE_FAKES=$I386_REPO/build/win32/fakes WINE_FAKES_WOW64=""
  fi
}
i386_leave() {
  "$WINESERVER" -k 2>/dev/null || true
  i386_umount
}

if [ -n "${I386_SOURCED:-}" ]; then return 0; fi

# --- the test runs ----------------------------------------------------------------------
cd "$I386_REPO"
root=$I386_REPO
build=$root/build/win32
product=$build/bin/Mendaro_x86_v3.627.exe

i386_wine_lock() {  # the machine-wide Wine lock (tools/wine.sh's wine_lock)
  source tools/wine.sh
  wine_lock
}

# The contract suite in the chroot, against the i686 build: the cases where the program's
# width or the Windows it sees changes what the code does. The width-neutral rest (the text
# and network logic, the interface-language sessions) ran under wine64 against the twin.
# In both modes, what depends on the Windows: WOW64's file-system redirection and registry
# views against one view, the system folder DLLs and tools come from, the 32-bit uninstall and
# runtime keys, a 64-bit holder in the handle scan, the Windows 7 session.
I386_CONTRACT_WINDOWS='ContractBitness.*:ContractSystemTools.*:ContractEnvironment.RegistryTextsOfOddValues'
I386_CONTRACT_WINDOWS+=':ContractRuntime.*:ContractRuntimeInstall.*:ContractHandleScan.*:ContractPlantedDll.*'
I386_CONTRACT_WINDOWS+=':ContractSecurity.ProductsFromBothUninstallViewsAndTheProgramFolder'
I386_CONTRACT_WINDOWS+=':ContractLogCollection.CollectsEverythingAndRestartsTheRunningService'
# Once, under WOW64 (the faster mode: the 32-bit program loads the same 32-bit Wine in both),
# what depends on the width alone: structure sizes and pointer-sized fields passed to Windows,
# sizes past 4 GiB, WinHTTP from a 32-bit process.
I386_CONTRACT_WIDTH='ContractUsbLayout.*:ContractDongle.*:ContractDeviceHealth.*:ContractProcess.*'
I386_CONTRACT_WIDTH+=':ContractService.*:ContractSecurity.*:ContractVerification.*:ContractStreams.*'
I386_CONTRACT_WIDTH+=':ContractZip.AFilePastFourGiBIsPackedWithZip64SizesAndReadsBack:ContractHttp.GetFromATrustedServer'
i386_contract_cases() {  # mode; MENDARO_I386_CONTRACT_CASES: other cases by hand ('*': all)
  if [ -n "${MENDARO_I386_CONTRACT_CASES:-}" ]; then
    echo "$MENDARO_I386_CONTRACT_CASES"
  elif [ "$1" = wow64 ]; then
    echo "$I386_CONTRACT_WINDOWS:$I386_CONTRACT_WIDTH"
  else
    echo "$I386_CONTRACT_WINDOWS"
  fi
}
i386_contract() {  # mode
  (
    source tools/wine.sh
    contract_cleanup() {
      local f
      for f in $(compgen -A function contract_cleanup_); do "$f"; done
    }
    trap 'contract_cleanup; wine_stop' EXIT
    # The i686 suite and stand-ins; under WOW64 one occupancy holder is a 64-bit process.
    contract_build=$build contract_native_build=""
    export MENDARO_PROCESS=x86
    if [ "$1" = wow64 ]; then MENDARO_PROCESS=wow64 contract_native_build=$root/build/win64; fi
    rm -rf "build/wine/i386-$1/contract"
    wine_init "build/wine/i386-$1/contract"
    # The interface-language sessions (ui_language.sh) decide from the locale and the registry
    # alone, the same in either width: the twin's run covers them.
    for script in tests/contract/wine/*.sh; do
      [ "$(basename "$script")" = ui_language.sh ] && continue
      source "$script"
    done
    local cases
    cases=$(i386_contract_cases "$1")
    wine_gtest "$build/bin/contract_win32.exe" --gtest_filter="$cases"
    # An area's check of what its cases left in the prefix, where those cases ran.
    [[ "$cases" == *ContractZip.AFilePast* || "$cases" == '*' ]] || unset -f contract_check_zip
    [[ "$cases" == *ContractLogCollection.* || "$cases" == '*' ]] || unset -f contract_check_log_collection
    for f in $(compgen -A function contract_check_); do "$f"; done
  )
}

i386_cli() {  # mode
  local arch=x64 winver=win10
  [ "$1" = win32 ] && arch=x86 winver=win7
  CLI_EXE=$product CLI_FAKES=$build/fakes CLI_WORK=build/wine/i386-$1/cli CLI_ARCH=$arch CLI_WINVER=$winver \
    CLI_PICTURES=build/i386-$1 \
    tests/e2e/cli.sh
}

# The window: start-up to the report in Chinese and in English, one screenshot per mode.
i386_window() {  # mode
  (
    set -euo pipefail
    source tools/wine.sh
    # 64-bit Windows 10 under WOW64, 32-bit Windows 7 (what a fresh prefix reports) otherwise.
    local arch=x64 winver=win10 os_name='Windows 10' lang failures=0 app shot=$root/build/i386-$1-window.png
    [ "$1" = win32 ] && arch=x86 winver=win7 os_name='Windows 7 SP1'
    fail() { echo "i386 window: FAIL: $*" >&2; failures=$((failures + 1)); }
    ok() { echo "i386 window: ok: $*"; }
    drive() { wine_run "$build/bin/e2e_driver.exe" "$@" | tr -d '\r'; }
    trap wine_stop EXIT
    rm -rf "build/wine/i386-$1/window"
    wine_init "build/wine/i386-$1/window"
    wine_run winecfg -v $winver >/dev/null 2>&1
    for lang in zh en; do
      local install=0409 locale=en_US.UTF-8 head='Dongle list:' os_line="OS: $os_name" arch_line="Arch: $arch"
      [ $lang = zh ] && { install=0804 locale=zh_CN.UTF-8 head='列举锁信息：' os_line="操作系统：$os_name" arch_line="系统架构：$arch"; }
      wine_run reg add 'HKLM\SYSTEM\CurrentControlSet\Control\Nls\Language' /v InstallLanguage /t REG_SZ /d $install /f >/dev/null
      LANG=$locale LC_ALL=$locale wine_run "$product" >/dev/null 2>&1 &
      app=$!
      if drive wait && drive wait-enabled 1001 && drive wait-enabled 1019; then
        ok "$lang: the start-up handed its report over"
        local report env
        report=$(drive text 1020 | sed -E 's/^\[[0-9:]{8}\] //')
        env=$(drive text 1028)
        [ "$(printf '%s\n' "$report" | head -1)" = "$head" ] && ok "$lang: the report begins '$head'" ||
          fail "$lang: report: $(printf '%s\n' "$report" | head -3)"
        [[ "$env" == "$os_line"* && "$env" == *"$arch_line"* ]] && ok "$lang: environment panel says $os_line, $arch_line" ||
          fail "$lang: environment panel: $env"
        if [ $lang = zh ]; then
          grep -q '[A-Za-z]\{12,\}' <<<"$report" && fail "zh: an English line in the report" || true
          DISPLAY=$DISPLAY import -window root "$shot" && echo "i386 window: screenshot $shot"
        else
          LC_ALL=C.UTF-8 grep -qP '[\x{4e00}-\x{9fff}]' <<<"$report" && fail "en: Chinese in the report: $report" || ok "en: no Chinese in the report"
        fi
        drive close >/dev/null || fail "$lang: the window did not close"
      else
        fail "$lang: the window's start-up did not finish"
        import -window root "$root/build/i386-$1-window-$lang-failed.png" || true
      fi
      local i
      for i in $(seq 1 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
      kill "$app" 2>/dev/null || true
      wait "$app" 2>/dev/null || true
    done
    [ "$failures" -eq 0 ]
  )
}

i386_test() {  # MODE...
  local m t stage rc
  [ -f "$product" ] && [ -f "$build/bin/contract_win32.exe" ] && [ -f "$build/bin/e2e_driver.exe" ] ||
    i386_die "build the i686 product and test programs first (tools/build.sh)"
  [ -d "$root/build/win64/fakes" ] || i386_die "build win64 first: the 64-bit stand-ins go into the WOW64 prefix"
  local stages=${MENDARO_I386_STAGES:-contract cli window}
  i386_setup "$@"
  # One Wine run at a time on the machine (the contract prefix's HTTPS server listens on the
  # host's port 443); from tools/test.sh, its fd 9 already holds the lock.
  i386_wine_lock
  for m in "$@"; do
    i386_lock_mode "$m"
    i386_enter "$m"
    trap i386_leave EXIT
    for stage in $stages; do
      t=$(date +%s)
      echo "== i686 $m: $stage"
      # Not under || or if: there set -e would be off inside the stage, and a failed step
      # would go unnoticed.
      set +e
      ( set -e; "i386_$stage" "$m" )
      rc=$?
      set -e
      [ $rc -eq 0 ] || { i386_leave; trap - EXIT; i386_die "$m: $stage failed"; }
      echo "i386: $m $stage took $(($(date +%s) - t)) s"
    done
    i386_leave
    trap - EXIT
    i386_unlock_mode
  done
}

cmd=${1:-}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- wow64 win32
case "$cmd" in
  setup) i386_setup "$@" ;;
  test) i386_test "$@" ;;
  *) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2 ;;
esac; exit $?  # on the case's line: nothing after it is read, should the file change meanwhile
