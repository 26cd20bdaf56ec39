// The log tree and the tool's data folder against what a standard user can plant under the
// program-data folder before the elevated tool first runs.
#include <gtest/gtest.h>

#include "collected_lines.h"
#include "core/file_ops.h"
#include "core/progress.h"
#include "core/repair_log.h"
#include "core/trust/safe_folders.h"
#include "os/sim/SimPc.h"
#include "tests/unit/english_lines.h"

using namespace mendaro;

namespace {

constexpr const wchar_t* kKorvel = L"C:\\ProgramData\\korvel";
constexpr const wchar_t* kRoot = L"C:\\ProgramData\\korvel\\RepairLog";
constexpr const wchar_t* kN5 = L"C:\\ProgramData\\korvel\\RepairLog\\N5";

class SafeFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLogRefusalForTest(); }
  void TearDown() override { ResetLogRefusalForTest(); }
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

}  // namespace

TEST_F(SafeFoldersTest, AFreshTreeIsCreatedWithTheProtectedAcl) {
  CollectedLines lines;
  mendaro::testing::TestTextLines sample({L"第一行"});
  ReportLine(&lines, L"第一行");
  for (const wchar_t* f : {kKorvel, kRoot, kN5}) {
    ASSERT_NE(pc.fs().Node(f), nullptr) << f;
    EXPECT_TRUE(pc.fs().Node(f)->protectedAcl) << f;
  }
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[UI] 第一行"), std::wstring::npos);
  EXPECT_EQ(lines.detail, (std::vector<std::wstring>{L"第一行"}));
}

TEST_F(SafeFoldersTest, APlantedLogTreeGetsNoLineAndIsReportedOnce) {
  struct Case {
    const char* what;
    std::function<void(sim::SimPc&)> plant;
    const wchar_t* refusedFolder;
    const wchar_t* finding;
  } cases[] = {
      // The maker's folder above the tool's own tree is not the tool's to mend.
      {"korvel is a junction", [](sim::SimPc& p) { p.sec().PlantJunction(kKorvel); }, kKorvel,
       L"是重解析点（联接或链接）"},
      {"korvel belongs to a user", [](sim::SimPc& p) { p.sec().PlantUserFolder(kKorvel); }, kKorvel,
       L"所有者不是系统或管理员"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc machine;
    os::ScopedOs scope(machine);
    ResetLogRefusalForTest();
    c.plant(machine);
    CollectedLines lines;
    mendaro::testing::TestTextLines sample({L"修复失败 一", L"修复失败 二"});
    ReportLine(&lines, L"修复失败 一");
    ReportLine(&lines, L"修复失败 二");
    const std::wstring notice =
        std::wstring(L"日志文件夹不可用，日志未写入: ") + c.refusedFolder + L" (" + c.finding + L")";
    // Both lines reach the views; the refusal is told once, after the first.
    EXPECT_EQ(lines.detail, (std::vector<std::wstring>{L"修复失败 一", notice, L"修复失败 二"}));
    EXPECT_EQ(lines.summary, lines.detail);
    for (auto& path : machine.fs().ListAll())
      EXPECT_EQ(path.find(L".log"), std::wstring::npos) << "written: " << std::string(path.begin(), path.end());
  }
}

TEST_F(SafeFoldersTest, LinkedLogFilesAreNotAppendedTo) {
  pc.fs().AddFolder(kN5);
  // A hard link to a system file, and a file that is a reparse point (symbolic link).
  pc.fs().AddFile(pc.RepairLogPath(L"info"), "system file").links = 2;
  pc.fs().AddFile(pc.RepairLogPath(L"error"), "target").attributes |= os::kAttrReparsePoint;
  EXPECT_FALSE(WriteRepairLog(L"N5", kLogInfo, L"T", L"line"));
  EXPECT_FALSE(WriteRepairLog(L"N5", kLogError, L"T", L"line"));
  EXPECT_EQ(pc.fs().Contents(pc.RepairLogPath(L"info")), "system file");
  EXPECT_EQ(pc.fs().Contents(pc.RepairLogPath(L"error")), "target");
  EXPECT_TRUE(WriteRepairLog(L"N5", kLogDebug, L"T", L"line"));  // a plain file is fine
}

TEST_F(SafeFoldersTest, TheDataFolderIsMadeAnewWhenItFailsTheCheck) {
  const std::wstring data = kMendaroDataDir;
  struct Case {
    const char* what;
    std::function<void(sim::SimPc&)> plant;
    bool setAside;  // what stood there is renamed aside rather than removed
  } cases[] = {
      {"missing", [](sim::SimPc&) {}, false},
      {"a junction", [&](sim::SimPc& p) { p.sec().PlantJunction(data); }, false},
      {"a user's folder with a planted installer",
       [&](sim::SimPc& p) {
         p.sec().PlantUserFolder(data);
         p.fs().AddFile(data + L"\\kv_setup.exe", "planted");
       },
       true},
      {"a file", [&](sim::SimPc& p) { p.fs().AddFile(data, "x"); }, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc machine;
    os::ScopedOs scope(machine);
    c.plant(machine);
    EXPECT_TRUE(N5ProEnsureMendaroDataDir());
    sim::SimNode* n = machine.fs().Node(data);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->isFolder);
    EXPECT_TRUE(n->protectedAcl);
    EXPECT_EQ(n->attributes & os::kAttrReparsePoint, 0u);
    EXPECT_FALSE(machine.fs().Exists(data + L"\\kv_setup.exe"));
    bool aside = false;
    for (auto& path : machine.fs().ListAll()) aside |= path.find(L"Mendaro.untrusted-") != std::wstring::npos;
    EXPECT_EQ(aside, c.setAside);
  }
}

TEST_F(SafeFoldersTest, ALogFolderSwappedAfterTheFirstLinesIsCheckedAgain) {
  // The log remembers the folder it last found trusted; a name that names another folder
  // since (moved aside and planted, or a junction in the path) is walked and mended again.
  const std::wstring planted = L"C:\\Users\\Public\\planted";
  struct Case {
    const char* what;
    std::function<void(sim::SimPc&)> swap;
  } cases[] = {
      {"N5 moved aside, a user's folder in its place",
       [&](sim::SimPc& p) {
         uint32_t e = 0;
         ASSERT_TRUE(p.fs().Move(kN5, std::wstring(kN5) + L".old", false, &e)) << e;
         p.sec().PlantUserFolder(kN5);
       }},
      {"RepairLog moved aside, a junction to a user's tree in its place",
       [&](sim::SimPc& p) {
         uint32_t e = 0;
         ASSERT_TRUE(p.fs().Move(kRoot, std::wstring(kRoot) + L".old", false, &e)) << e;
         p.sec().PlantUserFolder(planted);
         p.sec().PlantUserFolder(planted + L"\\N5");
         p.sec().PlantJunction(kRoot, planted);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc machine;
    os::ScopedOs scope(machine);
    ResetLogRefusalForTest();
    LogInfo("Test", L"before the swap");
    LogInfo("Test", L"before the swap, again");
    c.swap(machine);
    LogInfo("Test", L"after the swap");
    // No log file in a folder of the user's (wherever the mending put the planted one).
    for (const std::wstring& path : machine.fs().ListAll()) {
      if (path.size() < 4 || path.compare(path.size() - 4, 4, L".log") != 0) continue;
      const sim::SimNode* folder = machine.fs().Node(path.substr(0, path.rfind(L'\\')));
      ASSERT_NE(folder, nullptr) << ::testing::PrintToString(path);
      EXPECT_EQ(folder->owner, L"S-1-5-32-544") << "a line went into a user's folder: " << ::testing::PrintToString(path);
    }
    // Where the name leads now is a trusted folder again, and the line is there.
    EXPECT_EQ(machine.sec().CheckFolder(kN5, nullptr), os::FolderTrust::Trusted);
    EXPECT_NE(machine.RepairLogText(L"info").find(L"after the swap"), std::wstring::npos);
  }
  ResetLogRefusalForTest();
}

TEST_F(SafeFoldersTest, ATrustedDataFolderKeepsItsFiles) {
  pc.fs().AddFile(std::wstring(kMendaroDataDir) + L"\\kv_setup.exe", "ours");
  EXPECT_TRUE(N5ProEnsureMendaroDataDir());
  EXPECT_EQ(pc.fs().Contents(std::wstring(kMendaroDataDir) + L"\\kv_setup.exe"), "ours");
}

TEST_F(SafeFoldersTest, NoDataFolderBelowAPlantedParent) {
  pc.sec().PlantJunction(kKorvel);
  EXPECT_FALSE(N5ProEnsureMendaroDataDir());
  EXPECT_FALSE(pc.fs().Exists(kMendaroDataDir));
  // The error log cannot be written either (same tree); the refusal waits for the views.
  EXPECT_NE(TakeLogRefusalNotice().find(kKorvel), std::wstring::npos);
}

TEST_F(SafeFoldersTest, ADataFolderThatCannotBeCreatedIsAnError) {
  pc.fs().AddFolder(kN5).denyWrite = true;
  EXPECT_FALSE(N5ProEnsureMendaroDataDir());
  EXPECT_FALSE(pc.fs().Exists(kMendaroDataDir));
}
