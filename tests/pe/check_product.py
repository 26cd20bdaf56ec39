#!/usr/bin/env python3
"""Checks the product executable: PE32 i386 GUI, static (no MinGW runtime DLLs), imports of
KnownDLLs only, Terminal-Server aware, and its
resources: icon group 128, the manifest (asInvoker, common controls 6.0.0.0, DPI aware) and the
version block (1.0.0.1, "Mendaro", InternalName/OriginalFilename "Mendaro.exe"), and the
maker's real hosts of core/endpoints.cpp (a product linked with the test endpoints would
talk to localhost)."""
import os
import re
import struct
import sys

RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 14, 16, 24

# KnownDLLs common to Windows 7 and later, plus ntdll (always the system's) and comctl32
# (through the side-by-side manifest).
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll", "imagehlp.dll",
    "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll",
    "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
    "ntdll.dll", "comctl32.dll",
}


def fail(msg):
    print(f"check_product: {msg}", file=sys.stderr)
    sys.exit(1)


def main(path):
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        fail("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    machine, nsections, _, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    if machine != 0x14C:
        fail(f"machine {machine:#x} is not i386")
    opt = pe + 24
    if struct.unpack_from("<H", data, opt)[0] != 0x10B:
        fail("not a PE32 optional header")
    subsystem = struct.unpack_from("<H", data, opt + 68)[0]
    if subsystem != 2:
        fail(f"subsystem {subsystem} is not GUI")
    characteristics = struct.unpack_from("<H", data, opt + 70)[0]
    if not characteristics & 0x8000:  # IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE
        fail("not Terminal-Server aware (link with --tsaware)")
    ndirs = struct.unpack_from("<I", data, opt + 92)[0]
    dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(ndirs)]
    sections = []
    for i in range(nsections):
        off = opt + optsize + 40 * i
        vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, off + 8)
        sections.append((va, max(vsize, rawsize), rawptr))

    def at(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        fail(f"rva {rva:#x} outside the sections")

    # Imports: a static build needs only system DLLs.
    imp_rva = dirs[1][0]
    dlls = []
    off = at(imp_rva)
    while True:
        ilt, _, _, name_rva, iat = struct.unpack_from("<IIIII", data, off)
        if name_rva == 0:
            break
        name = data[at(name_rva):].split(b"\0", 1)[0].decode().lower()
        dlls.append(name)
        off += 20
    for bad in ("libstdc++", "libgcc", "libwinpthread"):
        if any(d.startswith(bad) for d in dlls):
            fail(f"imports {bad} (not a static build): {dlls}")
    # The loader takes any other DLL from the program's folder first (a downloads folder where
    # a planted copy runs elevated): the import table may name only DLLs the system always
    # loads from its own folder, the KnownDLLs of Windows 7 and later, and the common controls,
    # which the manifest binds to the side-by-side assembly. Anything else is loaded at run
    # time from the system folder.
    for d in dlls:
        if d not in KNOWN_DLLS:
            fail(f"imports {d}, which is not a KnownDLL: load it at run time from System32")
    delay_rva = dirs[13][0] if ndirs > 13 else 0
    if delay_rva:
        fail("has delay-load imports (resolved through the ordinary search order)")

    res_rva = dirs[2][0]
    res_base = at(res_rva)

    def entries(dir_off):
        named, ids = struct.unpack_from("<HH", data, dir_off + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, dir_off + 16 + 8 * i)
            yield name, target

    resources = {}
    for type_id, t in entries(res_base):
        for res_id, r in entries(res_base + (t & 0x7FFFFFFF)):
            for _, leaf in entries(res_base + (r & 0x7FFFFFFF)):
                drva, dsize = struct.unpack_from("<II", data, res_base + leaf)
                resources[(type_id, res_id)] = data[at(drva):at(drva) + dsize]

    if (RT_GROUP_ICON, 128) not in resources:
        fail("no icon group 128")
    manifest = resources.get((RT_MANIFEST, 1), b"").decode("utf-8", "replace")
    for needle in ('level="asInvoker"', 'name="Microsoft.Windows.Common-Controls"',
                   'version="6.0.0.0"', ">true</dpiAware>"):
        if needle not in manifest:
            fail(f"manifest lacks {needle}")
    version = resources.get((RT_VERSION, 1))
    if not version:
        fail("no version block")
    fixed = version.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0:
        fail("no fixed file info")
    fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from("<IIII", version, fixed + 8)
    if (fv_ms, fv_ls, pv_ms, pv_ls) != (0x10000, 0x1, 0x10000, 0x1):
        fail("file/product version is not 1.0.0.1")
    text = version.decode("utf-16-le", "replace")
    for key, value in (("FileDescription", "Mendaro"), ("InternalName", "Mendaro.exe"),
                       ("OriginalFilename", "Mendaro.exe"), ("FileVersion", "1.0.0.1"),
                       ("ProductVersion", "1.0.0.1")):
        i = text.find(key)
        if i < 0 or value not in text[i:i + len(key) + 40]:
            fail(f"version block lacks {key} = {value}")
    # The hosts come from the one place that names them; each must be in the program as the
    # UTF-16 text it is compiled to.
    source = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core",
                               "endpoints.cpp"), encoding="utf-8").read()
    body = re.search(r"ProductHost\(Endpoint endpoint\) \{(.*?)\n\}", source, re.S)
    hosts = re.findall(r'return L"([^"]+)";', body.group(1)) if body else []
    if not hosts:
        fail("no product hosts found in core/endpoints.cpp")
    for host in hosts:
        if host.encode("utf-16-le") not in data:
            fail(f"lacks the real host {host} (linked with the test endpoints?)")
    print(f"check_product: {path}: PE32 i386 GUI, static, KnownDLL imports only, TS aware, icon 128, manifest, version block and real hosts ok")


if __name__ == "__main__":
    main(sys.argv[1])
