# Prefix set-up for tests/contract/log_collection_test.cpp (mirrored on the simulated PC by
# tests/contract/sim_log_collection.cpp): the runtime's root log files and log folder in its
# install folder C:\contract\kvroot (set by services.sh), a few MiB with Chinese names, and
# repair logs with an installer folder under
# ProgramData. After the run, contract_check_log_collection opens every collected zip with
# Info-ZIP on Linux and compares its entries with the collected folder.
kvroot="$WINEPREFIX/drive_c/contract/kvroot"
mkdir -p "$kvroot/log/服务日志" "$kvroot/log/empty"
printf 'install ok\r\n' >"$kvroot/install.log"
printf 'changes\r\n' >"$kvroot/changelog.txt"
python3 - "$kvroot" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(16)
words = ["dongle", "open", "close", "session", "许可", "加密锁", "error", "ok", "retry"]
def text(n):
    lines, size = [], 0
    while size < n:
        l = "%06d %s %s\r\n" % (len(lines), rnd.choice(words), " ".join(rnd.choice(words) for _ in range(8)))
        lines.append(l); size += len(l.encode())
    return "".join(lines).encode()
files = {"kv_log.log": 300_000, "log/kv_20241215.csv": 1_500_000, "log/服务日志/运行日志.log": 2_000_000,
         "log/" + "很长的文件名" * 10 + ".log": 10_000}
for name, size in files.items():
    with open(os.path.join(root, name), "wb") as f:
        f.write(text(size))
PY
mkdir -p "$WINEPREFIX/drive_c/ProgramData/korvel/RepairLog/N5/Mendaro"
printf 'earlier run\r\n' >"$WINEPREFIX/drive_c/ProgramData/korvel/RepairLog/N5/info_20241214.log"
printf 'MZ' >"$WINEPREFIX/drive_c/ProgramData/korvel/RepairLog/N5/Mendaro/kv_setup.exe"
mkdir -p "$WINEPREFIX/drive_c/contract/collect"
# (Wine 8 shows a Unix symbolic link as a plain folder, not as a junction: the junction case
# is tested on the simulated PC only.)

contract_check_log_collection() {
  local collect="$WINEPREFIX/drive_c/contract/collect" zip n=0
  for zip in "$collect"/Mendaro_SystemInfo_*.zip; do
    [ -f "$zip" ] || continue
    n=$((n + 1))
    LC_ALL=C.UTF-8 unzip -tq "$zip" >/dev/null || { echo "log collection: unzip -t failed on $zip" >&2; return 1; }
    python3 "$root/tests/contract/wine/zip_matches_folder.py" "$zip" "$collect" || return 1
    # The device tree of the collection names the dongle that device_health.sh seeded.
    LC_ALL=C.UTF-8 unzip -p "$zip" '*/Devices.txt' | grep -qF 'USB\VID_2E7B&PID_0055\HEALTH1  VID:PID 2E7B:0055' ||
      { echo "log collection: $zip has no Devices.txt naming the seeded dongle" >&2; return 1; }
  done
  [ "$n" -ge 1 ] || { echo "log collection: no zip in $collect" >&2; return 1; }
  echo "log collection: $n zip(s) test clean with Info-ZIP and match their folders"
}
