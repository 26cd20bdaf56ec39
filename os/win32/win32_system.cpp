/*
 * Answers questions about the running Windows through direct Win32 calls: the ANSI code page and
 * decoding, WOW64 and 64-bit status, the version record, standard folders, environment variables,
 * UI languages, the computer name and debug output. Functions that older systems may lack, such as
 * IsWow64Process and RtlGetVersion, are looked up at run time. When one is missing, the call
 * yields its default value rather than a failure.
 */
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

uint32_t Win32System::AnsiCodePage() { return GetACP(); }

std::wstring Win32System::DecodeAnsi(const std::string& bytes) {
  if (bytes.empty()) return L"";
  // The first call measures the UTF-16 length and the second fills a string of exactly that size.
  // A failed conversion gives an empty string.
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return L"";
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

bool Win32System::IsWow64() {
  BOOL wow = FALSE;
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  // Looked up at run time so the program still loads where kernel32 lacks the export; in that case
  // the answer is false.
  auto fn = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  if (fn && fn(GetCurrentProcess(), &wow)) return wow != FALSE;
  return false;
}

// A 64-bit build can only run on 64-bit Windows. A 32-bit build is on 64-bit Windows exactly when
// it runs under WOW64.
bool Win32System::Is64BitWindows() {
#ifdef _WIN64
  return true;
#else
  return IsWow64();
#endif
}

os::WindowsVersion Win32System::Version() {
  os::WindowsVersion v;
  // RtlGetVersion tells the truth where GetVersionEx is shimmed by the manifest.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // RtlGetVersion returns zero on success; otherwise v keeps its default fields.
  if (fn && fn(&info) == 0) {
    v.major = info.dwMajorVersion;
    v.minor = info.dwMinorVersion;
    v.build = info.dwBuildNumber;
    v.servicePackMajor = info.wServicePackMajor;
    v.productType = info.wProductType;
    v.csdVersion = info.szCSDVersion;
  }
  return v;
}

namespace {
std::wstring Known(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring r;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) r = path;
  if (path) CoTaskMemFree(path);
  return r;
}
}  // namespace

std::wstring Win32System::FolderPath(os::Folder folder) {
  // The one extra element keeps the buffer null-terminated even when an API fills MAX_PATH
  // characters.
  wchar_t buf[MAX_PATH + 1] = {};
  switch (folder) {
    case os::Folder::Windows:
      // Falls back to the usual path when the call fails and returns zero.
      if (GetWindowsDirectoryW(buf, MAX_PATH)) return buf;
      return L"C:\\Windows";
    case os::Folder::System:
      if (GetSystemDirectoryW(buf, MAX_PATH)) return buf;
      return L"C:\\Windows\\System32";
    case os::Folder::ProgramFiles: return Known(FOLDERID_ProgramFiles);
    case os::Folder::ProgramFilesX86: return Known(FOLDERID_ProgramFilesX86);
    case os::Folder::ProgramData: return Known(FOLDERID_ProgramData);
    case os::Folder::Temp: {
      DWORD n = GetTempPathW(MAX_PATH, buf);
      std::wstring r(buf, n);
      while (r.size() > 3 && r.back() == L'\\') r.pop_back();
      return r;
    }
  }
  return L"";
}

std::optional<std::wstring> Win32System::Environment(const std::wstring& name) {
  // With no buffer the call returns the size including the terminating null, or zero when the
  // variable is unset.
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  // The second call returns the length without the null. For the value "abc", n is 4 and then 3,
  // and resize drops the trailing null.
  n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
  value.resize(n);
  return value;
}

os::LanguageIds Win32System::Languages() {
  os::LanguageIds ids;
  ids.userUi = GetUserDefaultUILanguage();
  ids.systemUi = GetSystemDefaultUILanguage();
  ids.userLang = GetUserDefaultLangID();
  ids.systemLang = GetSystemDefaultLangID();
  return ids;
}

os::PreferredLanguages Win32System::PreferredUiLanguages(bool user) {
  os::PreferredLanguages r;
  // The first calls only measure: size is the character count of the double-null-terminated list
  // of language names.
  ULONG count = 0, size = 0;
  BOOL ok = user ? GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size)
                 : GetSystemPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size);
  if (!ok) return r;
  // Fewer than two characters means an empty list, which is still a success.
  if (size < 2) {
    r.ok = true;
    r.buffer.assign(size, L'\0');
    return r;
  }
  std::wstring buf(size + 1, L'\0');
  ULONG size2 = size;
  ok = user ? GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buf.data(), &size2)
            : GetSystemPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buf.data(), &size2);
  if (!ok) return r;
  r.ok = true;
  r.buffer = buf;
  return r;
}

std::wstring Win32System::ComputerName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  // On success n holds the length without the terminating null.
  if (GetComputerNameW(buf, &n)) return std::wstring(buf, n);
  return L"";
}

}  // namespace win32

namespace win32 {

std::optional<os::WindowsVersion> Win32System::ReadVersionRecord(uint32_t* error) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  auto rtl = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  // Prefers RtlGetVersion; GetVersionExW is tried only when that function is missing or fails.
  bool got = rtl && rtl(&info) == 0;
  if (!got) {
    // Clears anything the failed call left behind before the fallback fills the same record.
    info = OSVERSIONINFOEXW{};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Passing the extended record with its own size set lets GetVersionExW also fill the service
    // pack and product type fields.
    got = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
#pragma GCC diagnostic pop
    if (!got) {
      if (error) *error = GetLastError();
      return std::nullopt;
    }
  }
  os::WindowsVersion v;
  v.major = info.dwMajorVersion;
  v.minor = info.dwMinorVersion;
  v.build = info.dwBuildNumber;
  v.servicePackMajor = info.wServicePackMajor;
  v.productType = info.wProductType;
  v.csdVersion = info.szCSDVersion;
  return v;
}

bool Win32System::IsServerR2() { return GetSystemMetrics(SM_SERVERR2) != 0; }

void Win32System::DebugOutput(const std::wstring& line) { OutputDebugStringW(line.c_str()); }

}  // namespace win32
