#!/usr/bin/env bash
# The log collection beside Info-ZIP's zip -6 -r on the same 200 MiB tree of text logs, in one
# run: builds the tree (once, in build/bench-logs), times zip -6 -r, then runs
# build/win64/bench/log_collection_bench.exe under wine64 in a scratch prefix, repeated; the
# medians are the figures to quote (the machine is shared and noisy). Not a test.
#   bench/wine/log_collection_bench.sh [MiB] [runs]
# Takes the machine-wide Wine lock, unless the caller already holds it on fd 9.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
mib=${1:-200}
runs=${2:-5}
export LC_ALL=C.UTF-8
tree="$root/build/bench-logs/kv"
if [ ! -f "$tree/.done-$mib" ]; then
  rm -rf "$tree"
  mkdir -p "$tree/log"
  python3 - "$tree/log" "$mib" <<'PY'
import os, random, sys
folder, mib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(200)
words = ["dongle", "open", "close", "session", "license", "retry", "ok", "error", "usb",
         "handle", "许可", "加密锁", "服务", "read", "write", "0x%08x"]
target, total, n = mib << 20, 0, 0
while total < target:
    sub = os.path.join(folder, "day%02d" % (n % 20))
    os.makedirs(sub, exist_ok=True)
    lines = []
    size = 0
    while size < (4 << 20) and total + size < target:
        w = [rnd.choice(words) for _ in range(10)]
        w = [x % rnd.randrange(1 << 32) if "%" in x else x for x in w]
        l = "2024-12-%02d %02d:%02d:%02d.%03d [%5d] %s\r\n" % (
            1 + n % 28, rnd.randrange(24), rnd.randrange(60), rnd.randrange(60), rnd.randrange(1000),
            rnd.randrange(99999), " ".join(w))
        lines.append(l)
        size += len(l.encode())
    data = "".join(lines).encode()
    with open(os.path.join(sub, "kv_%04d.log" % n), "wb") as f:
        f.write(data)
    total += len(data)
    n += 1
print("tree: %d files, %.1f MiB" % (n, total / (1 << 20)))
PY
  touch "$tree/.done-$mib"
fi
[ "$runs" -gt 0 ] || exit 0  # 0 runs: only build the tree
out="$root/build/bench-logs/out"
input=$(du -sb --exclude='.done-*' "$tree/log" | cut -f1)

{ true >&9; } 2>/dev/null || exec 9>/tmp/mendaro-wine.lock
flock 9
source tools/wine.sh
trap wine_stop EXIT
wine_init "$root/build/bench-logs/prefix" >/dev/null

rows=()
for run in $(seq 1 "$runs"); do
  rm -rf "$out"
  mkdir -p "$out"
  sync
  # Info-ZIP's own peak resident set, beside the program's peak working set.
  start=$(date +%s.%N)
  (cd "$tree" && /usr/bin/time -f '%M' -o "$out/infozip.rss" zip -6 -r -q "$out/infozip.zip" log)
  end=$(date +%s.%N)
  ours=$(wine_run "$root/build/win64/bench/log_collection_bench.exe" "$(winepath_w "$tree")" "$(winepath_w "$out")" | tr -d '\r')
  [ "$run" = 1 ] && printf '%s\n' "$ours"
  rows+=("$start $end $(stat -c %s "$out/infozip.zip") $(cat "$out/infozip.rss") $(printf '%s' "$ours" | tr '\n' ' ')")
done
rm -rf "$out"

printf '%s\n' "${rows[@]}" | python3 -c '
import re, statistics, sys
mib = '"$input"' / 1048576
rows = []
for line in sys.stdin:
    start, end, zsize, zrss = line.split()[:4]
    zt = float(end) - float(start)
    stage, whole = line.split("whole collection:")
    st = float(re.search(r"time=([0-9.]+)", stage).group(1))
    sa = float(re.search(r"archive=([0-9.]+)", stage).group(1))
    sp = float(re.search(r"peak=([0-9.]+)", stage).group(1))
    wt = float(re.search(r"time=([0-9.]+)", whole).group(1))
    wp = float(re.search(r"peak=([0-9.]+)", whole).group(1))
    rows.append((zt, st, zt / st, int(zsize) / 1048576, sa, (sa * 1048576 - int(zsize)) * 100 / int(zsize),
                 int(zrss) / 1024, sp, wt, wp))
print("input %.1f MiB of text logs" % mib)
print("run  zip -6 -r s  zip stage s  speed x  zip -6 MiB  ours MiB  size %   zip RSS MiB  stage peak MiB  whole s  whole peak MiB")
fmt = "%3s  %11.2f  %11.2f  %7.2f  %10.1f  %8.1f  %+6.2f  %11.1f  %14.1f  %7.2f  %14.1f"
for i, r in enumerate(rows, 1):
    print(fmt % ((i,) + r))
print(fmt % (("med",) + tuple(statistics.median(c) for c in zip(*rows))))
print("goals: zip stage >= 1.7x of zip -6 -r on 2 cores, size within 1 %, stage peak <= 64 MiB")
'
