// The log collection's speed and memory under wine64, against the real file system:
//   log_collection_bench <runtime folder> <collection base>
// <runtime folder> holds the runtime's "log" tree. Prints the zip stage alone (the tree packed
// as the collection packs it), then the whole collection with the runtime's install folder
// pointed at <runtime folder>, each with time, MiB/s, archive size and peak working set.
// bench/wine/log_collection_bench.sh runs it beside zip -6 -r on the same tree.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "core/file_ops.h"
#include "core/zip_archive.h"
#include "os/win32/Win32Os.h"
#include "sysinfo/log_collection.h"

namespace {

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f) {
  return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}
double PeakMiB() {
  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
  return static_cast<double>(pmc.PeakWorkingSetSize) / (1 << 20);
}
double FileMiB(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) return 0;
  return static_cast<double>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow) / (1 << 20);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: log_collection_bench <runtime folder> <collection base>\n");
    return 2;
  }
  win32::HardenProcess();
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  const std::wstring kv = argv[1], base = argv[2];
  LARGE_INTEGER f, t0, t1, t2;
  QueryPerformanceFrequency(&f);

  const std::wstring zip = base + L"\\zip_stage_only.zip";
  DeleteFileW(zip.c_str());
  mendaro::ZipPackOptions options;
  options.level = 6;
  options.rootInArchive = L"log";
  options.skipUnreadable = true;
  QueryPerformanceCounter(&t0);
  mendaro::ZipResult packed = mendaro::ZipPackFolder(kv + L"\\log", zip, options);
  QueryPerformanceCounter(&t1);
  double input = static_cast<double>(packed.bytes) / (1 << 20);
  double s = Seconds(t0, t1, f);
  std::printf("zip stage:       ok=%d files=%llu input=%.1f MiB time=%.2f s speed=%.1f MiB/s archive=%.1f MiB peak=%.1f MiB\n",
              packed.ok ? 1 : 0, static_cast<unsigned long long>(packed.files), input, s, input / s,
              FileMiB(zip), PeakMiB());

  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\korvel\\kv", 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    std::wstring value = kv + L"\\";
    RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  mendaro::ProgressSink sink;
  QueryPerformanceCounter(&t1);
  mendaro::LogPackageResult r = mendaro::CollectLogPackage(base, &sink);
  QueryPerformanceCounter(&t2);
  s = Seconds(t1, t2, f);
  std::printf("whole collection: done=%d time=%.2f s (with the fixed waits of the service stop and start when it runs) archive=%.1f MiB peak=%.1f MiB\n",
              r.done ? 1 : 0, s, FileMiB(r.zipPath), PeakMiB());
  return packed.ok && r.done ? 0 : 1;
}
