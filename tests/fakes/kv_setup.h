// What the stand-ins of the maker's runtime installer and uninstaller share: their set-up
// file C:\contract\fakes\korvel_installer.ini (key=value lines, written by the tests) and the
// record the installer leaves in the install folder for the uninstaller.
#pragma once

#include <windows.h>

#include <string>

#include "tests/fakes/fake_config.h"

namespace fakes {

constexpr const wchar_t* kKvKey = L"SOFTWARE\\korvel\\kv";
constexpr const wchar_t* kKvService = L"Korvel Service";

// The value of key in the set-up file (or in another key=value file), or fallback.
inline std::wstring Setting(const std::wstring& key, const std::wstring& fallback,
                            const std::wstring& file = Dir() + L"korvel_installer.ini") {
  std::string bytes;
  if (!ReadFileBytes(file, bytes)) return fallback;
  int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(L'\n', at);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == L'\r' || line.back() == L' ')) line.pop_back();
    at = end + 1;
    size_t eq = line.find(L'=');
    if (eq != std::wstring::npos && line.substr(0, eq) == key) return line.substr(eq + 1);
  }
  return fallback;
}

inline int SettingInt(const std::wstring& key, int fallback) {
  std::wstring v = Setting(key, L"");
  return v.empty() ? fallback : _wtoi(v.c_str());
}

inline std::wstring SystemFolder() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return std::wstring(buf, n);
}

}  // namespace fakes
