// The one-click runtime repair on simulated PCs: Windows 10 (fresh, broken runtime, a
// service that never starts), Windows 7 SP0 and SP1, the SHA-2 patch outcomes and the
// installer's exit codes.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/service_control.h"
#include "os/sim/SimPc.h"
#include "os/sim/programs/system_tools.h"
#include "os/text.h"
#include "runtime/install_precheck.h"
#include "runtime/installer_source.h"
#include "runtime/one_click_repair.h"
#include "runtime/win7_strategy.h"
#include "tests/unit/collected_lines.h"
#include "tests/unit/sim_runtime.h"
#include "tests/unit/win7_pc.h"

using namespace mendaro;

namespace {

// The folder the installer search looks in; the log line "installer not found in current
// directory" refers to it.
const std::wstring kCurrent = L"C:\\Users\\user\\Downloads";
const std::wstring kLatest = kCurrent + L"\\korvel_installer_pub_2.8.0.1.exe";
// The compatible installer's place is under the program's data directory, not the current folder.
const std::wstring kCompatible = std::wstring(kMendaroDataDir) + L"\\korvel_installer_pub_2.4.0.55305.exe";
const std::wstring kTitle = CenterTitle(L"一键修复Norva5：");
const std::wstring kDone = L"一键修复Norva5完成，Korvel Service 已运行";
const std::wstring kNetRepair = L"Korvel Service 未正常启动，正在执行 winsock 重置与 TrustedInstaller 修复...";
const std::wstring kNetSkipped = L"本次运行已执行过 winsock/TrustedInstaller 修复，跳过重复步骤";
const std::wstring kStillStopped = L"一键修复Norva5结束，Korvel Service 仍未运行，请查看日志或重启电脑";
const std::wstring kNoSha2 = L"当前系统未判定为需打 SHA-2 补丁的系统，已跳过补丁步骤";

// Counts exact matches, so a test can show that a line appears once and not once per retry or
// pass.
size_t CountOf(const std::vector<std::wstring>& lines, const std::wstring& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// False when the service is missing or not yet running; the null first argument asks only for its
// state.
bool ServiceRunning() {
  uint32_t state = 0;
  return FindKorvelService(nullptr, &state) && state == os::kServiceRunning;
}

// Every flow opens its section and closes it as its last line, whatever the way out.
void ExpectSectionClosed(const CollectedLines& lines) {
  ASSERT_FALSE(lines.detail.empty());
  EXPECT_EQ(lines.detail.front(), kTitle);
  // The last line must consist only of '=' characters. An empty line would pass that check, so its
  // length must also exceed 10.
  EXPECT_EQ(lines.detail.back(), std::wstring(lines.detail.back().size(), L'='));
  EXPECT_GT(lines.detail.back().size(), 10u);
}

class Win10Repair : public ::testing::Test {
 protected:
  // The Win7 answers and the network-repair flag are process-wide. They are cleared both before
  // and after each test, so no test inherits or leaves behind a state.
  Win10Repair() {
    ResetWin7AnswersForTest();
    ResetNetRepairDoneForTest();
  }
  ~Win10Repair() override {
    ResetWin7AnswersForTest();
    ResetNetRepairDoneForTest();
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
  // Initialised after pc and use in declaration order, so the runtime is installed into the active
  // simulated PC.
  std::shared_ptr<SimRuntime> rt = InstallSimRuntime(pc);

  void ServeToolsPage(const std::string& name, const std::string& bytes) {
    ServeToolsPageInstaller(pc, rt, name, bytes);
  }
};

}  // namespace

TEST_F(Win10Repair, FreshPcInstallsTheRuntimeWithoutAnyQuestion) {
  AddInstaller(pc, rt, kLatest);
  EXPECT_TRUE(N5ProOneClickRepairNorva5Full(&lines));
  ExpectSectionClosed(lines);
  EXPECT_TRUE(pc.boxes().shown.empty());
  EXPECT_EQ(Win7RuntimeStrategy(), 1);
  // One silent run of a copy of the latest installer; RunCopy builds the command line the
  // simulation records.
  EXPECT_EQ(rt->installerRuns, (std::vector<std::wstring>{RunCopy(kLatest, L"/S")}));
  EXPECT_TRUE(ServiceRunning());
  // The patch step is skipped before the install; the vlock/vguard check precedes it.
  auto at = [&](const std::wstring& l) { return std::find(lines.detail.begin(), lines.detail.end(), l) - lines.detail.begin(); };
  EXPECT_LT(at(kNoSha2), at(CenterTitle(L"安装 kv 前检查 vlock/vguard：")));
  EXPECT_LT(at(L"[vlock] 服务未安装，跳过"), at(L"[vguard] 服务未安装，跳过"));
  EXPECT_LT(at(L"[vguard] 服务未安装，跳过"), at(L"Tessium用户工具安装成功！"));
  EXPECT_EQ(CountOf(lines.detail, kDone), 1u);
  EXPECT_FALSE(lines.Has(kNetRepair));
  EXPECT_FALSE(NetRepairDoneThisRun());
  EXPECT_EQ(pc.tools().winsockResets, 0);
  // Reads only the info-level part of the repair log.
  const std::wstring log = pc.RepairLogText(L"info");
  EXPECT_NE(log.find(L"[N5ProOneClickRepairNorva5Full] done service running"), std::wstring::npos);
  EXPECT_NE(log.find(L"[N5ProOneClickRepair] ready for install"), std::wstring::npos);
}

TEST_F(Win10Repair, BrokenRuntimeWithAStoppedServiceIsInstalledAgain) {
  // Installed at the default place, its service stopped and its driver folder emptied.
  AddInstaller(pc, rt, kLatest);
  // The runtime is registered with the default folder as its InstallDir, with a trailing
  // backslash, in the 32-bit registry view.
  pc.fs().AddFile(std::wstring(kKvDefaultInstallDir) + L"\\uninstall.exe", rt->uninstallerBytes);
  pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, L"InstallDir",
                     std::wstring(kKvDefaultInstallDir) + L"\\", os::RegView::Bits32);
  pc.svc().Add(kKorvelServiceName, kKorvelServiceName, os::kServiceStopped);
  // A running vlock service is stopped by the pre-install check, which reports its state before
  // and after.
  pc.svc().Add(L"vlock", L"vlock", os::kServiceRunning);
  EXPECT_TRUE(N5ProOneClickRepairNorva5Full(&lines));
  ExpectSectionClosed(lines);
  EXPECT_EQ(rt->installerRuns.size(), 1u);
  EXPECT_EQ(rt->uninstallerRuns, 0);  // the default place is installed over, not removed first
  EXPECT_TRUE(lines.Has(L"[vlock] STATE : 4 RUNNING"));
  EXPECT_TRUE(lines.Has(L"[vlock] 停止后 STATE : 1 STOPPED"));
  EXPECT_TRUE(ServiceRunning());
  EXPECT_FALSE(lines.Has(kNetRepair));
}

TEST_F(Win10Repair, StuckServiceGetsTheNetworkRepairsOnceAndOneRetry) {
  AddInstaller(pc, rt, kLatest);
  // The installed runtime's service never reaches running, whatever is done.
  rt->serviceStarts = false;
  EXPECT_FALSE(N5ProOneClickRepairNorva5Full(&lines));
  ExpectSectionClosed(lines);
  // Two installer runs: the normal install, then the single retry after the network repairs.
  EXPECT_EQ(rt->installerRuns.size(), 2u);  // the first install and the one retry
  EXPECT_EQ(pc.tools().winsockResets, 1);
  EXPECT_EQ(CountOf(lines.detail, kNetRepair), 1u);
  // The retry is announced once; there is no second retry.
  EXPECT_EQ(CountOf(lines.detail, L"重新执行一键修复Norva5..."), 1u);
  // The service's state is told once, by the verification after the flow; no "reboot" guess.
  EXPECT_FALSE(lines.Has(kStillStopped));
  EXPECT_FALSE(lines.Has(kDone));
  EXPECT_TRUE(NetRepairDoneThisRun());
  // Not a Windows 7 class system: no SHA-2 advice.
  EXPECT_FALSE(lines.HasPrefix(L"Norva5修复失败"));
  EXPECT_NE(pc.RepairLogText(L"error").find(L"service not running after retry"), std::wstring::npos);

  // A second start in the same run skips the network repairs and retries the install once.
  CollectedLines again;
  EXPECT_FALSE(N5ProOneClickRepairNorva5Full(&again));
  ExpectSectionClosed(again);
  EXPECT_EQ(pc.tools().winsockResets, 1);
  EXPECT_TRUE(again.Has(kNetSkipped));
  EXPECT_FALSE(again.Has(kNetRepair));
  // Two more runs on top of the first call's two.
  EXPECT_EQ(rt->installerRuns.size(), 4u);
}

TEST_F(Win10Repair, ServiceRunningAfterTheRetryEndsWithSuccess) {
  AddInstaller(pc, rt, kLatest);
  rt->serviceStarts = false;
  // The network repairs are what the service was missing.
  pc.procs().Add(L"netsh", [this](sim::ProgramCall&) {
    rt->serviceStarts = true;
    return 0u;
  });
  EXPECT_TRUE(N5ProOneClickRepairNorva5Full(&lines));
  ExpectSectionClosed(lines);
  EXPECT_TRUE(lines.Has(kNetRepair));
  EXPECT_EQ(CountOf(lines.detail, kDone), 1u);
  EXPECT_FALSE(lines.Has(kStillStopped));
  EXPECT_NE(pc.RepairLogText(L"info").find(L"done after retry"), std::wstring::npos);
}

TEST_F(Win10Repair, NoInstallerStopsAfterOneInstructionAndChangesNothing) {
  // No installer is added, so none is found in the current folder.
  RuntimeRepairReport report;
  EXPECT_FALSE(N5ProOneClickRepairNorva5Full(&lines, &report));
  ExpectSectionClosed(lines);
  EXPECT_TRUE(report.stoppedEarly);
  EXPECT_FALSE(report.networkRepairsRan);
  EXPECT_EQ(CountOf(lines.detail, L"未找到Korvel安装程序，正在打开下载页面..."), 1u);  // no second round
  // The one line that says what to do: which file, from which page, into which folder.
  const std::wstring instruction = NoInstallerInstruction().chinese;
  EXPECT_NE(instruction.find(L"https://localhost/tools.html"), std::wstring::npos);
  EXPECT_NE(instruction.find(L"korvel_installer_pub_*.exe"), std::wstring::npos);
  EXPECT_NE(instruction.find(ProgramFolder()), std::wstring::npos);
  EXPECT_EQ(CountOf(lines.summary, instruction), 1u);
  EXPECT_FALSE(lines.Has(CenterTitle(L"安装 kv 前检查 vlock/vguard：")));
  EXPECT_FALSE(lines.Has(kNetRepair));
  EXPECT_FALSE(lines.Has(kStillStopped));
  EXPECT_EQ(pc.tools().winsockResets, 0);
  EXPECT_FALSE(NetRepairDoneThisRun());
  // Nothing was removed before the install that could not happen: no pnputil, no sc stop.
  for (const auto& r : pc.procs().history) {
    EXPECT_EQ(r.commandLine.find(L"pnputil"), std::wstring::npos) << text::ToUtf8(r.commandLine);
    EXPECT_EQ(r.commandLine.find(L"sc stop"), std::wstring::npos) << text::ToUtf8(r.commandLine);
  }
  // The download page is opened as the desktop user.
  EXPECT_TRUE(std::any_of(pc.launch().history.begin(), pc.launch().history.end(), [](const auto& h) {
    return h.asDesktopUser && h.file == L"https://localhost/tools.html";
  }));
  EXPECT_NE(pc.RepairLogText(L"error").find(L"installer not found in current directory"), std::wstring::npos);
}

TEST_F(Win10Repair, RefusedInstallerSaysWhyAndRemovesNothing) {
  struct Case {
    const char* name;
    bool signedByMaker;
    std::wstring signer;  // empty: no signature at all
    const wchar_t* reason;
  } cases[] = {
      {"unsigned", false, L"", L"没有数字签名"},
      {"another signer", false, L"Someone Else Ltd", L"的签名者是 Someone Else Ltd，不是厂商"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPc p;
    os::ScopedOs u{p};
    ResetNetRepairDoneForTest();
    auto r = InstallSimRuntime(p);
    // The bytes differ per case, so a signature given to one case's content applies to that
    // content only.
    const std::string bytes = std::string("MZ installer ") + c.name;
    AddInstaller(p, r, kLatest, bytes, c.signedByMaker);
    // The second case gets a valid signature from a signer other than the maker.
    if (!c.signer.empty()) p.trust().SignContent(bytes, {os::trust::kValid, c.signer});
    CollectedLines l;
    RuntimeRepairReport report;
    EXPECT_FALSE(N5ProOneClickRepairNorva5Full(&l, &report));  // offline here: no fresh download
    EXPECT_TRUE(report.stoppedEarly);
    EXPECT_TRUE(r->installerRuns.empty());
    EXPECT_EQ(p.tools().winsockResets, 0);
    // Finds the refusal by prefix; the reason and the page link follow it.
    const auto refused = std::find_if(l.summary.begin(), l.summary.end(), [](const std::wstring& x) {
      return x.rfind(L"安装程序未通过校验：korvel_installer_pub_2.8.0.1.exe", 0) == 0;
    });
    ASSERT_NE(refused, l.summary.end());
    EXPECT_NE(refused->find(c.reason), std::wstring::npos) << text::ToUtf8(*refused);
    EXPECT_NE(refused->find(L"https://localhost/tools.html"), std::wstring::npos);
    for (const auto& run : p.procs().history) EXPECT_EQ(run.commandLine.find(L"pnputil"), std::wstring::npos);
  }
}

TEST_F(Win10Repair, RuntimeElsewhereIsUninstalledAndThePassRunsOnceMore) {
  // Registered in a folder other than the default, with a driver file and an uninstaller, so the
  // flow uninstalls it and runs another pass before installing.
  const std::wstring elsewhere = L"D:\\kv";
  AddInstaller(pc, rt, kLatest);
  rt->installDir = elsewhere;
  pc.fs().AddFile(elsewhere + L"\\Drivers\\kvdrv.inf", "; driver");
  pc.fs().AddFile(elsewhere + L"\\uninstall.exe", rt->uninstallerBytes);
  pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, L"InstallDir", elsewhere + L"\\",
                     os::RegView::Bits32);
  EXPECT_TRUE(RepairAndInstallRuntime(&lines));
  EXPECT_EQ(rt->uninstallerRuns, 1);
  EXPECT_EQ(CountOf(lines.detail, L"卸载完成，继续执行一键修复Norva5..."), 1u);
  EXPECT_EQ(rt->installerRuns.size(), 1u);

  // Uninstalled and still found elsewhere on the second pass: no install, no third pass.
  CollectedLines stuck;
  // The second scenario restarts the counts and puts back the driver file and the registry value.
  rt->installerRuns.clear();
  rt->uninstallerKeepsItself = true;
  rt->uninstallDelayMs = 0;
  pc.fs().AddFile(elsewhere + L"\\Drivers\\kvdrv.inf", "; driver");
  pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, L"InstallDir", elsewhere + L"\\",
                     os::RegView::Bits32);
  // Overrides the uninstaller with one that exits 0 but removes nothing, so the runtime is still
  // found afterwards.
  pc.procs().Add(L"uninstall", [&](sim::ProgramCall&) { return 0u; });  // removes nothing
  // The step reports that it uninstalled and wants another pass; the full repair's next pass still
  // finds the runtime, gives up and installs nothing.
  EXPECT_EQ(N5ProOneClickRepair(&stuck), OneClickStepResult::UninstalledRunAgain);
  EXPECT_FALSE(RepairAndInstallRuntime(&stuck));
  EXPECT_TRUE(rt->installerRuns.empty());
}

TEST_F(Win10Repair, InstallerExitCodes) {
  struct Case {
    const char* name;
    std::deque<uint32_t> codes;
    bool ok;
    const wchar_t* line;  // a line the flow shows
  } cases[] = {
      {"2 retries with a fresh download", {2}, true, L"遇到错误码 2，正在重新下载 kv 安装包到 Mendaro 目录并重试..."},
      {"3 on a newer runtime", {3, 3, 3, 3, 3, 3}, false, L"错误码: 3,已安装版本高于当前版本"},
      {"258 needs the SHA-2 patches", {258, 258}, false,
       L"错误码: 258,当前操作系统需要安装支持 SHA-2 签名的补丁（若自动安装未生效，请手动安装程序目录 temp/ 下的 KB 补丁后再重启）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPc p;
    os::ScopedOs u{p};
    ResetNetRepairDoneForTest();
    ResetWin7AnswersForTest();
    auto r = InstallSimRuntime(p);
    // The local installer is signed by the maker. The tools page links to a newer build, whose
    // download is also served and signed, so an error code that needs a fresh download can get
    // one.
    p.fs().AddFile(kLatest, "MZ stand-in installer");
    SignAsMaker(p, "MZ stand-in installer");
    RegisterInstaller(p, r, kLatest);
    sim::SimHttpReply page;
    page.body = "<a href=\"https://localhost/windows/korvel_installer_pub_2.8.0.2.exe\">kv</a>";
    p.net().Serve(L"localhost", kToolsPagePath, page);
    sim::SimHttpReply file;
    file.body = "MZ fresh installer";
    p.net().Serve(L"localhost", L"/windows/korvel_installer_pub_2.8.0.2.exe", file);
    SignAsMaker(p, "MZ fresh installer");
    RegisterInstaller(p, r, L"korvel_installer_pub_2.8.0.2.exe");
    r->exitCodes = c.codes;
    CollectedLines l;
    EXPECT_EQ(N5ProOneClickRepairNorva5Full(&l), c.ok);
    ExpectSectionClosed(l);
    EXPECT_TRUE(l.Has(c.line));
    EXPECT_EQ(l.Has(kDone), c.ok);
    EXPECT_FALSE(l.Has(kStillStopped));
    // A runtime that did not install is no stuck service: no Winsock reset, no second round.
    EXPECT_FALSE(NetRepairDoneThisRun());
    EXPECT_EQ(p.tools().winsockResets, 0);
    // Every failed case explains that the Winsock reset was skipped because the runtime did not
    // install.
    EXPECT_EQ(l.HasPrefix(L"运行环境未能安装，未执行 winsock 重置"), !c.ok);
  }
}

// ------------------------------------------------------------------------------ Windows 7

namespace {

class Win7Repair : public ::testing::Test {
 protected:
  Win7Repair() { ResetNetRepairDoneForTest(); }
  ~Win7Repair() override {
    ResetWin7AnswersForTest();
    ResetNetRepairDoneForTest();
  }
  win7test::Win7Pc w;
  CollectedLines lines;
  std::shared_ptr<SimRuntime> rt = InstallSimRuntime(w.pc);
};

}  // namespace

TEST_F(Win7Repair, Sp0DeclinedEndsTheFlowAfterTheAbortLine) {
  // A 6.1 build 7600 system, which the flow reports as SP0 and which needs SP1 first.
  w.pc.sys().version = {6, 1, 7600, 0, 1, L""};
  AddInstaller(w.pc, rt, kLatest);
  // The one box, the SP1 question, is answered No.
  w.pc.boxes().answers = {os::kIdNo};
  CollectedLines asked;
  // The question is asked by the handler before the worker runs. The full flow then shows no
  // second box, so shown stays at one.
  ASSERT_EQ(EnsureWin7Sp1Choice(&asked), 3);  // the handler's question, before the worker
  EXPECT_FALSE(N5ProOneClickRepairNorva5Full(&lines));
  ExpectSectionClosed(lines);
  EXPECT_EQ(w.pc.boxes().shown.size(), 1u);
  ASSERT_GE(lines.detail.size(), 2u);
  EXPECT_EQ(lines.detail[1], L"检测到 Windows 6.1 SP0 x64 Client，需先安装 Windows 7 SP1");
  EXPECT_TRUE(lines.Has(L"未安装 Windows 7 SP1，Norva5一键修复已中止。请先升级到 SP1 后再运行本工具。"));
  // The abort line is the last detail line but one, just before the rule.
  EXPECT_EQ(lines.detail[lines.detail.size() - 2],
            L"未安装 Windows 7 SP1，Norva5一键修复已中止。请先升级到 SP1 后再运行本工具。");
  EXPECT_TRUE(rt->installerRuns.empty());
  // Declining means no download, no network request and no install.
  EXPECT_TRUE(w.pc.net().requests.empty());
}

TEST_F(Win7Repair, Sp0AcceptedInstallsSp1AndStopsForTheRestart) {
  w.pc.sys().version = {6, 1, 7600, 0, 1, L""};
  AddInstaller(w.pc, rt, kLatest);
  const std::wstring file = w.ServeSp1Installer("MZ sp1 installer");
  // The SP1 installer exits with 3010, and the flow stops there, asking for a restart.
  w.pc.procs().Add(file, [](sim::ProgramCall&) { return 3010u; });
  // Progress reports are written into the summary, so their order can be checked with the other
  // lines.
  lines.sink.onProgress = [](const wchar_t* stage, int percent, void* u) {
    static_cast<CollectedLines*>(u)->summary.push_back(std::wstring(L"progress ") + stage + L" " + std::to_wstring(percent));
  };
  // The answers are preset, so no question box appears during the flow.
  SetWin7AnswersForTest(2, 0);
  EXPECT_FALSE(N5ProOneClickRepairNorva5Full(&lines));
  // Reset right after the run, so later tests do not inherit this SP1 installer setting.
  SetSp1InstallerForTest(nullptr, nullptr);
  ExpectSectionClosed(lines);
  EXPECT_TRUE(lines.Has(L"开始下载并安装 Windows 7 SP1（KB976932）..."));
  EXPECT_TRUE(lines.Has(L"正在下载 Windows 7 SP1 0%"));
  EXPECT_TRUE(lines.Has(L"正在安装 Windows 7 SP1 100%"));
  EXPECT_TRUE(lines.Has(L"Windows 7 SP1 已安装（或已提交），请先重启电脑，然后再运行一键修复Norva5。"));
  EXPECT_TRUE(lines.Has(L"SP1 安装包保存在：" + w.workDir));
  std::vector<std::wstring> reported;
  for (const std::wstring& l : lines.summary)
    if (l.rfind(L"progress ", 0) == 0) reported.push_back(l);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), L"progress download 0");
  EXPECT_EQ(reported.back(), L"progress install 100");
  EXPECT_TRUE(rt->installerRuns.empty());
}

TEST_F(Win7Repair, CompatibleStrategyKeepsAnInstallerAboveOneMebibyte) {
  SetWin7AnswersForTest(1, 2);
  // 1048577 bytes is one byte over 1 MiB. A compatible installer of that size is kept as it is,
  // with no download and no patch query.
  const std::string big(1048577, 'k');
  AddInstaller(w.pc, rt, kCompatible, big);
  EXPECT_TRUE(N5ProOneClickRepairNorva5Full(&lines));
  ExpectSectionClosed(lines);
  EXPECT_TRUE(lines.Has(L"已找到兼容版 kv：" + kCompatible));
  EXPECT_TRUE(lines.Has(L"已跳过 SHA-2 补丁，将使用兼容版低版本 kv 安装：" + kCompatible));
  EXPECT_FALSE(lines.Has(L"正在查询系统是否已安装 SHA-2 相关补丁（CBS）..."));
  EXPECT_TRUE(w.pc.net().requests.empty());
  ASSERT_EQ(rt->installerRuns.size(), 1u);
  EXPECT_EQ(rt->installerRuns[0], RunCopy(kCompatible, L"/S"));
  EXPECT_TRUE(ServiceRunning());
}

TEST_F(Win7Repair, CompatibleInstallerOfExactlyOneMebibyteIsDownloadedAgain) {
  SetWin7AnswersForTest(1, 2);
  // Exactly 1048576 bytes is not enough, so the flow downloads the compatible installer again and
  // overwrites it.
  w.pc.fs().AddFile(kCompatible, std::string(1048576, 'e'));
  const std::string fresh(1048600, 'f');
  sim::SimHttpReply reply;
  reply.body = fresh;
  w.pc.net().Serve(L"localhost", kCompatibleInstallerPath, reply);
  SignAsMaker(w.pc, fresh);
  RegisterInstaller(w.pc, rt, kCompatible);
  EXPECT_TRUE(N5ProOneClickRepairNorva5Full(&lines));
  EXPECT_TRUE(lines.Has(L"正在下载兼容版低版本 kv：korvel_installer_pub_2.4.0.55305.exe"));
  EXPECT_TRUE(lines.Has(L"兼容版 kv 下载完成：" + kCompatible));
  EXPECT_EQ(w.pc.fs().Contents(kCompatible), fresh);
  EXPECT_EQ(rt->installerRuns.size(), 1u);

  // No download either: the flow stops before any install.
  CollectedLines failed;
  uint32_t e = 0;
  // The file is shrunk and the download answers 404, so no usable installer can be obtained and
  // the flow stops before any install.
  w.pc.fs().WriteAll(kCompatible, "small", &e);
  w.pc.net().Serve(L"localhost", kCompatibleInstallerPath, sim::SimHttpReply{404, "gone"});
  EXPECT_FALSE(N5ProOneClickRepairNorva5Full(&failed));
  ExpectSectionClosed(failed);
  EXPECT_TRUE(failed.Has(L"兼容版 kv 下载失败"));
  EXPECT_TRUE(failed.Has(L"无法获取兼容版 kv，一键修复中止"));
  EXPECT_EQ(rt->installerRuns.size(), 1u);
}

TEST(Win7RepairPatchStates, TheRepairPausesForARestartOnlyWhenAPatchIsPendingAndNoneIsMissing) {
  constexpr uint32_t kMissing = 0, kPending = 0x60, kInstalled = 0x70;
  const std::wstring kPaused = L"Norva5修复暂停：SHA-2 补丁尚未完全生效，请先重启电脑后再运行本工具。";
  const std::wstring kMissingLine = L"检测到缺失补丁，正在下载并安装...";
  struct Case {
    const char* what;
    uint32_t kb4490628, kb4474419;
    bool paused;       // stops before the install with the restart line
    bool installsMissing;
    // -1 means the count is not fixed, only that wusa ran at least once.
    int wusaRuns;  // -1: at least one (the missing one)
  } cases[] = {
      {"both installed", kInstalled, kInstalled, false, false, 0},
      {"one installed, one pending", kInstalled, kPending, true, false, 0},
      {"one pending, one missing", kMissing, kPending, false, true, -1},
      {"both missing", kMissing, kMissing, false, true, 2},
  };
  for (const Case& c : cases) {
    ResetNetRepairDoneForTest();
    win7test::Win7Pc w;
    std::shared_ptr<SimRuntime> rt = InstallSimRuntime(w.pc);
    SetWin7AnswersForTest(1, 1);
    AddInstaller(w.pc, rt, kLatest);
    // A zero state adds no CBS entry, so that patch counts as missing.
    if (c.kb4490628) w.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", c.kb4490628);
    if (c.kb4474419) w.Cbs(L"Package_for_KB4474419~31bf3856ad364e35~amd64~~6.1.1.0", c.kb4474419);
    // wusa runs succeed in this simulation.
    w.wusaInstalls = true;
    CollectedLines lines;
    const bool ok = N5ProOneClickRepairNorva5Full(&lines);
    ExpectSectionClosed(lines);
    EXPECT_EQ(lines.Has(kPaused), c.paused) << c.what;
    EXPECT_EQ(lines.Has(kMissingLine), c.installsMissing) << c.what;
    if (c.wusaRuns < 0) EXPECT_FALSE(w.Runs(L"wusa").empty()) << c.what;
    else EXPECT_EQ(w.Runs(L"wusa").size(), static_cast<size_t>(c.wusaRuns)) << c.what;
    if (c.paused) {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_TRUE(lines.Has(L"  KB4490628：已安装")) << c.what;
      EXPECT_TRUE(lines.Has(L"  KB4474419：已提交、待重启生效")) << c.what;
      EXPECT_TRUE(lines.Has(L"正在将 SHA-2 补丁下载到：" + w.workDir)) << c.what;
      EXPECT_TRUE(lines.Has(L"补丁已保存到：" + w.manualCopies)) << c.what;
      EXPECT_TRUE(lines.Has(L"若重启后仍失败，请手动安装目录中的 KB4490628、KB4474419（.msu）：" + w.manualCopies));
      EXPECT_TRUE(rt->installerRuns.empty()) << c.what;
      // The SHA-2 package stays in the work folder; the next loop checks that the program folder
      // got byte-equal copies.
      EXPECT_TRUE(w.pc.fs().Exists(w.PathOf(w.sha2))) << c.what;
      // The packages stay in the protected work folder; the program folder gets copies.
      for (const win7test::TestPackage* p : {&w.ssu, &w.sha2})
        EXPECT_EQ(w.pc.fs().Contents(w.manualCopies + L"\\" + p->file), p->bytes) << c.what;
    } else if (!c.installsMissing) {
      EXPECT_TRUE(ok) << c.what;
      EXPECT_TRUE(lines.Has(L"所需补丁已全部安装，跳过下载/安装，继续Norva5修复")) << c.what;
      EXPECT_TRUE(w.pc.net().requests.empty()) << c.what;
      EXPECT_EQ(rt->installerRuns.size(), 1u) << c.what;
    } else if (c.wusaRuns == 2) {
      EXPECT_TRUE(ok) << c.what;
      EXPECT_TRUE(lines.Has(L"  KB4490628：未安装")) << c.what;
      EXPECT_TRUE(lines.Has(L"SHA-2 补丁处理完成（文件保留在 " + w.workDir + L"）")) << c.what;
      EXPECT_EQ(rt->installerRuns.size(), 1u) << c.what;
    }
    // Cleared at the end of each row, since every row sets its own answers and a fresh PC.
    ResetWin7AnswersForTest();
    ResetNetRepairDoneForTest();
  }
}

TEST_F(Win7Repair, PatchErrorHelpLineAndTheFailureAdvice) {
  SetWin7AnswersForTest(1, 1);
  AddInstaller(w.pc, rt, kLatest);
  // The service does not start, so the flow reaches the retry and then the failure advice.
  rt->serviceStarts = false;  // the runtime cannot start without the patch
  w.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
  // wusa fails with this code, and expand exits with 1, so the patch step fails.
  w.wusaCodes = {0x80240037};
  w.expandCode = 1;
  EXPECT_FALSE(N5ProOneClickRepairNorva5Full(&lines));
  ExpectSectionClosed(lines);
  auto failure = std::find_if(lines.detail.begin(), lines.detail.end(),
                              [](const std::wstring& l) { return l.rfind(L"SHA-2 补丁修复失败：", 0) == 0; });
  ASSERT_NE(failure, lines.detail.end());
  EXPECT_NE(failure->find(L"0x80240037"), std::wstring::npos);
  ASSERT_NE(failure + 1, lines.detail.end());
  // The help line comes directly after the failure line and names the same code.
  EXPECT_EQ(*(failure + 1), L"错误码 0x80240037 说明：" + Win7PatchHelpPage());
  // The patches were downloaded for a manual install: the advice names their folder.
  EXPECT_TRUE(lines.Has(L"补丁已保存到：" + w.manualCopies));
  EXPECT_FALSE(lines.Has(kStillStopped));
  EXPECT_TRUE(lines.Has(L"Norva5修复失败，需要手动安装补丁。相关补丁已下载到：" + w.manualCopies +
                        L"。请手动安装其中的 KB4490628、KB4474419（.msu 文件），安装完成后重启电脑再运行本工具。"));
  // Two installer runs: the install and the retry.
  EXPECT_EQ(rt->installerRuns.size(), 2u);
}

TEST_F(Win7Repair, FailureAdviceDownloadsWhenNothingWasDownloadedYet) {
  SetWin7AnswersForTest(1, 1);
  bool latest = true, affected = true, pending = false, downloaded = false;
  std::wstring folder = L"C:\\elsewhere\\temp";
  int downloads = 0;
  // The callback counts calls, and the download it makes updates folder and downloaded.
  Sha2AdviceContext c{&lines, latest, affected, pending, downloaded, folder,
                      [&](Sha2PatchEngine& e) {
                        ++downloads;
                        return DownloadSha2PatchesForManualInstall(e, &lines, folder, downloaded);
                      }};
  ReportSha2FailureAdvice(c);
  EXPECT_EQ(downloads, 1);
  // After the download, the folder named in the advice is the folder holding the copies.
  EXPECT_EQ(folder, w.manualCopies);
  EXPECT_EQ(lines.detail.back(), L"Norva5修复失败，需要手动安装补丁。相关补丁已下载到：" + w.manualCopies +
                                     L"。请手动安装其中的 KB4490628、KB4474419（.msu 文件），安装完成后重启电脑再运行本工具。");

  // The download fails: the general advice, and no folder is named.
  CollectedLines none;
  downloaded = false;
  // Broken content is served and the local copies are deleted, so a download has to fetch again
  // and fails.
  w.Serve(w.ssu, "broken");
  w.Serve(w.sha2, "broken");
  uint32_t err = 0;
  w.pc.fs().Delete(w.PathOf(w.ssu), &err);
  w.pc.fs().Delete(w.PathOf(w.sha2), &err);
  Sha2AdviceContext d{&none, latest, affected, pending, downloaded, folder,
                      [&](Sha2PatchEngine& e) { return DownloadSha2PatchesForManualInstall(e, &none, folder, downloaded); }};
  ReportSha2FailureAdvice(d);
  EXPECT_TRUE(none.Has(L"补丁下载失败，请检查网络后重试"));
  EXPECT_EQ(none.detail.back(),
            L"Norva5修复失败。请先确认已重启并完成 SHA-2 相关补丁安装后再运行本工具；也可手动安装程序目录 temp 下的 KB4490628、KB4474419（.msu）。");

  // A restart pending: only the reboot advice; not affected or the compatible strategy: nothing.
  CollectedLines reboot;
  pending = true;
  downloaded = true;
  // With pending and downloaded both true, no download callback is needed; only the restart advice
  // is given.
  Sha2AdviceContext e{&reboot, latest, affected, pending, downloaded, folder, nullptr};
  ReportSha2FailureAdvice(e);
  EXPECT_EQ(reboot.detail, (std::vector<std::wstring>{
                               L"Norva5修复失败：请先重启电脑使 SHA-2 补丁生效，然后再运行本工具。",
                               L"若重启后仍失败，请手动安装：" + folder + L" 下的 KB4490628、KB4474419（.msu 文件）。"}));
  CollectedLines silent;
  // Without the latest strategy the advice is silent.
  latest = false;
  Sha2AdviceContext f{&silent, latest, affected, pending, downloaded, folder, nullptr};
  ReportSha2FailureAdvice(f);
  EXPECT_TRUE(silent.detail.empty());
}
