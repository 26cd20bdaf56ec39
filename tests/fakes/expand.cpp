// Stand-in for the system's expand.exe: records its command line in
// C:\contract\fakes\expand.calls, writes one small file for each name listed in
// expand.cabs into the target folder (its last argument) and exits with expand.exit
// (default 0).
#include "tests/fakes/fake_config.h"

int wmain(int argc, wchar_t** argv) {
  int code = fakes::RecordCall(L"expand");
  std::string names;
  if (argc >= 2 && fakes::ReadFileBytes(fakes::Dir() + L"expand.cabs", names)) {
    std::wstring target = argv[argc - 1];
    size_t start = 0;
    while (start < names.size()) {
      size_t end = names.find('\n', start);
      std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? names.size() : end + 1;
      while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
      if (name.empty()) continue;
      std::wstring path = target + L"\\" + std::wstring(name.begin(), name.end());
      HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      DWORD n = 0;
      WriteFile(h, "MSCF", 4, &n, nullptr);
      CloseHandle(h);
    }
  }
  return code;
}
