#include <windows.h>

#include <vector>

#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

uint32_t Win32Scripts::OemCodePage() { return GetOEMCP(); }

std::optional<std::string> Win32Scripts::EncodeExactly(const std::wstring& text, uint32_t codePage) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // WC_NO_BEST_FIT_CHARS: a character without its own form fails instead of becoming a
  // look-alike ("ａ" → "a") that would name another file.
  // UTF-8 (a system set to use it for the OEM code page) takes neither flag nor default.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  int size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, used);
  if (size <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  usedDefault = FALSE;
  if (WideCharToMultiByte(codePage, flags, text.data(), length, out.data(), size, nullptr, used) !=
          size ||
      usedDefault)
    return std::nullopt;
  return out;
}

std::optional<std::wstring> Win32Scripts::ShortPath(const std::wstring& path) {
  DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> buffer(size + 1, L'\0');
  DWORD got = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (got == 0 || got >= buffer.size()) return std::nullopt;
  return std::wstring(buffer.data(), got);
}

bool Win32Scripts::StartDetached(const std::wstring& application, const std::wstring& commandLine,
                                 const std::wstring& workingFolder, uint32_t* error) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      workingFolder.empty() ? nullptr : workingFolder.c_str(), &si, &pi)) {
    if (error) *error = GetLastError();
    return false;
  }
  Handle thread(pi.hThread), process(pi.hProcess);  // not waited for: closed at once
  return true;
}

}  // namespace win32
