#!/usr/bin/env bash
# Benchmark (not a test): the program's zip component against Info-ZIP's zip -6 and unzip on
# one 200 MiB tree of mixed files (text logs and already-compressed data), side by side in
# one run, repeated; the medians are the figures to quote (the machine is shared and noisy).
# The component runs in the x86_64 twin's build under wine64; Info-ZIP natively.
#   bench/wine/zip_bench.sh [MiB] [runs]        (build win64 first)
# Takes the machine-wide Wine lock, unless the caller already holds it on fd 9.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
mib=${1:-200}
runs=${2:-5}
bench="$root/build/win64/bin/zip_bench.exe"
[ -f "$bench" ] || { echo "zip_bench: build win64 first" >&2; exit 1; }
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "zip_bench: needs zip and unzip" >&2; exit 1; }
export LC_ALL=C.UTF-8

work="$root/build/zip_bench"
tree="$work/tree"
# The tree is kept between runs of the script: building it costs more than one measurement.
if [ ! -f "$work/.done-$mib" ]; then
  rm -rf "$work"
  mkdir -p "$work"
  # Two thirds text logs (repetitive, with varying numbers), one third incompressible data.
  python3 - "$tree" "$mib" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(42)
total, target, n = 0, mib << 20, 0
words = ["service", "Korvel", "driver", "started", "stopped", "error", "0x80070005", "ok",
         "install", "pnputil", "oem12.inf", "RUNNING", "timeout", "retry", "C:\\ProgramData"]
while total < target:
    d = os.path.join(root, "dir%02d" % (n % 17), "sub%d" % (n % 5))
    os.makedirs(d, exist_ok=True)
    if n % 3 == 2:
        size = rng.randint(200 << 10, 3 << 20)
        data = rng.randbytes(size)
        name = "blob%05d.cab" % n
    else:
        lines, size = [], 0
        want = rng.randint(50 << 10, 2 << 20)
        while size < want:
            l = "[2026-12-%02d %02d:%02d:%02d] %s %s %d\r\n" % (
                rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                rng.choice(words), rng.choice(words), rng.randint(0, 99999))
            lines.append(l); size += len(l)
        data = "".join(lines).encode()
        name = "log%05d.txt" % n
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
    total += len(data); n += 1
print("zip_bench: %d files, %.1f MiB" % (n, total / 1048576))
PY
  touch "$work/.done-$mib"
fi

[ "$runs" -gt 0 ] || exit 0  # 0 runs: only build the tree
{ true >&9; } 2>/dev/null || exec 9>/tmp/mendaro-wine.lock
flock 9
source tools/wine.sh
trap wine_stop EXIT
wine_init build/wine/zip_bench >/dev/null
w() { winepath_w "$1"; }
clean() { rm -rf "$work/infozip.zip" "$work/ours.zip" "$work/infozip_out" "$work/ours_out"; }
now() { date +%s.%N; }

figures=()
for run in $(seq 1 "$runs"); do
  clean
  sync
  t0=$(now); (cd "$tree" && zip -6 -r -q "$work/infozip.zip" .); t1=$(now)
  ours_pack=$(wine_run "$bench" pack "$(w "$tree")" "$(w "$work")\\ours.zip" | tr -d '\r')
  t2=$(now); unzip -q "$work/infozip.zip" -d "$work/infozip_out"; t3=$(now)
  ours_unpack=$(wine_run "$bench" unpack "$(w "$work")\\ours.zip" "$(w "$work")\\ours_out" | tr -d '\r')
  if [ "$run" = 1 ]; then
    diff -r "$tree" "$work/ours_out" >/dev/null && echo "zip_bench: our unpack matches the tree" ||
      echo "zip_bench: our unpack DIFFERS from the tree"
    unzip -tq "$work/ours.zip" >/dev/null && echo "zip_bench: Info-ZIP unzip accepts our archive" ||
      echo "zip_bench: Info-ZIP unzip REJECTS our archive"
  fi
  figures+=("$t0 $t1 $t2 $t3 $ours_pack $ours_unpack $(stat -c %s "$work/infozip.zip") $(stat -c %s "$work/ours.zip")")
done
clean

printf '%s\n' "${figures[@]}" | python3 -c '
import statistics, sys
rows = []
print("run  zip -6 s  ours pack s  pack x  unzip s  ours unpack s  unpack x  zip -6 MiB  ours MiB  size %")
for i, line in enumerate(sys.stdin, 1):
    t0, t1, t2, t3, op, ou, zs, os_ = map(float, line.split())
    r = (t1 - t0, op, (t1 - t0) / op, t3 - t2, ou, (t3 - t2) / ou, zs / 1048576, os_ / 1048576,
         (os_ - zs) * 100.0 / zs)
    rows.append(r)
    print("%3d  %8.2f  %11.2f  %6.2f  %7.2f  %13.2f  %8.2f  %10.1f  %8.1f  %+6.2f" % ((i,) + r))
m = [statistics.median(c) for c in zip(*rows)]
print("med  %8.2f  %11.2f  %6.2f  %7.2f  %13.2f  %8.2f  %10.1f  %8.1f  %+6.2f" % tuple(m))
print("goals: pack >= 1.7x of zip -6 on 2 cores, size within 1 %, unpack >= 1.5x of unzip")
'
