#!/usr/bin/env python3
"""zip_matches_folder.py <zip> <base>: the entries Info-ZIP lists (unzip -Z -l with names,
sizes and CRCs from `unzip -v`) must be exactly the files of <base>/<stamp>, the folder the zip
was made from, with the same sizes and CRC-32s."""
import os, subprocess, sys, zlib

zip_path, base = sys.argv[1], sys.argv[2]
stamp = os.path.basename(zip_path)[len("Mendaro_"):-len(".zip")]
folder = os.path.join(base, stamp)

# Info-ZIP prints names in the caller's character set (names of a zip made on Windows are
# converted when it is not UTF-8): the listing is asked for in a UTF-8 locale.
env = dict(os.environ, LC_ALL="C.UTF-8")
listing = subprocess.run(["unzip", "-v", zip_path], capture_output=True, check=True, env=env).stdout.decode("utf-8")
entries = {}
for line in listing.splitlines():
    parts = line.split(None, 7)
    # Length Method Size Cmpr Date Time CRC-32 Name
    if len(parts) == 8 and parts[0].isdigit() and len(parts[6]) == 8:
        if not parts[7].endswith("/"):
            entries[parts[7]] = (int(parts[0]), parts[6])

def crc(path):
    c = 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            c = zlib.crc32(chunk, c)
    return "%08x" % c

expected = {}
for dirpath, dirnames, filenames in os.walk(folder):
    dirnames[:] = [d for d in dirnames if not os.path.islink(os.path.join(dirpath, d))]
    for name in filenames:
        p = os.path.join(dirpath, name)
        if os.path.islink(p):
            continue
        rel = stamp + "/" + os.path.relpath(p, folder).replace(os.sep, "/")
        expected[rel] = (os.path.getsize(p), crc(p))

problems = []
for name in sorted(set(expected) | set(entries)):
    if name not in entries:
        problems.append("missing from the zip: " + name)
    elif name not in expected:
        problems.append("not in the folder: " + name)
    elif entries[name] != expected[name]:
        problems.append("differs: %s zip=%s folder=%s" % (name, entries[name], expected[name]))
for must in ("SystemInfo.txt", "InstalledSoftware.txt", "collect_summary.txt", "kvRootLogs/kv_log.log",
             "NoDefaultPath_kvLog/服务日志/运行日志.log"):
    if stamp + "/" + must not in entries:
        problems.append("expected entry absent: " + must)
if problems:
    print("zip %s:\n  %s" % (zip_path, "\n  ".join(problems)), file=sys.stderr)
    sys.exit(1)
print("zip %s: %d entries match" % (os.path.basename(zip_path), len(entries)))
