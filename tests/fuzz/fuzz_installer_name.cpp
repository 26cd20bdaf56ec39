// Installer file names ("korvel_installer_pub_<version>.exe"), which come from a folder any
// user can write or from a page. The version is read from the file name alone: a folder,
// even one named like an installer, never changes it; a name that does not parse leaves the
// caller's numbers as they were; the reinstall decision is built on a parsed version only.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "runtime/runtime_install.h"

using namespace mendaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  fuzz::RunScope run;
  const std::wstring name = fuzz::WideFromBytes(data, size);
  if (name.find_first_of(L"\\/") != std::wstring::npos) return 0;  // a file name, no folder
  uint32_t version[4] = {7, 7, 7, 7};
  const bool parsed = ParseInstallerVersion(L"C:\\Users\\user\\Downloads\\" + name, version);
  if (!parsed)
    for (uint32_t v : version) FUZZ_CHECK(v == 7);

  uint32_t elsewhere[4] = {7, 7, 7, 7};
  const std::wstring decoyFolder = L"D:\\korvel_installer_pub_9.9.9.9.exe\\";
  FUZZ_CHECK(ParseInstallerVersion(decoyFolder + name, elsewhere) == parsed);
  for (int i = 0; i < 4; ++i) FUZZ_CHECK(elsewhere[i] == version[i]);

  const bool reinstall = SupportsReinstallFlow(L"C:\\Users\\user\\Downloads\\" + name);
  FUZZ_CHECK(!reinstall || parsed);
  FUZZ_CHECK(SupportsReinstallFlow(decoyFolder + name) == reinstall);
  return 0;
}
