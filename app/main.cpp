// Process entry of Mendaro.
#include <windows.h>

#include "app/mendaro_app.h"
#include "os/win32/Win32Os.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  win32::HardenProcess();
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  mendaro::CMendaroApp app;
  app.InitInstance();
  return 0;
}
