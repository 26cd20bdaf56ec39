// fakecwd <exit code>: writes the folder it was started in to C:\contract\fakes\fakecwd.txt
// (UTF-8, nothing else) and exits with the code. Shows which working folder a runner gave.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/fakes/fake_config.h"

int wmain(int argc, wchar_t** argv) {
  wchar_t folder[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
  const std::wstring path = fakes::Dir() + L"fakecwd.txt";
  DeleteFileW(path.c_str());
  fakes::AppendLine(path, std::wstring(folder, n < MAX_PATH ? n : 0));
  return argc > 1 ? static_cast<int>(wcstoul(argv[1], nullptr, 10)) : 0;
}
