// Installer file names ("korvel_installer_pub_<version>.exe"), which come from a folder any
// user can write or from a page: the version is up to four numbers, and the decisions built
// on it never fail.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "runtime/runtime_install.h"

using namespace mendaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzz::RunScope run;
  const std::wstring path = L"C:\\Users\\user\\Downloads\\" + fuzz::WideFromBytes(data, size);
  uint32_t version[4] = {7, 7, 7, 7};
  ParseInstallerVersion(path, version);
  SupportsReinstallFlow(path);
  IsCompatibleInstaller(path);
  return 0;
}
