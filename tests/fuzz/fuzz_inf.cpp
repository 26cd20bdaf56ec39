// INF files of the driver store, in any encoding and shape: the text is bounded by the file
// limit, and a version taken from "DriverVer" is dot-separated numbers found in the text.
#include <cstdint>
#include <string>

#include "drivers/driver_inventory.h"
#include "fuzz_support.h"

using namespace mendaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (5u << 20)) return 0;
  fuzz::RunScope run;
  auto& pc = fuzz::Pc();
  const std::wstring path = L"C:\\Windows\\INF\\oem1.inf";
  pc.fs().AddFile(path, std::string(reinterpret_cast<const char*>(data), size));
  const std::wstring text = ReadInfText(path);
  FUZZ_CHECK(text.size() <= size);
  std::wstring version = L"stale";
  if (ParseDriverVer(text, version)) {
    FUZZ_CHECK(!version.empty());
    FUZZ_CHECK(text.find(version) != std::wstring::npos);
    size_t dots = 0;
    for (wchar_t c : version) {
      FUZZ_CHECK(fuzz::IsAsciiDigitOrDot(c));
      dots += c == L'.';
    }
    FUZZ_CHECK(dots >= 1 && dots <= 3);
  }
  return 0;
}
