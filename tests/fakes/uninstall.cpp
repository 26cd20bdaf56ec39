// Stand-in for the runtime's uninstaller, placed as <install folder>\uninstall.exe by the
// installer stand-in. Like the maker's, it hands the work to a copy of itself in the temp
// folder and exits at once; the copy removes what the installer made, slowly, and deletes
// the original uninstall.exe last. Set-up (korvel_installer.ini):
//   uninstall_exit=<code>      exit code of the first process (default 0)
//   uninstall_delay_ms=<ms>    how long the removal takes (default 3000)
//   uninstall_keep=1           never delete uninstall.exe (an uninstaller that hangs)
// Each call is recorded in C:\contract\fakes\uninstall.calls.
#include <windows.h>

#include "tests/fakes/kv_setup.h"

namespace {

std::wstring OwnPath() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

void StopAndMaybeDeleteService(bool remove) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) return;
  SC_HANDLE svc = OpenServiceW(scm, fakes::kKvService, SERVICE_ALL_ACCESS);
  if (svc) {
    SERVICE_STATUS st{};
    ControlService(svc, SERVICE_CONTROL_STOP, &st);
    if (remove) DeleteService(svc);
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
}

void DeleteAllIn(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + fd.cFileName).c_str());
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  RemoveDirectoryW(folder.c_str());
}

int Finish(const std::wstring& folder) {
  int delay = fakes::SettingInt(L"uninstall_delay_ms", 3000);
  bool keep = fakes::SettingInt(L"uninstall_keep", 0) == 1;
  Sleep(delay / 2);
  bool created = fakes::Setting(L"service_created", L"0", folder + L"\\kv_install_record.ini") == L"1";
  StopAndMaybeDeleteService(created);
  DeleteAllIn(folder + L"\\Drivers");
  DeleteAllIn(folder + L"\\service");
  DeleteFileW((folder + L"\\kv_install_record.ini").c_str());
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, fakes::kKvKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, L"InstallDir");
    RegCloseKey(key);
  }
  Sleep(delay - delay / 2);
  if (keep) return 0;
  // The first process may still be ending: try for a while.
  std::wstring original = folder + L"\\uninstall.exe";
  for (int i = 0; i < 100 && !DeleteFileW(original.c_str()) && GetFileAttributesW(original.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
  RemoveDirectoryW(folder.c_str());
  MoveFileExW(OwnPath().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  fakes::AppendLine(fakes::Dir() + L"uninstall.calls", GetCommandLineW());
  if (argc == 3 && std::wstring(argv[1]) == L"--finish") return Finish(argv[2]);
  std::wstring self = OwnPath();
  std::wstring folder = self.substr(0, self.find_last_of(L'\\'));
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring copy = std::wstring(temp) + L"kv_uninstall_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  if (!CopyFileW(self.c_str(), copy.c_str(), FALSE)) return 1;
  std::wstring cmd = L"\"" + copy + L"\" --finish \"" + folder + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(copy.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS,
                      nullptr, temp, &si, &pi))
    return 1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return fakes::SettingInt(L"uninstall_exit", 0);
}
