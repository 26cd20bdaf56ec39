#!/usr/bin/env bash
# Timing programs under wine64 (benchmarks, never run by tools/test.sh): the endpoint check
# against the contract suite's local HTTPS server, the driver inventory, the start-up
# examination of an offline PC (as built and sequential) and the window's start-up.
#   bench/wine/run.sh [time-out in ms]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
exec 9>/tmp/mendaro-wine.lock
flock 9
source tools/wine.sh

trap 'contract_cleanup_http; wine_stop' EXIT
rm -rf build/wine/bench
wine_init build/wine/bench
source tests/contract/wine/http.sh
wine_run "$root/build/win64/bin/domain_check_timing.exe" "${1:-3000}" | tr -d '\r'

# The start-up examination with every host silent, as built and with the sequential design.
wine_run "$root/build/win64/bin/startup_timing.exe" localhost:8444 5 | tr -d '\r'
contract_cleanup_http

# The window: from the process start until the start-up result has enabled the repair
# buttons (the e2e build of the program, every host "localhost").
exe="$root/build/win64/e2e/Mendaro_x86_v3.627.exe"
driver="$root/build/win64/bin/e2e_driver.exe"
window_start() {  # label
  local t0 t1 pid
  t0=$(date +%s.%N)
  wine_run "$exe" >/dev/null 2>&1 &
  pid=$!
  wine_run "$driver" wait >/dev/null && wine_run "$driver" wait-enabled 1001 >/dev/null
  t1=$(date +%s.%N)
  printf '  %-44s %8ss\n' "$1" "$(python3 -c "print(f'{$t1 - $t0:.2f}')")"
  wine_run "$driver" close >/dev/null || true
  wait "$pid" 2>/dev/null || true
}
echo "window, process start to the start-up result:"
window_start "nothing listens (connections refused)"
timeout 600 python3 "$root/tests/e2e/silent_server.py" --ready build/wine/bench/silent.ready 9>&- &
silent=$!
for i in $(seq 1 100); do [ -f build/wine/bench/silent.ready ] && break; sleep 0.1; done
window_start "every host silent (time-outs)"
kill "$silent" 2>/dev/null || true
