// Zip archives from the internet, unpacked into a fresh folder: nothing is ever written
// outside the destination (and its staging folder beside it, gone afterwards), the bytes
// written stay under the cap, and a refused entry name is never one that looked safe.
#include <cstdint>
#include <string>

#include "core/zip_archive.h"
#include "fuzz_support.h"
#include "os/text.h"

using namespace mendaro;

namespace {
constexpr uint64_t kCap = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // A fresh PC each run: the check below looks at every path the unpack left.
  sim::SimPc pc;
  os::ScopedOs use(pc);
  pc.fs().AddFolder(L"C:\\fuzz");
  pc.fs().AddFile(L"C:\\fuzz\\in.zip", std::string(reinterpret_cast<const char*>(data), size));
  const auto before = pc.fs().ListAll();
  ZipResult r = ZipUnpackToFreshFolder(L"C:\\fuzz\\in.zip", L"C:\\fuzz\\out", kCap);
  uint64_t written = 0;
  for (const std::wstring& path : pc.fs().ListAll()) {
    bool old = false;
    for (const auto& b : before) old = old || text::EqualsNoCase(b, path);
    if (old) continue;
    FUZZ_CHECK(text::EqualsNoCase(path, L"C:\\fuzz\\out") || text::StartsWithNoCase(path, L"C:\\fuzz\\out\\"));
    if (!pc.fs().IsFolder(path)) written += pc.fs().Contents(path).size();
  }
  FUZZ_CHECK(written <= kCap);
  if (!r.ok) FUZZ_CHECK(!pc.fs().Exists(L"C:\\fuzz\\out"));

  // Entry names: what passes is a plain relative path.
  const std::wstring name = text::FromUtf8(std::string(reinterpret_cast<const char*>(data), size > 300 ? 300 : size));
  if (ZipEntryNameProblem(name).empty()) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find(L':') == std::wstring::npos);
    FUZZ_CHECK(name[0] != L'\\' && name[0] != L'/');
    FUZZ_CHECK(name.find(L"..\\") == std::wstring::npos && name.find(L"../") == std::wstring::npos);
    FUZZ_CHECK(name != L"..");
  }
  return 0;
}
