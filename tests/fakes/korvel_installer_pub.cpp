// Stand-in for the maker's runtime installer, copied into the test machine as
// korvel_installer_pub_<version>.exe. It records its command line in
// C:\contract\fakes\korvel_installer.calls and, by its set-up file korvel_installer.ini:
//   exit=<code>          the exit code (default 0); only 0 installs anything
//   installdir=<folder>  the install folder (default the runtime's default folder)
//   delay=<ms>           how long it works before it does anything (default 0), so that a
//                        test can act while an install is known to be under way
// An install creates the folder with Drivers\, service\ and uninstall.exe (the uninstaller
// stand-in of system32), writes InstallDir in the 32-bit registry view, and makes the service
// "Korvel Service" run (created on korvelsvc.exe when missing). What it created is noted in
// <folder>\kv_install_record.ini for the uninstaller.
#include <windows.h>

#include "tests/fakes/kv_setup.h"

namespace {

void WriteText(const std::wstring& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
}

void CreateTree(const std::wstring& path) {
  for (size_t i = 3; i <= path.size(); ++i)
    if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

// True when this run created the service.
bool EnsureServiceRunning() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) return false;
  bool created = false;
  SC_HANDLE svc = OpenServiceW(scm, fakes::kKvService, SERVICE_ALL_ACCESS);
  if (!svc) {
    std::wstring bin = L"\"" + fakes::SystemFolder() + L"\\korvelsvc.exe\"";
    svc = CreateServiceW(scm, fakes::kKvService, fakes::kKvService, SERVICE_ALL_ACCESS,
                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                         bin.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    created = svc != nullptr;
  }
  if (svc) {
    StartServiceW(svc, 0, nullptr);
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return created;
}

}  // namespace

int wmain() {
  fakes::AppendLine(fakes::Dir() + L"korvel_installer.calls", GetCommandLineW());
  const int delay = fakes::SettingInt(L"delay", 0);
  if (delay > 0) Sleep(static_cast<DWORD>(delay));
  int code = fakes::SettingInt(L"exit", 0);
  if (code != 0) return code;
  std::wstring folder = fakes::Setting(L"installdir", L"C:\\Program Files (x86)\\korvel\\kv");
  CreateTree(folder + L"\\Drivers");
  CreateTree(folder + L"\\service");
  WriteText(folder + L"\\Drivers\\kvdrv.inf", "; stand-in driver\r\n");
  WriteText(folder + L"\\service\\kv_service.dll", "stand-in");
  CopyFileW((fakes::SystemFolder() + L"\\uninstall.exe").c_str(), (folder + L"\\uninstall.exe").c_str(), FALSE);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, fakes::kKvKey, 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    std::wstring value = folder + L"\\";
    RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  bool created = EnsureServiceRunning();
  WriteText(folder + L"\\kv_install_record.ini", created ? "service_created=1\r\n" : "service_created=0\r\n");
  return 0;
}
