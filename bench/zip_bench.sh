#!/usr/bin/env bash
# Benchmark (not a test): the program's zip component against Info-ZIP's zip -6 and unzip on
# one 200 MiB tree of mixed files (text logs and already-compressed data), side by side in
# one run. The component runs in the x86_64 twin's build under wine64; Info-ZIP natively.
#   bench/zip_bench.sh [MiB]        (build win64 first)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mib=${1:-200}
bench="$root/build/win64/bin/zip_bench.exe"
[ -f "$bench" ] || { echo "zip_bench: build win64 first" >&2; exit 1; }
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "zip_bench: needs zip and unzip" >&2; exit 1; }

work="$root/build/zip_bench"
rm -rf "$work"
mkdir -p "$work"
# Two thirds text logs (repetitive, with varying numbers), one third incompressible data.
python3 - "$work/tree" "$mib" <<'PY'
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

exec 9>/tmp/mendaro-wine.lock
flock 9
source tools/wine.sh
trap wine_stop EXIT
wine_init build/wine/zip_bench >/dev/null
w() { winepath_w "$1"; }
sync

t0=$(date +%s.%N); (cd "$work/tree" && zip -6 -r -q "$work/infozip.zip" .); t1=$(date +%s.%N)
ours_pack=$(wine_run "$bench" pack "$(w "$work/tree")" "$(w "$work")\\ours.zip" | tr -d '\r')
t2=$(date +%s.%N); unzip -q "$work/infozip.zip" -d "$work/infozip_out"; t3=$(date +%s.%N)
ours_unpack=$(wine_run "$bench" unpack "$(w "$work")\\ours.zip" "$(w "$work")\\ours_out" | tr -d '\r')

diff -r "$work/tree" "$work/ours_out" >/dev/null && echo "zip_bench: our unpack matches the tree" ||
  echo "zip_bench: our unpack DIFFERS from the tree"
unzip -tq "$work/ours.zip" >/dev/null && echo "zip_bench: Info-ZIP unzip accepts our archive" ||
  echo "zip_bench: Info-ZIP unzip REJECTS our archive"

python3 - "$t0" "$t1" "$t2" "$t3" "$ours_pack" "$ours_unpack" \
  "$(stat -c %s "$work/infozip.zip")" "$(stat -c %s "$work/ours.zip")" <<'PY'
import sys
t0, t1, t2, t3, op, ou = map(float, sys.argv[1:7])
zs, os_ = int(sys.argv[7]), int(sys.argv[8])
zp, zu = t1 - t0, t3 - t2
print("pack:   zip -6 %.2f s, ours %.2f s  -> our speed %.2fx of zip -6 (goal >= 0.5x)" % (zp, op, zp / op))
print("size:   zip -6 %.1f MiB, ours %.1f MiB -> %+.2f %% (goal within 5 %%)" % (zs / 1048576, os_ / 1048576, (os_ - zs) * 100.0 / zs))
print("unpack: unzip %.2f s, ours %.2f s   -> our speed %.2fx of unzip (goal >= 1x)" % (zu, ou, zu / ou))
PY
rm -rf "$work"
