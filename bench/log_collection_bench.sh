#!/usr/bin/env bash
# The log collection beside Info-ZIP's zip -6 -r on the same 200 MiB tree of text logs, in one
# run: builds the tree (once, in build/bench-logs), times zip -6 -r, then runs
# build/win64/bench/log_collection_bench.exe under wine64 in a scratch prefix. Not a test.
#   bench/log_collection_bench.sh [MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mib=${1:-200}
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
mkdir -p "$root/build/bench-logs/out"
rm -f "$root/build/bench-logs/out"/*.zip
start=$(date +%s.%N)
(cd "$tree" && zip -6 -r -q "$root/build/bench-logs/out/infozip.zip" log)
end=$(date +%s.%N)
input=$(du -sb --exclude='.done-*' "$tree/log" | cut -f1)
size=$(stat -c %s "$root/build/bench-logs/out/infozip.zip")
python3 -c "import sys; t=$end-$start; i=$input/1048576; print('zip -6 -r:       input=%.1f MiB time=%.2f s speed=%.1f MiB/s archive=%.1f MiB' % (i, t, i/t, $size/1048576))"

exec 9>/tmp/mendaro-wine.lock
flock 9
source tools/wine.sh
trap wine_stop EXIT
wine_init "$root/build/bench-logs/prefix" >/dev/null
base="$root/build/bench-logs/out"
wine_run "$root/build/win64/bench/log_collection_bench.exe" "$(winepath_w "$tree")" "$(winepath_w "$base")"
