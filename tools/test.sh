#!/usr/bin/env bash
# Sets up, builds and runs every test: the native suites (also under ASan+UBSan and TSan), the
# fuzz targets, the contract suite under wine64, the end-to-end window and command-line tests
# under wine64 and Xvfb, and the shipped i686 program under emulated 32-bit Wine.
#
# Every stage has a time limit far above its normal time (measured on 2 processors, the
# smallest machine the project gets): a stage that hangs fails the run with the end of its
# output, not after CI's own limit. Each Wine stage runs in a network of its own when this runs
# as root (its own loopback: the test servers' ports are its alone, so other checkouts may test
# at the same time); otherwise under the machine-wide Wine lock.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cores=$(nproc)

# Each stage's wall time, printed at the end (and when a stage fails).
test_start=$(date +%s) stage_start=$test_start stage_name="" stage_times=()
stage() {
  local now
  now=$(date +%s)
  [ -n "$stage_name" ] && stage_times+=("$(printf '  %-52s %5d s' "$stage_name" $((now - stage_start)))")
  stage_name=$1 stage_start=$now
  [ -n "$1" ] && echo "== $1"
  return 0
}
lane_lines=()
print_stage_times() {
  stage ""
  echo "== time per stage ($cores processors)"
  printf '%s\n' "${stage_times[@]}"
  [ ${#lane_lines[@]} -eq 0 ] || { echo "  of which, per lane:"; printf '  %s\n' "${lane_lines[@]}"; }
  printf '  %-52s %5d s\n' "whole test command" $(($(date +%s) - test_start))
}
trap 'print_stage_times' EXIT
echo "== test command on $cores processors"

# limited SECONDS COMMAND...: the command in a process group of its own, ended (the whole
# group: Wine, its server, Xvfb, the test servers) when the limit is reached.
limited() {
  local limit=$1 rc=0
  shift
  timeout -k 20 "$limit" "$@" || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "test: FAIL: '$stage_name' reached its time limit of $limit s and was ended;" \
         "its last lines above name the case that was running" >&2
  fi
  return "$rc"
}

# A network of its own for a Wine stage (root only): a loopback of its own, nothing else.
private_net=0
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null && command -v ip >/dev/null; then
  private_net=1
fi
wine_stage() {  # SECONDS COMMAND...
  local limit=$1
  shift
  if [ "$private_net" = 1 ]; then
    MENDARO_PRIVATE_NET=1 limited "$limit" unshare --net -- \
      bash -c 'ip link set lo up && exec "$@"' wine_stage "$@"
  else
    limited "$limit" "$@"
  fi
}

stage "set-up (packages, zlib sources)"
tools/setup.sh
stage "rooms include only lower rooms"
tools/check_includes.sh
stage "build: native, win64, win32 product"
tools/build.sh

stage "native tests"
limited 1200 ctest --test-dir build/native --output-on-failure -j "$cores"

stage "native suites under ASan+UBSan and TSan"
limited 3000 tools/sanitize.sh

stage "fuzz targets: seed corpora, about a minute in all"
limited 900 tools/fuzz.sh

# The i686 chroots are made here, outside the Wine stages' private networks (debootstrap and
# apt need the network); made once per machine, then about 3 s.
stage "i686 chroots (made once per machine)"
limited 2400 tools/i386.sh setup wow64 win32

if [ "$private_net" = 0 ]; then
  # One Wine run at a time on this machine; the scripts below see fd 9 held and go on.
  exec 9>/tmp/mendaro-wine.lock
  flock 9
fi

# The other Wine stages in two lanes: the x86_64 twin under wine64, and the shipped i686 program
# under emulated 32-bit Wine (tools/i386.sh: what only the 32-bit program shows, its bitness,
# WOW64's redirections and registry views, the x86 window, the command line; what the twin
# proved is not run a second time). Each stage has its own prefix, display and network, so
# with processors to spare (4 or more) and networks of their own the two lanes run side by
# side, each into its log (printed when the lane ends); otherwise one after the other.
lane_wine64() {
  lane_stage "contract tests under wine64" 1200 tools/contract.sh &&
  lane_stage "command line under wine64" 900 tests/e2e/cli.sh
}
lane_i686() {
  WINE_DISPLAY_FIRST=141 lane_stage "i686 under WOW64: contract cases, cli, window" 1800 tools/i386.sh test wow64 &&
  WINE_DISPLAY_FIRST=141 lane_stage "i686 under 32-bit Windows 7: the same" 2400 tools/i386.sh test win32
}
mkdir -p build/test-logs
lane_stage() {  # name SECONDS COMMAND...: a stage of a lane, its time into the lane's file
  local name=$1 t0 rc=0 out note=""
  shift
  t0=$(date +%s)
  echo "== $name"
  out=build/test-logs/stage-$(date +%s%N).log
  stage_name=$name wine_stage "$@" 2>&1 | tee "$out" || rc=${PIPESTATUS[0]}
  # Wine's own server can crash (seen twice under load, in the window's occupancy rounds): then
  # every later check of the stage fails for Wine's fault, not the program's. Such a stage runs
  # once more, saying so; a second failure of any kind fails the run.
  if [ "$rc" -ne 0 ] && grep -q "wineserver crashed" "$out"; then
    echo "test: Wine's own server crashed during '$name' (a fault of Wine, see above); the stage runs once more" >&2
    note="  (again after a Wine server crash)"
    rc=0
    stage_name=$name wine_stage "$@" || rc=$?
  fi
  rm -f "$out"
  printf '  %-52s %5d s%s%s\n' "$name" $(($(date +%s) - t0)) "$note" "$([ $rc -eq 0 ] || echo "  (failed: $rc)")" >>"$lane_times"
  return $rc
}
run_lane() {  # lane: into build/test-logs/<lane>.log when side by side
  lane_times=build/test-logs/$1.times
  : >"$lane_times"
  "lane_$1"
}
# The window first, alone: its checks read the window while the start-up and the scans run
# against their time limits (the handle scan gives a name query 150 ms), which a machine busy
# with emulated 32-bit Wine beside it can miss (seen once: a holder not named, so "released").
lane_times=build/test-logs/window.times
: >"$lane_times"
stage "end-to-end tests under wine64 (the window), alone"
lane_stage "end-to-end tests under wine64" 1500 tests/e2e/run.sh ||
  { echo "test: FAIL: the end-to-end tests failed (see above)" >&2; exit 1; }
stage "Wine stages"
lanes_rc=0
if [ "$private_net" = 1 ] && [ "$cores" -ge 4 ]; then
  echo "   the wine64 and the i686 lanes side by side; logs in build/test-logs/"
  ( run_lane wine64 ) >build/test-logs/wine64.log 2>&1 &
  pid_wine64=$!
  ( run_lane i686 ) >build/test-logs/i686.log 2>&1 &
  pid_i686=$!
  rc64=0 rc686=0
  wait "$pid_wine64" || rc64=$?
  echo "== the wine64 lane's output (exit $rc64)"
  cat build/test-logs/wine64.log
  wait "$pid_i686" || rc686=$?
  echo "== the i686 lane's output (exit $rc686)"
  cat build/test-logs/i686.log
  [ "$rc64" -eq 0 ] && [ "$rc686" -eq 0 ] || lanes_rc=1
else
  ( run_lane wine64 ) && ( run_lane i686 ) || lanes_rc=1
fi
for lane in window wine64 i686; do
  [ -f "build/test-logs/$lane.times" ] || continue  # a lane that did not start
  while IFS= read -r line; do lane_lines+=("$lane: ${line#  }"); done <"build/test-logs/$lane.times"
done
[ "$lanes_rc" -eq 0 ] || { echo "test: FAIL: a Wine stage failed (see its lane's output above)" >&2; exit 1; }
echo "== all tests passed"
