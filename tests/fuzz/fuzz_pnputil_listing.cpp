// The driver-store listing of "pnputil -e" in any code page and shape: the published names
// taken from it are the arguments of force deletes, so each must be an oemNN.inf-like name
// that the listing itself contains, on one line.
#include <cstdint>
#include <string>

#include "drivers/driver_store.h"
#include "fuzz_support.h"
#include "os/text.h"

using namespace mendaro;

namespace {

void CheckOemName(const std::wstring& line, const std::wstring& name) {
  if (name.empty()) return;
  FUZZ_CHECK(line.find(name) != std::wstring::npos);
  FUZZ_CHECK(text::StartsWithNoCase(name, L"oem"));
  FUZZ_CHECK(text::EndsWithNoCase(name, L".inf"));
  FUZZ_CHECK(name.size() <= 36);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  fuzz::RunScope run;
  auto& pc = fuzz::Pc();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // As the tool sees it: captured bytes decoded once from the ANSI code page.
  const std::wstring listing = pc.system().DecodeAnsi(bytes);

  for (const wchar_t* provider : {kKorvelProvider, kDravikProvider}) {
    for (const auto& name : ParseDriverPackages(listing, provider)) {
      FUZZ_CHECK(!name.empty());
      FUZZ_CHECK(listing.find(name) != std::wstring::npos);
      FUZZ_CHECK(name.find(L'\n') == std::wstring::npos);
      FUZZ_CHECK(name.find(L'\r') == std::wstring::npos);
      FUZZ_CHECK(text::Lower(name).find(L".inf") != std::wstring::npos);
    }
  }

  size_t start = 0;
  while (start <= listing.size()) {
    size_t lf = listing.find(L'\n', start);
    std::wstring line = listing.substr(start, lf == std::wstring::npos ? std::wstring::npos : lf - start);
    CheckOemName(line, ExtractOemInfName(line));
    if (lf == std::wstring::npos) break;
    start = lf + 1;
  }
  // Raw UTF-16 units too: characters the code page never produces.
  const std::wstring wide = fuzz::WideFromBytes(data, size);
  CheckOemName(wide, ExtractOemInfName(wide));
  ParseDriverPackages(wide, kKorvelProvider);
  return 0;
}
