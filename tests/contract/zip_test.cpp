// The zip component and the file streams under it, on both backends: chunked reads and
// writes with seeks, exclusive creation, a folder renamed with its contents, and a packed
// and unpacked tree that comes back byte for byte.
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

TEST(ContractZip, StreamsReadWriteAndSeekInChunks) {
  const std::wstring d = contract::Scratch() + L"\\streams";
  Folder(d);
  using Mode = os::Files::StreamMode;
  uint32_t e = 0;
  {
    auto out = os::os().files().OpenStream(d + L"\\s.bin", Mode::CreateNew, &e);
    ASSERT_TRUE(out) << e;
    ASSERT_TRUE(out->Write("0123456789", 10, &e));
    uint64_t pos = 0;
    ASSERT_TRUE(out->Seek(2, 0, &pos, &e));
    EXPECT_EQ(pos, 2u);
    ASSERT_TRUE(out->Write("ab", 2, &e));
    ASSERT_TRUE(out->Seek(0, 2, &pos, &e));
    EXPECT_EQ(pos, 10u);
    ASSERT_TRUE(out->Write("Z", 1, &e));
  }
  EXPECT_EQ(Read(d + L"\\s.bin"), "01ab456789Z");
  EXPECT_FALSE(os::os().files().OpenStream(d + L"\\s.bin", Mode::CreateNew, &e));
  EXPECT_EQ(e, os::err::kFileExists);

  auto in = os::os().files().OpenStream(d + L"\\s.bin", Mode::Read, &e);
  ASSERT_TRUE(in);
  char buf[8];
  size_t got = 0;
  ASSERT_TRUE(in->Read(buf, 8, &got, &e));
  EXPECT_EQ(std::string(buf, got), "01ab4567");
  ASSERT_TRUE(in->Read(buf, 8, &got, &e));
  EXPECT_EQ(std::string(buf, got), "89Z");
  ASSERT_TRUE(in->Read(buf, 8, &got, &e));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(in->Write("x", 1, &e));  // opened for reading only
  in.reset();

  EXPECT_FALSE(os::os().files().OpenStream(d + L"\\none.bin", Mode::Read, &e));
  EXPECT_EQ(e, os::err::kFileNotFound);
  {
    auto again = os::os().files().OpenStream(d + L"\\s.bin", Mode::CreateAlways, &e);
    ASSERT_TRUE(again);
  }
  EXPECT_EQ(Read(d + L"\\s.bin"), "");
}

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
  for (int i = 0; i < 400000; ++i) big += char((i * 7919) >> 3);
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
