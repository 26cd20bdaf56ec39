// The zip component on the real file system (run under wine64 by bench/wine/zip_bench.sh, which
// times Info-ZIP's zip and unzip on the same tree in the same run):
//   zip_bench pack <folder> <zip>      zip_bench unpack <zip> <folder>
// Prints the seconds the operation took.
#include <windows.h>

#include <cstdio>

#include "core/zip_archive.h"
#include "os/win32/Win32Os.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fwprintf(stderr, L"usage: zip_bench pack <folder> <zip> | unpack <zip> <folder>\n");
    return 2;
  }
  win32::Win32Os machine;
  os::ScopedOs use(machine);
  const std::wstring mode = argv[1];
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  mendaro::ZipResult r = mode == L"pack"
                             ? mendaro::ZipPackFolder(argv[2], argv[3])
                             : mendaro::ZipUnpackToFreshFolder(argv[2], argv[3], 4ull << 30);
  QueryPerformanceCounter(&b);
  if (!r.ok) {
    fwprintf(stderr, L"zip_bench: %ls failed (%lu)\n", mode.c_str(),
             static_cast<unsigned long>(r.win32Error));
    return 1;
  }
  wprintf(L"%.3f\n", double(b.QuadPart - a.QuadPart) / double(f.QuadPart));
  return 0;
}
