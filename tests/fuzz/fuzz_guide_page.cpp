// The user guide page of the help site: the update link stays on the help site over https,
// and the version it carries makes a plain file name.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/self_update.h"
#include "os/text.h"

using namespace mendaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  fuzz::RunScope run;
  const std::string page(reinterpret_cast<const char*>(data), size);
  std::string url;
  if (!FindUpdateDownloadUrl("x86", page, url)) return 0;
  // Test builds serve the help site from "localhost".
  FUZZ_CHECK(url.rfind("https://localhost/", 0) == 0);
  FUZZ_CHECK(url.size() >= 4 && url.compare(url.size() - 4, 4, ".exe") == 0);
  FUZZ_CHECK(page.find(url.substr(std::string("https://localhost").size())) != std::string::npos);
  const std::wstring version = VersionFromDownloadUrl(text::FromUtf8(url));
  if (version.empty()) return 0;
  FUZZ_CHECK(version[0] == L'v' || version[0] == L'V');
  for (size_t i = 1; i < version.size(); ++i) FUZZ_CHECK(fuzz::IsAsciiDigitOrDot(version[i]));
  FUZZ_CHECK(version.back() != L'.');
  const std::wstring name = UpdateFileName(version);
  FUZZ_CHECK(name.find_first_of(L"\\/:") == std::wstring::npos);
  ToolVersion v;
  ParseToolVersion(version, v);
  return 0;
}
