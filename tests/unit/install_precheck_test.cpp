// The stand-alone pieces of the one-click runtime repair: sc's state number, stopping the
// runtime's kernel services before an install, the SP1 progress lines, the once-per-run flag.
#include <gtest/gtest.h>

#include "collected_lines.h"
#include "os/sim/SimPc.h"
#include "runtime/install_precheck.h"

using namespace mendaro;

// ParseScState takes the digits after the first "STATE" that is followed by optional white space,
// a colon and a number; a "STATE" without digits is passed over, and a number too large for 32
// bits comes back as 0xFFFFFFFF.
TEST(ParseScState, FirstMatchOfTheStatePattern) {
  struct Case {
    const wchar_t* output;
    bool ok;
    uint32_t state;
  } cases[] = {
      {L"SERVICE_NAME: vlock\r\n        TYPE               : 1  KERNEL_DRIVER\r\n"
       L"        STATE              : 4  RUNNING\r\n",
       true, 4},
      {L"STATE:1", true, 1},
      {L"STATE\t:\r\n  3  STOP_PENDING", true, 3},
      {L"STATE : RUNNING\r\nSTATE : 7 PAUSED", true, 7},  // the first "STATE" has no number
      {L"XSTATE : 2", true, 2},                           // no word boundary in the pattern
      {L"STATE : 99999999999", true, 0xFFFFFFFF},
      {L"STATE :", false, 0},
      {L"[SC] OpenService FAILED 1060", false, 0},
      {L"", false, 0},
  };
  for (const Case& c : cases) {
    // The 12345 start value shows that a passing case really wrote the state; after a failure the
    // value is not checked.
    uint32_t state = 12345;
    EXPECT_EQ(ParseScState(c.output, &state), c.ok) << c.output;
    if (c.ok) EXPECT_EQ(state, c.state) << c.output;
  }
}

class StopBeforeInstallTest : public ::testing::Test {
 protected:
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
  bool pending = false;
};

// A running service is queried, stopped and then queried again after a wait of at least 2000
// simulated milliseconds; the four detail lines come in that order.
TEST_F(StopBeforeInstallTest, ARunningServiceIsStoppedAndQueriedAgain) {
  pc.svc().Add(L"vlock", L"vlock", os::kServiceRunning);
  const uint64_t before = pc.clock().TickCount64();
  StopServiceBeforeInstall(L"vlock", &lines, pending);
  EXPECT_EQ(lines.detail, (std::vector<std::wstring>{
                              L"执行: sc query vlock", L"[vlock] STATE : 4 RUNNING",
                              L"执行: sc stop vlock", L"[vlock] 停止后 STATE : 1 STOPPED"}));
  EXPECT_FALSE(pending);
  EXPECT_GE(pc.clock().TickCount64() - before, 2000u);
  EXPECT_EQ(pc.svc().Get(L"vlock")->state, os::kServiceStopped);
}

TEST_F(StopBeforeInstallTest, AServiceThatStaysStopPendingIsFlagged) {
  // A stop delay of 600000 ms outlasts the wait, so the second query still sees STOP_PENDING and
  // the pending flag is set.
  pc.svc().Add(L"vguard", L"vguard", os::kServiceRunning).stopDelayMs = 600000;
  StopServiceBeforeInstall(L"vguard", &lines, pending);
  EXPECT_TRUE(lines.Has(L"[vguard] 停止后 STATE : 3 STOP_PENDING"));
  EXPECT_TRUE(pending);

  // Found already pending: flagged without a stop.
  CollectedLines again;
  bool pending2 = false;
  // The service is still pending from the first call, so this run reports it without running sc
  // stop and still sets the flag.
  StopServiceBeforeInstall(L"vguard", &again, pending2);
  EXPECT_TRUE(again.Has(L"[vguard] 处于 STOP_PENDING（服务可能已转内核）"));
  EXPECT_TRUE(pending2);
}

TEST_F(StopBeforeInstallTest, MissingStoppedAndOtherStates) {
  StopServiceBeforeInstall(L"vlock", &lines, pending);
  EXPECT_TRUE(lines.Has(L"[vlock] 服务未安装，跳过"));

  pc.svc().Add(L"vguard", L"vguard", os::kServiceStopped);
  StopServiceBeforeInstall(L"vguard", &lines, pending);
  EXPECT_TRUE(lines.Has(L"[vguard] 已停止，继续下一步"));

  pc.svc().Add(L"vpause", L"vpause", os::kServicePaused);
  StopServiceBeforeInstall(L"vpause", &lines, pending);
  EXPECT_TRUE(lines.Has(L"执行: sc stop vpause（非 RUNNING/STOPPED，尝试停止）"));
  EXPECT_FALSE(pending);

  // An empty service name must start no sc process, so the process history length stays the same.
  size_t runs = pc.procs().history.size();
  StopServiceBeforeInstall(L"", &lines, pending);
  EXPECT_EQ(pc.procs().history.size(), runs);
}

TEST(ReportSp1Progress, ProgressAlwaysAndALineEveryTenPerCent) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  CollectedLines lines;
  std::vector<std::pair<std::wstring, int>> progress;
  // onProgress is called on every report and records stage=percent in summary; a null stage
  // arrives as an empty string, which gives "=100".
  lines.sink.onProgress = [](const wchar_t* stage, int percent, void* u) {
    static_cast<CollectedLines*>(u)->summary.push_back(std::wstring(stage) + L"=" + std::to_wstring(percent));
  };
  // Only multiples of ten get a detail line, so 0, 40, 100 and 70 get one and 5 does not; 70 after
  // 100 shows that no order of reports is enforced. "download" and "INSTALL" choose their own
  // wording, while null and "unpack" get the generic one.
  ReportSp1Progress(0, L"download", lines.sink);
  ReportSp1Progress(5, L"download", lines.sink);
  ReportSp1Progress(40, L"INSTALL", lines.sink);
  ReportSp1Progress(100, nullptr, lines.sink);
  ReportSp1Progress(70, L"unpack", lines.sink);
  EXPECT_TRUE(lines.Has(L"正在下载 Windows 7 SP1 0%"));
  EXPECT_FALSE(lines.Has(L"正在下载 Windows 7 SP1 5%"));
  EXPECT_TRUE(lines.Has(L"正在安装 Windows 7 SP1 40%"));
  EXPECT_TRUE(lines.Has(L"处理中 100%"));
  EXPECT_TRUE(lines.Has(L"处理中 70%"));
  for (const wchar_t* p : {L"download=0", L"download=5", L"INSTALL=40", L"=100", L"unpack=70"})
    EXPECT_NE(std::find(lines.summary.begin(), lines.summary.end(), p), lines.summary.end()) << p;
}

TEST(NetRepairOnce, OnlyTheFirstMarkCounts) {
  // The done flag lives for the whole test process, so it is cleared before and after; only the
  // first Mark returns true.
  ResetNetRepairDoneForTest();
  EXPECT_FALSE(NetRepairDoneThisRun());
  EXPECT_TRUE(MarkNetRepairDoneThisRun());
  EXPECT_FALSE(MarkNetRepairDoneThisRun());
  EXPECT_TRUE(NetRepairDoneThisRun());
  ResetNetRepairDoneForTest();
}
