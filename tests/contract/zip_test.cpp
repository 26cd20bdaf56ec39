// The zip component on both backends: a folder renamed with its contents, and a packed and
// unpacked tree that comes back byte for byte.
#include <gtest/gtest.h>

#include "core/zip_archive.h"
#include "os/Os.h"
#include "tests/contract/machine.h"

using namespace mendaro;

namespace {

std::string Read(const std::wstring& path) {
  uint32_t e = 0;
  return os::os().files().ReadAll(path, &e).value_or("<missing>");
}
void Write(const std::wstring& path, const std::string& bytes) {
  uint32_t e = 0;
  ASSERT_TRUE(os::os().files().WriteAll(path, bytes, &e)) << e;
}
void Folder(const std::wstring& path) {
  uint32_t e = 0;
  os::os().files().CreateFolder(path, &e);
  ASSERT_TRUE(os::os().files().IsFolder(path));
}

}  // namespace

TEST(ContractZip, AFolderIsRenamedWithItsContentsButNeverOntoAnother) {
  const std::wstring d = contract::Scratch() + L"\\rename";
  Folder(d);
  Folder(d + L"\\a");
  Folder(d + L"\\a\\sub");
  Write(d + L"\\a\\sub\\f.txt", "f");
  Folder(d + L"\\taken");
  uint32_t e = 0;
  EXPECT_FALSE(os::os().files().Move(d + L"\\a", d + L"\\taken", false, &e));
  EXPECT_EQ(e, os::err::kAlreadyExists);
  ASSERT_TRUE(os::os().files().Move(d + L"\\a", d + L"\\b", false, &e)) << e;
  EXPECT_EQ(Read(d + L"\\b\\sub\\f.txt"), "f");
  EXPECT_FALSE(os::os().files().Exists(d + L"\\a"));
  ASSERT_TRUE(DeleteFolderTree(d + L"\\b", &e)) << e;
  EXPECT_FALSE(os::os().files().Exists(d + L"\\b"));
}

TEST(ContractZip, PackedTreeUnpacksByteForByteAndABadArchiveLeavesNothing) {
  const std::wstring d = contract::Scratch() + L"\\zip";
  Folder(d);
  Folder(d + L"\\src");
  Folder(d + L"\\src\\sub");
  Folder(d + L"\\src\\empty");
  std::string big;
  for (uint32_t i = 0; i < 400000; ++i) big += char((i * 7919u) >> 3);
  Write(d + L"\\src\\sub\\big.bin", big);
  Write(d + L"\\src\\说明.txt", "readme");

  ZipResult packed = ZipPackFolder(d + L"\\src", d + L"\\t.zip");
  ASSERT_TRUE(packed.ok) << packed.error;
  EXPECT_EQ(packed.files, 2u);
  ZipResult unpacked = ZipUnpackToFreshFolder(d + L"\\t.zip", d + L"\\out");
  ASSERT_TRUE(unpacked.ok) << unpacked.error;
  EXPECT_EQ(Read(d + L"\\out\\sub\\big.bin"), big);
  EXPECT_EQ(Read(d + L"\\out\\说明.txt"), "readme");
  EXPECT_TRUE(os::os().files().IsFolder(d + L"\\out\\empty"));

  // Cut the central directory off: the previous result stays untouched.
  std::string zip = Read(d + L"\\t.zip");
  Write(d + L"\\cut.zip", zip.substr(0, zip.size() - 40));
  ZipResult bad = ZipUnpackToFreshFolder(d + L"\\cut.zip", d + L"\\out");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(Read(d + L"\\out\\说明.txt"), "readme");
  EXPECT_FALSE(os::os().files().Exists(d + L"\\out.partial"));
}

// Sizes past 4 GiB need the zip64 fields, and everything past 2 GiB breaks where a size or an
// offset is held in 32 bits; the archive is checked again from Linux by Info-ZIP afterwards.
TEST(ContractZip, AFilePastFourGiBIsPackedWithZip64SizesAndReadsBack) {
  if (contract::Simulated()) GTEST_SKIP() << "the simulated PC keeps file contents in memory";
  const std::wstring d = contract::Scratch() + L"\\zip64";
  const uint64_t huge = (4ull << 30) + (1u << 20);
  ASSERT_EQ(os::os().files().Size(d + L"\\src\\huge.bin").value_or(0), huge) << "seeded by zip.sh";

  ZipResult packed = ZipPackFolder(d + L"\\src", d + L"\\huge.zip");
  ASSERT_TRUE(packed.ok) << packed.error;
  EXPECT_EQ(packed.files, 2u);
  const uint64_t total = huge + 21;
  EXPECT_EQ(packed.bytes, total);
  // Streamed and compressed: the mostly empty file packs to a few MiB.
  EXPECT_LT(os::os().files().Size(d + L"\\huge.zip").value_or(~0ull), 64ull << 20);

  ZipResult verified = ZipVerifyArchive(d + L"\\huge.zip");
  ASSERT_TRUE(verified.ok) << verified.error;
  EXPECT_EQ(verified.files, 2u);
  EXPECT_EQ(verified.bytes, total);
}
