#include "app/mendaro_app.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "core/process_runner.h"
#include "ui/model/app_start.h"
#include "ui/win32/mendaro_dlg.h"

namespace mendaro {

namespace {

// The caption of the start-up warning: the executable's file name without its extension.
std::wstring ApplicationName() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, n < MAX_PATH ? n : 0);
  size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name.empty() ? std::wstring(L"Mendaro") : name;
}

// Rich edit 2.0 from the system folder only, never from the program's folder.
void LoadRichEdit() {
  wchar_t system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring path = std::wstring(system, n) + L"\\riched20.dll";
  LoadLibraryW(path.c_str());
}

void BecomePerMonitorDpiAware() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  auto set = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (set) set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per monitor, v2
}

}  // namespace

bool CMendaroApp::InitInstance() {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), 0xFF};
  InitCommonControlsEx(&icc);

  if (ui::SettleExecutableName()) return false;  // the canonical copy took over

  if (ui::SettleElevation(ApplicationName())) return false;  // the elevated instance took over

  LoadRichEdit();
  BecomePerMonitorDpiAware();

  win32ui::CMendaroDlg dialog;
  dialog.DoModal();
  return false;
}

}  // namespace mendaro
