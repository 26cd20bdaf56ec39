// What a standard user of a shared PC can prepare for the elevated tool (junctions that lead
// into system folders, hard links to files they may not read or write, folders they may
// write to) against the tool's deletes, writes and copies, on the simulated PC.
#include <gtest/gtest.h>

#include <functional>

#include "collected_lines.h"
#include "core/file_ops.h"
#include "core/repair_log.h"
#include "core/trust/safe_files.h"
#include "core/trust/safe_folders.h"
#include "os/sim/SimPc.h"
#include "os/text.h"

using namespace mendaro;

namespace {

const std::wstring kSystem32 = L"C:\\Windows\\System32";
const std::wstring kSam = L"C:\\Windows\\System32\\config\\SAM";
const std::wstring kKorvel = L"C:\\ProgramData\\korvel";

class SafeFilesTest : public ::testing::Test {
 protected:
  SafeFilesTest() {
    pc.fs().AddFile(kSystem32 + L"\\drivers\\disk.sys", "disk driver");
    pc.fs().AddFile(kSystem32 + L"\\kernel32.dll", "kernel");
    pc.fs().AddFile(kSam, "secret hive");
  }
  ~SafeFilesTest() override {
    ResetLogRefusalForTest();
    TakeFolderNotices();
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
};

}  // namespace

// The simulated PC itself: a junction leads elsewhere, hard links are one file.
TEST_F(SafeFilesTest, TheSimulatedPcRedirectsJunctionsAndSharesHardLinks) {
  pc.sec().PlantJunction(L"C:\\Users\\Public\\sys", kSystem32);
  uint32_t e = 0;
  EXPECT_EQ(pc.fs().ReadAll(L"C:\\Users\\Public\\sys\\kernel32.dll", &e).value_or(""), "kernel");
  auto listed = pc.fs().Find(L"C:\\Users\\Public\\sys\\*.dll", &e);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->back().name, L"kernel32.dll");
  EXPECT_EQ(pc.sec().CheckFolder(L"C:\\Users\\Public\\sys", &e), os::FolderTrust::ReparsePoint);

  pc.fs().AddHardLink(L"C:\\Users\\Public\\sam.txt", kSam);
  EXPECT_EQ(pc.fs().Node(kSam)->links, 2u);
  EXPECT_TRUE(pc.fs().WriteAll(L"C:\\Users\\Public\\sam.txt", "changed", &e));
  EXPECT_EQ(pc.fs().Contents(kSam), "changed");
  EXPECT_TRUE(pc.fs().Delete(L"C:\\Users\\Public\\sam.txt", &e));
  EXPECT_EQ(pc.fs().Node(kSam)->links, 1u);

  pc.sec().PlantUsersWritableFolder(L"C:\\ProgramData\\open");
  EXPECT_EQ(pc.sec().CheckFolder(L"C:\\ProgramData\\open", &e), os::FolderTrust::OthersMayWrite);
  EXPECT_TRUE(pc.sec().ProtectFolder(L"C:\\ProgramData\\open", &e));
  EXPECT_EQ(pc.sec().CheckFolder(L"C:\\ProgramData\\open", &e), os::FolderTrust::Trusted);
}

// The one-click repair empties the maker's ProgramData folder; a user who made it a junction
// into System32 (or their own folder) must not get System32 emptied.
TEST_F(SafeFilesTest, PatternDeletionOnlyInARealFolderOfATrustedOwner) {
  struct Case {
    const char* what;
    std::function<void(sim::SimPc&)> plant;
    bool deletes;
  } cases[] = {
      {"a junction into System32", [](sim::SimPc& p) { p.sec().PlantJunction(kKorvel, kSystem32); },
       false},
      {"a folder the user made", [](sim::SimPc& p) { p.sec().PlantUserFolder(kKorvel); }, false},
      // Users may add files to the maker's folder: their links there go as names only.
      {"the maker's folder that Users may add to",
       [](sim::SimPc& p) { p.sec().PlantUsersWritableFolder(kKorvel); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc machine;
    os::ScopedOs scope(machine);
    CollectedLines got;
    machine.fs().AddFile(kSystem32 + L"\\kernel32.dll", "kernel");
    machine.fs().AddFile(kSam, "secret hive");
    c.plant(machine);
    if (c.deletes) {
      machine.fs().AddFile(kKorvel + L"\\cache.dat", "cache");
      machine.fs().AddHardLink(kKorvel + L"\\hive.lnk", kSam);
    }
    N5ProDeleteFilesByPattern(kKorvel + L"\\*.*", &got);
    EXPECT_EQ(machine.fs().Contents(kSystem32 + L"\\kernel32.dll"), "kernel");
    EXPECT_EQ(machine.fs().Contents(kSam), "secret hive");
    if (c.deletes) {
      EXPECT_FALSE(machine.fs().Exists(kKorvel + L"\\cache.dat"));
      EXPECT_FALSE(machine.fs().Exists(kKorvel + L"\\hive.lnk"));
      EXPECT_TRUE(got.detail.empty());
    } else {
      // (The log below the maker's folder refuses too, with its own line after this one.)
      ASSERT_FALSE(got.detail.empty());
      EXPECT_EQ(got.detail[0].rfind(L"文件夹不可信，未删除其中的文件: " + kKorvel, 0), 0u);
    }
  }
}

// The folder checked is the folder emptied: a user who can rename it (or a folder above it)
// between the check and the listing, and leave a junction into System32 at its name, finds
// the folder held and the rename refused.
TEST_F(SafeFilesTest, PatternDeletionEmptiesTheFolderItChecked) {
  const std::wstring service = kKorvel + L"\\kv\\service";
  pc.fs().AddFile(service + L"\\old.log", "old");
  pc.fs().AddFile(kSystem32 + L"\\kernel32.log", "system");
  uint32_t moveError = 0;
  bool swapped = false;
  pc.fs().beforeFind = [&](const std::wstring&) {
    for (const std::wstring& from : {service, kKorvel + L"\\kv"})
      if (!swapped && pc.fs().Move(from, from + L".aside", false, &moveError)) {
        swapped = true;
        pc.sec().PlantJunction(from, from == service ? kSystem32 : L"C:\\Windows");
        if (from != service) pc.sec().PlantJunction(L"C:\\Windows\\service", kSystem32);
      }
  };
  PatternDeletion done = DeleteFilesInTrustedFolder(service, L"*.log");
  EXPECT_TRUE(done.folderTrusted);
  EXPECT_FALSE(swapped);
  EXPECT_EQ(moveError, 32u);
  EXPECT_EQ(pc.fs().Contents(kSystem32 + L"\\kernel32.log"), "system");
  EXPECT_FALSE(pc.fs().Exists(service + L"\\old.log"));
  EXPECT_EQ(done.deleted, 1u);
  // Let go afterwards.
  EXPECT_TRUE(pc.fs().Move(service, service + L".aside", false, &moveError));
}

// Every file the tool writes is made new: a hard link or a link a user left at the name is
// replaced as a name, and the file it pointed at keeps its bytes.
TEST_F(SafeFilesTest, NewFilesAreNeverWrittenThroughALink) {
  const std::wstring data = kMendaroDataDir;
  ASSERT_TRUE(N5ProEnsureMendaroDataDir());
  pc.fs().AddHardLink(data + L"\\PatchMap.json", kSam);
  uint32_t e = 0;
  ASSERT_TRUE(WriteNewFile(data + L"\\PatchMap.json", "{}", &e)) << e;
  EXPECT_EQ(pc.fs().Contents(kSam), "secret hive");
  EXPECT_EQ(pc.fs().Contents(data + L"\\PatchMap.json"), "{}");
  EXPECT_EQ(pc.fs().Node(data + L"\\PatchMap.json")->links, 1u);

  // A streamed download's part file, likewise.
  pc.fs().AddHardLink(data + L"\\setup.exe.part", kSystem32 + L"\\kernel32.dll");
  auto out = CreateNewFile(data + L"\\setup.exe.part", &e);
  ASSERT_TRUE(out) << e;
  ASSERT_TRUE(out->Write("MZ new", 6, &e));
  ASSERT_TRUE(out->Close(&e));
  EXPECT_EQ(pc.fs().Contents(kSystem32 + L"\\kernel32.dll"), "kernel");

  // A folder in its place is not deleted.
  pc.fs().AddFolder(data + L"\\busy");
  EXPECT_FALSE(WriteNewFile(data + L"\\busy", "x", &e));
  EXPECT_TRUE(pc.fs().IsFolder(data + L"\\busy"));
}

// A file a user named is read through one handle that refuses links: a hard link to a file
// they may not read is never copied out for them.
TEST_F(SafeFilesTest, CopiesFromUserFilesRefuseLinks) {
  const std::wstring downloads = L"C:\\Users\\user\\Downloads";
  pc.fs().AddHardLink(downloads + L"\\norva4_drivers.zip", kSam);
  pc.fs().AddFile(downloads + L"\\plain.zip", "PK plain");
  pc.fs().AddFile(downloads + L"\\link.zip", "PK").attributes |= os::kAttrReparsePoint;
  uint32_t e = 0;
  EXPECT_FALSE(CopyUserFileToNew(downloads + L"\\norva4_drivers.zip", L"C:\\out\\a.zip", &e));
  EXPECT_EQ(e, os::err::kHardLinkRefused);
  EXPECT_FALSE(CopyUserFileToNew(downloads + L"\\link.zip", L"C:\\out\\b.zip", &e));
  EXPECT_EQ(e, os::err::kReparsePointRefused);
  EXPECT_FALSE(pc.fs().Exists(L"C:\\out\\a.zip"));
  pc.fs().AddFolder(L"C:\\out");
  EXPECT_TRUE(CopyUserFileToNew(downloads + L"\\plain.zip", L"C:\\out\\c.zip", &e)) << e;
  EXPECT_EQ(pc.fs().Contents(L"C:\\out\\c.zip"), "PK plain");
}

TEST_F(SafeFilesTest, TreeCopiesLeaveLinksOutAndSayWhich) {
  const std::wstring logs = L"C:\\ProgramData\\korvel\\RepairLog";
  pc.fs().AddFile(logs + L"\\N5\\info_20240131.log", "line");
  pc.fs().AddHardLink(logs + L"\\N5\\error_20240131.log", kSam);
  pc.sec().PlantJunction(logs + L"\\sys", kSystem32);
  pc.fs().AddFile(logs + L"\\N5\\Mendaro\\kv_setup.exe", "installer");
  pc.fs().AddFolder(L"C:\\out");
  TreeCopy copy = CopyOwnTree(logs, L"C:\\out\\RepairLog", {logs + L"\\N5\\Mendaro"});
  EXPECT_TRUE(copy.ok);
  EXPECT_EQ(copy.copied, 1u);
  EXPECT_EQ(copy.refused, 2u);
  EXPECT_EQ(pc.fs().Contents(L"C:\\out\\RepairLog\\N5\\info_20240131.log"), "line");
  EXPECT_FALSE(pc.fs().Exists(L"C:\\out\\RepairLog\\N5\\error_20240131.log"));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\out\\RepairLog\\sys"));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\out\\RepairLog\\N5\\Mendaro"));
  EXPECT_EQ(copy.refusedFiles, (std::vector<std::wstring>{logs + L"\\N5\\error_20240131.log",
                                                          logs + L"\\sys"}));
}

// The work area: a folder of ours that Users may write to is protected again (its logs kept),
// one on the way that is not ours is moved aside and made anew; each leaves one line.
TEST_F(SafeFilesTest, TheWorkAreaIsMendedWithALine) {
  const std::wstring root = L"C:\\ProgramData\\korvel\\RepairLog";
  const std::wstring n5 = root + L"\\N5";
  struct Case {
    const char* what;
    std::function<void(sim::SimPc&)> plant;
    std::wstring line;
    bool keepsOldLog;
  } cases[] = {
      {"RepairLog made with default security",
       [&](sim::SimPc& p) {
         p.sec().PlantUsersWritableFolder(root);
         p.fs().AddFile(n5 + L"\\info_20240130.log", "old");
       },
       L"已重新设置文件夹权限（仅 SYSTEM 和管理员可写）: " + root, true},
      {"N5 a junction", [&](sim::SimPc& p) { p.sec().PlantJunction(n5, kSystem32); },
       L"不可信的文件夹已移到一旁并重新创建: " + n5 + L" (是重解析点（联接或链接）)", false},
      {"N5 a user's folder", [&](sim::SimPc& p) { p.sec().PlantUserFolder(n5); },
       L"不可信的文件夹已移到一旁并重新创建: " + n5 + L" (所有者不是系统或管理员)", false},
      {"RepairLog a user's folder", [&](sim::SimPc& p) { p.sec().PlantUserFolder(root); },
       L"不可信的文件夹已移到一旁并重新创建: " + root + L" (所有者不是系统或管理员)", false},
      {"N5 a file", [&](sim::SimPc& p) { p.fs().AddFile(n5, "x"); },
       L"不可信的文件夹已移到一旁并重新创建: " + n5 + L" (不是文件夹)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc machine;
    os::ScopedOs scope(machine);
    machine.fs().AddFile(kSystem32 + L"\\kernel32.dll", "kernel");
    ResetLogRefusalForTest();
    TakeFolderNotices();
    c.plant(machine);
    CollectedLines got;
    ReportLine(&got, L"修复开始", L"Repair started");
    EXPECT_EQ(got.detail, (std::vector<std::wstring>{L"修复开始", c.line}));
    uint32_t e = 0;
    for (const std::wstring& f : {root, n5})
      EXPECT_EQ(machine.sec().CheckFolder(f, &e), os::FolderTrust::Trusted);
    // The log is written again, into the mended folder, never into System32.
    EXPECT_NE(machine.RepairLogText(L"info").find(L"修复开始"), std::wstring::npos);
    EXPECT_FALSE(machine.fs().Exists(kSystem32 + L"\\" +
                                     machine.RepairLogPath(L"info").substr(n5.size() + 1)));
    EXPECT_EQ(machine.fs().Exists(n5 + L"\\info_20240130.log"), c.keepsOldLog);
  }
}

// The data folder holds downloads that run elevated: one that Users could write to is not
// re-protected with what they put there but made anew.
TEST_F(SafeFilesTest, ADataFolderOthersCouldWriteIsMadeAnew) {
  const std::wstring data = kMendaroDataDir;
  pc.sec().PlantUsersWritableFolder(data);
  pc.fs().AddFile(data + L"\\korvel_installer_pub_2.8.exe", "planted");
  ASSERT_TRUE(N5ProEnsureMendaroDataDir());
  uint32_t e = 0;
  EXPECT_EQ(pc.sec().CheckFolder(data, &e), os::FolderTrust::Trusted);
  EXPECT_FALSE(pc.fs().Exists(data + L"\\korvel_installer_pub_2.8.exe"));
  const std::vector<std::wstring> notices = TakeFolderNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], L"不可信的文件夹已移到一旁并重新创建: " + data + L" (权限允许其他用户写入)");
}
