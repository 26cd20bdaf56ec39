# Prefix set-up for the large-file case of tests/contract/zip_test.cpp: a sparse file past
# 4 GiB (so its entry needs the zip64 sizes) with a marker byte past 2 GiB and one past
# 4 GiB, so that a size or offset cut to 32 bits changes the CRC, and a small file after it.
# The simulated PC holds file contents in memory and has no such file.
# contract_check_zip has Info-ZIP test the archive the contract run wrote.
_zip64="$WINEPREFIX/drive_c/contract/zip64"
rm -rf "$_zip64"
mkdir -p "$_zip64/src"
truncate -s $(((4 << 30) + (1 << 20))) "$_zip64/src/huge.bin"
printf 'A' | dd of="$_zip64/src/huge.bin" bs=1 seek=$(((2 << 30) + 12345)) conv=notrunc status=none
printf 'B' | dd of="$_zip64/src/huge.bin" bs=1 seek=$(((4 << 30) + 777)) conv=notrunc status=none
printf 'after the large one\r\n' >"$_zip64/src/z_small.txt"

contract_check_zip() {
  local zip="$WINEPREFIX/drive_c/contract/zip64/huge.zip" src="$WINEPREFIX/drive_c/contract/zip64/src/huge.bin"
  [ -f "$zip" ] || { echo "zip: the contract run wrote no $zip" >&2; return 1; }
  LC_ALL=C.UTF-8 unzip -tq "$zip" >/dev/null || { echo "zip: unzip -t failed on $zip" >&2; return 1; }
  # The large entry's size and CRC as the central directory gives them (through its zip64
  # field), against the file itself.
  LC_ALL=C.UTF-8 python3 - "$zip" "$(stat -c %s "$src")" "$src" <<'PY' || return 1
import struct, sys, zipfile, zlib
path, size = sys.argv[1], int(sys.argv[2])
crc = 0
with open(sys.argv[3], "rb") as f:
    while chunk := f.read(16 << 20):
        crc = zlib.crc32(chunk, crc)
with zipfile.ZipFile(path) as z:
    info = z.getinfo("huge.bin")
    ids, extra = [], info.extra
    while len(extra) >= 4:
        tag, n = struct.unpack("<HH", extra[:4])
        ids.append(tag)
        extra = extra[4 + n:]
    if info.file_size != size or info.CRC != crc or 0x0001 not in ids:
        sys.exit("zip: huge.bin has size %d crc %08x (want %d, %08x), extra fields %s"
                 % (info.file_size, info.CRC, size, crc, ids))
PY
  rm -rf "$WINEPREFIX/drive_c/contract/zip64"
  echo "zip: the 4 GiB entry is written with zip64 sizes and tests clean with Info-ZIP"
}
