// wevtutil epl <log> <file>: writes a small stand-in of an exported event log and records its
// command line in C:\contract\fakes\wevtutil.calls. With C:\contract\fakes\wevtutil.exit
// holding a code other than 0 it fails as the real one does when the export is refused:
// a message, no file, that exit code. Wine's own wevtutil prints nothing and writes nothing.
#include <windows.h>

#include "fake_config.h"

int wmain(int argc, wchar_t** argv) {
  fakes::AppendLine(fakes::Dir() + L"wevtutil.calls", GetCommandLineW());
  if (argc < 4 || lstrcmpiW(argv[1], L"epl") != 0) {
    fakes::Print("The parameter is incorrect.\r\n");
    return 87;
  }
  int code = fakes::ExitCode(L"wevtutil", 0);
  if (code != 0) {
    fakes::Print("Failed to export log. Access is denied.\r\n");
    return code;
  }
  HANDLE h = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fakes::Print("Failed to export log. The file exists.\r\n");
    return static_cast<int>(GetLastError());
  }
  // The file header of an exported log, then the log's name.
  std::string bytes("ElfFile\0", 8);
  char name[64] = {};
  WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, name, sizeof(name) - 1, nullptr, nullptr);
  bytes += name;
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
  return 0;
}
