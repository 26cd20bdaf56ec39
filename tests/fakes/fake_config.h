// What the system-tool stand-ins share: their set-up and records live in files under
// C:\contract\fakes, written by the contract tests (both backends read and write the same).
#pragma once

#include <windows.h>

#include <string>

namespace fakes {

inline std::wstring Dir() { return L"C:\\contract\\fakes\\"; }

inline bool ReadFileBytes(const std::wstring& path, std::string& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[4096];
  DWORD n = 0;
  out.clear();
  while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return true;
}

inline void AppendLine(const std::wstring& path, const std::wstring& line) {
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::wstring l = line + L"\r\n";
  int n = WideCharToMultiByte(CP_UTF8, 0, l.data(), static_cast<int>(l.size()), nullptr, 0, nullptr, nullptr);
  std::string u(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, l.data(), static_cast<int>(l.size()), u.data(), n, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(h, u.data(), static_cast<DWORD>(u.size()), &written, nullptr);
  CloseHandle(h);
}

// The exit code written in <name>.exit, or fallback.
inline int ExitCode(const std::wstring& name, int fallback) {
  std::string text;
  if (!ReadFileBytes(Dir() + name + L".exit", text) || text.empty()) return fallback;
  return atoi(text.c_str());
}

inline void Print(const std::string& bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD n = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(bytes.size() - done > 512 ? 512 : bytes.size() - done);
    if (!WriteFile(out, bytes.data() + done, chunk, &n, nullptr) || n == 0) break;
    done += n;
  }
}

// Records the whole command line in <name>.calls and exits with <name>.exit (default 0).
inline int RecordCall(const wchar_t* name) {
  AppendLine(Dir() + name + L".calls", GetCommandLineW());
  return ExitCode(name, 0);
}

}  // namespace fakes
