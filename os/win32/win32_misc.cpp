#include <windows.h>
#include <commctrl.h>

#include <vector>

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

// The task dialog is in version 6 of the common controls only (the manifest asks for it); it
// is looked up by name so the program still starts where it is missing, and such a question
// is then answered as closed (no button).
int Win32Dialogs::AskChoice(void* owner, const std::wstring& text, const std::wstring& caption,
                            const std::vector<std::wstring>& buttons, uint32_t icon) {
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  auto show = controls ? reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(
                             GetProcAddress(controls, "TaskDialogIndirect")))
                       : nullptr;
  if (!show) return -1;
  constexpr int kFirstId = 1000;
  std::vector<TASKDIALOG_BUTTON> list;
  for (size_t i = 0; i < buttons.size(); ++i)
    list.push_back({kFirstId + static_cast<int>(i), buttons[i].c_str()});
  TASKDIALOGCONFIG config = {};
  config.cbSize = sizeof(config);
  config.hwndParent = static_cast<HWND>(owner);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.pszWindowTitle = caption.c_str();
  config.pszContent = text.c_str();
  config.cButtons = static_cast<UINT>(list.size());
  config.pButtons = list.data();
  config.nDefaultButton = list.empty() ? 0 : list.back().nButtonID;  // the harmless last one
  switch (icon) {
    case 0x10: config.pszMainIcon = TD_ERROR_ICON; break;
    case 0x30: config.pszMainIcon = TD_WARNING_ICON; break;
    case 0x40:
    case 0x20: config.pszMainIcon = TD_INFORMATION_ICON; break;
    default: break;
  }
  int chosen = 0;
  if (FAILED(show(&config, &chosen, nullptr, nullptr))) return -1;
  const int index = chosen - kFirstId;
  return index >= 0 && index < static_cast<int>(buttons.size()) ? index : -1;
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
