// "Korvel Service" on both backends: a real test service under Wine's service manager, the
// simulated one natively. The prefix's service takes 5 s to start.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/file_ops.h"
#include "core/process_runner.h"
#include "core/security_software.h"
#include "core/service_control.h"
#include "os/Os.h"
#include "os/text.h"
#include "tests/contract/machine.h"

using namespace mendaro;

namespace {

// Collects every detail line a progress call reports. The sink's userData points at this object's
// own vector, so a Lines must stay where it was built while its sink is in use.
struct Lines {
  std::vector<std::wstring> all;
  ProgressSink sink;
  Lines() {
    sink.userData = &all;
    sink.onDetailLine = [](const wchar_t* line, void* user) {
      static_cast<std::vector<std::wstring>*>(user)->push_back(line);
    };
  }
  // Matches whole lines only: a line that merely contains the text does not count.
  bool Has(const std::wstring& line) const { return std::find(all.begin(), all.end(), line) != all.end(); }
};

// Gives the current service state, or 0 when the query fails, for example for an unknown name. The
// error code is dropped.
uint32_t State(const std::wstring& name) {
  uint32_t e = 0;
  return os::os().services().QueryState(name, &e).value_or(0);
}

// Waits (10 s at most) until the service reaches the state.
bool WaitForState(const std::wstring& name, uint32_t state) {
  // Polls every 100 ms, 100 times at most. The loop stops early once the state matches.
  for (int i = 0; i < 100 && State(name) != state; ++i) os::os().clock().Sleep(100);
  // Checks once more after the loop, so a state reached during the last sleep still counts.
  return State(name) == state;
}

// Quotes the name so that one with spaces, such as "Korvel Service", reaches sc as a single
// argument. The output and the result are ignored: callers check the state instead.
void Sc(const std::wstring& verb, const std::wstring& name) {
  std::wstring out;
  N5ProExecuteCommand(L"sc " + verb + L" \"" + name + L"\"", out);
}

// A service still starting (Korvel Service takes 5 s) is first waited out to RUNNING, and only
// then is sc stop sent. That wait's result is not checked.
void MakeStopped(const std::wstring& name) {
  if (State(name) != os::kServiceStopped) {
    WaitForState(name, os::kServiceRunning);
    Sc(L"stop", name);
  }
  // The state reached goes into the failure message.
  ASSERT_TRUE(WaitForState(name, os::kServiceStopped)) << State(name);
}

}  // namespace

// The simulated service is seeded stopped with a demand start. That is why the status shows not
// running, not automatic, and carries the label 手动.
TEST(ContractService, FoundByDisplayNameWithStateAndStartType) {
  MakeStopped(L"Korvel Service");
  std::wstring name;
  uint32_t state = 0;
  ASSERT_TRUE(FindKorvelService(&name, &state));
  EXPECT_EQ(name, L"Korvel Service");
  EXPECT_EQ(state, os::kServiceStopped);
  KorvelServiceStatus st = QueryKorvelServiceStatus();
  EXPECT_TRUE(st.found);
  EXPECT_FALSE(st.running);
  EXPECT_FALSE(st.autoStart);
  EXPECT_EQ(st.stateName, L"STOPPED");
  EXPECT_EQ(st.startTypeLabel, L"手动");
}

// KvOther's key name and display name differ, which lets the test tell which of the two sc
// accepts.
TEST(ContractService, ScOpensServicesByKeyNameOnly) {
  uint32_t e = 0;
  auto list = os::os().services().Enumerate(&e);
  ASSERT_TRUE(list);
  auto it = std::find_if(list->begin(), list->end(),
                         [](const os::ServiceInfo& s) { return s.serviceName == L"KvOther"; });
  ASSERT_NE(it, list->end());
  EXPECT_EQ(it->displayName, L"Korvel Other Test Service");

  MakeStopped(L"KvOther");
  // By display name nothing starts: this is why the engine runs sc with the key name found.
  Sc(L"start", L"Korvel Other Test Service");
  // KvOther starts in 300 ms, so after 500 ms a start by display name would have shown.
  os::os().clock().Sleep(500);
  EXPECT_EQ(State(L"KvOther"), os::kServiceStopped);
  Sc(L"start", L"KvOther");
  EXPECT_TRUE(WaitForState(L"KvOther", os::kServiceRunning));
  // Leaves KvOther stopped, as the next tests expect.
  MakeStopped(L"KvOther");
}

// From STOPPED, the call must wait out the 5-second start before it can report success in its last
// line.
TEST(ContractService, EnsureRunningWaitsOutASlowStart) {
  MakeStopped(L"Korvel Service");
  Lines lines;
  EXPECT_TRUE(N5ProEnsureKorvelServiceRunning(&lines.sink));
  ASSERT_FALSE(lines.all.empty());
  EXPECT_EQ(lines.all.front(), L"[Korvel Service] 服务未运行（当前状态: STOPPED），正在尝试启动...");
  EXPECT_EQ(lines.all.back(), L"[Korvel Service] 启动成功，服务已运行");
  EXPECT_EQ(State(L"Korvel Service"), os::kServiceRunning);

  // The second call finds the service running and reports exactly one line, without starting it
  // again.
  Lines again;
  EXPECT_TRUE(N5ProEnsureKorvelServiceRunning(&again.sink));
  EXPECT_EQ(again.all, std::vector<std::wstring>{L"[Korvel Service] 服务已在运行（状态: RUNNING）"});
}

TEST(ContractService, CheckAfterRepairSetsAutomaticAndNamesSecurityProducts) {
  uint32_t e = 0;
  // Demand start first, so that the repair has a start type to change.
  ASSERT_TRUE(os::os().services().SetStartType(L"Korvel Service", os::kStartDemand, &e));
  Lines lines;
  N5ProCheckKorvelServiceAfterRepair(&lines.sink);
  ASSERT_GE(lines.all.size(), 5u);
  EXPECT_EQ(lines.all[1], L"[Korvel Service] 启动类型不是自动，尝试修改为自动...");
  EXPECT_EQ(lines.all[2], L"[Korvel Service] 启动类型为「手动」，尝试修改为自动...");
  EXPECT_EQ(lines.all[3], L"[Korvel Service] 启动类型已修改为自动");
  // These product names come from the simulated McAfee and 360 uninstall entries and the Kaspersky
  // Lab program folder.
  EXPECT_TRUE(lines.Has(L"  - 360安全卫士"));
  EXPECT_TRUE(lines.Has(L"  - McAfee 迈克菲"));
  EXPECT_TRUE(lines.Has(L"  - 卡巴斯基"));
  EXPECT_EQ(os::os().services().QueryStartType(L"Korvel Service", &e).value_or(0), os::kStartAuto);
  EXPECT_TRUE(QueryKorvelServiceStatus().autoStart);
  // Only the start type changed: the service still starts the same program.
  ASSERT_TRUE(os::os().services().SetStartType(L"Korvel Service", os::kStartDemand, &e));
  EXPECT_EQ(QueryKorvelServiceStatus().startTypeLabel, L"手动");
}

TEST(ContractService, StoppedAndRestartedAroundACollection) {
  const std::wstring summary = contract::Scratch() + L"\\service-summary.txt";
  uint32_t e = 0;
  // Removes any summary from an earlier run, so the comparison below sees only this run's lines.
  os::os().files().Delete(summary, &e);
  Lines lines;
  if (State(L"Korvel Service") != os::kServiceRunning) {
    Sc(L"start", L"Korvel Service");
    ASSERT_TRUE(WaitForState(L"Korvel Service", os::kServiceRunning));
  }
  // Returns only once the service has stopped: the next check reads STOPPED at once.
  StopKorvelServiceForCollection(&lines.sink, summary);
  EXPECT_EQ(State(L"Korvel Service"), os::kServiceStopped);
  StartKorvelServiceAfterCollection(&lines.sink, summary);
  // The start is not waited for: two seconds after the command a 5-second start is still
  // pending (the three left leave room for a slow machine).
  EXPECT_EQ(State(L"Korvel Service"), os::kServiceStartPending);
  EXPECT_TRUE(WaitForState(L"Korvel Service", os::kServiceRunning));
  // The summary must begin with the UTF-8 byte-order mark, followed by one CR LF line per sc
  // command, stop before start.
  EXPECT_EQ(os::os().files().ReadAll(summary, &e).value_or(""),
            "\xEF\xBB\xBF[Service] 已执行 sc stop \"Korvel Service\"，等待进程释放日志文件...\r\n"
            "[Service] 已执行 sc start \"Korvel Service\"\r\n");
  // Waits out the pending start and stops the service again for the tests that follow.
  MakeStopped(L"Korvel Service");
}

TEST(ContractSecurity, ProductsFromBothUninstallViewsAndTheProgramFolder) {
  std::vector<std::wstring> products;
  EXPECT_TRUE(DetectSecuritySoftware(products));
  // The order matters: the names are compared as a whole vector.
  EXPECT_EQ(products, (std::vector<std::wstring>{L"360安全卫士", L"McAfee 迈克菲", L"卡巴斯基"}));
}
