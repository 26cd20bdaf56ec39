#include <windows.h>

#include "os/win32/Win32Os.h"
#include "os/win32/local_time.h"

namespace win32 {

os::LocalTime Win32Clock::Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return ToLocalTime(st);
}

uint64_t Win32Clock::TickCount64() { return GetTickCount64(); }

void Win32Clock::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

int Win32Dialogs::ShowMessageBox(void* owner, const std::wstring& text, const std::wstring& caption,
                             uint32_t flags) {
  return MessageBoxW(static_cast<HWND>(owner), text.c_str(), caption.c_str(), flags);
}

void HardenProcess() {
  // Load DLLs from System32 only (available from Windows 8, and on 7 with KB2533623).
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel) {
    auto setDirs = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDirs) setDirs(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
  }
  SetDllDirectoryW(L"");
  // Children (cmd.exe and what it starts) must not look for programs in their current folder.
  SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
}

}  // namespace win32
