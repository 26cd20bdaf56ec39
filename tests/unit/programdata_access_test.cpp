/*
 * Tests the ProgramData access check and its permission repair on a simulated PC.
 * ProgramDataAccessible probes listing and writing. CheckProgramDataAccess reports the result and,
 * when the probe fails, runs takeown and icacls on the folder and then on one tree under it.
 * N5ProRepairProgramDataPermissions is the repair step alone. Each test sets denyRead or denyWrite
 * on the folder node or changes tool behaviour, then checks the waited command lines, the reported
 * lines and the resulting owners.
 */
#include <gtest/gtest.h>

#include "core/trust/safe_folders.h"
#include "drivers/programdata_access.h"
#include "os/sim/SimPc.h"
#include "os/sim/programs/system_tools.h"
#include "os/text.h"
#include "tests/unit/collected_lines.h"

using namespace mendaro;

namespace {

class ProgramDataTest : public ::testing::Test {
 protected:
  // The repair runs at most once per process, so without this reset any test after one that
  // already repaired would be skipped.
  void SetUp() override { ResetProgramDataRepairOnceFlag(); }
  // This dereferences without a check, so the simulator's default tree must contain
  // C:\ProgramData.
  sim::SimNode& Folder() { return *pc.fs().Node(L"C:\\ProgramData"); }
  // Only processes the code waited for are listed, in start order, and the repair-order checks
  // compare that order.
  std::vector<std::wstring> Waited() { return pc.procs().CommandLines(sim::ProcessRecord::Kind::Waited); }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
};

}  // namespace

TEST_F(ProgramDataTest, ProbeNeedsListingAndWriting) {
  EXPECT_TRUE(ProgramDataAccessible());
  // The probe file is removed again.
  EXPECT_TRUE(pc.fs().Find(L"C:\\ProgramData\\__n5repair_probe_*", nullptr) == std::nullopt);
  Folder().denyWrite = true;  // listable, not writable
  EXPECT_FALSE(ProgramDataAccessible());
  Folder().denyWrite = false;
  Folder().denyRead = true;
  EXPECT_FALSE(ProgramDataAccessible());
}

TEST_F(ProgramDataTest, AccessibleFolderNeedsNoRepair) {
  EXPECT_TRUE(CheckProgramDataAccess(&lines));
  EXPECT_TRUE(lines.Has(L"ProgramData 目录可正常访问"));
  EXPECT_EQ(lines.summary, (std::vector<std::wstring>{L"ProgramData 目录可正常访问"}));
  EXPECT_TRUE(Waited().empty());
}

TEST_F(ProgramDataTest, NotWritableFolderIsRepairedDespiteTakeownExitCode1) {
  Folder().denyWrite = true;
  pc.fs().AddFolder(L"C:\\ProgramData\\korvel\\kv");
  pc.tools().takeownExitCode = 1;
  // The user's environment names another folder: the tools still run on the system's one.
  pc.sys().environment[L"PROGRAMDATA"] = L"C:\\Users\\user";
  // A takeown exit code of 1 is logged as partial and the repair carries on. The check still
  // passes because icacls clears denyWrite, which the later assertion confirms.
  EXPECT_TRUE(CheckProgramDataAccess(&lines));
  // The folder itself without recursion (other applications' data stays as it is), then the
  // maker's own tree whole.
  EXPECT_EQ(Waited(), (std::vector<std::wstring>{
                          L"\"C:\\Windows\\Sysnative\\takeown.exe\" /f \"C:\\ProgramData\" /a",
                          L"\"C:\\Windows\\Sysnative\\icacls.exe\" \"C:\\ProgramData\" /grant *S-1-5-32-544:(OI)(CI)F /c",
                          L"\"C:\\Windows\\Sysnative\\takeown.exe\" /f \"C:\\ProgramData\\korvel\" /a /r /d y",
                          L"\"C:\\Windows\\Sysnative\\icacls.exe\" \"C:\\ProgramData\\korvel\" /grant *S-1-5-32-544:(OI)(CI)F /t /c /l"}));
  EXPECT_TRUE(lines.Has(L"无法访问 ProgramData 目录，尝试修复权限..."));
  EXPECT_TRUE(lines.Has(L"正在修复 ProgramData 目录权限（takeown + icacls，每条命令最多 120 秒）..."));
  EXPECT_TRUE(lines.Has(L"目标目录: C:\\ProgramData"));
  EXPECT_TRUE(lines.Has(L"目标目录: C:\\ProgramData\\korvel"));
  EXPECT_TRUE(lines.Has(L"ProgramData 权限修复命令已执行完成"));
  EXPECT_TRUE(lines.Has(L"ProgramData 权限修复成功"));
  EXPECT_FALSE(Folder().denyWrite);
  EXPECT_NE(pc.RepairLogText(L"dbg").find(L"takeown exitCode=1 (partial errors are common)"),
            std::wstring::npos);
}

TEST_F(ProgramDataTest, RepairRunsOncePerProcessAndSkipsAJunctionedTree) {
  // With a junction in place of the tree, only the two root commands run and the tree is reported
  // as skipped.
  pc.sec().PlantJunction(L"C:\\ProgramData\\korvel");
  EXPECT_TRUE(N5ProRepairProgramDataPermissions(&lines));
  EXPECT_EQ(Waited().size(), 2u);  // the root only: a junction is not followed
  EXPECT_TRUE(lines.Has(L"跳过 C:\\ProgramData\\korvel（是重解析点（联接或链接））"));
  CollectedLines again;
  // A second call in the same process returns false, runs nothing and reports a single detail
  // line.
  EXPECT_FALSE(N5ProRepairProgramDataPermissions(&again));
  EXPECT_EQ(Waited().size(), 2u);
  EXPECT_EQ(again.detail, (std::vector<std::wstring>{L"ProgramData 权限修复本次运行已执行过，不再重复"}));
}

TEST_F(ProgramDataTest, AToolThatRunsPastTheLimitIsStoppedAndReported) {
  Folder().denyWrite = true;
  // One millisecond over the limit makes takeown count as timed out. It is stopped, nothing after
  // it runs, and the check fails.
  pc.tools().takeownMs = kProgramDataToolTimeoutMs + 1;
  EXPECT_FALSE(CheckProgramDataAccess(&lines));
  EXPECT_EQ(Waited().size(), 1u);  // nothing after the stopped takeown
  EXPECT_TRUE(lines.Has(L"命令超过 120 秒未完成，已停止: \"C:\\Windows\\Sysnative\\takeown.exe\" /f \"C:\\ProgramData\" /a"));
  EXPECT_TRUE(lines.Has(L"ProgramData 权限修复失败，后续下载可能失败"));
}

TEST_F(ProgramDataTest, RepairThatDoesNotHelpOrCannotStart) {
  Folder().denyWrite = true;
  // Here icacls runs but leaves the folder blocked, and the user is neither admin nor elevated.
  // The admin warning appears, both root tools still run, and the final probe reports the folder
  // as still inaccessible.
  pc.tools().icaclsRepairs = false;
  pc.procs().isAdminMember = false;
  pc.procs().isElevated = false;
  EXPECT_FALSE(CheckProgramDataAccess(&lines));
  EXPECT_TRUE(lines.Has(L"修复 ProgramData 权限需要管理员权限"));
  EXPECT_EQ(Waited().size(), 2u);  // both tools are still tried
  EXPECT_TRUE(lines.Has(L"ProgramData 仍无法访问，后续下载可能失败"));

  CollectedLines second;
  // A second SimPc with its own ScopedOs covers a takeown that cannot start at all. That case
  // yields the repair-failed line rather than the still-inaccessible one.
  sim::SimPc bare;  // a PC without takeown
  os::ScopedOs useBare(bare);
  bare.fs().Node(L"C:\\ProgramData")->denyWrite = true;
  bare.procs().Remove(L"takeown");
  EXPECT_FALSE(CheckProgramDataAccess(&second));
  EXPECT_TRUE(second.Has(L"ProgramData 权限修复失败，后续下载可能失败"));
}

TEST_F(ProgramDataTest, ToolsFolder) {
  // A 32-bit process gets the Sysnative alias, and a 64-bit process uses System32 directly.
  EXPECT_EQ(SystemToolsFolder(), L"C:\\Windows\\Sysnative");
  pc.sys().process64 = true;
  EXPECT_EQ(SystemToolsFolder(), L"C:\\Windows\\System32");
}

// The repair hands ProgramData and the maker's tree to the Administrators group: owned by the
// administrator's own account instead, every later walk through them would refuse the
// protected area (no log, no downloads, no repair).
TEST_F(ProgramDataTest, TheRepairLeavesTheProtectedAreaUsable) {
  // Every ProgramData node, including the log tree under kProtectedAreaRoot, starts out owned by
  // the user SID. After the repair each listed path must be owned by S-1-5-32-544, and
  // EnsureTrustedFolderPath must accept the log folder.
  Folder().denyWrite = true;
  const std::wstring logs = kProtectedAreaRoot;
  pc.fs().AddFile(logs + L"\\N5\\info_20240131.log", "line");
  // The owner is set on every existing path under ProgramData, matched case-insensitively, so the
  // deepest log file only changes owner if the repair recurses.
  for (const std::wstring& path : pc.fs().ListAll())
    if (text::StartsWithNoCase(path, L"C:\\ProgramData")) pc.fs().Node(path)->owner = sim::SimSecurity::kUserSid;
  EXPECT_TRUE(CheckProgramDataAccess(&lines));
  for (const std::wstring& path : {std::wstring(L"C:\\ProgramData"), std::wstring(L"C:\\ProgramData\\korvel"), logs, logs + L"\\N5",
                                   logs + L"\\N5\\info_20240131.log"})
    EXPECT_EQ(pc.fs().Node(path)->owner, L"S-1-5-32-544") << text::ToUtf8(path);
  // On failure the refused folder is printed, showing which path in the walk blocked it.
  FolderRefusal refusal;
  EXPECT_TRUE(EnsureTrustedFolderPath(logs + L"\\N5", &refusal)) << text::ToUtf8(refusal.folder);
}
