// Process entry of Mendaro.
#include <windows.h>

#include "core/repair_log.h"
#include "os/win32/Win32Os.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  win32::HardenProcess();
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  mendaro::LogInfo("Mendaro", L"start v3.627");
  return 0;
}
