// mendaro_stub [--stay <ms>]: stands in for a build of the tool in update tests. Each start
// writes "<its own path>.ran"; with --stay it keeps running that long (a program that has not
// ended yet).
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(sizeof self / sizeof self[0]));
  if (n > 0 && n < sizeof self / sizeof self[0]) {
    std::wstring marker = std::wstring(self, n) + L".ran";
    HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(h, "ran", 3, &written, nullptr);
      CloseHandle(h);
    }
  }
  if (argc > 2 && wcscmp(argv[1], L"--stay") == 0) Sleep(wcstoul(argv[2], nullptr, 10));
  return 0;
}
