// File operations and the runtime's install folder on the simulated PC.
#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "core/process_runner.h"
#include "os/sim/SimPc.h"

using namespace mendaro;

namespace {

class FileOpsTest : public ::testing::Test {
 protected:
  void SetInstallDir(const std::wstring& dir) {
    pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, kKvInstallDirValue, dir,
                       os::RegView::Bits32);
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

}  // namespace

TEST_F(FileOpsTest, RobocopyExitCodesDecideTheResult) {
  pc.fs().AddFile(L"C:\\src\\a.txt", "a");
  struct Case {
    uint32_t code;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {3, true}, {7, true}, {8, false}, {16, false}};
  for (auto& c : cases) {
    pc.procs().Add(L"robocopy", [&](sim::ProgramCall&) { return c.code; });
    uint32_t code = 0;
    EXPECT_EQ(RobocopyFolder(L"C:\\src", L"C:\\dst", &code, {}), c.ok) << c.code;
    EXPECT_EQ(code, c.code);
  }
  // robocopy itself by its full path, not cmd: cmd would expand %NAME% inside the paths.
  EXPECT_EQ(pc.procs().history[0].application, SystemToolPath(L"robocopy.exe"));
  EXPECT_EQ(pc.procs().CommandLines(sim::ProcessRecord::Kind::Captured)[0],
            L"robocopy \"C:\\src\" \"C:\\dst\" /E /COPY:DAT /DCOPY:DAT /R:2 /W:2 /NFL "
            L"/NDL /NP /NS /NC /XJ");

  // A missing source runs nothing and leaves the code at "not started".
  size_t runs = pc.procs().history.size();
  uint32_t code = 0;
  EXPECT_FALSE(RobocopyFolder(L"C:\\nowhere", L"C:\\dst", &code, {}));
  EXPECT_EQ(code, kNotStarted);
  EXPECT_FALSE(RobocopyFolder(L"", L"C:\\dst", &code, {}));
  EXPECT_EQ(pc.procs().history.size(), runs);

  EXPECT_EQ(RobocopyCommand(L"C:\\s", L"D:\\d", {L"C:\\s\\log", L"", L"C:\\s\\tmp dir"}),
            L"robocopy \"C:\\s\" \"D:\\d\" /E /COPY:DAT /DCOPY:DAT /R:2 /W:2 /NFL /NDL /NP /NS /NC "
            L"/XJ /XD \"C:\\s\\log\" /XD \"C:\\s\\tmp dir\"");
  // A backslash before a closing quote would escape it: stripped, a drive root as "D:\.".
  EXPECT_EQ(RobocopyCommand(L"D:\\", L"E:\\x\\", {L"C:\\s\\log\\\\"}),
            L"robocopy \"D:\\.\" \"E:\\x\" /E /COPY:DAT /DCOPY:DAT /R:2 /W:2 /NFL /NDL /NP /NS /NC "
            L"/XJ /XD \"C:\\s\\log\"");
}

TEST_F(FileOpsTest, SimulatedRobocopyCopiesTheTreeAndAnswersWithItsCodes) {
  pc.fs().AddFile(L"C:\\src\\a.txt", "a");
  pc.fs().AddFile(L"C:\\src\\sub\\b.txt", "bb");
  pc.fs().AddFolder(L"C:\\src\\empty");
  pc.fs().AddFile(L"C:\\src\\skip\\c.txt", "c");
  pc.fs().AddFolder(L"C:\\src\\link").attributes |= os::kAttrReparsePoint;
  pc.fs().AddFile(L"C:\\src\\link\\looped.txt", "x");
  uint32_t code = 0;
  ASSERT_TRUE(RobocopyFolder(L"C:\\src", L"C:\\dst", &code, {L"C:\\src\\skip"}));
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(pc.fs().Contents(L"C:\\dst\\sub\\b.txt"), "bb");
  EXPECT_TRUE(pc.fs().IsFolder(L"C:\\dst\\empty"));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\dst\\skip"));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\dst\\link"));

  // Nothing new: 0. An extra file in the destination and a changed source file: 1 + 2.
  ASSERT_TRUE(RobocopyFolder(L"C:\\src", L"C:\\dst", &code, {L"C:\\src\\skip"}));
  EXPECT_EQ(code, 0u);
  pc.fs().AddFile(L"C:\\dst\\extra.txt", "e");
  pc.fs().AddFile(L"C:\\src\\a.txt", "changed");
  ASSERT_TRUE(RobocopyFolder(L"C:\\src", L"C:\\dst", &code, {L"C:\\src\\skip"}));
  EXPECT_EQ(code, 3u);

  // A file that cannot be read fails after two retries of two seconds: 8.
  pc.fs().AddFile(L"C:\\src\\locked.txt", "l").denyRead = true;
  uint64_t t0 = pc.simClock().TickCount64();
  EXPECT_FALSE(RobocopyFolder(L"C:\\src", L"C:\\dst", &code, {L"C:\\src\\skip"}));
  EXPECT_EQ(code & 8u, 8u);
  EXPECT_EQ(pc.simClock().TickCount64() - t0, 4000u);

  // A destination that cannot be created is fatal: 16.
  pc.fs().AddFolder(L"C:\\ro").denyWrite = true;
  EXPECT_FALSE(RobocopyFolder(L"C:\\src", L"C:\\ro\\deep\\dst", &code, {}));
  EXPECT_EQ(code, 16u);
}

TEST_F(FileOpsTest, CountingSkipsJunctionsAndEntriesTestIgnoresDots) {
  pc.fs().AddFile(L"C:\\data\\a.txt");
  pc.fs().AddFile(L"C:\\data\\sub\\b.txt");
  pc.fs().AddFile(L"C:\\data\\sub\\deeper\\c.txt");
  // A junction back to C:\data: what it shows must not be counted (or entered at all).
  pc.fs().AddFolder(L"C:\\data\\sub\\loop").attributes |= os::kAttrReparsePoint;
  pc.fs().AddFile(L"C:\\data\\sub\\loop\\a.txt");
  EXPECT_EQ(CountFilesRecursive(L"C:\\data"), 3u);
  EXPECT_EQ(CountFilesRecursive(L"C:\\data\\a.txt"), 0u);
  EXPECT_EQ(CountFilesRecursive(L""), 0u);

  pc.fs().AddFolder(L"C:\\empty");
  EXPECT_FALSE(FolderHasEntries(L"C:\\empty"));
  EXPECT_FALSE(FolderHasEntries(L"C:\\missing"));
  pc.fs().AddFolder(L"C:\\empty\\child");
  EXPECT_TRUE(FolderHasEntries(L"C:\\empty"));
}

TEST_F(FileOpsTest, DeleteByPatternKeepsFoldersAndLogsFailures) {
  pc.fs().AddFile(L"C:\\dl\\a.exe");
  pc.fs().AddFile(L"C:\\dl\\b.EXE");
  pc.fs().AddFile(L"C:\\dl\\keep.txt");
  pc.fs().AddFolder(L"C:\\dl\\dir.exe");
  pc.fs().AddFile(L"C:\\dl\\ro.exe").attributes |= os::kAttrReadOnly;
  N5ProDeleteFilesByPattern(L"C:\\dl\\*.exe", nullptr);
  EXPECT_FALSE(pc.fs().Exists(L"C:\\dl\\a.exe"));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\dl\\b.EXE"));
  EXPECT_TRUE(pc.fs().Exists(L"C:\\dl\\keep.txt"));
  EXPECT_TRUE(pc.fs().IsFolder(L"C:\\dl\\dir.exe"));
  EXPECT_TRUE(pc.fs().Exists(L"C:\\dl\\ro.exe"));
  EXPECT_NE(pc.RepairLogText(L"dbg").find(L"[N5ProDeleteFilesByPattern] 无法删除文件: C:\\dl\\ro.exe\r\n"),
            std::wstring::npos);
  N5ProDeleteFilesByPattern(L"C:\\nothing\\*.exe", nullptr);  // no match: nothing happens
}

TEST_F(FileOpsTest, DataFolderCopyAndAppend) {
  EXPECT_TRUE(N5ProEnsureMendaroDataDir());
  EXPECT_TRUE(pc.fs().IsFolder(kMendaroDataDir));
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[N5ProEnsureMendaroDataDir] ok C:\\ProgramData\\korvel\\RepairLog\\N5\\Mendaro"),
            std::wstring::npos);

  uint32_t e = 9;
  EXPECT_FALSE(CopyFileIfExists(L"C:\\none.txt", L"C:\\x.txt", &e));
  EXPECT_EQ(e, 0u);
  pc.fs().AddFile(L"C:\\a.txt", "new");
  pc.fs().AddFile(L"C:\\b.txt", "old");
  EXPECT_TRUE(CopyFileIfExists(L"C:\\a.txt", L"C:\\b.txt", &e));
  EXPECT_EQ(pc.fs().Contents(L"C:\\b.txt"), "new");
  pc.fs().AddFolder(L"C:\\locked").denyWrite = true;
  EXPECT_FALSE(CopyFileIfExists(L"C:\\a.txt", L"C:\\locked\\a.txt", &e));
  EXPECT_EQ(e, os::err::kAccessDenied);

  AppendLineUtf8(L"C:\\s.txt", L"一\n二");
  AppendLineUtf8(L"C:\\s.txt", L"three");
  EXPECT_EQ(pc.fs().Contents(L"C:\\s.txt"), "\xEF\xBB\xBF一\r\n二\r\nthree\r\n");
}

TEST_F(FileOpsTest, InstallFolderFromTheRegistry) {
  std::wstring dir;
  EXPECT_FALSE(GetKvInstallDir(dir));
  EXPECT_FALSE(ReadKvInstallDirValue(dir));
  EXPECT_EQ(KvInstallDirOrDefault(L""), kKvDefaultInstallDir);
  EXPECT_EQ(GetKvInstallDirOrDefault(), kKvDefaultInstallDir);

  struct Case {
    const wchar_t* value;
    const wchar_t* get;   // GetKvInstallDir's folder
    bool isDefault;
    const wchar_t* read;  // ReadKvInstallDirValue's folder, null = false
  } cases[] = {
      {L"D:\\kv\\", L"D:\\kv", false, L"D:\\kv"},
      {L"D:\\kv\\\\", L"D:\\kv\\", false, L"D:\\kv"},
      {L"c:\\program files (x86)\\KORVEL\\kv", L"c:\\program files (x86)\\KORVEL\\kv", true,
       L"c:\\program files (x86)\\KORVEL\\kv"},
      {L"E:\\运行环境\\kv", L"E:\\运行环境\\kv", false, L"E:\\运行环境\\kv"},
      {L"", L"", false, nullptr},
      {L"\\", L"", false, nullptr},
  };
  for (auto& c : cases) {
    SetInstallDir(c.value);
    EXPECT_EQ(GetKvInstallDir(dir), c.isDefault) << c.value;
    EXPECT_EQ(dir, c.get);
    EXPECT_EQ(ReadKvInstallDirValue(dir), c.read != nullptr) << c.value;
    if (c.read) EXPECT_EQ(dir, c.read);
  }
  // Only the 32-bit view counts.
  SetInstallDir(L"D:\\kv");
  pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, kKvInstallDirValue, L"F:\\other",
                     os::RegView::Bits64);
  EXPECT_EQ(KvInstallDirOrDefault(L""), L"D:\\kv");
  EXPECT_EQ(KvInstallDirOrDefault(L"G:\\given"), L"G:\\given");
  // Bytes that are not a registry string: UTF-8 when they are valid UTF-8, else the ANSI
  // code page (936 here); GetKvInstallDir always takes them as ANSI.
  for (const char* bytes : {"D:\\\xe8\xbf\x90\xe8\xa1\x8c", "D:\\\xd4\xcb\xd0\xd0"}) {
    pc.reg().SetRaw(os::RegRoot::LocalMachine, kKvRegistryKey, kKvInstallDirValue,
                    {os::kRegBinary, bytes}, os::RegView::Bits32);
    ASSERT_TRUE(ReadKvInstallDirValue(dir));
    EXPECT_EQ(dir, L"D:\\运行");
  }
  GetKvInstallDir(dir);
  EXPECT_EQ(dir, L"D:\\运行");
  // Longer than an 8-bit read of 260 bytes holds: not readable.
  SetInstallDir(L"D:\\" + std::wstring(300, L'a'));
  EXPECT_FALSE(ReadKvInstallDirValue(dir));
  EXPECT_EQ(GetKvInstallDirOrDefault(), kKvDefaultInstallDir);
}
