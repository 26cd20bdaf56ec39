// The runtime's kv_*.csv log, which any local user can write: the version read from it is
// shown and compared, so it must be digits and dots that follow "[VERSION]" in the file.
#include <cstdint>
#include <string>

#include "core/runtime_detect.h"
#include "fuzz_support.h"
#include "os/text.h"

using namespace mendaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 21) return 0;
  fuzz::RunScope run;
  auto& pc = fuzz::Pc();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring path = L"C:\\fuzz\\kv_1.csv";
  pc.fs().AddFile(path, bytes);
  std::wstring version = L"stale";
  if (ReadVersionFromCsv(path, version)) {
    FUZZ_CHECK(!version.empty());
    for (wchar_t c : version) FUZZ_CHECK(fuzz::IsAsciiDigitOrDot(c));
    FUZZ_CHECK(bytes.find("[VERSION]" + text::ToUtf8(version)) != std::string::npos);
  }
  return 0;
}
