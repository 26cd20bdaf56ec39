#!/usr/bin/env bash
# Benchmark (not a test): the full handle scan under wine64 against 10k, 30k and 100k open
# handles, side by side with its floor (the table read and the candidates' names one after the
# other on one thread, with and without the time-limited query thread), the thread-per-handle
# design (in the first run only) and the fast path, repeated; the medians are the figures to
# quote (the machine is shared and noisy).
#   bench/wine/handle_scan_timing.sh [runs] [handle counts...]        (build win64 first)
# Takes the machine-wide Wine lock, unless the caller already holds it on fd 9.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
runs=${1:-3}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 30000 100000)
bench="$root/build/win64/bin/handle_scan_timing.exe"
holder="$root/build/win64/fakes/dongleholder.exe"
[ -f "$bench" ] && [ -f "$holder" ] || { echo "handle_scan_timing: build win64 first" >&2; exit 1; }

{ true >&9; } 2>/dev/null || exec 9>/tmp/mendaro-wine.lock
flock 9
source tools/wine.sh
trap wine_stop EXIT
wine_init build/wine/handle_scan_timing >/dev/null

out=$(mktemp)
for run in $(seq 1 "$runs"); do
  # The older design once: it takes minutes and its figure is a bound, not a trend.
  old=()
  [ "$run" = 1 ] || old=(noold)
  wine_run "$bench" "$(winepath_w "$holder")" "${counts[@]}" "${old[@]}" | tr -d '\r' | tee -a "$out"
done
# Medians per handle count over the runs' table rows (handles, scan, floor, scan/floor,
# watchdog floor, old, old/scan, fast, hits, old killed); a cell cut off at the time limit
# counts as the limit, so its ratio is a bound. The scan/floor median is of the runs' own
# ratios (scan and floor are measured a few seconds apart, under the same load).
python3 - "$out" "${#counts[@]}" <<'PY'
import collections, statistics, sys
def ms(cell):  # ">120000": cut off at the time limit, counted as the limit
    return float(cell.lstrip(">")) if cell.lstrip(">").replace(".", "").isdigit() else float("nan")
rows, n = collections.defaultdict(list), 0
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 10 and f[0].isdigit():
        n += 1
        rows[(n - 1) % int(sys.argv[2])].append([int(f[0])] + [ms(c) for c in f[1:8]])
print("medians over %d run(s):" % max((len(v) for v in rows.values()), default=0))
print("%10s %10s %10s %8s %10s %12s %8s %10s %10s" % ("handles", "scan ms", "floor ms", "s/floor",
      "wdfloor ms", "old ms", "old/scan", "fast ms", "ms/1k"))
for k in sorted(rows):
    r = rows[k]
    def med(i):
        v = [x[i] for x in r if x[i] == x[i]]
        return statistics.median(v) if v else float("nan")
    print("%10d %10.1f %10.1f %8.2f %10.1f %12.1f %8.1f %10.2f %10.2f" % (med(0), med(1), med(2),
          med(3), med(4), med(5), med(6), med(7), med(1) / med(0) * 1000))
PY
rm -f "$out"
