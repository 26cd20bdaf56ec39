#!/usr/bin/env bash
# Timing programs under wine64 (benchmarks, never run by tools/test.sh): the endpoint check
# against the contract suite's local HTTPS server, and the driver inventory.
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
