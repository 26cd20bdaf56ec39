// Packs a folder with the program's own zip component, so that the test machine's SDK
// package is made the way the program reads it:  e2e_zip <folder> <zip>
#include <cstdio>

#include "core/zip_archive.h"
#include "os/win32/Win32Os.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: e2e_zip <folder> <zip>\n");
    return 2;
  }
  win32::Win32Os machine;
  os::ScopedOs use(machine);
  mendaro::ZipResult r = mendaro::ZipPackFolder(argv[1], argv[2]);
  if (!r.ok) {
    fwprintf(stderr, L"e2e_zip: failed (%lu)\n", static_cast<unsigned long>(r.win32Error));
    return 1;
  }
  wprintf(L"e2e_zip: %llu files\n", static_cast<unsigned long long>(r.files));
  return 0;
}
