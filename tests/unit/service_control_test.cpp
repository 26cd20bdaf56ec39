// "Korvel Service" on the simulated PC: the service moves through its states as the sc
// commands the engine runs change it, in virtual time.
#include <gtest/gtest.h>

#include "core/service_control.h"
#include "os/sim/SimPc.h"

using namespace mendaro;

namespace {

// Each detail line sent to the sink is appended to `lines`. Spooler is an unrelated running
// service, so the lookup must find the Korvel one and not simply any service present.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    sink.userData = &lines;
    // The lambda captures nothing, so it converts to the sink's plain function pointer; the vector
    // reaches it through userData.
    sink.onDetailLine = [](const wchar_t* line, void* user) {
      static_cast<std::vector<std::wstring>*>(user)->push_back(line);
    };
    pc.svc().Add(L"Spooler", L"Print Spooler", os::kServiceRunning, os::kStartAuto);
  }
  // Returns, in order, the command lines of every process run whose program base name is "sc".
  std::vector<std::wstring> ScCalls() {
    std::vector<std::wstring> r;
    for (auto& h : pc.procs().history)
      if (sim::SimProcesses::BaseName(h.application) == L"sc") r.push_back(h.commandLine);
    return r;
  }
  // The repair log's accumulated text for one level, such as "info", "dbg" or "error".
  std::wstring Log(const wchar_t* level) { return pc.RepairLogText(level); }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  std::vector<std::wstring> lines;
  ProgressSink sink;
};

}  // namespace

// States 1–7 have names, and 0 and 8 fall back to UNKNOWN; start types 0–4 have labels, and 7 gets
// the unknown label.
TEST_F(ServiceTest, NamesOfStatesAndStartTypes) {
  const std::pair<uint32_t, const wchar_t*> states[] = {
      {1, L"STOPPED"}, {2, L"START_PENDING"}, {3, L"STOP_PENDING"}, {4, L"RUNNING"},
      {5, L"CONTINUE_PENDING"}, {6, L"PAUSE_PENDING"}, {7, L"PAUSED"}, {8, L"UNKNOWN"}, {0, L"UNKNOWN"}};
  for (auto& [n, name] : states) EXPECT_EQ(ServiceStateName(n), name) << n;
  const std::pair<uint32_t, const wchar_t*> types[] = {
      {0, L"引导"}, {1, L"系统"}, {2, L"自动"}, {3, L"手动"}, {4, L"已禁用"}, {7, L"未知"}};
  for (auto& [n, label] : types) EXPECT_EQ(StartTypeLabel(n), label) << n;
}

// The service is found by its display name, matched case-insensitively, while its key name is
// KvSvc. That key name is what is returned and what the sc commands use.
TEST_F(ServiceTest, FoundByDisplayNameUnderAnotherKeyNameAndStartedByThatName) {
  pc.svc().Add(L"KvSvc", L"korvel service", os::kServiceStopped, os::kStartDisabled);
  std::wstring name;
  // Preset to 9 so the test shows that the state was written.
  uint32_t state = 9;
  ASSERT_TRUE(FindKorvelService(&name, &state));
  EXPECT_EQ(name, L"KvSvc");
  EXPECT_EQ(state, os::kServiceStopped);

  KorvelServiceStatus st = QueryKorvelServiceStatus();
  EXPECT_TRUE(st.found);
  EXPECT_FALSE(st.running);
  EXPECT_FALSE(st.autoStart);
  EXPECT_EQ(st.stateName, L"STOPPED");
  EXPECT_EQ(st.startTypeLabel, L"已禁用");
  // A configuration that cannot be read: unknown, not "boot" (type 0), and not automatic.
  pc.svc().Get(L"KvSvc")->denyQueryConfig = true;
  st = QueryKorvelServiceStatus();
  EXPECT_EQ(st.startTypeLabel, L"未知");
  EXPECT_FALSE(st.autoStart);
  pc.svc().Get(L"KvSvc")->denyQueryConfig = false;

  // Disabled first: sc start fails, and the start counts as failed.
  EXPECT_FALSE(N5ProEnsureKorvelServiceRunning(&sink));
  pc.svc().Get(L"KvSvc")->startType = os::kStartDemand;
  lines.clear();
  EXPECT_TRUE(N5ProEnsureKorvelServiceRunning(&sink));
  EXPECT_EQ(ScCalls().back(), L"sc start \"KvSvc\"");
  EXPECT_EQ(lines.back(), L"[Korvel Service] 启动成功，服务已运行");

  StopKorvelServiceForCollection(&sink, L"C:\\collect\\summary.txt");
  EXPECT_EQ(ScCalls().back(), L"sc stop \"KvSvc\"");
  EXPECT_EQ(pc.svc().Get(L"KvSvc")->state, os::kServiceStopped);
}

// The service needs 1500 ms to start and the first wait is 2000 ms, so it is running at the first
// check, and exactly 2000 ms of virtual time pass.
TEST_F(ServiceTest, StoppedServiceStartsWithinTheFirstWait) {
  pc.svc().Add(L"Korvel Service", L"Korvel Service").startDelayMs = 1500;
  uint64_t t0 = pc.simClock().TickCount64();
  EXPECT_TRUE(N5ProEnsureKorvelServiceRunning(&sink));
  EXPECT_EQ(pc.simClock().TickCount64() - t0, 2000u);
  EXPECT_EQ(lines, (std::vector<std::wstring>{
                       L"[Korvel Service] 服务未运行（当前状态: STOPPED），正在尝试启动...",
                       L"[Korvel Service] 启动成功，服务已运行"}));
  EXPECT_NE(Log(L"info").find(L"[N5ProEnsureKorvelServiceRunning] check Korvel Service\r\n"),
            std::wstring::npos);
  EXPECT_NE(Log(L"info").find(L"[N5ProEnsureKorvelServiceRunning] started OK\r\n"), std::wstring::npos);
  // The raw output of sc start goes to the debug log, not to the sink.
  EXPECT_NE(Log(L"dbg").find(L"sc start output: \r\nSERVICE_NAME: Korvel Service"), std::wstring::npos);

  lines.clear();
  // When the service already runs, only one line is written and nothing is started.
  EXPECT_TRUE(N5ProEnsureKorvelServiceRunning(&sink));
  EXPECT_EQ(lines, std::vector<std::wstring>{L"[Korvel Service] 服务已在运行（状态: RUNNING）"});
}

// After the 2000 ms first wait, polling in 500 ms steps reaches the 9000 ms start after 14 polls:
// 2000 + 14 × 500 = 9000.
TEST_F(ServiceTest, SlowStartIsPolledUpToThirtySeconds) {
  // Running after 9 s: polled in 500 ms steps from the end of the first wait.
  auto& slow = pc.svc().Add(L"Korvel Service", L"Korvel Service");
  slow.startDelayMs = 9000;
  uint64_t t0 = pc.simClock().TickCount64();
  EXPECT_TRUE(N5ProEnsureKorvelServiceRunning(&sink));
  EXPECT_EQ(pc.simClock().TickCount64() - t0, 9000u);
  EXPECT_EQ(lines.back(), L"[Korvel Service] 启动成功，服务已运行");

  // Never leaves START_PENDING: gives up after 30 s in all, naming the state.
  pc.svc().Stop(L"Korvel Service");
  // A one-hour delay keeps the service in START_PENDING, so polling runs until the 30000 ms limit.
  pc.svc().Get(L"Korvel Service")->startDelayMs = 3600000;
  lines.clear();
  t0 = pc.simClock().TickCount64();
  EXPECT_FALSE(N5ProEnsureKorvelServiceRunning(&sink));
  EXPECT_EQ(pc.simClock().TickCount64() - t0, 30000u);
  EXPECT_EQ(lines.back(), L"[Korvel Service] 启动后仍未运行（状态: START_PENDING），请手动检查服务或重启电脑");
  EXPECT_NE(Log(L"error").find(L"[N5ProEnsureKorvelServiceRunning] [Korvel Service] 启动后仍未运行（状态: "
                               L"START_PENDING），请手动检查服务或重启电脑\r\n"),
            std::wstring::npos);
}

TEST_F(ServiceTest, MissingServiceAndServiceGoneAfterStart) {
  // With no service present, the call fails with the "not installed" line, and a status query
  // reports not found with an empty state name.
  EXPECT_FALSE(N5ProEnsureKorvelServiceRunning(&sink));
  EXPECT_EQ(lines, std::vector<std::wstring>{L"[Korvel Service] 未找到该服务（可能尚未安装 kv）"});
  EXPECT_FALSE(QueryKorvelServiceStatus().found);
  EXPECT_TRUE(QueryKorvelServiceStatus().stateName.empty());

  pc.svc().Add(L"Korvel Service", L"Korvel Service");
  // The hook runs whenever virtual time advances, so the service disappears during the wait after
  // sc start and the state query that follows fails.
  pc.simClock().onAdvance.push_back([this](uint64_t) { pc.svc().Remove(L"Korvel Service"); });
  lines.clear();
  EXPECT_FALSE(N5ProEnsureKorvelServiceRunning(&sink));
  EXPECT_EQ(lines.back(), L"[Korvel Service] 启动后无法查询服务状态");
  EXPECT_NE(Log(L"error").find(L"[N5ProEnsureKorvelServiceRunning] query failed after sc start\r\n"), std::wstring::npos);
}

// Only demand and disabled are changed to automatic, each with two reported lines; boot, system,
// automatic and the unknown type 7 are left as they are and logged at info level only.
TEST_F(ServiceTest, StartTypeMadeAutomaticOnlyFromDemandOrDisabled) {
  struct Case {
    uint32_t before, after;
    const wchar_t* reported;  // null: nothing reported
  } cases[] = {
      {os::kStartDisabled, os::kStartAuto, L"[Korvel Service] 启动类型为「已禁用」，尝试修改为自动..."},
      {os::kStartDemand, os::kStartAuto, L"[Korvel Service] 启动类型为「手动」，尝试修改为自动..."},
      {os::kStartBoot, os::kStartBoot, nullptr},
      {os::kStartSystem, os::kStartSystem, nullptr},
      {os::kStartAuto, os::kStartAuto, nullptr},
      {7, 7, nullptr},
  };
  pc.svc().Add(L"Korvel Service", L"Korvel Service");
  for (auto& c : cases) {
    pc.svc().Get(L"Korvel Service")->startType = c.before;
    lines.clear();
    N5ProEnsureKorvelServiceAutoStart(&sink);
    EXPECT_EQ(pc.svc().Get(L"Korvel Service")->startType, c.after) << c.before;
    if (c.reported)
      EXPECT_EQ(lines, (std::vector<std::wstring>{c.reported, L"[Korvel Service] 启动类型已修改为自动"}));
    else
      EXPECT_TRUE(lines.empty()) << c.before;
  }
  std::wstring info = Log(L"info");
  EXPECT_NE(info.find(L"[N5ProEnsureKorvelServiceAutoStart] set SERVICE_AUTO_START OK"), std::wstring::npos);
  EXPECT_NE(info.find(L"skip non-manual/disabled type=0 (引导)"), std::wstring::npos);
  EXPECT_NE(info.find(L"skip non-manual/disabled type=1 (系统)"), std::wstring::npos);
  EXPECT_NE(info.find(L"skip non-manual/disabled type=7 (未知)"), std::wstring::npos);
  EXPECT_NE(info.find(L"[N5ProEnsureKorvelServiceAutoStart] already auto"), std::wstring::npos);

  // Not allowed to change it: the failing call is logged and nothing is reported.
  pc.svc().Get(L"Korvel Service")->startType = os::kStartDisabled;
  // With changes denied, OpenService fails with Win32 error 5: the failure goes to the error log,
  // the sink gets nothing, and the type stays disabled.
  pc.svc().Get(L"Korvel Service")->denyChange = true;
  lines.clear();
  N5ProEnsureKorvelServiceAutoStart(&sink);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(pc.svc().Get(L"Korvel Service")->startType, os::kStartDisabled);
  EXPECT_NE(Log(L"error").find(L"[N5ProEnsureKorvelServiceAutoStart] OpenService failed, name=Korvel Service (Win32=5)\r\n"),
            std::wstring::npos);
}

// Reports the state and start type, fixes the type, queries again, then lists security software
// found in two places: an uninstall registry DisplayName and a known install folder, which is
// shown under its own label. A second run finds the type already automatic and writes only two
// lines, with no software list.
TEST_F(ServiceTest, CheckAfterRepairFixesTheStartTypeAndNamesSecuritySoftware) {
  pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceRunning, os::kStartDisabled);
  pc.fs().AddFolder(L"C:\\Program Files (x86)\\Kaspersky Lab");
  // Written in the 64-bit registry view.
  pc.reg().SetString(os::RegRoot::LocalMachine,
                     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\360", L"DisplayName",
                     L"360安全卫士", os::RegView::Bits64);
  N5ProCheckKorvelServiceAfterRepair(&sink);
  EXPECT_EQ(lines, (std::vector<std::wstring>{
                       L"[Korvel Service] 当前状态：RUNNING，启动类型：已禁用",
                       L"[Korvel Service] 启动类型不是自动，尝试修改为自动...",
                       L"[Korvel Service] 启动类型为「已禁用」，尝试修改为自动...",
                       L"[Korvel Service] 启动类型已修改为自动",
                       L"[Korvel Service] 修改后：状态 RUNNING，启动类型 自动",
                       L"检测到以下安全软件，可能会对服务自启动做限制：",
                       L"  - 360安全卫士",
                       L"  - 卡巴斯基",
                       L"建议重启电脑后重新检查 kv 服务状态",
                   }));
  lines.clear();
  N5ProCheckKorvelServiceAfterRepair(&sink);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"[Korvel Service] 当前状态：RUNNING，启动类型：自动",
                                              L"[Korvel Service] 启动类型已为自动"}));
}

// Stopping a service that needs 1000 ms costs 3000 ms of virtual time here. Both the stop and the
// start append a CRLF line to the summary file, which begins with a UTF-8 BOM.
TEST_F(ServiceTest, CollectionStopsAndRestartsWithSummaryLines) {
  pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceRunning, os::kStartAuto).stopDelayMs = 1000;
  const std::wstring summary = L"C:\\collect\\summary.txt";
  pc.fs().AddFolder(L"C:\\collect");
  uint64_t t0 = pc.simClock().TickCount64();
  StopKorvelServiceForCollection(&sink, summary);
  EXPECT_EQ(pc.simClock().TickCount64() - t0, 3000u);
  EXPECT_EQ(pc.svc().Get(L"Korvel Service")->state, os::kServiceStopped);
  StartKorvelServiceAfterCollection(&sink, summary);
  EXPECT_EQ(pc.svc().Get(L"Korvel Service")->state, os::kServiceRunning);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"正在停止 Korvel Service，以便完整收集 kv 日志...",
                                              L"正在重新启动 Korvel Service..."}));
  EXPECT_EQ(pc.fs().Contents(summary),
            "\xEF\xBB\xBF[Service] 已执行 sc stop \"Korvel Service\"，等待进程释放日志文件...\r\n"
            "[Service] 已执行 sc start \"Korvel Service\"\r\n");
  EXPECT_NE(Log(L"info").find(L"[N5ProCollectSystemInfo] sc stop Korvel Service\r\n"), std::wstring::npos);
}
