// systeminfo: a few lines of the real program's output, in the console's output code page
// (what chcp set), as the real one writes to a pipe. Wine's own systeminfo prints nothing.
#include <windows.h>

#include <string>

#include "fake_config.h"

int wmain() {
  wchar_t host[64] = L"";
  DWORD n = 64;
  GetComputerNameW(host, &n);
  std::wstring text = std::wstring(L"\r\n主机名:           ") + host +
                      L"\r\nOS 名称:          Microsoft Windows 10 专业版"
                      L"\r\nOS 版本:          10.0.19045 暂缺 Build 19045"
                      L"\r\n系统类型:         x64-based PC"
                      L"\r\n物理内存总量:     16,229 MB\r\n";
  UINT cp = GetConsoleOutputCP();
  if (cp == 0) cp = GetOEMCP();
  int len = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), bytes.data(), len, nullptr, nullptr);
  fakes::Print(bytes);
  return 0;
}
