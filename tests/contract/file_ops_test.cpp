// Folder listing, robocopy and the runtime's locations on both backends: the real file
// system, the fake robocopy and a 32-bit-view registry value under Wine; the simulated PC
// natively.
#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "core/process_runner.h"
#include "core/runtime_detect.h"
#include "os/Os.h"
#include "tests/contract/machine.h"

using namespace mendaro;

namespace {

// Fails only this helper, not the whole test, and shows the error code when the write does not
// succeed.
void Write(const std::wstring& path, const std::string& bytes) {
  uint32_t e = 0;
  ASSERT_TRUE(os::os().files().WriteAll(path, bytes, &e)) << e;
}
// The creation error is ignored, so a folder that already exists passes too; only IsFolder
// decides.
void Folder(const std::wstring& path) {
  uint32_t e = 0;
  os::os().files().CreateFolder(path, &e);
  ASSERT_TRUE(os::os().files().IsFolder(path));
}
// A trailing backslash marks folders, so one comparison checks both name and kind; a failed Find
// gives an empty list.
std::vector<std::wstring> Names(const std::wstring& pattern) {
  uint32_t e = 0;
  std::vector<std::wstring> r;
  auto found = os::os().files().Find(pattern, &e);
  if (found)
    for (auto& f : *found) r.push_back(f.name + (f.isFolder ? L"\\" : L""));
  return r;
}

}  // namespace

TEST(ContractFiles, SearchListsDotsFirstAndMatchesWildcards) {
  const std::wstring d = contract::Scratch() + L"\\order";
  Folder(d);
  Write(d + L"\\b.txt", "bb");
  Write(d + L"\\A.txt", "a");
  Write(d + L"\\c.log", "");
  Write(d + L"\\_u.txt", "");
  Folder(d + L"\\sub");
  // Dots come first, then names in case-insensitive order, with the underscore name after the
  // letters.
  EXPECT_EQ(Names(d + L"\\*"), (std::vector<std::wstring>{L".\\", L"..\\", L"A.txt", L"b.txt", L"c.log", L"sub\\", L"_u.txt"}));
  // The pattern's extension matches regardless of case: "*.TXT" finds the lowercase ".txt" files.
  EXPECT_EQ(Names(d + L"\\*.TXT"), (std::vector<std::wstring>{L"A.txt", L"b.txt", L"_u.txt"}));
  uint32_t e = 0;
  // No match at all is a failure with kFileNotFound, not an empty result.
  EXPECT_FALSE(os::os().files().Find(d + L"\\*.none", &e));
  EXPECT_EQ(e, os::err::kFileNotFound);
  auto entries = os::os().files().Find(d + L"\\b.txt", &e);
  ASSERT_TRUE(entries);
  EXPECT_EQ((*entries)[0].size, 2u);
  EXPECT_NE((*entries)[0].lastWriteTime, 0u);

  EXPECT_TRUE(FolderHasEntries(d));
  // Four files sit at the top; the "sub" folder is empty and adds none.
  EXPECT_EQ(CountFilesRecursive(d), 4u);
  // Only the three ".txt" files go; "c.log" and the folder stay.
  N5ProDeleteFilesByPattern(d + L"\\*.txt", nullptr);
  EXPECT_EQ(Names(d + L"\\*"), (std::vector<std::wstring>{L".\\", L"..\\", L"c.log", L"sub\\"}));
  Folder(d + L"\\empty");
  EXPECT_FALSE(FolderHasEntries(d + L"\\empty"));
}

TEST(ContractFiles, RobocopyCopiesTheTreeWithItsExitCodes) {
  const std::wstring src = contract::Scratch() + L"\\rc-src", dst = contract::Scratch() + L"\\rc-dst";
  Folder(src);
  Folder(src + L"\\sub");
  Folder(src + L"\\skip");
  Write(src + L"\\a.txt", "a");
  Write(src + L"\\sub\\b.txt", "bb");
  Write(src + L"\\skip\\c.txt", "c");
  uint32_t code = 0;
  // Exit code 1 means files were copied; the excluded "skip" folder never reaches the destination.
  ASSERT_TRUE(RobocopyFolder(src, dst, &code, {src + L"\\skip"}));
  EXPECT_EQ(code, 1u);
  uint32_t e = 0;
  EXPECT_EQ(os::os().files().ReadAll(dst + L"\\sub\\b.txt", &e).value_or(""), "bb");
  EXPECT_FALSE(os::os().files().Exists(dst + L"\\skip"));

  // Run again, nothing is new, so the code is 0; a file only in the destination then gives 2.
  ASSERT_TRUE(RobocopyFolder(src, dst, &code, {src + L"\\skip"}));
  EXPECT_EQ(code, 0u);
  Write(dst + L"\\extra.txt", "x");
  ASSERT_TRUE(RobocopyFolder(src, dst, &code, {src + L"\\skip"}));
  EXPECT_EQ(code, 2u);

  // A missing source is refused before robocopy starts, leaving kNotStarted in the code.
  EXPECT_FALSE(RobocopyFolder(contract::Scratch() + L"\\rc-none", dst, &code, {}));
  EXPECT_EQ(code, kNotStarted);
  // Started directly, a missing source is robocopy's fatal error.
  EXPECT_EQ(RunCommandExitCode(L"robocopy \"" + contract::Scratch() + L"\\rc-none\" \"" + dst + L"\""), 16u);
}

TEST(ContractRuntime, InstallFolderAndVersionFromTheThirtyTwoBitView) {
  std::wstring dir;
  // The result is false because this is not the default folder, yet the value is still filled in.
  EXPECT_FALSE(GetKvInstallDir(dir));  // not the default folder
  EXPECT_EQ(dir, L"C:\\contract\\kvroot");
  ASSERT_TRUE(ReadKvInstallDirValue(dir));
  EXPECT_EQ(dir, L"C:\\contract\\kvroot");
  EXPECT_EQ(KvInstallDirOrDefault(L""), L"C:\\contract\\kvroot");

  KvInstallation kv = DetectKvInstallation();
  EXPECT_TRUE(kv.installed);
  EXPECT_TRUE(kv.hasWebServer);
  EXPECT_EQ(kv.installDir, L"C:\\contract\\kvroot");
  EXPECT_TRUE(kv.versionKnown);
  EXPECT_EQ(kv.version, L"2.4.0.55305");
  EXPECT_EQ(kv.versionSource, L"注册表");
  // The 64-bit view has no such key; 32-bit Windows has only the one view, which the 64-bit
  // flag then names too (the i686 suite there: MENDARO_PROCESS=x86).
  const bool x86 = os::os().system().Environment(L"MENDARO_PROCESS").value_or(L"") == L"x86";
  // The key is expected in the 64-bit view only on 32-bit Windows.
  EXPECT_EQ(os::os().registry().KeyExists(os::RegRoot::LocalMachine, kKvRegistryKey, os::RegView::Bits64), x86);
}
