// Findings, plan, repair and verdicts on simulated PCs, as one table: the fault the PC starts
// with, what the repair's steps do to it, and the plan, lines and verdicts that must follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "core/endpoints.h"
#include "core/service_control.h"
#include "diagnosis/verified_repair.h"
#include "os/sim/SimPc.h"
#include "os/sim/programs/system_tools.h"
#include "os/sim/sim_device_states.h"
#include "os/text.h"
#include "runtime/install_precheck.h"
#include "runtime/one_click_repair.h"
#include "runtime/runtime_install.h"
#include "runtime/system_repairs.h"
#include "runtime/win7_strategy.h"
#include "tests/unit/collected_lines.h"
#include "tests/unit/sim_runtime.h"
#include "tests/unit/win7_pc.h"

using namespace mendaro;
using namespace mendaro::diagnosis;

namespace {

// Installer path used by the rows that put an installer in place; the expected summary of the
// refused row quotes this file name.
const std::wstring kInstaller = L"C:\\Users\\user\\Downloads\\korvel_installer_pub_2.8.0.1.exe";
// Instance id of the simulated dongle. DeviceId() prefixes it to form the finding id that the
// driver rows expect a verdict for.
const std::wstring kNorva4Device = L"USB\\VID_0471&PID_6E00\\N4NODRIVER";

// One simulated PC per row. Members initialize in declaration order, so w is built before rt, and
// InstallSimRuntime attaches the runtime to that same w.pc.
struct Pc {
  win7test::Win7Pc w;  // its Windows is set per row
  std::shared_ptr<SimRuntime> rt = InstallSimRuntime(w.pc);
};

// Value-initializes the reported version, replacing the one Win7Pc set. Rows call this first when
// they want the PC off its Windows 7 setup.
void Windows10(Pc& p) { p.w.pc.sys().version = {}; }

// Starts a row with the runtime already installed by the real install code. installerRuns is
// cleared afterwards, so later checks see only the runs the repair itself makes.
void RuntimeInstalledAndRunning(Pc& p) {
  AddInstaller(p.w.pc, p.rt, kInstaller);
  // An ASSERT in a void helper returns only from the helper, but the failure is still recorded
  // against the test.
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(nullptr).succeeded);
  p.rt->installerRuns.clear();
}

// A Norva4 dongle plugged in whose driver is missing (problem 28).
void Norva4DeviceWithoutDriver(Pc& p) {
  // Replaces the whole device tree with one present node that has problem code 28 and no driver
  // service. This is the state the driver rows start from.
  p.w.pc.dev().treeNodes = {sim::StateNode({kNorva4Device.c_str(), true, 28, nullptr, 2})};
}

// The service comes up with the install and falls over two seconds later.
void ServiceStopsTwoSecondsAfterStarting(Pc& p) {
  // pc is captured as a raw pointer; p outlives both lambdas only for the length of the test that
  // owns it.
  sim::SimPc* pc = &p.w.pc;
  // Shared by both lambdas so they see one start time after this function returns. Zero means "not
  // started yet".
  auto startedAt = std::make_shared<uint64_t>(0);
  // Runs during the simulated install and records the tick at which the service came up.
  p.rt->whileInstalling = [pc, startedAt] { *startedAt = pc->clock().TickCount64(); };
  // Called on each clock advance. Example: the install starts at tick 5000, so an advance to 6999
  // does nothing and an advance to 7000 stops the service.
  pc->simClock().onAdvance.push_back([pc, startedAt](uint64_t now) {
    if (*startedAt && now >= *startedAt + 2000) {
      // After the stop, startedAt is cleared so the service is stopped only once.
      pc->svc().Stop(kKorvelServiceName);
      *startedAt = 0;
    }
  });
}

using Flow = std::function<bool(Pc&, RepairKind, const ProgressSink*, RepairEffects&, bool&)>;

// Ignores the Pc and runs the product's own repair flow. Rows that simulate a repair instead pass
// lambdas that edit the Pc directly.
bool RealFlow(Pc&, RepairKind kind, const ProgressSink* sink, RepairEffects& effects, bool& early) {
  return RunRepairFlow(kind, sink, effects, early);
}

// One scenario: the fault to apply, the repair to run, and what the plan, the verdicts, the
// overall result and the summary lines must show.
struct Row {
  // Stripped to its letters and digits to form the gtest parameter name, so no two rows may share
  // those characters.
  const char* name;
  std::function<void(Pc&)> fault;
  RepairKind kind;
  Flow flow;
  bool offline;                                   // as the plan is told
  const char* blockedStep;                        // the plan's first step that cannot run; "" none
  const char* blockedMissing;                     // what it lacks
  std::map<std::string, VerdictKind> verdicts;    // finding id → verdict (every verdict listed)
  Overall overall;
  const wchar_t* summaryPrefix;                   // a line the summary view shows
  bool earlyStop;
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Finding id of the dongle: kDevicePrefix followed by the UTF-8 form of the instance id.
std::string DeviceId() { return std::string(kDevicePrefix) + text::ToUtf8(kNorva4Device); }

// The first two rows are blocked at "prepare" for lack of an installer, stop early and leave every
// finding NotFixed. The other rows run through to verification.
const Row kRows[] = {
    {"installer missing, offline",
     [](Pc& p) { Windows10(p); },
     RepairKind::Norva5, &RealFlow, true, "prepare", "installer",
     {{kRuntime, VerdictKind::NotFixed}, {kService, VerdictKind::NotFixed}},
     Overall::NotFixed, L"请从 https://localhost/tools.html 下载 Tessium用户工具", true},
    {"installer refused (not signed by the maker)",
     [](Pc& p) {
       // An installer present but unsigned still counts as the missing "installer" for the plan.
       Windows10(p);
       // The false argument leaves the file without a maker's signature.
       AddInstaller(p.w.pc, p.rt, kInstaller, "MZ an unsigned installer", false);
     },
     RepairKind::Norva5, &RealFlow, true, "prepare", "installer",
     {{kRuntime, VerdictKind::NotFixed}, {kService, VerdictKind::NotFixed}},
     Overall::NotFixed, L"安装程序未通过校验：korvel_installer_pub_2.8.0.1.exe 没有数字签名", true},
    {"service that starts",
     [](Pc& p) {
       // Same as the missing-installer row but with an installer in place. The plan is told it is
       // offline, yet no step is blocked.
       Windows10(p);
       AddInstaller(p.w.pc, p.rt, kInstaller);
     },
     RepairKind::Norva5, &RealFlow, true, "", "",
     {{kRuntime, VerdictKind::Fixed}, {kService, VerdictKind::Fixed}},
     Overall::Fixed, L"已修复：Korvel Service：正在运行", false},
    {"service that starts and stops again after two seconds",
     [](Pc& p) {
       Windows10(p);
       AddInstaller(p.w.pc, p.rt, kInstaller);
       // The install succeeds, so the runtime is Fixed. The service's stop two seconds later turns
       // its finding and the overall result to NotFixed.
       ServiceStopsTwoSecondsAfterStarting(p);
     },
     RepairKind::Norva5, &RealFlow, false, "", "",
     {{kRuntime, VerdictKind::Fixed}, {kService, VerdictKind::NotFixed}},
     Overall::NotFixed, L"未修复：Korvel Service：未运行（STOPPED）", false},
    {"SHA-2 patch that waits for a restart",
     [](Pc& p) {
       // Win7 answers are set before the runtime installs. The fixture's Reset clears them when
       // the row ends.
       SetWin7AnswersForTest(1, 1);
       RuntimeInstalledAndRunning(p);
       // Two patch packages are recorded in different states. The expected summary reports the
       // first as installed and the second as waiting for a restart, giving NeedsRestart.
       p.w.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
       p.w.Cbs(L"Package_for_KB4474419~31bf3856ad364e35~amd64~~6.1.3.2", 0x60);
     },
     RepairKind::Norva5, &RealFlow, false, "", "",
     {{kSha2Patches, VerdictKind::NeedsRestart}},
     Overall::NeedsRestart, L"需重启电脑后复查：SHA-2 补丁：KB4490628 已安装，KB4474419 待重启生效", false},
    {"driver family whose device still reports a problem code",
     [](Pc& p) {
       Windows10(p);
       // No real flow runs here: the lambda just returns true, so the device's unchanged problem
       // code alone decides NotFixed.
       Norva4DeviceWithoutDriver(p);
     },
     // The wizard says it succeeded; the device still reports 28.
     RepairKind::Norva4, [](Pc&, RepairKind, const ProgressSink*, RepairEffects&, bool&) { return true; }, false, "",
     "", {{DeviceId(), VerdictKind::NotFixed}},
     Overall::NotFixed, L"未修复：", false},
    {"driver family whose device works after the repair",
     [](Pc& p) {
       Windows10(p);
       Norva4DeviceWithoutDriver(p);
     },
     RepairKind::Norva4,
     [](Pc& p, RepairKind, const ProgressSink*, RepairEffects&, bool&) {
       // Puts the node back with problem code 0 and a named driver service. Verification reads
       // that as the device working again.
       p.w.pc.dev().treeNodes = {sim::StateNode({kNorva4Device.c_str(), true, 0, L"Ostra4Usb", 2})};
       return true;
     },
     false, "", "", {{DeviceId(), VerdictKind::Fixed}}, Overall::Fixed, L"已修复：", false},
    {"nothing this repair mends", [](Pc& p) { Windows10(p); }, RepairKind::Norva4,
     [](Pc&, RepairKind, const ProgressSink*, RepairEffects&, bool&) { return true; }, false, "", "", {},
     Overall::Fixed, L"修复前未发现此修复能处理的问题", false},
};

// Reset runs in both the constructor and the destructor, so no row or other test inherits the Win7
// answers, the network-repair flag or the last-repair record of another.
class RepairVerification : public ::testing::TestWithParam<Row> {
 protected:
  RepairVerification() { Reset(); }
  ~RepairVerification() override { Reset(); }
  static void Reset() {
    ResetWin7AnswersForTest();
    ResetNetRepairDoneForTest();
    ForgetLastRepairForTest();
  }
};

}  // namespace

// First checks the plan built from the PC's findings. Then it runs the verified repair with the
// row's flow and compares the verdicts, the overall result, the summary lines and, after an early
// stop, the untouched PC.
TEST_P(RepairVerification, PlanLinesAndVerdicts) {
  const Row& row = GetParam();
  Pc p;
  // The fault is applied before anything is read, so the findings reflect it.
  row.fault(p);

  // The plan for this PC, told whether it is offline.
  PlanFacts facts = ReadPlanFacts(row.offline);
  const std::vector<Finding> found = FindingsOf(ReadPcState());
  const std::vector<PlanStep> plan = BuildPlan(row.kind, found, facts);
  const PlanStep* blocked = FirstBlockedStep(plan);
  // An empty blockedStep (its first character is NUL) means no step may be blocked.
  if (*row.blockedStep) {
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->step, row.blockedStep);
    EXPECT_EQ(blocked->blockedBy->missing, row.blockedMissing);
  } else {
    // gtest evaluates the streamed message only when the check fails, which is exactly when
    // blocked is non-null.
    EXPECT_EQ(blocked, nullptr) << blocked->step;
  }
  for (const auto& entry : row.verdicts) {
    const auto& id = entry.first;  // a named copy: a lambda cannot capture a structured binding in C++17
    // Every finding the verdicts name is one a step of the plan addresses.
    EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [&](const PlanStep& s) {
      // because lists the finding ids a step addresses. Each expected verdict must come from a
      // finding the plan meant to handle.
      return std::find(s.because.begin(), s.because.end(), id) != s.because.end();
    })) << id;
  }

  CollectedLines lines;
  // RunVerifiedRepair's callback has no Pc parameter, so the lambda binds this test's Pc and hands
  // it to the row's flow.
  const RepairRun run = RunVerifiedRepair(row.kind, &lines, [&](RepairKind k, const ProgressSink* s, RepairEffects& e, bool& early) {
    return row.flow(p, k, s, e, early);
  });
  EXPECT_EQ(run.stoppedEarly, row.earlyStop);
  std::map<std::string, VerdictKind> got;
  // Keyed by finding id, so a repeated id would keep only its last verdict.
  for (const Verdict& v : run.verdicts) got[v.finding] = v.verdict;
  // Map equality: the ids and their verdicts must match exactly, so a row must list every verdict.
  EXPECT_EQ(got, row.verdicts);
  EXPECT_EQ(run.overall, row.overall);
  // rfind(prefix, 0) == 0 is a starts-with test, so the prefix must open some summary line.
  EXPECT_TRUE(std::any_of(lines.summary.begin(), lines.summary.end(),
                          [&](const std::wstring& l) { return l.rfind(row.summaryPrefix, 0) == 0; }))
      << text::ToUtf8(row.summaryPrefix);
  // The early stop changes nothing and tells no verdicts; otherwise each verdict has its line.
  const auto verdictLine = [](const std::wstring& l) {
    // A verdict line is any summary line that starts with one of the three verdict prefixes.
    return l.rfind(L"已修复：", 0) == 0 || l.rfind(L"未修复：", 0) == 0 || l.rfind(L"需重启电脑后复查：", 0) == 0;
  };
  // Example: the row whose service stops again has two verdicts, so two verdict lines are
  // expected. An early stop expects none.
  EXPECT_EQ(static_cast<size_t>(std::count_if(lines.summary.begin(), lines.summary.end(), verdictLine)),
            row.earlyStop ? 0u : run.verdicts.size());
  // After an early stop, the PC shows no Winsock reset, no installer run and no pnputil process.
  if (row.earlyStop) {
    EXPECT_EQ(p.w.pc.tools().winsockResets, 0);
    EXPECT_TRUE(p.rt->installerRuns.empty());
    for (const auto& r : p.w.pc.procs().history)
      EXPECT_EQ(r.commandLine.find(L"pnputil"), std::wstring::npos) << text::ToUtf8(r.commandLine);
  }
  // No "reboot" guess at the end of a failed repair: the verdicts say what is left.
  for (const std::wstring& l : lines.summary) EXPECT_EQ(l.find(L"请查看日志或重启电脑"), std::wstring::npos);
  // The run is recorded as the last repair with the same number of verdicts.
  ASSERT_TRUE(LastRepair().has_value());
  EXPECT_EQ(LastRepair()->verdicts.size(), run.verdicts.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RepairVerification, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // Example: "installer missing, offline" becomes
                           // "installermissingoffline".
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

TEST(RepairVerdicts, TheClosingPairAndTheExitFollowFromTheVerdicts) {
  // Builds a verdict for a finding named "x" with the given kind. Only the kind matters to
  // OverallOf.
  auto v = [](VerdictKind k) { return Verdict{"x", {}, {}, k}; };
  struct Case {
    std::vector<Verdict> verdicts;
    bool flowOk;
    Overall overall;
  } cases[] = {
      {{v(VerdictKind::Fixed), v(VerdictKind::Fixed)}, false, Overall::Fixed},
      {{v(VerdictKind::Fixed), v(VerdictKind::NeedsRestart)}, false, Overall::NeedsRestart},
      {{v(VerdictKind::NeedsRestart), v(VerdictKind::NotFixed)}, true, Overall::NotFixed},
      {{v(VerdictKind::Fixed), v(VerdictKind::NotRecheckable)}, true, Overall::NotFixed},
      {{}, true, Overall::Fixed},  // nothing was wrong: the flow's own result
      {{}, false, Overall::NotFixed},
  };
  // Any NotFixed or NotRecheckable verdict makes the result NotFixed, even when the flow
  // succeeded. All Fixed gives Fixed, even when the flow failed. NeedsRestart beats Fixed. With no
  // verdicts, the flow's result decides.
  for (const Case& c : cases) EXPECT_EQ(OverallOf(c.verdicts, c.flowOk), c.overall);
  RepairRun run;
  run.overall = Overall::NeedsRestart;
  // A default-built run has the Norva5 kind, so the English Norva5 restart wording is expected.
  EXPECT_EQ(ClosingLine(run).english, L"Norva5 repair done; restart the PC to finish");
  run.kind = RepairKind::Norva4;
  run.overall = Overall::NotFixed;
  // Switching the kind to Norva4 with NotFixed selects the Norva4 failure text in Chinese.
  EXPECT_EQ(ClosingLine(run).chinese, L"Norva4驱动修复失败");
}

TEST(RepairVerdicts, AnUnpluggedDeviceCannotBeCheckedAgain) {
  // A Norva4 device finding.
  Finding before{std::string(kDevicePrefix) + "USB\\X\\1", true, {L"甲", L"A"}, Mender::Norva4, false};
  // With no findings in the second argument, the device is no longer seen. That gives
  // NotRecheckable, never Fixed.
  const std::vector<Verdict> verdicts = Verify({before}, {}, Mender::Norva4, {});
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].verdict, VerdictKind::NotRecheckable);
  // A finding the other repair mends is not this repair's verdict.
  EXPECT_TRUE(Verify({before}, {}, Mender::Norva5, {}).empty());
}
