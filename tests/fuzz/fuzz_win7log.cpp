// Earlier win7log files, which other users can write: the "[STATE]" lines read back keep
// only non-empty keys with one of the three stored states.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "win7patch/sha2_patch.h"

using namespace mendaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  fuzz::RunScope run;
  auto& pc = fuzz::Pc();
  const std::wstring folder = kWin7LogFolder;
  pc.fs().AddFile(folder + L"\\win7log_fuzz.txt", std::string(reinterpret_cast<const char*>(data), size));
  Sha2PatchEngine engine(L"C:\\fuzz\\temp");
  engine.LoadHistoryState();
  for (const auto& [key, state] : engine.history) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find(L'\n') == std::wstring::npos);
    FUZZ_CHECK(state >= 1 && state <= 3);
  }
  return 0;
}
