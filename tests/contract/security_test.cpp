// The hardened-folder pieces of the seam on both backends: folder checks (owner and ACL), the
// protected folder creation and re-protection, the write and the read that refuse a
// hard-linked file, the delete through a checked handle.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include "os/sim/SimPc.h"
#endif

#include "os/Os.h"
#include "os/text.h"
#include "tests/contract/machine.h"

namespace {

// A second name for the file, as a standard user can make one to a file they can read.
bool MakeHardLink(const std::wstring& link, const std::wstring& target) {
#ifdef _WIN32
  return CreateHardLinkW(link.c_str(), target.c_str(), nullptr) != FALSE;
#else
  contract::Sim()->fs().AddHardLink(link, target);
  return true;
#endif
}

// A folder made with an ACL that lets Users add and change files, as default security under
// ProgramData does.
bool MakeUsersWritableFolder(const std::wstring& path) {
#ifdef _WIN32
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", SDDL_REVISION_1, &sd,
          nullptr))
    return false;
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  const bool made = CreateDirectoryW(path.c_str(), &sa) != FALSE;
  LocalFree(sd);
  return made;
#else
  contract::Sim()->sec().PlantUsersWritableFolder(path);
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

TEST(ContractSecurity, AFolderUsersMayWriteIsFoundAndProtectedAgain) {
#ifdef _WIN32
  // Wine 8 gives a folder back the ACL it makes from the Unix mode, not the one it was
  // created with, so a grant to Users cannot be planted there.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll && GetProcAddress(ntdll, "wine_get_version"))
    GTEST_SKIP() << "Wine keeps no folder ACL of its own";
#endif
  auto& sec = os::os().security();
  auto& fs = os::os().files();
  const std::wstring base = contract::Scratch() + L"\\acl";
  uint32_t e = 0;
  fs.CreateFolder(base, &e);
  const std::wstring open = base + L"\\open";
  fs.RemoveFolder(open, &e);
  ASSERT_TRUE(MakeUsersWritableFolder(open));
  EXPECT_EQ(sec.CheckFolder(open, &e), os::FolderTrust::OthersMayWrite) << e;
  ASSERT_TRUE(sec.ProtectFolder(open, &e)) << e;
  EXPECT_EQ(sec.CheckFolder(open, &e), os::FolderTrust::Trusted) << e;
  EXPECT_FALSE(sec.ProtectFolder(base + L"\\missing", &e));
}

TEST(ContractSecurity, CheckedReadsAndDeletesActOnTheNameItself) {
  auto& sec = os::os().security();
  auto& fs = os::os().files();
  const std::wstring base = contract::Scratch() + L"\\checked";
  uint32_t e = 0;
  fs.CreateFolder(base, &e);
  const std::wstring target = base + L"\\hive.dat", link = base + L"\\package.zip";
  fs.Delete(link, &e);
  ASSERT_TRUE(fs.WriteAll(target, "secret", &e)) << e;
  ASSERT_TRUE(MakeHardLink(link, target));

  // Reading through the link is refused; the plain file reads through the same call.
  EXPECT_EQ(sec.OpenReadNoLinks(link, &e), nullptr);
  EXPECT_EQ(e, os::err::kHardLinkRefused);
  const std::wstring plain = base + L"\\plain.zip";
  ASSERT_TRUE(fs.WriteAll(plain, "PK", &e)) << e;
  auto in = sec.OpenReadNoLinks(plain, &e);
  ASSERT_NE(in, nullptr) << e;
  char buffer[8] = {};
  size_t got = 0;
  ASSERT_TRUE(in->Read(buffer, sizeof(buffer), &got, &e));
  EXPECT_EQ(std::string(buffer, got), "PK");
  in.reset();

  // A new file is never made over a name that is taken, a link least of all.
  EXPECT_EQ(os::os().streams().Open(link, os::StreamMode::WriteNew, &e), nullptr);
  EXPECT_EQ(e, os::err::kFileExists);

  // Deleting the link takes the name only; the file keeps its bytes.
  ASSERT_TRUE(sec.DeleteChecked(link, &e)) << e;
  EXPECT_FALSE(fs.Exists(link));
  EXPECT_EQ(fs.ReadAll(target, &e).value_or(""), "secret");
  EXPECT_NE(sec.OpenReadNoLinks(target, &e), nullptr) << e;  // one link again

  // A folder is not deleted; a missing file reports its error.
  const std::wstring folder = base + L"\\sub";
  fs.CreateFolder(folder, &e);
  EXPECT_FALSE(sec.DeleteChecked(folder, &e));
  EXPECT_EQ(e, os::err::kAccessDenied);
  EXPECT_TRUE(fs.IsFolder(folder));
  EXPECT_FALSE(sec.DeleteChecked(base + L"\\missing.txt", &e));
  EXPECT_EQ(e, os::err::kFileNotFound);
}

TEST(ContractSecurity, FolderIdentityFollowsTheFolderNotItsName) {
  auto& sec = os::os().security();
  auto& fs = os::os().files();
  const std::wstring base = contract::Scratch() + L"\\identity";
  uint32_t e = 0;
  fs.CreateFolder(base, &e);
  const std::wstring a = base + L"\\a", b = base + L"\\b", aside = base + L"\\a.old";
  for (const std::wstring& f : {a, b, aside}) fs.RemoveFolder(f, &e);
  ASSERT_TRUE(fs.CreateFolder(a, &e)) << e;
  ASSERT_TRUE(fs.CreateFolder(b, &e)) << e;
  const std::optional<std::string> first = sec.FolderIdentity(a, &e);
  ASSERT_TRUE(first.has_value()) << e;
  EXPECT_EQ(sec.FolderIdentity(a, &e), first);
  EXPECT_NE(sec.FolderIdentity(b, &e), first);
  // Moved aside and made anew under the same name: the name names another folder now, the
  // moved one keeps what it was.
  ASSERT_TRUE(fs.Move(a, aside, false, &e)) << e;
  ASSERT_TRUE(fs.CreateFolder(a, &e)) << e;
  const std::optional<std::string> remade = sec.FolderIdentity(a, &e);
  ASSERT_TRUE(remade.has_value()) << e;
  EXPECT_NE(remade, first);
  EXPECT_EQ(sec.FolderIdentity(aside, &e), first);
  // What is not a folder has none.
  ASSERT_TRUE(fs.WriteAll(base + L"\\file.txt", "x", &e)) << e;
  EXPECT_FALSE(sec.FolderIdentity(base + L"\\file.txt", &e).has_value());
  EXPECT_FALSE(sec.FolderIdentity(base + L"\\missing", &e).has_value());
  EXPECT_NE(e, 0u);
}

// A held folder: made new or never (anything at the name fails with 183), named by the path
// its handle gives, protected like CreateProtectedFolder's, and not to be renamed while held.
TEST(ContractSecurity, HeldFoldersAreMadeNewAndStayPut) {
  auto& sec = os::os().security();
  auto& fs = os::os().files();
  const std::wstring base = contract::Scratch() + L"\\held";
  uint32_t e = 0;
  fs.CreateFolder(base, &e);
  const std::wstring made = base + L"\\made", aside = base + L"\\made.aside";
  {
    auto held = sec.CreateHeldFolder(made, &e);
    ASSERT_TRUE(held) << e;
    EXPECT_TRUE(text::EqualsNoCase(held->Path(), made)) << text::ToUtf8(held->Path());
    EXPECT_EQ(sec.CheckFolder(made, &e), os::FolderTrust::Trusted);
    ASSERT_TRUE(fs.WriteAll(held->Path() + L"\\inside.txt", "x", &e)) << e;
    EXPECT_TRUE(fs.Exists(made + L"\\inside.txt"));
    EXPECT_FALSE(fs.Move(made, aside, false, &e));
    EXPECT_FALSE(sec.CreateHeldFolder(made, &e));
    EXPECT_EQ(e, os::err::kAlreadyExists);
  }
  EXPECT_TRUE(fs.Move(made, aside, false, &e)) << e;  // let go
  ASSERT_TRUE(fs.WriteAll(base + L"\\file", "x", &e)) << e;
  EXPECT_FALSE(sec.CreateHeldFolder(base + L"\\file", &e));
  EXPECT_EQ(e, os::err::kAlreadyExists);
  // An existing folder is held as it is; a file is refused.
  {
    auto held = sec.HoldFolder(aside, &e);
    ASSERT_TRUE(held) << e;
    EXPECT_TRUE(text::EqualsNoCase(held->Path(), aside)) << text::ToUtf8(held->Path());
    EXPECT_FALSE(fs.Move(aside, made, false, &e));
  }
  EXPECT_FALSE(sec.HoldFolder(base + L"\\file", &e));
  EXPECT_FALSE(sec.HoldFolder(base + L"\\missing", &e));
}
