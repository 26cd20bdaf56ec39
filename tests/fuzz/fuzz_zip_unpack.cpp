// Zip archives from the internet, unpacked into a fresh folder: nothing is ever written
// outside the destination (and its staging folder beside it, gone afterwards), the bytes
// written stay under the cap, and a refused entry name is never one that looked safe.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/zip_archive.h"
#include "fuzz_support.h"
#include "os/text.h"

using namespace mendaro;

namespace {
constexpr uint64_t kCap = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // The shared PC (a fresh one per input costs more than the unpack). Every path it holds
  // before the unpack is known once; what an input adds is checked and removed again.
  fuzz::RunScope scope;
  sim::SimPc& pc = fuzz::Pc();
  static const std::set<std::wstring> before = [&] {
    pc.fs().AddFolder(L"C:\\fuzz");
    pc.fs().AddFile(L"C:\\fuzz\\in.zip");
    std::set<std::wstring> keys;
    for (const std::wstring& path : pc.fs().ListAll()) keys.insert(text::Upper(path));
    return keys;
  }();
  pc.fs().AddFile(L"C:\\fuzz\\in.zip", std::string(reinterpret_cast<const char*>(data), size));
  ZipResult r = ZipUnpackToFreshFolder(L"C:\\fuzz\\in.zip", L"C:\\fuzz\\out", kCap);
  uint64_t written = 0;
  std::vector<std::wstring> added;
  for (const std::wstring& path : pc.fs().ListAll()) {
    if (before.count(text::Upper(path))) continue;
    FUZZ_CHECK(text::EqualsNoCase(path, L"C:\\fuzz\\out") || text::StartsWithNoCase(path, L"C:\\fuzz\\out\\"));
    if (!pc.fs().IsFolder(path)) written += pc.fs().Contents(path).size();
    added.push_back(path);
  }
  const bool outExists = pc.fs().Exists(L"C:\\fuzz\\out");
  // Deepest first: a folder's contents sort after it.
  uint32_t e = 0;
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    const bool gone = pc.fs().IsFolder(*it) ? pc.files().RemoveFolder(*it, &e) : pc.files().Delete(*it, &e);
    FUZZ_CHECK(gone);
  }
  FUZZ_CHECK(written <= kCap);
  if (!r.ok) FUZZ_CHECK(!outExists);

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
