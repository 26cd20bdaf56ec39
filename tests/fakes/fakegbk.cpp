// fakegbk: writes 4094 'a', then the GBK bytes of "中文" followed by CR LF, in two writes split
// after the first byte of "中", with a pause between them, so that a reader taking 4095 bytes
// at a time gets the double-byte character in two reads.
#include <windows.h>

#include <string>

int wmain() {
  const std::string all = std::string(4094, 'a') + "\xD6\xD0\xCE\xC4\r\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD n = 0;
  WriteFile(out, all.data(), 4095, &n, nullptr);
  FlushFileBuffers(out);
  Sleep(300);
  WriteFile(out, all.data() + 4095, static_cast<DWORD>(all.size() - 4095), &n, nullptr);
  return 0;
}
