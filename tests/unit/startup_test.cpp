// The start-up examination on the simulated PC: which installer or driver package is
// prepared for which dongles and files, the environment block, the short report, the order
// of the repair questions and the installer deleted at exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/ui_language.h"
#include "dongle/dongle_families.h"
#include "dongle/lock_libraries.h"
#include "dongle/usb_enum.h"
#include "runtime/environment_report.h"
#include "runtime/norva4_repair.h"
#include "drivers/programdata_access.h"
#include "net/domain_check.h"
#include "net/self_update.h"
#include "os/sim/SimPc.h"
#include "runtime/installer_source.h"
#include "runtime/startup_examination.h"
#include "runtime/startup_installer.h"
#include "tests/unit/collected_lines.h"
#include "ui/model/startup_report.h"

using namespace mendaro;

namespace {

// DOS device names for the two dongle generations. The ids inside them decide which generation the
// detection under test reports.
constexpr const char* kNorva5Dos = "USB#VID_2E7B&PID_0055#1";
constexpr const char* kNorva4Dos = "USB#VID_0471&PID_6E00#1";
// kData is where downloads and kept files are placed, and kCurrent is the current folder searched
// for a local installer or package.
const std::wstring kData = kMendaroDataDir;
const std::wstring kCurrent = L"C:\\Users\\user\\Downloads";

// One anchor per line. The tools page is a list of these, so a page without them gives the
// preparation nothing to download.
std::string Link(const std::string& url) { return "<a href=\"" + url + "\">download</a>\n"; }

// Each test gets its own simulated PC, installed as the OS for the fixture's lifetime. lines
// collects the detail and summary output of the code under test.
class StartupTest : public ::testing::Test {
 protected:
  // The ProgramData repair runs once per process; resetting the flag gives each test its own
  // attempt. ProgramDataInaccessibleStopsAfterTheFirstStep uses it up on purpose.
  StartupTest() { ResetProgramDataRepairOnceFlag(); }
  sim::SimPc pc;
  // Declared after pc, so pc is built before the scope and destroyed after it, since members are
  // initialized in declaration order.
  os::ScopedOs use{pc};
  CollectedLines lines;

  void Plug(const char* dos, const char* target) { pc.dev().AddDosDevice(dos, {target}); }
  void Serve(const std::wstring& path, const std::string& body) {
    sim::SimHttpReply r;
    r.body = body;
    pc.net().Serve(L"localhost", path, r);
  }
  // The two files are always served and only the links are optional, so a case without a link
  // tests a page that names nothing, not a missing file.
  void ServeToolsPage(bool installer, bool package) {
    std::string page;
    if (installer) page += Link("https://localhost/windows/korvel_installer_pub_2.8.0.1.exe");
    if (package) page += Link("https://localhost/norvas4/kv_norva4_drivers.zip");
    Serve(kToolsPagePath, page);
    Serve(L"/windows/korvel_installer_pub_2.8.0.1.exe", "MZ downloaded installer");
    Serve(L"/norvas4/kv_norva4_drivers.zip", "PK downloaded package");
  }
  // Every endpoint check is served SUCCESS from /ping.do on localhost.
  void ServeEndpoints() { Serve(L"/ping.do", "{\"result\":\"SUCCESS\"}"); }
  // Lines between the section title "启动初始化：" and its end.
  std::vector<std::wstring> InitLines() const {
    std::vector<std::wstring> out;
    bool in = false;
    for (const auto& l : lines.detail) {
      if (l.find(L"启动初始化：") != std::wstring::npos) { in = true; continue; }
      // The section ends at the first separator line that is not the title line itself, so a title
      // framed by "======" does not end its own section.
      if (in && l.find(L"======") != std::wstring::npos && l.find(L"启动初始化") == std::wstring::npos) break;
      if (in) out.push_back(l);
    }
    return out;
  }
};

}  // namespace

// Each case builds its own SimPc and ScopedOs instead of using the fixture's pc, so files, devices
// and requests never carry over from one case to the next.
TEST_F(StartupTest, InstallerPreparationFollowsTheDonglesAndTheFilesOnDisk) {
  struct Case {
    const char* what;
    // The flags choose which dongles are plugged in, which files exist in the driver folder, the
    // data folder and the current folder, and whether the network and tools page answer.
    bool norva5, norva4, driverFolder, installerHere, installerInData, packageInData, packageHere;
    bool offline, pageHasLinks;
    std::vector<std::wstring> lines;  // the lines of the section, in order (prefix match)
    // The expected counters of the result, each 0 or 1. installerPath is empty when no installer
    // is chosen.
    uint32_t ready, failed, local, downloaded, packageNow, n4Present;
    std::wstring installerPath;
  };
  // Where a downloaded installer is stored: the data folder plus the file name taken from the
  // link.
  const std::wstring dl = kData + L"\\korvel_installer_pub_2.8.0.1.exe";
  const Case cases[] = {
      {"installer in the current folder wins", true, true, false, true, false, false, false, false, true,
       {L"已获取到本地安装包：korvel_installer_pub_2.7.exe"}, 1, 0, 1, 0, 0, 0,
       kCurrent + L"\\korvel_installer_pub_2.7.exe"},
      {"generation-4 alone with its drivers", false, true, true, false, false, false, false, false, true,
       {L"检测到Norva4加密狗且驱动目录已存在，初始化完成"}, 1, 0, 0, 0, 0, 1, L""},
      {"no dongle: the installer is still fetched", false, false, false, false, false, false, false, false, true,
       {L"未检测到加密狗，正在下载 kv 安装包到 Mendaro 目录...", L"kv 安装包下载完成"}, 1, 0, 0, 1, 0, 0, dl},
      {"Norva5 downloads the installer", true, false, false, false, false, false, false, false, true,
       {L"检测到Norva5加密狗，正在下载 kv 安装包到 Mendaro 目录...", L"kv 安装包下载完成"}, 1, 0, 0, 1, 0, 0, dl},
      {"both dongles with the driver folder: no package, the installer still",
       true, true, true, false, false, false, false, false, true,
       {L"检测到Norva5加密狗，正在下载 kv 安装包到 Mendaro 目录...", L"kv 安装包下载完成"}, 1, 0, 0, 1, 0, 0, dl},
      {"generation-4 without drivers fetches the package", false, true, false, false, false, false, false, false, true,
       {L"检测到Norva4加密狗，准备Norva4 SDK 到 Mendaro 目录...", L"未找到Norva4驱动压缩包，开始下载Norva4 SDK...",
        L"Norva4 SDK 已下载: "},
       1, 0, 0, 0, 1, 0, L""},
      {"generation-4 package copied from the current folder was there before", false, true, false, false, false, false,
       true, true, true,
       {L"检测到Norva4加密狗，准备Norva4 SDK 到 Mendaro 目录...", L"检测到当前目录已有Norva4驱动压缩包，复制到 Mendaro 目录...",
        L"Norva4驱动压缩包已复制到 Mendaro 目录"},
       1, 0, 0, 0, 0, 0, L""},
      {"everything in the data folder, offline", true, true, false, false, true, true, false, true, false,
       {L"Mendaro 目录已有所需文件，初始化完成"}, 1, 0, 0, 0, 0, 0,
       kData + L"\\korvel_installer_pub_2.6.exe"},
      {"offline without the installer", true, false, false, false, false, false, false, true, true,
       {L"当前网络离线，无法自动下载所需安装包"}, 0, 1, 0, 0, 0, 0, L""},
      {"offline without the package", false, true, false, false, true, false, false, true, true,
       {L"当前网络离线，无法自动下载所需安装包"}, 0, 1, 0, 0, 0, 0, L""},
      {"tools page without a link", true, false, false, false, false, false, false, false, false,
       {L"检测到Norva5加密狗，正在下载 kv 安装包到 Mendaro 目录...", L"下载 kv 失败"}, 0, 1, 0, 0, 0, 0, L""},
  };
  // Case "installer in the current folder wins" has both dongles plugged in, yet the local 2.7
  // file is used and nothing is downloaded.
  for (const Case& c : cases) {
    sim::SimPc fresh;
    os::ScopedOs scope{fresh};
    CollectedLines got;
    if (c.norva5) fresh.dev().AddDosDevice(kNorva5Dos, {"\\Device\\USBPDO-5"});
    if (c.norva4) fresh.dev().AddDosDevice(kNorva4Dos, {"\\Device\\USBPDO-4"});
    if (c.driverFolder) fresh.fs().AddFolder(kNorva4DriverFolder);
    if (c.installerHere) fresh.fs().AddFile(kCurrent + L"\\korvel_installer_pub_2.7.exe", "MZ local");
    if (c.installerInData) fresh.fs().AddFile(kData + L"\\korvel_installer_pub_2.6.exe", "MZ kept");
    if (c.packageInData) fresh.fs().AddFile(kData + L"\\kept_norva4_pkg.zip", "PK kept");
    // This file uses the exact name kNorva4PackageName in the current folder. It is copied rather
    // than fetched, so that case expects norva4PackageFetchedNow to be 0.
    if (c.packageHere) fresh.fs().AddFile(kCurrent + L"\\" + kNorva4PackageName, "PK local");
    if (!c.offline) {
      std::string page;
      if (c.pageHasLinks) {
        page += Link("https://localhost/windows/korvel_installer_pub_2.8.0.1.exe");
        page += Link("https://localhost/norvas4/kv_norva4_drivers.zip");
      }
      sim::SimHttpReply r;
      r.body = page;
      fresh.net().Serve(L"localhost", kToolsPagePath, r);
      r.body = "MZ downloaded installer";
      fresh.net().Serve(L"localhost", L"/windows/korvel_installer_pub_2.8.0.1.exe", r);
      r.body = "PK downloaded package";
      fresh.net().Serve(L"localhost", L"/norvas4/kv_norva4_drivers.zip", r);
    }
    // The dongle reading is taken right here from the simulated devices and handed in, not read by
    // the preparation itself.
    StartupInstallerResult r = PrepareRuntimeInstallerAtStartup(&got, c.offline, N5ProDetectUsbDongles());
    // The section's lines after its title, up to its end.
    std::vector<std::wstring> section;
    for (size_t i = 1; i + 1 < got.detail.size(); ++i) section.push_back(got.detail[i]);
    ASSERT_EQ(section.size(), c.lines.size()) << c.what << ": " << testing::PrintToString(section);
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(section[i].rfind(c.lines[i], 0), 0u) << c.what << ": " << testing::PrintToString(section[i]);
    EXPECT_NE(got.detail.front().find(L"启动初始化："), std::wstring::npos) << c.what;
    EXPECT_EQ(r.ready, c.ready) << c.what;
    EXPECT_EQ(r.failed, c.failed) << c.what;
    EXPECT_EQ(r.usedLocalInstaller, c.local) << c.what;
    EXPECT_EQ(r.runtimeInstallerDownloaded, c.downloaded) << c.what;
    EXPECT_EQ(r.norva4PackageFetchedNow, c.packageNow) << c.what;
    EXPECT_EQ(r.norva4DriversPresent, c.n4Present) << c.what;
    EXPECT_EQ(r.installerPath, c.installerPath) << c.what;
    // A downloaded installer must hold exactly the served bytes, and its SHA-256 is recorded. The
    // exit-time deletion later compares against that hash.
    if (c.downloaded) {
      EXPECT_EQ(fresh.fs().Contents(dl), "MZ downloaded installer") << c.what;
      EXPECT_EQ(r.downloadedInstallerSha256, sim::Sha256Hex("MZ downloaded installer")) << c.what;
    }
    // Offline, nothing is asked of the network.
    if (c.offline) {
      EXPECT_TRUE(fresh.net().requests.empty()) << c.what;
    }
  }
}

// Each case builds the dongle summary by hand, so only the files on disk and the two flags decide
// the needs.
TEST_F(StartupTest, InstallerNeedsTable) {
  struct Case {
    const char* what;
    bool norva5, norva4, driverFolder, installerInData, packageInData;
    InstallerNeeds want;
  };
  const Case cases[] = {
      {"nothing plugged in", false, false, false, false, false, {0, 0, 1, 0}},
      {"nothing plugged in, installer kept", false, false, false, true, false, {0, 0, 0, 0}},
      {"Norva5", true, false, false, false, false, {0, 0, 1, 0}},
      {"generation 4 with drivers", false, true, true, false, false, {0, 1, 0, 0}},
      // A generation-4 dongle alone does not ask for the installer.
      {"generation 4 without drivers", false, true, false, false, false, {0, 0, 0, 1}},
      {"generation 4 without drivers, package kept", false, true, false, false, true, {0, 0, 0, 0}},
      {"both with drivers", true, true, true, false, false, {0, 0, 1, 0}},
      {"both without drivers", true, true, false, false, false, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    sim::SimPc fresh;
    os::ScopedOs scope{fresh};
    if (c.driverFolder) fresh.fs().AddFolder(kNorva4DriverFolder);
    if (c.installerInData) fresh.fs().AddFile(kData + L"\\korvel_installer_pub_2.6.exe", "MZ");
    // The kept package is named x_norva4_y.zip, not kNorva4PackageName, yet case "package kept"
    // expects no package needed, so a differently named zip in the data folder still counts.
    if (c.packageInData) fresh.fs().AddFile(kData + L"\\x_norva4_y.zip", "PK");
    UsbDongleSummary s;
    s.hasNorva5 = c.norva5;
    s.hasNorva4 = c.norva4;
    // hasAny is set by hand as the OR of the two flags, matching what a real detection would
    // report.
    s.hasAny = c.norva5 || c.norva4;
    InstallerNeeds n = DecideInstallerNeeds(s);
    EXPECT_EQ(n.inCurrentFolder, c.want.inCurrentFolder) << c.what;
    EXPECT_EQ(n.norva4DriversPresent, c.want.norva4DriversPresent) << c.what;
    EXPECT_EQ(n.needRuntimeInstaller, c.want.needRuntimeInstaller) << c.what;
    EXPECT_EQ(n.needNorva4Package, c.want.needNorva4Package) << c.what;
  }
}

TEST_F(StartupTest, EnvironmentBlockFromFindings) {
  SecuritySoftwareFindings none;
  SecuritySoftwareFindings two{true, {L"火绒安全", L"360安全卫士"}};
  KvInstallation absent;
  KvInstallation full{true, true, true, L"2.8.0.1", L"注册表", L""};
  KvInstallation noVersion{true, false, false, L"", L"", L""};
  KorvelServiceStatus noService;
  KorvelServiceStatus running{true, true, true, L"RUNNING", L"自动"};
  KorvelServiceStatus stoppedManual{true, false, false, L"STOPPED", L"手动"};
  DriverFamilyStatus missing;
  DriverFamilyStatus stored;
  stored.inDriverStore = true;
  stored.oemVersion = L"3.1.0.7";
  stored.oemPath = L"C:\\Windows\\INF\\oem12.inf";
  DriverFamilyStatus folderOnly;
  folderOnly.inRuntimeFolder = true;
  folderOnly.runtimeVersion = L"5.3.0.0";
  SystemEnvironment blank;
  SystemEnvironment env;
  env.hvciText = L"支持，已开启";
  env.virtualizationText = L"未开启（CPU 支持，固件/BIOS 可能未启用）";

  struct Case {
    const char* what;
    const SecuritySoftwareFindings& security;
    const KvInstallation& runtime;
    const KorvelServiceStatus& service;
    const DriverFamilyStatus& gen4;
    const SystemEnvironment& system;
    std::vector<std::wstring> want;
  };
  const Case cases[] = {
      {"a bare PC", none, absent, noService, missing, blank,
       {L"④ 安全软件检查：未检测到常见杀软/安全软件", L"⑤ Tessium用户工具(kv)：未安装",
        L"⑥ Korvel Service：未找到服务", L"⑦ Norva5驱动：未在系统驱动库(oem)检测到",
        L"⑧ Norva4驱动：未在系统驱动库(oem)检测到", L"⑨ Pellin驱动：未在系统驱动库(oem)检测到",
        L"⑩ 内核隔离（内存完整性）：未知", L"⑪ CPU虚拟化：未知"}},
      {"a healthy PC with two products", two, full, running, stored, env,
       {L"④ 安全软件检查：检测到 火绒安全、360安全卫士",
        L"⑤ Tessium用户工具(kv)：已安装，版本 2.8.0.1；支持 WebServer",
        L"⑥ Korvel Service：运行正常，启动类型为自动",
        L"⑦ Norva5驱动：已安装（系统驱动库=3.1.0.7(oem12.inf)）",
        L"⑧ Norva4驱动：已安装（系统驱动库=3.1.0.7(oem12.inf)）",
        L"⑨ Pellin驱动：已安装（系统驱动库=3.1.0.7(oem12.inf)）",
        L"⑩ 内核隔离（内存完整性）：支持，已开启", L"⑪ CPU虚拟化：未开启（CPU 支持，固件/BIOS 可能未启用）"}},
      {"version unreadable, stopped on demand, driver only in a folder", none, noVersion, stoppedManual,
       folderOnly, blank,
       {L"④ 安全软件检查：未检测到常见杀软/安全软件",
        L"⑤ Tessium用户工具(kv)：已安装，未能读取版本号；不支持 WebServer",
        L"⑥ Korvel Service：未运行，启动类型为手动", L"⑦ Norva5驱动：未在系统驱动库(oem)检测到",
        L"⑧ Norva4驱动：未在系统驱动库(oem)检测到", L"⑨ Pellin驱动：未在系统驱动库(oem)检测到",
        L"⑩ 内核隔离（内存完整性）：未知", L"⑪ CPU虚拟化：未知"}},
  };
  for (const Case& c : cases) {
    // The Norva5 and Pellin rows get the same status as Norva4, except in the folder-only case,
    // where they get missing. Example: folderOnly has inRuntimeFolder set but inDriverStore clear,
    // and the Norva4 row still reads not found in the driver store.
    const DriverFamilyStatus& n5 = &c.gen4 == &folderOnly ? missing : c.gen4;
    CollectedLines got;
    ReportEnvironmentCheck(&got, c.security, c.runtime, c.service, n5, c.gen4, n5, c.system);
    // The two extra lines are the block's title, checked next, and its closing line.
    ASSERT_EQ(got.detail.size(), c.want.size() + 2) << c.what;
    EXPECT_NE(got.detail.front().find(L"环境检查："), std::wstring::npos) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(got.detail[i + 1], c.want[i]) << c.what;
    // In the English interface none of the block stays Chinese but the products' own names.
    for (size_t i = 0; i < c.want.size(); ++i) {
      std::wstring english = TranslateToEnglish(c.want[i]);
      for (const std::wstring& name : c.security.products)
        for (size_t at; (at = english.find(name)) != std::wstring::npos;) english.erase(at, name.size());
      for (size_t at; (at = english.find(L"、")) != std::wstring::npos;) english.erase(at, 1);
      bool cjk = false;
      // 0x4E00–0x9FFF is the CJK Unified Ideographs block. Full-width punctuation such as （ lies
      // outside it and is not flagged.
      for (wchar_t ch : english) cjk = cjk || (ch >= 0x4E00 && ch <= 0x9FFF);
      EXPECT_FALSE(cjk) << c.what << ": " << testing::PrintToString(english);
    }
  }
}

TEST_F(StartupTest, ReportTableFromTheResult) {
  // Builds a result with ProgramData accessible and the installer's ready and failed counters
  // mirroring the arguments. Each case then changes only what it tests.
  auto result = [](bool ready, bool domainsOk, bool offline, uint32_t failed) {
    StartupResult r;
    r.installerReady = ready;
    r.domainsOk = domainsOk;
    r.offline = offline;
    r.programDataOk = true;
    r.installer.ready = ready;
    r.installer.failed = failed;
    return r;
  };
  const std::wstring offlineLine =
      L"初始化失败，当前环境网络异常，可能是离线环境，如需修复Norva5问题，需要下载kv安装包到当前目录，如需修复Norva4问题，需要下载Norva4驱动到当前目录";
  const std::wstring noDongle =
      L"未检测到加密狗硬件（如您确认已插锁，请更换U口或Hub重新插拔加密锁，未插锁请忽略）";
  StartupResult healthy = result(true, true, false, 0);
  StartupResult offline = result(false, false, true, 1);
  StartupResult offlineWithInstaller = result(true, false, true, 0);
  StartupResult domains = result(true, false, false, 0);
  domains.installer.installerPath = L"C:\\x\\korvel_installer_pub_1.exe";
  StartupResult notReady = result(false, false, false, 0);
  StartupResult guarded = result(true, true, false, 0);
  guarded.securitySoftwareFound = true;
  guarded.securitySoftware = {L"火绒安全", L"360安全卫士"};
  StartupResult guardedEndpoints = result(true, false, false, 0);
  guardedEndpoints.securitySoftwareFound = true;
  guardedEndpoints.securitySoftware = {L"火绒安全"};
  StartupResult afterFailedUpdate = result(true, true, false, 0);
  afterFailedUpdate.lastUpdateFailure = L"上次更新失败：新程序无法放到位，已保留当前版本";
  ReadableFamilies none;
  ReadableFamilies n4AndPellin{true, false, true};

  struct Case {
    const char* what;
    const StartupResult& r;
    bool anyDongle;
    ReadableFamilies readable;
    std::vector<std::wstring> chinese;
    std::wstring lastEnglish;
  };
  const Case cases[] = {
      {"healthy without dongle", healthy, false, none, {L"列举锁信息：", noDongle, L"初始化已完成"},
       L"Initialization completed"},
      {"offline", offline, false, none, {L"列举锁信息：", noDongle, L"异常：网络离线或异常", offlineLine},
       L"Initialization failed: network unavailable (possibly offline). To repair Norva5, place the KV installer in "
       L"the current folder; for Norva4, place the Norva4 driver package here."},
      {"offline with the installer at hand", offlineWithInstaller, false, none,
       {L"列举锁信息：", noDongle, L"异常：网络离线或异常", L"当前离线；已找到本地安装包，可以运行一键修复"},
       L"Offline; a local installer was found; the one-click repair can run"},
      {"endpoints failing, installer at hand", domains, true, n4AndPellin,
       {L"列举锁信息：", L"[1] Norva5", L"当前Norva4、Pellin锁可以使用api接口正常读取信息，查看详情可点击「列举锁信息」按钮",
        L"异常：Korvel域名检查存在异常项", L"kv 安装包初始化完成"},
       L"KV installer is ready"},
      {"installer not ready online", notReady, false, none,
       {L"列举锁信息：", noDongle, L"异常：Korvel域名检查存在异常项", L"初始化失败"}, L"Initialization failed"},
      {"two security products", guarded, false, none,
       {L"列举锁信息：", noDongle, L"异常：检测到安全软件 火绒安全、360安全卫士", L"初始化已完成"},
       L"Initialization completed"},
      {"endpoints failing and security software: the network line first", guardedEndpoints, false, none,
       {L"列举锁信息：", noDongle, L"异常：Korvel域名检查存在异常项", L"异常：检测到安全软件 火绒安全"},
       L"Warning: security software detected: 火绒安全"},
      {"the last update failed", afterFailedUpdate, false, none,
       {L"列举锁信息：", noDongle, L"上次更新失败：新程序无法放到位，已保留当前版本", L"初始化已完成"},
       L"Initialization completed"},
  };
  for (const Case& c : cases) {
    // The listed dongle "[1] Norva5" is passed every time but appears only when anyDongle is true.
    // Otherwise the no-dongle line takes its place, as the cases show.
    auto entries = ui::StartupSummaryEntries(c.r, c.anyDongle, {L"[1] Norva5"}, c.readable);
    ASSERT_EQ(entries.size(), c.chinese.size()) << c.what;
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].chinese, c.chinese[i]) << c.what;
    // Only the last entry's English is checked per case, the one whose wording changes most
    // between cases.
    EXPECT_EQ(entries.back().english, c.lastEnglish) << c.what;
    EXPECT_EQ(entries.front().english, L"Dongle list:") << c.what;
  }
  // Readable families are named joined by " / " in English. With none readable, both texts are
  // empty, so no line is added.
  auto dongleSummary = ui::BuildDongleSummary(n4AndPellin);
  EXPECT_EQ(dongleSummary.english,
            L"Currently Norva4 / Pellin can be read via API; click \"List Dongle Info\" for details");
  EXPECT_TRUE(ui::BuildDongleSummary(none).chinese.empty());
  EXPECT_TRUE(ui::BuildDongleSummary(none).english.empty());
  auto security = ui::StartupSummaryEntries(guarded, false, {}, none);
  // The English warning keeps the product names and their Chinese separator unchanged.
  EXPECT_EQ(security[2].english, L"Warning: security software detected: 火绒安全、360安全卫士");
}

TEST_F(StartupTest, RepairQuestionsComeInTheirOrder) {
  using Q = ui::StartupQuestion;
  struct Case {
    const char* what;
    bool n5, n4, runtimeOk, n4Readable, occupationFamily, occupationNeeded;
    std::vector<Q> want;
  };
  const Case cases[] = {
      {"all three", true, true, false, false, true, true, {Q::Norva5Repair, Q::Norva4Repair, Q::OccupationCheck}},
      {"runtime fine", true, false, true, false, false, false, {}},
      {"generation 4 readable", false, true, true, true, false, false, {}},
      {"family present but readable", false, false, true, false, true, false, {}},
      {"occupation only", false, false, true, false, true, true, {Q::OccupationCheck}},
  };
  // Questions come in the fixed order Norva5, Norva4, occupation. Norva5 is asked only when the
  // runtime is not OK, Norva4 only when its dongle is not readable, and occupation needs both the
  // family present and the check needed.
  for (const Case& c : cases) {
    ui::StartupQuestionFacts f;
    f.dongles.hasNorva5 = c.n5;
    f.dongles.hasNorva4 = c.n4;
    f.runtimeOk = c.runtimeOk;
    f.readable.norva4 = c.n4Readable;
    f.occupationFamilyPresent = c.occupationFamily;
    f.occupationCheckNeeded = c.occupationNeeded;
    EXPECT_EQ(ui::StartupQuestions(f), c.want) << c.what;
  }
  // The second argument picks the English texts when true and the Chinese texts when false.
  EXPECT_EQ(ui::StartupQuestionTexts(Q::Norva5Repair, false).lock, L"Norva5加密锁");
  EXPECT_EQ(ui::StartupQuestionTexts(Q::Norva4Repair, true).dongle, L"Norva4 dongle");
  EXPECT_EQ(ui::StartupQuestionTexts(Q::OccupationCheck, false).action, L"占用检测无驱锁");
}

TEST_F(StartupTest, UsbFamiliesAndTheOccupationQuestion) {
  struct Case {
    const char* what;
    std::vector<std::string> dos;
    bool pellinReadable, norva4Readable;
    UsbFamilies want;
    bool needed;
  };
  const Case cases[] = {
      {"Haldor always asks", {"USB#VID_2E7B&PID_1001#1"}, true, true, {true, false, false, false}, true},
      {"Pellin not readable", {"USB#VID_2E7B&PID_0071#1"}, false, false, {false, true, false, false}, true},
      {"Pellin readable", {"USB#VID_2E7B&PID_0071#1"}, true, false, {false, true, false, false}, false},
      {"driverless generation 4 readable", {"USB#VID_0471&PID_6E01#1"}, false, true, {false, false, true, false}, false},
      {"driverless generation 4 not readable", {"USB#VID_0471&PID_6E01#1"}, false, false, {false, false, true, false}, true},
      {"Norva-E not readable", {"USB#VID_2E7B&PID_8013#1"}, true, true, {false, false, false, true}, true},
      {"a HID entry is not on the USB list", {"HID#VID_2E7B&PID_1001#1"}, false, false, {}, false},
      {"Norva5 only", {kNorva5Dos}, false, false, {}, false},
  };
  for (const Case& c : cases) {
    sim::SimPc fresh;
    os::ScopedOs scope{fresh};
    int n = 0;
    // Each device gets its own target USBPDO-1, USBPDO-2 and so on.
    for (const auto& d : c.dos) fresh.dev().AddDosDevice(d, {"\\Device\\USBPDO-" + std::to_string(++n)});
    // Families are taken from USB# entries only, so the HID# entry gives none. The Norva5 product
    // id belongs to none of the four families.
    UsbFamilies f = DetectUsbFamilies();
    EXPECT_EQ(f.haldor, c.want.haldor) << c.what;
    EXPECT_EQ(f.pellin, c.want.pellin) << c.what;
    EXPECT_EQ(f.driverlessNorva4, c.want.driverlessNorva4) << c.what;
    EXPECT_EQ(f.norvaE, c.want.norvaE) << c.what;
    ReadableFamilies readable;
    readable.pellin = c.pellinReadable;
    readable.norva4 = c.norva4Readable;
    // The readable flags alone do not decide; the plugged devices do too. Example: Haldor with
    // both families readable still needs the check, and a readable Pellin does not.
    EXPECT_EQ(NeedsOccupationCheck(readable), c.needed) << c.what;
  }
}

TEST_F(StartupTest, ReadableFamiliesAreThoseTheLibrariesOpen) {
  // With no library file for the family, it cannot be readable.
  EXPECT_FALSE(DetectReadableFamilies().pellin);  // no library file
  const std::wstring path = LockLibraryPath(LockLibraryFamily::Pellin);
  pc.fs().AddFile(path, "MZ");
  // The library is given a valid signature by the test signer and one simulated lock, which makes
  // Pellin readable. Norva4 and Norva-E get nothing and stay unreadable.
  pc.trust().SignPath(path, {os::trust::kValid, kTestSignerName});
  pc.locks().pellin->locks.push_back(sim::SimPellinLock{});
  ReadableFamilies r = DetectReadableFamilies();
  EXPECT_TRUE(r.pellin);
  EXPECT_FALSE(r.norva4);
  EXPECT_FALSE(r.norvaE);
  // A lock that will not open does not make its family readable.
  pc.locks().pellin->locks[0].openError = 5;
  EXPECT_FALSE(DetectReadableFamilies().pellin);
}

TEST_F(StartupTest, ExaminationRunsItsStepsInOrder) {
  ServeEndpoints();
  ServeToolsPage(true, false);
  std::vector<std::string> steps;
  StartupWindowSteps window;
  // begin records how many detail lines existed when it ran. "begin:0" shows it comes before any
  // output.
  window.begin = [&] { steps.push_back("begin:" + std::to_string(lines.detail.size())); };
  size_t listedEntries = 99;
  window.listDongles = [&](const StartupDongles& read) {
    steps.push_back("list");
    listedEntries = read.entries.size();
  };
  window.progressEnd = [&](bool ready) { steps.push_back(ready ? "end:ready" : "end:not-ready"); };
  StartupResult r = RunStartupExamination(&lines, window);
  // The window sees exactly three calls in this order: begin, then the listing, then the end with
  // the ready flag.
  EXPECT_EQ(steps, (std::vector<std::string>{"begin:0", "list", "end:ready"}));
  // The listing was handed the examination's one reading (no dongle on this PC).
  EXPECT_EQ(listedEntries, 0u);
  EXPECT_EQ(listedEntries, r.dongles.entries.size());
  EXPECT_TRUE(r.programDataOk);
  EXPECT_TRUE(r.domainsOk);
  EXPECT_FALSE(r.offline);
  // An online examination reports networkState 1; the offline test below expects 2.
  EXPECT_EQ(r.environment.networkState, 1);
  EXPECT_TRUE(r.installerReady);
  EXPECT_EQ(r.installer.runtimeInstallerDownloaded, 1u);
  EXPECT_TRUE(r.update.checked);
  // The sections come in the sequence's order.
  auto at = [&](const std::wstring& part) {
    for (size_t i = 0; i < lines.detail.size(); ++i)
      if (lines.detail[i].find(part) != std::wstring::npos) return static_cast<int>(i);
    return -1;
  };
  const int programData = at(L"ProgramData 目录可正常访问");
  // The network check runs beside the local steps; its lines still stand in its place.
  const int network = at(L"域名检查完成");
  const int environment = at(L"环境检查：");
  const int installer = at(L"启动初始化：");
  // The update check runs beside the listing and the installer; its lines come last.
  const int update = at(L"正在访问官网用户手册：");
  ASSERT_GE(programData, 0);
  EXPECT_LT(programData, network);
  EXPECT_LT(network, environment);
  EXPECT_LT(environment, installer);
  EXPECT_LT(installer, update);
  EXPECT_TRUE(lines.Has(L"⑤ Tessium用户工具(kv)：未安装"));
  // Both system-information logs were written.
  EXPECT_TRUE(pc.fs().Exists(L"C:\\ProgramData\\korvel\\RepairLog\\sysinfo.log"));
  // The time of each step is the last detail line, after the window's end of the sequence,
  // and stays out of the summary.
  ASSERT_FALSE(lines.detail.empty());
  // The timing line is the very last detail line. It is written after the window's progressEnd.
  const std::wstring timing = lines.detail.back();
  EXPECT_EQ(timing.rfind(L"启动各步耗时（毫秒）：数据目录 ", 0), 0u) << timing;
  size_t from = 0;
  for (const wchar_t* step : {L"，系统信息 ", L"，防护软件 ", L"，运行时 ", L"，服务 ", L"，驱动 ",
                              L"，加密狗读取 ", L"，等待网络 ", L"，网络（同时进行） ", L"，加密狗列表 ", L"，环境报告 ",
                              L"，系统信息日志 ", L"，安装包 ", L"，程序更新 ", L"，合计 "}) {
    // Each search starts at the previous hit, so the labels must appear in this order. A missing
    // label leaves from unchanged and does not hide the order of the rest.
    const size_t at = timing.find(step, from);
    EXPECT_NE(at, std::wstring::npos) << "missing or out of order: " << testing::PrintToString(std::wstring(step));
    if (at != std::wstring::npos) from = at;
  }
  // The timing must reach the detail log only, never the summary.
  for (const std::wstring& l : lines.summary) EXPECT_EQ(l.find(L"启动各步耗时"), std::wstring::npos);
}

TEST_F(StartupTest, ListingInstallerAndReportShareOneReadingOfTheDongles) {
  // A generation-4 dongle without drivers, pulled out while the window lists it: the
  // installer prepares what the listed dongle needs, as the listing and the report show it.
  ServeEndpoints();
  ServeToolsPage(true, true);
  Plug(kNorva4Dos, "\\Device\\USBPDO-4");
  std::vector<DongleDeviceEntry> listed;
  StartupWindowSteps window;
  window.listDongles = [&](const StartupDongles& read) {
    listed = read.entries;
    // Pulling the dongle inside the callback means any later reading would find nothing. The
    // preparation still fetches the Norva4 package, so it used the same reading as the listing.
    pc.dev().RemoveDosDevice(kNorva4Dos);
  };
  StartupResult r = RunStartupExamination(&lines, window);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dos, r.dongles.entries.at(0).dos);
  EXPECT_EQ(SummarizeUsbDongles(r.dongles.entries).hasNorva4, 1u);
  EXPECT_TRUE(lines.Has(L"检测到Norva4加密狗，准备Norva4 SDK 到 Mendaro 目录..."));
  EXPECT_EQ(r.installer.norva4PackageFetchedNow, 1u);
  // Asked afresh, the system has no dongle any more.
  EXPECT_FALSE(N5ProHasAnyUsbDongle());
}

TEST_F(StartupTest, OfflineExaminationSkipsTheDownloadsAndTheUpdateCheck) {
  // Nothing answers: every request fails. The last run's update batch left its marker.
  const std::wstring marker = std::wstring(kMendaroDataDir) + L"\\" + kUpdateFailedMarkerName;
  // The marker with "busy" yields the "old program did not exit" failure text. The examination
  // reports it once and deletes the marker.
  pc.fs().AddFile(marker, "busy");
  StartupResult r = RunStartupExamination(&lines, {});
  EXPECT_TRUE(lines.Has(L"上次更新失败：旧程序未退出，已保留当前版本"));
  EXPECT_EQ(r.lastUpdateFailure, L"上次更新失败：旧程序未退出，已保留当前版本");
  EXPECT_FALSE(pc.fs().Exists(marker));
  EXPECT_TRUE(r.offline);
  EXPECT_FALSE(r.domainsOk);
  // Offline gives networkState 2, against 1 when online.
  EXPECT_EQ(r.environment.networkState, 2);
  EXPECT_FALSE(r.update.checked);
  EXPECT_EQ(r.installer.failed, 1u);
  EXPECT_FALSE(r.installerReady);
  EXPECT_TRUE(lines.Has(L"当前网络离线，无法自动下载所需安装包"));
  // Requests may still be attempted, but neither the tools page nor the guide page may be among
  // them.
  for (const auto& request : pc.net().requests) {
    EXPECT_EQ(request.find(kToolsPagePath), std::wstring::npos) << request;
    EXPECT_EQ(request.find(kGuidePagePath), std::wstring::npos) << request;
  }
}

TEST_F(StartupTest, PublicProbeAlongsideGivesTheSameVerdictsAndRunsOnlyAfterAFailure) {
  struct Case {
    const char* what;
    bool endpoints, publicSites;
    bool online, offline, probeDone;
  };
  const Case cases[] = {
      {"all well", true, true, true, false, false},
      {"endpoints failing, public web up", false, true, true, false, true},
      {"nothing answers", false, false, false, true, true},
  };
  for (const Case& c : cases) {
    // Each case runs with the public probe both after the endpoints and alongside them, and the
    // verdicts must match.
    for (bool alongside : {false, true}) {
      sim::SimPc fresh;
      os::ScopedOs scope{fresh};
      SetEndpointHostForTest(Endpoint::PublicSite1, L"public1.test");
      SetEndpointHostForTest(Endpoint::PublicSite2, L"public2.test");
      sim::SimHttpReply ok;
      ok.body = "{\"result\":\"SUCCESS\"}";
      // ServeHost answers every path on the host. Only public2.test is served, so one public site
      // answering is enough to count as online.
      if (c.endpoints) fresh.net().ServeHost(L"localhost", ok);
      if (c.publicSites) fresh.net().ServeHost(L"public2.test", ok);
      CollectedLines got;
      NetworkCheckResult r = CheckNetwork(&got, true, alongside);
      EXPECT_EQ(r.online, c.online) << c.what << " alongside=" << alongside;
      EXPECT_EQ(r.offline, c.offline) << c.what << " alongside=" << alongside;
      EXPECT_EQ(r.publicProbeDone, c.probeDone) << c.what << " alongside=" << alongside;
      EXPECT_EQ(got.Has(L"公网连通性检测失败，当前判断为离线状态"), c.offline) << c.what;
      // The public sites hear from us only when an endpoint failed.
      bool publicAsked = false;
      for (const std::wstring& request : fresh.net().requests)
        if (request.rfind(L"public", 0) == 0) publicAsked = true;
      EXPECT_EQ(publicAsked, c.probeDone) << c.what << " alongside=" << alongside;
      // The host overrides are cleared at the end of each case, so the next case starts from the
      // same settings.
      SetEndpointHostForTest(Endpoint::PublicSite1, L"");
      SetEndpointHostForTest(Endpoint::PublicSite2, L"");
    }
  }
}

TEST_F(StartupTest, PublicProbeStartsWhileTheEndpointsKeepUsWaiting) {
  // Every endpoint holds its answer until the public sites have been asked (or 20 s of real
  // time): an offline PC whose requests hang is then known after one time-out, not two.
  struct Case {
    const char* what;
    bool endpointsAnswer;  // after the wait: success, or a time-out
    bool online, offline, probeDone;
  };
  const Case cases[] = {
      {"slow but well: the probe's answer is not used", true, true, false, false},
      {"hanging, then timed out: the probe's answer is the verdict", false, false, true, true},
  };
  for (const Case& c : cases) {
    sim::SimPc fresh;
    os::ScopedOs scope{fresh};
    SetEndpointHostForTest(Endpoint::PublicSite1, L"public1.test");
    SetEndpointHostForTest(Endpoint::PublicSite2, L"public2.test");
    // The promise is set on the first public request. Every endpoint request waits on it before
    // answering, which forces the probe to start while the endpoints are still pending.
    std::promise<void> publicAsked;
    std::shared_future<void> asked = publicAsked.get_future().share();
    std::atomic<int> sawProbeFirst{0};
    sim::SimHttpReply endpoint;
    endpoint.body = "{\"result\":\"SUCCESS\"}";
    if (!c.endpointsAnswer) {
      // 12002 is WinHTTP's time-out error. Failing at ReceiveResponse means the endpoint request
      // was sent and then timed out.
      endpoint.failAt = "WinHttpReceiveResponse";
      endpoint.failError = 12002;
    }
    endpoint.beforeAnswer = [&] {
      // The 20 s wait is real time and bounds the test if the probe never starts. Each endpoint
      // request that saw the probe already asked adds one.
      if (asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready) ++sawProbeFirst;
    };
    fresh.net().ServeHost(L"localhost", endpoint);
    sim::SimHttpReply silent;  // neither public site answers: offline unless the endpoints do
    silent.failAt = "WinHttpSendRequest";
    silent.failError = 12002;
    std::once_flag once;
    // call_once is needed because both public sites and any retries run this hook, and setting a
    // promise twice throws std::future_error.
    silent.beforeAnswer = [&] { std::call_once(once, [&] { publicAsked.set_value(); }); };
    fresh.net().ServeHost(L"public1.test", silent);
    fresh.net().ServeHost(L"public2.test", silent);

    CollectedLines got;
    NetworkCheckResult r = CheckNetworkWith(&got, true, true, true, 50);
    // Six endpoint requests must all have waited for the probe, showing the probe started before
    // any endpoint answered.
    EXPECT_EQ(sawProbeFirst.load(), 6) << c.what;
    EXPECT_EQ(r.online, c.online) << c.what;
    EXPECT_EQ(r.offline, c.offline) << c.what;
    EXPECT_EQ(r.publicProbeDone, c.probeDone) << c.what;
    EXPECT_EQ(got.Has(L"公网连通性检测失败，当前判断为离线状态"), c.offline) << c.what;
    // Asked once, by the probe alongside, not again after the endpoints.
    int publicRequests = 0;
    for (const std::wstring& request : fresh.net().requests)
      if (request.rfind(L"public1", 0) == 0) ++publicRequests;
    // public1 is asked exactly once, by the probe alongside, even when the endpoints time out
    // afterwards.
    EXPECT_EQ(publicRequests, 1) << c.what;
    SetEndpointHostForTest(Endpoint::PublicSite1, L"");
    SetEndpointHostForTest(Endpoint::PublicSite2, L"");
  }
}

TEST_F(StartupTest, ProgramDataInaccessibleStopsAfterTheFirstStep) {
  // This first call uses up the run's one repair attempt, which the constructor reset.
  pc.fs().Node(L"C:\\ProgramData")->denyWrite = true;
  N5ProRepairProgramDataPermissions(nullptr);  // the one repair of this run is used up
  // Write is denied again after the repair call, so the examination finds ProgramData unwritable
  // and cannot repair it.
  pc.fs().Node(L"C:\\ProgramData")->denyWrite = true;
  bool listed = false;
  std::vector<bool> ends;
  StartupWindowSteps window;
  window.listDongles = [&](const StartupDongles&) { listed = true; };
  window.progressEnd = [&](bool ready) { ends.push_back(ready); };
  StartupResult r = RunStartupExamination(&lines, window);
  EXPECT_FALSE(r.programDataOk);
  EXPECT_FALSE(listed);
  // The examination stops after the ProgramData step: no listing, exactly one progressEnd(false),
  // no network request and no ④ environment line.
  EXPECT_EQ(ends, std::vector<bool>{false});
  EXPECT_TRUE(pc.net().requests.empty());
  EXPECT_FALSE(lines.HasPrefix(L"④"));
}

TEST_F(StartupTest, InstallerIsDeletedAtExitOnlyWhenItIsStillTheDownloadedFile) {
  const std::wstring path = kData + L"\\korvel_installer_pub_2.8.0.1.exe";
  const std::string sha = sim::Sha256Hex("MZ downloaded installer");
  uint32_t error = 0;

  pc.fs().AddFile(path, "MZ downloaded installer");
  // The file still holds the downloaded bytes, so its SHA-256 matches the recorded one and it is
  // deleted.
  EXPECT_EQ(DeleteStartupInstallerIfUnchanged(path, sha, &error), ExitDeleteOutcome::Deleted);
  EXPECT_FALSE(pc.fs().Exists(path));

  // A repair downloaded a newer one to the same name meanwhile: it stays.
  pc.fs().AddFile(path, "MZ a repair's fresh installer");
  // Different contents give a different hash, so the file is left in place. The outcome Changed
  // produces no line for the window.
  EXPECT_EQ(DeleteStartupInstallerIfUnchanged(path, sha, &error), ExitDeleteOutcome::Changed);
  EXPECT_TRUE(pc.fs().Exists(path));
  EXPECT_TRUE(ui::ExitDeletionLine(ExitDeleteOutcome::Changed, 0).chinese.empty());

  // The delete itself is refused: it fails and says why.
  pc.fs().AddFile(path, "MZ downloaded installer");
  pc.fs().Node(kData)->denyWrite = true;
  // The hash matches, but the data folder denies writes, so the delete fails and the error code is
  // reported in error.
  EXPECT_EQ(DeleteStartupInstallerIfUnchanged(path, sha, &error), ExitDeleteOutcome::Failed);
  EXPECT_NE(error, 0u);
  TextPair failed = ui::ExitDeletionLine(ExitDeleteOutcome::Failed, error);
  EXPECT_EQ(failed.chinese, L"无法删除tessium用户工具安装包文件，错误代码: " + std::to_wstring(error));
  EXPECT_EQ(failed.english, L"Failed to delete Tessium installer, error: " + std::to_wstring(error));

  // What the window keeps: only an installer this start downloaded is deleted at exit.
  StartupResult r;
  r.installerReady = true;
  r.installer.usedLocalInstaller = 1;
  r.installer.installerPath = kCurrent + L"\\korvel_installer_pub_2.7.exe";
  // A local installer is kept at its path and never deleted at exit.
  EXPECT_FALSE(ui::InstallerToKeep(r).deleteAtExit);
  EXPECT_EQ(ui::InstallerToKeep(r).path, r.installer.installerPath);
  r.installer.usedLocalInstaller = 0;
  r.installer.runtimeInstallerDownloaded = 1;
  r.installer.installerPath = path;
  r.installer.downloadedInstallerSha256 = sha;
  // Only an installer this start downloaded, with its recorded hash, is marked for deletion at
  // exit. The hash travels with it for the check above.
  EXPECT_TRUE(ui::InstallerToKeep(r).deleteAtExit);
  EXPECT_EQ(ui::InstallerToKeep(r).sha256, sha);
  r.installerReady = false;
  // When the installer is not ready, nothing is kept, whatever the installer fields hold.
  EXPECT_TRUE(ui::InstallerToKeep(r).path.empty());
}
