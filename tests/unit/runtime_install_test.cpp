/*
 * Tests the runtime install on a simulated PC: finding the installer, checking its signature,
 * running a private copy silently, and handling exit codes 2, 3, 55 and 258, along with
 * uninstalls, parsing versions from file names, choosing the elevation verb and the repair
 * preparation. Each test uses the fixture's SimPc, bound as the OS while the test runs, and a
 * SimRuntime whose queue of exit codes, hooks and counters make up the installer's behaviour.
 * Results come back through InstallResult, the CollectedLines sink and the PC's records of
 * launches, files and message boxes. Tests that need a second machine open it in a nested
 * ScopedOs.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/service_control.h"
#include "os/sim/SimPc.h"
#include "runtime/installer_source.h"
#include "runtime/runtime_install.h"
#include "runtime/win7_strategy.h"
#include "tests/unit/collected_lines.h"
#include "tests/unit/sim_runtime.h"

using namespace mendaro;

namespace {

// The folder the user's installer sits in. Its DLL search order is what the protected-copy test
// relies on.
const std::wstring kCurrent = L"C:\\Users\\user\\Downloads";
// The program's data folder, where fresh downloads and run copies go.
const std::wstring kData = kMendaroDataDir;
const std::wstring kLatest = kCurrent + L"\\korvel_installer_pub_2.8.0.1.exe";

// Members initialize in order: pc, then the ScopedOs that binds it, then the runtime attached to
// it.
class RuntimeInstallTest : public ::testing::Test {
 protected:
  // Every test starts from the same Win7 answers, and the destructor clears them so they do not
  // leak into other suites.
  RuntimeInstallTest() { SetWin7AnswersForTest(1, 1); }
  ~RuntimeInstallTest() override { ResetWin7AnswersForTest(); }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
  std::shared_ptr<SimRuntime> rt = InstallSimRuntime(pc);

  // The tools page links one installer, signed by the maker unless told otherwise.
  void ServeToolsPage(const std::string& name, const std::string& bytes, bool signedByMaker = true) {
    ServeToolsPageInstaller(pc, rt, name, bytes, signedByMaker);
  }
  // Counts exact matches among the detail lines. This is used for progress lines that repeat.
  size_t Count(const std::wstring& line) const {
    return static_cast<size_t>(std::count(lines.detail.begin(), lines.detail.end(), line));
  }
  // True only when the service is found and its state is running.
  bool ServiceRunning() {
    uint32_t state = 0;
    return FindKorvelService(nullptr, &state) && state == os::kServiceRunning;
  }
};

}  // namespace

TEST_F(RuntimeInstallTest, CleanInstallRunsTheSignedInstallerSilentlyAndTheServiceRuns) {
  AddInstaller(pc, rt, kLatest);
  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.message, L"Tessium用户工具安装成功！");
  ASSERT_EQ(rt->installerRuns.size(), 1u);
  // The run is recorded against the copy, with the silent switch.
  EXPECT_EQ(rt->installerRuns[0], RunCopy(kLatest, L"/S"));
  ASSERT_EQ(pc.launch().history.size(), 1u);
  // An empty verb means no elevation prompt was requested.
  EXPECT_EQ(pc.launch().history[0].verb, L"");  // already elevated
  EXPECT_FALSE(pc.launch().history[0].hidden);
  EXPECT_TRUE(lines.Has(L"找到安装程序: " + kLatest));
  EXPECT_TRUE(lines.Has(L"安装程序已启动，等待安装完成..."));
  EXPECT_TRUE(ServiceRunning());
  EXPECT_EQ(pc.svc().Get(kKorvelServiceName)->startType, os::kStartAuto);
  // The file was held deny-write while it ran, and released after.
  EXPECT_EQ(pc.trust().verified, (std::vector<std::wstring>{kLatest, kLatest}));
  // Zero deny-write opens left means the hold on the file was released.
  EXPECT_EQ(pc.fs().Node(kLatest)->denyWriteOpens, 0);
}

// The user waits for the installer, often for minutes: the line that says so is there while
// it runs, not only once it has ended, and it comes once.
TEST_F(RuntimeInstallTest, TheStartedLineIsShownWhileTheInstallerRuns) {
  AddInstaller(pc, rt, kLatest);
  const std::wstring started = L"安装程序已启动，等待安装完成...";
  bool shownWhileRunning = false;
  // The hook fires while the simulated installer runs, so it samples the lines as they are at that
  // moment.
  rt->whileInstalling = [&] { shownWhileRunning = lines.Has(started); };
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(&lines).succeeded);
  EXPECT_TRUE(shownWhileRunning);
  // Exactly one: the line is not repeated once the installer ends.
  EXPECT_EQ(std::count(lines.detail.begin(), lines.detail.end(), started), 1);
}

// A program looks for its DLLs in its own folder first: an installer beside a DLL someone
// put into the downloads folder runs from a copy in a folder made for that run alone, under
// the protected data folder, and the copy goes afterwards.
TEST_F(RuntimeInstallTest, AnInstallerRunsFromAFreshProtectedCopy) {
  AddInstaller(pc, rt, kLatest);
  // An unsigned DLL planted beside the installer.
  pc.fs().AddFile(kCurrent + L"\\version.dll", "MZ planted");
  InstallResult r = N5ProRunInstaller(kLatest, L"/S", &lines, 1);
  EXPECT_TRUE(r.succeeded) << text::ToUtf8(r.message);
  EXPECT_EQ(rt->installerRuns, (std::vector<std::wstring>{RunCopy(kLatest, L"/S")}));
  ASSERT_EQ(pc.launch().history.size(), 1u);
  const auto& run = pc.launch().history[0];
  // Starts-with test: the working folder is a new run-... folder under the data folder's run
  // folder.
  EXPECT_EQ(run.workingFolder.rfind(kData + L"\\run\\run-", 0), 0u) << text::ToUtf8(run.workingFolder);
  // The launched file is the copy inside that folder, so the planted version.dll is not beside
  // what runs.
  EXPECT_EQ(run.file, run.workingFolder + L"\\korvel_installer_pub_2.8.0.1.exe");
  // The run folder is removed, while the user's original installer stays.
  EXPECT_FALSE(pc.fs().Exists(run.workingFolder));
  EXPECT_TRUE(pc.fs().Exists(kLatest));
}

TEST_F(RuntimeInstallTest, ExitCode2RetriesOnceWithAFreshDownload) {
  AddInstaller(pc, rt, kLatest);
  ServeToolsPage("korvel_installer_pub_2.8.0.2.exe", "MZ fresh installer");
  // The first run exits with 2. The retry, with the queue used up, must succeed, as the checks
  // below require.
  rt->exitCodes = {2};
  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  EXPECT_TRUE(r.succeeded);
  // The retry downloads into the data folder under the name the tools page links.
  const std::wstring fresh = kData + L"\\korvel_installer_pub_2.8.0.2.exe";
  EXPECT_TRUE(lines.Has(L"遇到错误码 2，正在重新下载 kv 安装包到 Mendaro 目录并重试..."));
  EXPECT_TRUE(lines.Has(L"使用 Mendaro 目录安装包重试: " + fresh));
  ASSERT_EQ(rt->installerRuns.size(), 2u);
  EXPECT_EQ(rt->installerRuns[1], RunCopy(fresh, L"/S"));
  EXPECT_TRUE(ServiceRunning());

  // The download fails: the first result stands, and the retry runs only once.
  CollectedLines failed;
  // Two code-2 exits while the page answers 404: the first run gives 2, the download fails, and
  // only one more run is recorded (2 runs before, 3 after), returning code 2.
  rt->exitCodes = {2, 2};
  pc.net().Serve(L"localhost", kToolsPagePath, sim::SimHttpReply{404, "gone"});
  InstallResult f = N5ProCheckAndInstallKorvel(&failed);
  EXPECT_FALSE(f.succeeded);
  EXPECT_EQ(f.code, 2);
  EXPECT_TRUE(failed.Has(L"重新下载 kv 安装包失败"));
  EXPECT_EQ(rt->installerRuns.size(), 3u);
}

TEST_F(RuntimeInstallTest, ExitCode3AsksBeforeUninstallingAndReinstalls) {
  const std::wstring installer = kCurrent + L"\\korvel_installer_pub_2.7.1.67493.exe";
  AddInstaller(pc, rt, installer);
  rt->exitCodes = {0};
  // Installs once so a runtime and its uninstaller are present for the code-3 path.
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(&lines).succeeded);  // a runtime is installed now

  // The retry after code 2 runs the same version, fresh from the tools page.
  ServeToolsPage("korvel_installer_pub_2.7.1.67493.exe", "MZ fresh installer");
  const std::wstring fresh = kData + L"\\korvel_installer_pub_2.7.1.67493.exe";
  struct Case {
    const char* what;
    int answer;
    std::deque<uint32_t> codes;
    int32_t code;
    bool succeeded;
    int uninstalls;
    bool retried;  // code 2 came first: the fresh download is the one reinstalled
  } cases[] = {
      {"accepted", os::kIdYes, {3, 0}, 0, true, 1, false},
      {"declined", os::kIdNo, {3}, 3, false, 0, false},
      {"3 again after the uninstall", os::kIdYes, {3, 3}, 3, false, 1, false},
      {"3 on the retry after 2", os::kIdYes, {2, 3, 0}, 0, true, 1, true},
  };
  // Traces: accepted is 3, yes, uninstall, reinstall, 0. Declined is 3, no, code 3 stays. "3
  // again" is 3, yes, uninstall, 3. "Retry after 2" is 2, fresh download, 3, yes, uninstall,
  // reinstall of the fresh file, 0.
  for (auto& c : cases) {
    // A previous case may have uninstalled the runtime. Reinstalling puts uninstall.exe back so
    // every case reaches the question box.
    if (!pc.fs().Exists(std::wstring(kKvDefaultInstallDir) + L"\\uninstall.exe")) {
      rt->exitCodes = {0};
      N5ProCheckAndInstallKorvel(nullptr);
    }
    CollectedLines l;
    int before = rt->uninstallerRuns;
    // Remembers the box count so each case must show exactly one new box.
    size_t boxes = pc.boxes().shown.size();
    rt->exitCodes = c.codes;
    pc.boxes().answers = {c.answer};
    InstallResult r = N5ProCheckAndInstallKorvel(&l);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.succeeded, c.succeeded) << c.what;
    EXPECT_EQ(rt->uninstallerRuns - before, c.uninstalls) << c.what;
    ASSERT_EQ(pc.boxes().shown.size(), boxes + 1) << c.what;
    EXPECT_EQ(pc.boxes().shown.back().caption, L"提示");
    EXPECT_TRUE(l.Has(L"安装包版本: 2.7.1.67493")) << c.what;
    if (c.uninstalls) {
      EXPECT_TRUE(l.Has(L"卸载已完成，开始静默安装...")) << c.what;
      // The reinstall after an uninstall adds the install_h5driver switch to the silent one.
      EXPECT_EQ(rt->installerRuns.back(), RunCopy(c.retried ? fresh : installer, L"/S /install_h5driver=1"))
          << c.what;
      auto& h = pc.launch().history;
      // Searching from the newest entry, the first launch not made as the desktop user is the
      // reinstall, and it must run hidden.
      auto run = std::find_if(h.rbegin(), h.rend(), [](auto& x) { return !x.asDesktopUser; });
      ASSERT_NE(run, h.rend());
      EXPECT_TRUE(run->hidden) << c.what;
      auto uninstall = std::find_if(h.rbegin(), h.rend(), [](auto& x) {
        return text::EndsWithNoCase(x.file, L"\\uninstall.exe");
      });
      ASSERT_NE(uninstall, h.rend());
      // The uninstaller runs with the system folder as its working folder.
      EXPECT_EQ(uninstall->workingFolder, pc.sys().FolderPath(os::Folder::System)) << c.what;
    } else {
      EXPECT_TRUE(l.Has(L"用户取消卸载后重装")) << c.what;
    }
    bool toolsPage = l.Has(L"卸载后安装仍返回错误码 3。请确认安装包完整，或从官网下载不低于本机版本的安装包后重试。");
    // Only the case where 3 comes back after the uninstall ends with the advice to fetch another
    // installer.
    EXPECT_EQ(toolsPage, std::string(c.what) == "3 again after the uninstall") << c.what;
  }
  // That case also opens the tools page as the desktop user.
  bool opened = std::any_of(pc.launch().history.begin(), pc.launch().history.end(), [](auto& h) {
    return h.asDesktopUser && h.file == L"https://localhost/tools.html";
  });
  EXPECT_TRUE(opened);
}

// A code 3 with a version below the reinstall floor, or with no version in the name, only
// explains. No box is shown and nothing is uninstalled.
TEST_F(RuntimeInstallTest, ExitCode3BelowTheReinstallFloorOrWithoutVersionOnlyExplains) {
  struct Case {
    const wchar_t* name;
    const wchar_t* line;
  } cases[] = {
      {L"korvel_installer_pub_2.7.1.67492.exe",
       L"安装包版本 2.7.1.67492 低于 2.7.1.67493，不支持降级重装流程，请更换更高版本安装包"},
      {L"korvel_installer_pub.exe", L"无法从安装包文件名解析版本，不支持降级重装提示"},
  };
  for (auto& c : cases) {
    // A fresh PC per case so no runtime or box state carries over.
    sim::SimPc p;
    os::ScopedOs inner(p);
    auto r2 = InstallSimRuntime(p);
    AddInstaller(p, r2, kCurrent + L"\\" + c.name);
    r2->exitCodes = {3};
    CollectedLines l;
    InstallResult r = N5ProCheckAndInstallKorvel(&l);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.message, L"错误码: 3,已安装版本高于当前版本");
    EXPECT_TRUE(l.Has(c.line)) << text::ToUtf8(c.name);
    EXPECT_TRUE(p.boxes().shown.empty());
    EXPECT_EQ(r2->uninstallerRuns, 0);
  }
}

TEST_F(RuntimeInstallTest, ExitCodes258AndOthers) {
  AddInstaller(pc, rt, kLatest);
  rt->exitCodes = {258};
  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  EXPECT_EQ(r.code, 258);
  EXPECT_FALSE(r.succeeded);
  EXPECT_EQ(r.message, L"错误码: 258,当前操作系统需要安装支持 SHA-2 签名的补丁");
  EXPECT_TRUE(lines.Has(L"错误码: 258,当前操作系统需要安装支持 SHA-2 签名的补丁（若自动安装未生效，请手动安装程序目录 temp/ 下的 KB 补丁后再重启）"));
  // The debug repair log also records the code and the SHA-2 patch note.
  EXPECT_NE(pc.RepairLogText(L"dbg").find(L"安装退出码 258（需 SHA-2 补丁）。参考：https://localhost/"), std::wstring::npos);

  // Other Win7 answers change the advice text for 258. The next line restores the fixture's
  // answers before the code-55 part.
  SetWin7AnswersForTest(1, 2);
  CollectedLines other;
  rt->exitCodes = {258};
  N5ProCheckAndInstallKorvel(&other);
  EXPECT_TRUE(other.Has(L"错误码: 258,当前操作系统需要安装支持 SHA-2 签名的补丁。请先确认已重启并完成 SHA-2 补丁（或手动安装当前目录 temp/ 下的 KB4490628、KB4474419）"));
  SetWin7AnswersForTest(1, 1);

  CollectedLines code55;
  rt->exitCodes = {55};
  InstallResult r55 = N5ProCheckAndInstallKorvel(&code55);
  EXPECT_EQ(r55.code, 55);
  EXPECT_FALSE(r55.succeeded);
  EXPECT_TRUE(code55.Has(L"错误码: 55,请重启电脑！安装服务失败，服务已被标记为删除状态"));
}

TEST_F(RuntimeInstallTest, ExitCodeTexts) {
  struct Case {
    uint32_t code;
    const wchar_t* text;
  } cases[] = {
      {0, L"Tessium用户工具安装成功！"},
      {2, L"错误码: 2,未知错误\r\n① kv安装包可能不完整\r\n② kv_cloud.xml 写入失败，请删除 ProgramData/korvel/common/kv_cloud.xml 后重试"},
      {3, L"错误码: 3,已安装版本高于当前版本"},
      {4, L"错误码: 4,无法终止运行中进程，重启电脑后重新安装"},
      {5, L"错误码: 5,安装文件丢失"},
      {6, L"错误码: 6,x64系统驱动文件重命名失败"},
      {55, L"错误码: 55,请重启电脑！安装服务失败，服务已被标记为删除状态"},
      {257, L"错误码: 257,当前操作系统需要升级（如 SP0 升级到 SP1)"},
      {258, L"错误码: 258,当前操作系统需要安装支持 SHA-2 签名的补丁"},
      {259, L"错误码: 259,当前操作系统不包含信任的根证书，需要升级根证书"},
      {1, L"错误码: 1,未知错误"},
      {0xFFFFFFFF, L"错误码: 4294967295,未知错误"},
  };
  // Unlisted codes such as 1 get the generic text. The code is printed unsigned, so 0xFFFFFFFF
  // shows as 4294967295.
  for (auto& c : cases) EXPECT_EQ(InstallerExitCodeText(c.code), c.text) << c.code;
}

// Versions come only from the file name, not the folder. There must be exactly four parts, each a
// plain non-negative number that fits, with an .exe extension in any case. The reinstall flow
// needs 2.7.1.67493 or higher.
TEST_F(RuntimeInstallTest, InstallerVersionsFromFileNames) {
  struct Case {
    const wchar_t* path;
    bool parses;
    uint32_t v[4];
    bool reinstall;
  } cases[] = {
      {L"C:\\x\\korvel_installer_pub_2.4.0.55305.exe", true, {2, 4, 0, 55305}, false},
      {L"korvel_installer_pub_2.7.1.67493.exe", true, {2, 7, 1, 67493}, true},
      {L"korvel_installer_pub_2.7.1.67492.exe", true, {2, 7, 1, 67492}, false},
      {L"korvel_installer_pub_3.0.0.0.EXE", true, {3, 0, 0, 0}, true},
      {L"C:\\a_9.9.9.9\\korvel_installer_pub.exe", false, {}, false},
      {L"korvel_installer_pub_2.8.0.exe", false, {}, false},
      {L"korvel_installer_pub_2.8.0.1.5.exe", false, {}, false},
      {L"korvel_installer_pub_-1.8.0.1.exe", false, {}, false},
      {L"korvel_installer_pub_ 2.8.0.1.exe", false, {}, false},
      {L"korvel_installer_pub_2.8.0.99999999999.exe", false, {}, false},
      {L"korvel_installer_pub_2.8.0.1", false, {}, false},
  };
  for (auto& c : cases) {
    // Prefilled with 7s so a parse that skipped a part would show.
    uint32_t v[4] = {7, 7, 7, 7};
    EXPECT_EQ(ParseInstallerVersion(c.path, v), c.parses) << text::ToUtf8(c.path);
    if (c.parses)
      for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.v[i]) << text::ToUtf8(c.path);
    EXPECT_EQ(SupportsReinstallFlow(c.path), c.reinstall) << text::ToUtf8(c.path);
  }
  EXPECT_TRUE(IsCompatibleInstaller(L"C:\\x\\KORVEL_INSTALLER_PUB_2.4.0.55305.EXE"));
  // A name with the kv_ prefix also counts as compatible.
  EXPECT_TRUE(IsCompatibleInstaller(L"C:\\x\\kv_2.4.0.55305.exe"));
  // The latest installer is not compatible with the fixture's answers (1, 1). With (1, 2) it is.
  EXPECT_FALSE(IsCompatibleInstaller(kLatest));
  SetWin7AnswersForTest(1, 2);
  EXPECT_TRUE(IsCompatibleInstaller(kLatest));
}

// runas is asked for only when the user is neither an admin member nor elevated. Unknown elevation
// (nullopt) counts as not elevated.
TEST_F(RuntimeInstallTest, ElevationVerbAsksOnlyWhenNeitherAdminNorElevated) {
  struct Case {
    bool admin;
    std::optional<bool> elevated;
    const wchar_t* verb;
  } cases[] = {
      {true, false, L""}, {false, true, L""}, {false, false, L"runas"}, {false, std::nullopt, L"runas"},
  };
  for (auto& c : cases) {
    pc.procs().isAdminMember = c.admin;
    pc.procs().isElevated = c.elevated;
    EXPECT_EQ(ElevationVerb(), c.verb);
  }
}

TEST_F(RuntimeInstallTest, NoInstallerOpensTheToolsPageAsTheUser) {
  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  // -1 marks that no installer was found.
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.message, L"未找到安装程序");
  ASSERT_EQ(pc.launch().history.size(), 1u);
  // The tools page is opened as the desktop user, not by this elevated process.
  EXPECT_TRUE(pc.launch().history[0].asDesktopUser);
  EXPECT_EQ(pc.launch().history[0].file, L"https://localhost/tools.html");
  EXPECT_TRUE(lines.Has(L"请下载 Tessium 用户工具并放置到程序当前目录后重试。"));
  // Never through this (elevated) process's own shell call.
  EXPECT_TRUE(pc.procs().CommandLines(sim::ProcessRecord::Kind::ShellExecute).empty());

  CollectedLines noShell;
  // When opening as the desktop user fails, the manual-address line replaces the download hint.
  pc.launch().desktopOpenErrors = {0x80004005};
  N5ProCheckAndInstallKorvel(&noShell);
  EXPECT_TRUE(noShell.Has(L"无法打开浏览器，请手动访问: https://localhost/tools.html"));
  EXPECT_FALSE(noShell.Has(L"请下载 Tessium 用户工具并放置到程序当前目录后重试。"));
}

TEST_F(RuntimeInstallTest, EmptyInstallDirWithDriversAtTheDriveRootInstallsDirectly) {
  AddInstaller(pc, rt, kLatest);
  pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, L"ProductVersion", L"2.4", os::RegView::Bits32);
  pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, L"InstallDir", L"", os::RegView::Bits32);
  pc.fs().AddFile(L"C:\\Drivers\\some_vendor.sys");
  pc.fs().AddFile(L"C:\\uninstall.exe");
  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  EXPECT_TRUE(r.succeeded);
  EXPECT_FALSE(lines.Has(L"kv已安装在非默认路径，请先卸载！"));
  EXPECT_EQ(rt->uninstallerRuns, 0);
  for (auto& h : pc.launch().history) EXPECT_NE(h.file, L"\\uninstall.exe");

  // The preparation takes the same PC as nothing installed elsewhere.
  pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, L"InstallDir", L"", os::RegView::Bits32);
  bool uninstalled = true;
  CollectedLines prep;
  EXPECT_TRUE(N5ProRepairPrepare(&prep, uninstalled));
  EXPECT_FALSE(uninstalled);
  EXPECT_EQ(rt->uninstallerRuns, 0);
}

TEST_F(RuntimeInstallTest, NonDefaultInstallIsUninstalledAndWaitedForFirst) {
  const std::wstring other = L"D:\\Tools\\kv";
  // The first install goes to D:\Tools\kv. Switching back to the default below makes the second
  // install a non-default-to-default move.
  rt->installDir = other;
  AddInstaller(pc, rt, kLatest);
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(nullptr).succeeded);
  ASSERT_TRUE(pc.fs().Exists(other + L"\\uninstall.exe"));
  rt->installDir = kKvDefaultInstallDir;
  // The uninstall takes 25000 ms of simulated time.
  rt->uninstallDelayMs = 25000;

  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  EXPECT_TRUE(r.succeeded);
  EXPECT_TRUE(lines.Has(L"kv已安装在非默认路径，请先卸载！"));
  EXPECT_EQ(rt->uninstallerRuns, 1);
  EXPECT_FALSE(pc.fs().Exists(other + L"\\uninstall.exe"));
  EXPECT_EQ(Count(L"等待卸载结束..."), 2u);  // rounds 10 and 20 of 25
  EXPECT_TRUE(lines.Has(L"卸载完成"));
  // The uninstaller ran hidden with the silent switch, after its check, in the system folder:
  // a non-default install folder may be one users can write, and the working folder is one
  // place a program looks for its DLLs.
  auto& h = pc.launch().history;
  // The old install's uninstaller must appear among the launches, run silently, hidden and from
  // the system folder.
  auto un = std::find_if(h.begin(), h.end(), [&](auto& x) { return x.file == other + L"\\uninstall.exe"; });
  ASSERT_NE(un, h.end());
  EXPECT_EQ(un->parameters, L"/S");
  EXPECT_EQ(un->workingFolder, pc.sys().FolderPath(os::Folder::System));
  EXPECT_TRUE(un->hidden);
  // The second install landed in the default folder.
  EXPECT_TRUE(pc.fs().Exists(std::wstring(kKvDefaultInstallDir) + L"\\uninstall.exe"));
}

TEST_F(RuntimeInstallTest, AnUninstallerThatNeverGoesEndsAfterTheLimit) {
  AddInstaller(pc, rt, kLatest);
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(nullptr).succeeded);
  rt->uninstallerKeepsItself = true;
  uint64_t start = pc.clock().TickCount64();
  // With an empty folder, the uninstaller of the installed runtime is used.
  EXPECT_FALSE(N5ProRunKVUninstaller(L"", &lines));
  EXPECT_TRUE(lines.Has(L"等待卸载超时，uninstall.exe 仍存在"));
  EXPECT_EQ(Count(L"等待卸载结束..."), 17u);  // rounds 10, 20, ... 170
  // 180000 ms passed yet only 17 progress lines appeared: the final round prints the time-out line
  // instead.
  EXPECT_EQ(pc.clock().TickCount64() - start, 180000u);
  EXPECT_FALSE(lines.Has(L"卸载完成"));
}

TEST_F(RuntimeInstallTest, UninstallerRefusalsAndFailures) {
  // No folder anywhere: nothing at the drive root is tried.
  EXPECT_FALSE(N5ProRunKVUninstaller(L"", &lines));
  EXPECT_TRUE(lines.Has(L"kv卸载程序 uninstall.exe 不存在"));
  EXPECT_TRUE(pc.launch().history.empty());

  // An uninstaller that is not the maker's is not run.
  const std::wstring folder = L"C:\\kv";
  // Unsigned bytes: the uninstaller is refused before any launch.
  pc.fs().AddFile(folder + L"\\uninstall.exe", "MZ planted");
  CollectedLines planted;
  EXPECT_FALSE(N5ProRunKVUninstaller(folder, &planted));
  EXPECT_TRUE(planted.Has(L"拒绝运行未通过校验的程序: C:\\kv\\uninstall.exe（没有数字签名）"));
  EXPECT_EQ(rt->uninstallerRuns, 0);
  EXPECT_TRUE(pc.launch().history.empty());

  // A non-zero exit code is reported, but the uninstaller's file being gone is what counts
  // (one that stays is the time-out case above).
  pc.fs().AddFile(folder + L"\\uninstall.exe", rt->uninstallerBytes);
  rt->uninstallerExitCode = 5;
  rt->uninstallDelayMs = 0;
  CollectedLines code5;
  EXPECT_TRUE(N5ProRunKVUninstaller(folder, &code5));
  EXPECT_TRUE(code5.Has(L"卸载程序返回码: 5"));
  EXPECT_FALSE(pc.fs().Exists(folder + L"\\uninstall.exe"));
}

TEST_F(RuntimeInstallTest, ATamperedInstallerIsRefusedDeletedAndDownloadedOnceMore) {
  const std::wstring tampered = kData + L"\\korvel_installer_pub_2.8.0.1.exe";
  AddInstaller(pc, rt, tampered, "MZ altered", false);
  // Signature state with a bad digest for the tampered copy in the data folder.
  pc.trust().SignPath(tampered, {os::trust::kBadDigest, kTestSignerName});
  ServeToolsPage("korvel_installer_pub_2.8.0.2.exe", "MZ good copy");
  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  EXPECT_TRUE(r.succeeded);
  EXPECT_TRUE(lines.Has(L"拒绝运行未通过校验的程序: " + tampered + L"（数字签名无效或文件已被改动）"));
  // A refused file in the data folder is deleted, and a fresh one is downloaded and run.
  EXPECT_FALSE(pc.fs().Exists(tampered));
  ASSERT_EQ(rt->installerRuns.size(), 1u);
  EXPECT_EQ(rt->installerRuns[0], RunCopy(kData + L"\\korvel_installer_pub_2.8.0.2.exe", L"/S"));

  // A user's own file signed by somebody else is refused too, but left where it is; a
  // download signed by somebody else is deleted and nothing runs.
  sim::SimPc p;
  os::ScopedOs inner(p);
  auto r2 = InstallSimRuntime(p);
  AddInstaller(p, r2, kLatest, "MZ user copy", false);
  // Valid signature, but the signer is not the maker.
  p.trust().SignPath(kLatest, {os::trust::kValid, L"Somebody Else Ltd"});
  sim::SimHttpReply page;
  page.body = "<a href=\"https://localhost/windows/korvel_installer_pub_2.8.0.3.exe\">kv</a>";
  p.net().Serve(L"localhost", kToolsPagePath, page);
  sim::SimHttpReply file;
  file.body = "MZ unsigned download";
  p.net().Serve(L"localhost", L"/windows/korvel_installer_pub_2.8.0.3.exe", file);
  CollectedLines l;
  InstallResult f = N5ProCheckAndInstallKorvel(&l);
  EXPECT_FALSE(f.succeeded);
  EXPECT_EQ(f.code, -1);
  EXPECT_TRUE(l.Has(L"拒绝运行未通过校验的程序: " + kLatest + L"（签名者不是厂商）"));
  EXPECT_TRUE(l.Has(L"拒绝运行未通过校验的程序: " + kData + L"\\korvel_installer_pub_2.8.0.3.exe（没有数字签名）"));
  // The user's own file stays. The unsigned download is deleted, nothing runs, and the code is -1.
  EXPECT_TRUE(p.fs().Exists(kLatest));
  EXPECT_FALSE(p.fs().Exists(kData + L"\\korvel_installer_pub_2.8.0.3.exe"));
  EXPECT_TRUE(r2->installerRuns.empty());
}

TEST_F(RuntimeInstallTest, CompatibleStrategyOnWindows7UsesAndReacquiresTheCompatibleInstaller) {
  // Windows 7 SP1, and the box answers yes to the compatible strategy.
  pc.sys().version = {6, 1, 7601, 1, 1, L"Service Pack 1"};
  ResetWin7AnswersForTest();
  pc.boxes().answers = {os::kIdYes};
  ASSERT_EQ(N5ProEnsureWin7KvStrategy(&lines), 2);

  const std::wstring compatible = kData + L"\\korvel_installer_pub_2.4.0.55305.exe";
  // One byte over 1 MiB, signed as the maker's, so the acquired file passes the check.
  std::string good(1048577, 'C');
  sim::SimHttpReply dl;
  dl.body = good;
  pc.net().Serve(L"localhost", kCompatibleInstallerPath, dl);
  SignAsMaker(pc, good);
  RegisterInstaller(pc, rt, compatible);
  std::wstring path;
  ASSERT_TRUE(AcquireCompatibleInstaller(path, &lines));
  // The acquired compatible installer is the one that gets located.
  EXPECT_EQ(LocateRuntimeInstaller(), compatible);

  // The tools page offers the latest runtime; after exit code 2 it must not be taken.
  ServeToolsPage("korvel_installer_pub_2.8.0.2.exe", "MZ latest");
  rt->exitCodes = {2, 0};
  size_t downloads = pc.net().requests.size();
  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  EXPECT_TRUE(r.succeeded);
  ASSERT_EQ(rt->installerRuns.size(), 2u);
  EXPECT_EQ(rt->installerRuns[1], RunCopy(compatible, L"/S"));
  // The only download after exit code 2 is the compatible installer, never the tools page's
  // latest.
  std::vector<std::wstring> fetched(pc.net().requests.begin() + downloads, pc.net().requests.end());
  EXPECT_EQ(fetched, (std::vector<std::wstring>{L"localhost/" + std::wstring(kCompatibleInstallerPath)}));
}

TEST_F(RuntimeInstallTest, StartedWithoutAProcessTheServiceDecides) {
  AddInstaller(pc, rt, kLatest);
  // The launch returns no process handle, so the end of the install cannot be waited for.
  pc.launch().noProcessHandle = true;
  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  EXPECT_TRUE(lines.Has(L"安装程序已启动（无法等待结束）"));
  EXPECT_TRUE(r.succeeded);  // the service runs
  EXPECT_TRUE(lines.Has(L"Korvel Service 已运行，安装完成"));

  sim::SimPc p;
  os::ScopedOs inner(p);
  auto r2 = InstallSimRuntime(p);
  AddInstaller(p, r2, kLatest);
  // Exit code 1 leaves no service running, so the result is a failure carrying the "started"
  // message.
  r2->exitCodes = {1};  // it did nothing
  p.launch().noProcessHandle = true;
  CollectedLines l;
  InstallResult f = N5ProCheckAndInstallKorvel(&l);
  EXPECT_FALSE(f.succeeded);
  EXPECT_EQ(f.message, L"安装程序已启动（无法等待结束）");
  EXPECT_TRUE(l.Has(L"安装结果未知：Korvel Service 未运行"));
}

TEST_F(RuntimeInstallTest, AServiceThatNeverStartsLeadsToTheProgramDataCheck) {
  AddInstaller(pc, rt, kLatest);
  // The installer reports success but the service never comes up, which leads to the ProgramData
  // access check. No second run follows.
  rt->serviceStarts = false;
  InstallResult r = N5ProCheckAndInstallKorvel(&lines);
  EXPECT_TRUE(r.succeeded);  // the installer itself reported success
  EXPECT_TRUE(lines.Has(L"安装后 Korvel Service 未运行，检查 ProgramData 访问权限..."));
  EXPECT_TRUE(lines.Has(L"ProgramData 可访问，服务未运行可能另有原因，请查看 kv 安装日志"));
  EXPECT_EQ(rt->installerRuns.size(), 1u);
}

TEST_F(RuntimeInstallTest, RepairPrepareUninstallsOnlyANonDefaultInstallWithLeftovers) {
  // At the default folder: never uninstalled, even with uninstall.exe there.
  AddInstaller(pc, rt, kLatest);
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(nullptr).succeeded);
  bool uninstalled = true;
  EXPECT_TRUE(N5ProRepairPrepare(&lines, uninstalled));
  EXPECT_FALSE(uninstalled);
  EXPECT_EQ(rt->uninstallerRuns, 0);
  // After the preparation, the default folder's service DLL is gone and the debug log holds the sc
  // stop output.
  EXPECT_FALSE(pc.fs().Exists(std::wstring(kKvDefaultInstallDir) + L"\\service\\kv_service.dll"));
  EXPECT_NE(pc.RepairLogText(L"dbg").find(L"[N5ProRepairPrepare] sc stop output: "), std::wstring::npos);

  // Non-default, with leftovers and its uninstaller: uninstalled, the user repeats the repair.
  sim::SimPc p;
  os::ScopedOs inner(p);
  auto r2 = InstallSimRuntime(p);
  r2->installDir = L"D:\\kv";
  AddInstaller(p, r2, kLatest);
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(nullptr).succeeded);
  CollectedLines l;
  EXPECT_TRUE(N5ProRepairPrepare(&l, uninstalled));
  EXPECT_TRUE(uninstalled);
  EXPECT_TRUE(l.Has(L"检测到已安装的 Tessium 用户工具（非默认路径），先执行卸载..."));
  EXPECT_TRUE(l.Has(L"卸载完成后请重新执行一键修复"));
  EXPECT_EQ(r2->uninstallerRuns, 1);

  // Non-default with empty Drivers folders: no uninstall.
  p.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, L"InstallDir", L"D:\\kv\\", os::RegView::Bits32);
  p.fs().AddFolder(L"D:\\kv\\Drivers");
  p.fs().AddFile(L"D:\\kv\\uninstall.exe", r2->uninstallerBytes);
  CollectedLines empty;
  EXPECT_TRUE(N5ProRepairPrepare(&empty, uninstalled));
  EXPECT_FALSE(uninstalled);
  EXPECT_EQ(r2->uninstallerRuns, 1);

  // Leftovers without an uninstaller or service: straight to the install.
  p.fs().AddFile(L"D:\\kv\\Drivers\\old.sys");
  uint32_t e = 0;
  p.fs().Delete(L"D:\\kv\\uninstall.exe", &e);
  p.svc().Remove(kKorvelServiceName);
  CollectedLines left;
  EXPECT_TRUE(N5ProRepairPrepare(&left, uninstalled));
  EXPECT_FALSE(uninstalled);
  EXPECT_TRUE(left.Has(L"检测到 kv 目录残留，未找到 uninstall.exe，将直接执行静默安装"));
}
