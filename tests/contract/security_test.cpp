// The hardened-folder pieces of the seam on both backends: folder checks, the protected
// folder creation and the write that refuses a hard-linked file.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "os/sim/SimPc.h"
#endif

#include "os/Os.h"
#include "tests/contract/machine.h"

namespace {

// A second name for the file, as a standard user can make one to a file they can read.
bool MakeHardLink(const std::wstring& link, const std::wstring& target) {
#ifdef _WIN32
  return CreateHardLinkW(link.c_str(), target.c_str(), nullptr) != FALSE;
#else
  auto& fs = contract::Sim()->fs();
  fs.AddFile(link, fs.Contents(target)).links = 2;
  fs.Node(target)->links = 2;
  return true;
#endif
}

}  // namespace

TEST(ContractSecurity, FolderChecksAndProtectedCreation) {
  auto& sec = os::os().security();
  auto& fs = os::os().files();
  const std::wstring base = contract::Scratch() + L"\\sec";
  uint32_t e = 0;
  fs.CreateFolder(base, &e);
  EXPECT_EQ(sec.CheckFolder(base + L"\\missing", &e), os::FolderTrust::Missing);
  ASSERT_TRUE(fs.WriteAll(base + L"\\file.txt", "x", &e)) << e;
  EXPECT_EQ(sec.CheckFolder(base + L"\\file.txt", &e), os::FolderTrust::NotAFolder);

  const std::wstring made = base + L"\\made";
  fs.RemoveFolder(made, &e);
  ASSERT_TRUE(sec.CreateProtectedFolder(made, &e)) << e;
  EXPECT_EQ(sec.CheckFolder(made, &e), os::FolderTrust::Trusted) << e;
  EXPECT_FALSE(sec.CreateProtectedFolder(made, &e));
  EXPECT_EQ(e, os::err::kAlreadyExists);
}

TEST(ContractSecurity, WritesRefuseAHardLinkedFile) {
  auto& sec = os::os().security();
  auto& fs = os::os().files();
  const std::wstring base = contract::Scratch() + L"\\links";
  uint32_t e = 0;
  fs.CreateFolder(base, &e);
  const std::wstring target = base + L"\\system_file.txt", link = base + L"\\info.log";
  fs.Delete(link, &e);
  ASSERT_TRUE(fs.WriteAll(target, "keep", &e)) << e;
  ASSERT_TRUE(MakeHardLink(link, target));

  EXPECT_FALSE(sec.WriteNoLinks(link, "line", true, &e));
  EXPECT_EQ(e, os::err::kHardLinkRefused);
  EXPECT_FALSE(sec.WriteNoLinks(link, "line", false, &e));
  EXPECT_EQ(e, os::err::kHardLinkRefused);
  auto kept = fs.ReadAll(target, &e);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "keep");  // neither appended to nor truncated

  // A plain file: appended, then replaced.
  const std::wstring plain = base + L"\\plain.log";
  fs.Delete(plain, &e);
  ASSERT_TRUE(sec.WriteNoLinks(plain, "a", true, &e)) << e;
  ASSERT_TRUE(sec.WriteNoLinks(plain, "b", true, &e)) << e;
  EXPECT_EQ(fs.ReadAll(plain, &e).value_or(""), "ab");
  ASSERT_TRUE(sec.WriteNoLinks(plain, "c", false, &e)) << e;
  EXPECT_EQ(fs.ReadAll(plain, &e).value_or(""), "c");
}
