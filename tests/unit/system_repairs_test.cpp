/*
 * Drives two system repairs on the simulated PC and checks their effects and their report lines.
 * The Winsock reset launches netsh through the Sysnative path and reports each run's outcome to
 * the collected detail lines, with failures also going to the summary. The TrustedInstaller repair
 * rewrites the service's binary path directly through the service manager, without starting any
 * process.
 */
#include <gtest/gtest.h>

#include "os/sim/SimPc.h"
#include "os/sim/programs/system_tools.h"
#include "runtime/system_repairs.h"
#include "tests/unit/collected_lines.h"

using namespace mendaro;

namespace {
class SystemRepairsTest : public ::testing::Test {
 protected:
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
};
}  // namespace

TEST_F(SystemRepairsTest, WinsockResetRunsNetshAndReportsItsOutcome) {
  // Twice in a row: nothing is remembered between runs.
  EXPECT_TRUE(N5ProResetWinsock(&lines));
  EXPECT_TRUE(N5ProResetWinsock(&lines));
  EXPECT_EQ(pc.tools().winsockResets, 2);
  // The executable path is quoted and goes through Sysnative. The fixture records every launch, so
  // back() is the latest one.
  EXPECT_EQ(pc.procs().history.back().commandLine, L"\"C:\\Windows\\Sysnative\\netsh.exe\" winsock reset");
  EXPECT_EQ(lines.detail, (std::vector<std::wstring>{L"netsh winsock reset 执行完成",
                                                      L"netsh winsock reset 执行完成"}));

  CollectedLines failed;
  pc.tools().netshExitCode = 1;  // not elevated
  EXPECT_FALSE(N5ProResetWinsock(&failed));
  EXPECT_EQ(failed.detail, (std::vector<std::wstring>{L"netsh winsock reset 执行失败，退出码 1"}));
  // On failure the same line also goes to the summary, not only to the detail.
  EXPECT_EQ(failed.summary, failed.detail);

  CollectedLines missing;
  // With netsh gone, the launch itself fails. Error 2 is shown to the user and logged at error
  // level with its Win32 code.
  pc.procs().Remove(L"netsh");
  EXPECT_FALSE(N5ProResetWinsock(&missing));
  EXPECT_EQ(missing.detail, (std::vector<std::wstring>{L"netsh winsock reset 执行失败，错误 2"}));
  EXPECT_NE(pc.RepairLogText(L"error").find(L"[N5ProResetWinsock] netsh winsock reset failed (Win32=2)"),
            std::wstring::npos);
}

TEST_F(SystemRepairsTest, TrustedInstallerGetsTheUnexpandedShippedPath) {
  auto& ti = pc.svc().Add(L"TrustedInstaller", L"Windows Modules Installer");
  ti.binaryPath = L"C:\\Users\\user\\evil.exe";
  pc.sys().environment[L"SYSTEMROOT"] = L"C:\\Users\\user";  // must not leak into the path
  EXPECT_TRUE(N5ProRepairTrustedInstaller(&lines));
  // The literal %SystemRoot% text is written unexpanded, so the planted SYSTEMROOT value never
  // reaches the stored path.
  EXPECT_EQ(pc.svc().Get(L"TrustedInstaller")->binaryPath,
            L"%SystemRoot%\\servicing\\TrustedInstaller.exe");
  EXPECT_TRUE(lines.Has(L"TrustedInstaller服务修复完成"));
  EXPECT_TRUE(pc.procs().history.empty());  // no command interpreter involved

  CollectedLines failed;
  // With the service removed, the repair fails and reports error 1060.
  pc.svc().Remove(L"TrustedInstaller");
  EXPECT_FALSE(N5ProRepairTrustedInstaller(&failed));
  EXPECT_EQ(failed.detail, (std::vector<std::wstring>{L"TrustedInstaller服务修复失败，错误 1060"}));
}
