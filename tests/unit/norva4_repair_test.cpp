// The Norva4 driver repair on the simulated PC: with the runtime and its wizard in place,
// without the runtime (the unpacked SDK is used where it lies), with the runtime but no
// wizard (the SDK is deployed into the runtime), and the ways it stops.
#include <gtest/gtest.h>

#include "collected_lines.h"
#include "core/file_ops.h"
#include "core/zip_archive.h"
#include "runtime/norva4_repair.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "os/sim/programs/system_tools.h"
#include "runtime/win7_strategy.h"
#include "test_zip_builder.h"
#include "tests/unit/sim_runtime.h"

using namespace mendaro;

namespace {

// The repair builds its paths from these same roots: the runtime's install folder and the drivers
// folder inside it where the wizard is expected, the program's data folder where packages are
// copied, downloaded and unpacked, and the folder the tests drop the user's package into. Expected
// log lines are built by joining these, so they must match exactly what the repair logs.
const std::wstring kRuntime = kKvDefaultInstallDir;
const std::wstring kRuntimeDrivers = kRuntime + L"\\Drivers\\norva4drivers";
const std::wstring kData = kMendaroDataDir;
const std::wstring kSdk = kData + L"\\norva4_sdk";
const std::wstring kCurrent = L"C:\\Users\\user\\Downloads";

// The kernel driver in every SdkZip package. Trust in the simulation is keyed on file contents, so
// the constructor signs exactly these 5000 bytes as Microsoft's, and every copy of the driver
// passes the signature check.
const std::string kDriverBytes(5000, 's');

// One recorded launch of the wizard, so a test can check which copy ran, with which arguments and
// from which working folder.
struct WizardRun {
  std::wstring application, arguments, folder;
};

class Norva4RepairTest : public ::testing::Test {
 protected:
  // Registers a simulated wizard that records each run and answers with the exit codes queued in
  // exitCodes, front first, then 0 once the queue is empty. For example, exitCodes = {0, 5} lets
  // the uninstall succeed and makes the install return 5.
  Norva4RepairTest() {
    pc.procs().Add(L"DrvPilot3", [this](sim::ProgramCall& c) {
      runs.push_back({c.application, c.arguments, c.workingFolder});
      uint32_t code = exitCodes.empty() ? 0 : exitCodes.front();
      if (!exitCodes.empty()) exitCodes.pop_front();
      return code;
    });
    pc.fs().AddFolder(kCurrent);
    // The wizards of these PCs are the maker's; the one of each fixture by its contents.
    for (const char* wizard : {"MZ", "MZ wizard"}) SignAsMaker(pc, wizard);
    // The SDK's kernel driver carries Microsoft's signature, as drivers for Windows do.
    pc.trust().SignContent(kDriverBytes, {os::trust::kValid, L"Microsoft Windows Hardware Compatibility Publisher"});
  }
  // The override is shared state for the whole process, and the repair can leave it set (see the
  // unpack test). Without this reset, one test's unpacked folder would leak into the next test's
  // wizard search.
  ~Norva4RepairTest() override { SetNorva4DriverFolderOverride(L""); }

  // An SDK package as the maker ships it, packed by the program's own zip component.
  std::string SdkZip(const std::wstring& wizardFolder = L"sdk\\drivers",
                     const std::vector<std::pair<std::wstring, std::string>>& extra = {}) {
    // The files are staged on the simulated disk and packed by the real zip code. The bytes are
    // read back, and the stage and the zip are then deleted, so only the returned bytes remain.
    // With no extra files the package passes the signature check: "MZ wizard" is signed as the
    // maker's and the driver as Microsoft's. The extra files sit beside the wizard.
    const std::wstring stage = L"C:\\stage";
    pc.fs().AddFile(stage + L"\\sdk\\readme.txt", "Norva4 SDK");
    pc.fs().AddFile(stage + L"\\" + wizardFolder + L"\\DrvPilot3.exe", "MZ wizard");
    pc.fs().AddFile(stage + L"\\" + wizardFolder + L"\\n4.sys", kDriverBytes);
    for (const auto& [name, bytes] : extra) pc.fs().AddFile(stage + L"\\" + wizardFolder + L"\\" + name, bytes);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
    // return void.
    EXPECT_TRUE(ZipPackFolder(stage, L"C:\\sdk.zip").ok);
    std::string bytes = pc.fs().Contents(L"C:\\sdk.zip");
    uint32_t e = 0;
    DeleteFolderTree(stage, &e);
    pc.fs().Delete(L"C:\\sdk.zip", &e);
    return bytes;
  }
  // Serves a tools page that links to the SDK zip, and the zip at that link. The download lands in
  // the data folder under the link's file name, as the expected lines of the download tests show.
  void ServeSdk(const std::string& zip) {
    sim::SimHttpReply page;
    page.body = "<a href=\"https://localhost/norvas4/kv_norva4_sdk_5.3.zip\">SDK</a>";
    pc.net().Serve(L"localhost", L"/tools.html", page);
    sim::SimHttpReply file;
    file.body = zip;
    pc.net().Serve(L"localhost", L"/norvas4/kv_norva4_sdk_5.3.zip", file);
  }
  // Only the wizard is placed, and its contents "MZ" are signed as the maker's in the constructor;
  // no other runtime file exists.
  void InstallRuntimeWithWizard() {
    pc.fs().AddFile(kRuntimeDrivers + L"\\DrvPilot3.exe", "MZ");
  }
  // The position of the first exact match among the collected lines, or npos; the first test uses
  // it to check the order of the steps.
  size_t IndexOf(const std::wstring& line) {
    auto it = std::find(lines.detail.begin(), lines.detail.end(), line);
    return it == lines.detail.end() ? std::wstring::npos : size_t(it - lines.detail.begin());
  }

  // The order of these members matters: they are built in declaration order, so `use` points the
  // os layer at `pc` only after `pc` exists, and it is torn down before `pc`.
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
  std::vector<WizardRun> runs;
  std::deque<uint32_t> exitCodes;
};

}  // namespace

TEST_F(Norva4RepairTest, WithTheWizardInTheRuntimeTheThreeStepsRunAtOnce) {
  InstallRuntimeWithWizard();
  // Two OEM drivers from different providers. Only oem7.inf belongs to the provider the repair
  // removes, so it is the only one pnputil deletes.
  pc.tools().driverStore = {{L"oem7.inf", L"Beijing Dravik Corp"}, {L"oem8.inf", L"Beijing Korvel Corp"}};
  // The repair must let at least 2000 ms of simulated time pass, checked against this tick count
  // at the end.
  const uint64_t before = pc.clock().TickCount64();

  ASSERT_TRUE(N5ProOneClickRepairNorva4Drivers(&lines));

  const std::vector<std::wstring> expected = {
      L"[1/3] pnputil 卸载 Beijing Dravik Corp OEM 驱动...",
      L"  卸载: oem7.inf",
      L"pnputil 卸载完成",
      L"[2/3] DrvPilot3 隐式卸载 (/uninstall /nogui)...",
      L"DrvPilot3 隐式卸载完成",
      L"[3/3] DrvPilot3 隐式安装 (/install /nogui)...",
      L"Norva4驱动修复完成"};
  // The expected lines must appear in this order, but other lines may sit between them. Each
  // line's index must not fall below the index of the line before it.
  size_t last = 0;
  for (const std::wstring& line : expected) {
    size_t at = IndexOf(line);
    ASSERT_NE(at, std::wstring::npos) << text::ToUtf8(line);
    EXPECT_GE(at, last) << text::ToUtf8(line);
    last = at;
  }
  EXPECT_EQ(pc.tools().deleted, std::vector<std::wstring>{L"oem7.inf"});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].arguments, L"/uninstall /nogui");
  EXPECT_EQ(runs[1].arguments, L"/install /nogui");
  // Both runs use the copy installed in the runtime's drivers folder, and run from that folder.
  EXPECT_EQ(runs[0].application, kRuntimeDrivers + L"\\DrvPilot3.exe");
  EXPECT_EQ(runs[1].folder, kRuntimeDrivers);
  EXPECT_GE(pc.clock().TickCount64() - before, 2000u);
  EXPECT_TRUE(pc.net().requests.empty());  // nothing downloaded
  EXPECT_FALSE(pc.fs().Exists(kSdk));      // nothing unpacked
}

// With no runtime, the package in the current folder is copied to the data folder, unpacked into
// the SDK folder, and the wizard is run from where it landed.
TEST_F(Norva4RepairTest, WithoutTheRuntimeTheLocalPackageIsUnpackedAndUsedWhereItLies) {
  pc.fs().AddFile(kCurrent + L"\\norva4_drivers_v5.3.0.0_cn.zip", SdkZip());
  // Left-overs of an earlier unpack are not mixed into the new one.
  pc.fs().AddFile(kSdk + L"\\stale\\DrvPilot3.exe", "old");

  ASSERT_TRUE(N5ProOneClickRepairNorva4Drivers(&lines));

  EXPECT_TRUE(lines.Has(L"检测到当前目录已有Norva4驱动压缩包，复制到 Mendaro 目录..."));
  EXPECT_TRUE(lines.Has(L"Norva4驱动压缩包已复制到 Mendaro 目录"));
  EXPECT_TRUE(lines.Has(L"Norva4 SDK 解压完成"));
  // The SDK folder plus the wizard's folder inside the zip, which is sdk\drivers by default.
  const std::wstring unpacked = kSdk + L"\\sdk\\drivers";
  EXPECT_TRUE(lines.Has(L"未安装 kv，使用 Mendaro 目录解压的Norva4驱动: " + unpacked));
  EXPECT_TRUE(lines.Has(L"未找到需 pnputil 卸载的Norva4 OEM 驱动，继续下一步"));
  // The SDK folder is emptied before unpacking, so the stale wizard planted earlier cannot be the
  // one found.
  EXPECT_FALSE(pc.fs().Exists(kSdk + L"\\stale"));
  EXPECT_TRUE(pc.fs().Exists(kData + L"\\norva4_drivers_v5.3.0.0_cn.zip"));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].application, unpacked + L"\\DrvPilot3.exe");
  EXPECT_EQ(runs[1].folder, unpacked);
  // The override outlives the repair, so later wizard runs of this process find it.
  EXPECT_EQ(Norva4DriverFolderOverride(), unpacked);
  // Without a runtime nothing is deployed, so the runtime folder is never created.
  EXPECT_FALSE(pc.fs().Exists(kRuntime));
}

// A standard user can hard-link a file they may not read under the package's name in the
// folder the tool starts from: it is refused, nothing of it is copied, the SDK is downloaded.
TEST_F(Norva4RepairTest, AHardLinkedLocalPackageIsRefusedAndTheSdkDownloaded) {
  // The local package is a hard link to a protected system file. After the refusal, no file under
  // the data folder may contain its bytes, and the file itself stays unchanged.
  const std::wstring sam = L"C:\\Windows\\System32\\config\\SAM";
  pc.fs().AddFile(sam, "secret hive");
  const std::wstring local = kCurrent + L"\\norva4_drivers_v5.3.0.0_cn.zip";
  pc.fs().AddHardLink(local, sam);
  ServeSdk(SdkZip());

  ASSERT_TRUE(N5ProOneClickRepairNorva4Drivers(&lines));

  EXPECT_TRUE(lines.Has(L"文件是链接（硬链接或重解析点），已拒绝: " + local));
  EXPECT_FALSE(lines.Has(L"Norva4驱动压缩包已复制到 Mendaro 目录"));
  EXPECT_TRUE(lines.Has(L"Norva4 SDK 已下载: " + kData + L"\\kv_norva4_sdk_5.3.zip"));
  // The comparison ignores case, because Windows paths ignore case.
  for (const std::wstring& path : pc.fs().ListAll()) {
    if (text::StartsWithNoCase(path, kData)) {
      EXPECT_EQ(pc.fs().Contents(path).find("secret hive"), std::string::npos) << text::ToUtf8(path);
    }
  }
  EXPECT_EQ(pc.fs().Contents(sam), "secret hive");
}

// The current folder reached through a junction (a mount point with an object-manager link
// behind it would pass the file's own link check): the package there is not read at all.
TEST_F(Norva4RepairTest, ALocalPackageBehindAJunctionIsNotRead) {
  // There are two cases: the current folder is the junction itself, or a subfolder reached through
  // it. Each is refused with its own line, and the planted bytes reach the data folder in neither
  // case.
  const std::wstring real = L"C:\\Users\\user\\elsewhere";
  pc.fs().AddFile(real + L"\\norva4_drivers_v5.3.0.0_cn.zip", "planted");
  pc.fs().AddFile(real + L"\\sub\\norva4_drivers_v5.3.0.0_cn.zip", "planted");
  const std::wstring linked = L"C:\\Users\\user\\linked";
  pc.sec().PlantJunction(linked, real);
  struct Case {
    std::wstring current, line;
  } cases[] = {
      {linked, L"当前目录是链接或无法打开（Win32=1920），未使用其中的Norva4驱动压缩包"},
      {linked + L"\\sub", L"当前目录经由链接指向别处（" + real + L"\\sub），未使用其中的Norva4驱动压缩包"},
  };
  ServeSdk(SdkZip());
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.current));
    // The launch folder is where the repair looks for the local package, so each case moves it
    // behind the junction.
    pc.launch().currentFolder = c.current;
    uint32_t e = 0;
    DeleteFolderTree(kData, &e);  // each case starts with nothing downloaded or unpacked
    CollectedLines seen;
    ASSERT_TRUE(N5ProOneClickRepairNorva4Drivers(&seen));
    // On failure, every collected line is printed, so the mismatch can be seen.
    EXPECT_TRUE(seen.Has(c.line)) << [&] { std::string a; for (auto& l : seen.detail) a += text::ToUtf8(l) + "\n"; return a; }();
    EXPECT_FALSE(seen.Has(L"Norva4驱动压缩包已复制到 Mendaro 目录"));
    for (const std::wstring& path : pc.fs().ListAll())
      if (text::StartsWithNoCase(path, kData)) EXPECT_NE(pc.fs().Contents(path), "planted") << text::ToUtf8(path);
  }
}

// The local package installs kernel drivers: it is used only when every program file and
// catalog in it is signed by the maker or Microsoft, and every INF has its catalog. Else
// nothing of it runs, our copy goes and the maker's package is downloaded.
TEST_F(Norva4RepairTest, ALocalPackageIsUsedOnlyWhenAllOfItIsTheMakersOrMicrosofts) {
  // Three contents with prepared trust answers: a valid signature from a signer who is neither the
  // maker nor Microsoft, a bad digest under the maker's name, and a catalog signed by Microsoft.
  // Only the first case passes. Each other case names the refused file and the reason. The .txt
  // case shows that content, not the file name, decides what is checked.
  const std::string other = "MZ somebody's dll";
  pc.trust().SignContent(other, {os::trust::kValid, L"Beijing Korvel Corp Ltd"});
  const std::string tampered = "MZ changed";
  pc.trust().SignContent(tampered, {os::trust::kBadDigest, mendaro::kTestSignerName});
  const std::string catalog = "0\x82 catalog";
  pc.trust().SignContent(catalog, {os::trust::kValid, L"Microsoft Windows Hardware Compatibility Publisher"});
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::string>> extra;
    std::wstring refused;  // the file named in the refusal, "" when the package is used
    std::wstring reason;
  } cases[] = {
      {"all signed, INF with its catalog", {{L"n4.inf", "[Version]"}, {L"n4.cat", catalog}}, L"", L""},
      {"an unsigned DLL", {{L"helper.dll", "MZ plain"}}, L"helper.dll", L"没有数字签名"},
      {"a program under another name", {{L"readme2.txt", "MZ plain"}}, L"readme2.txt", L"没有数字签名"},
      {"a DLL of a look-alike signer", {{L"helper.dll", other}}, L"helper.dll", L"签名者既不是厂商也不是 Microsoft"},
      {"a changed file", {{L"helper.dll", tampered}}, L"helper.dll", L"数字签名无效或文件已被改动"},
      {"an INF without a catalog", {{L"n4.inf", "[Version]"}}, L"n4.inf", L"驱动信息文件旁没有签名目录文件（.cat）"},
  };
  // The cases share one fixture, so runs, requests, our copies of both packages and the override
  // are reset first. The maker's package is always served, so a refused local package falls back
  // to the download.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectedLines lines;
    runs.clear();
    pc.net().requests.clear();
    uint32_t e = 0;
    pc.fs().Delete(kData + L"\\norva4_drivers_v5.3.0.0_cn.zip", &e);
    pc.fs().Delete(kData + L"\\kv_norva4_sdk_5.3.zip", &e);
    SetNorva4DriverFolderOverride(L"");
    pc.fs().AddFile(kCurrent + L"\\norva4_drivers_v5.3.0.0_cn.zip", SdkZip(L"sdk\\drivers", c.extra));
    ServeSdk(SdkZip());
    ASSERT_TRUE(N5ProOneClickRepairNorva4Drivers(&lines));
    // Either way the wizard runs twice: from the local package when it is accepted, from the
    // download when it is refused.
    ASSERT_EQ(runs.size(), 2u);
    if (c.refused.empty()) {
      EXPECT_TRUE(pc.net().requests.empty());
      EXPECT_FALSE(lines.HasPrefix(L"本地Norva4驱动压缩包未通过签名校验"));
      EXPECT_TRUE(pc.fs().Exists(kData + L"\\norva4_drivers_v5.3.0.0_cn.zip"));
      continue;
    }
    EXPECT_TRUE(lines.Has(L"本地Norva4驱动压缩包未通过签名校验，已弃用: " + kSdk + L"\\sdk\\drivers\\" +
                          c.refused + L"（" + c.reason + L"）"));
    EXPECT_TRUE(lines.Has(L"Norva4 SDK 已下载: " + kData + L"\\kv_norva4_sdk_5.3.zip"));
    EXPECT_FALSE(pc.fs().Exists(kData + L"\\norva4_drivers_v5.3.0.0_cn.zip"));  // our copy went
    EXPECT_TRUE(pc.fs().Exists(kCurrent + L"\\norva4_drivers_v5.3.0.0_cn.zip"));  // the user's stays
    // The SDK folder now holds the download's unpack, which lacks the refused extra file.
    EXPECT_FALSE(pc.fs().Exists(kSdk + L"\\sdk\\drivers\\" + c.refused));  // the download's unpack
  }
}

// The runtime folder exists but has no wizard. The downloaded SDK's drivers folder is copied into
// it, the wizard runs from there, and no override is set.
TEST_F(Norva4RepairTest, WithTheRuntimeButNoWizardTheDownloadedSdkIsDeployedIntoIt) {
  pc.fs().AddFolder(kRuntime);
  ServeSdk(SdkZip());

  ASSERT_TRUE(N5ProOneClickRepairNorva4Drivers(&lines));

  EXPECT_TRUE(lines.Has(L"未找到Norva4驱动压缩包，开始下载Norva4 SDK..."));
  EXPECT_TRUE(lines.Has(L"Norva4 SDK 已下载: " + kData + L"\\kv_norva4_sdk_5.3.zip"));
  EXPECT_TRUE(lines.Has(L"目标路径: " + kRuntimeDrivers));
  EXPECT_TRUE(lines.Has(L"正在部署 norva4drivers: " + kSdk + L"\\sdk\\drivers -> " + kRuntimeDrivers));
  EXPECT_TRUE(lines.Has(L"Norva4驱动文件已就绪"));
  EXPECT_EQ(pc.fs().Contents(kRuntimeDrivers + L"\\DrvPilot3.exe"), "MZ wizard");
  EXPECT_EQ(Norva4DriverFolderOverride(), L"");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].application, kRuntimeDrivers + L"\\DrvPilot3.exe");
}

// The package is already in the data folder, so no copy from the current folder happens. A
// robocopy exit code of 8 makes the repair return false before the wizard ever runs.
TEST_F(Norva4RepairTest, ARobocopyFailureStopsTheDeployment) {
  pc.fs().AddFolder(kRuntime);
  pc.fs().AddFile(kData + L"\\norva4_drivers_v5.3.0.0_cn.zip", SdkZip());
  pc.procs().Add(L"robocopy", [](sim::ProgramCall&) { return 8u; });
  EXPECT_FALSE(N5ProOneClickRepairNorva4Drivers(&lines));
  EXPECT_TRUE(lines.Has(L"复制 norva4drivers 失败，robocopy 退出码: 8"));
  EXPECT_TRUE(runs.empty());
  EXPECT_FALSE(lines.Has(L"Norva4驱动修复完成"));
}

// The wizard is found six levels under the root and not seven; a missed search leaves the path
// empty. Names match regardless of case. The deeper match under a wins over the shallow one under
// b, so each subfolder is searched fully before the next. An empty root, or a file given as the
// root, finds nothing.
TEST_F(Norva4RepairTest, TheWizardIsSoughtSixLevelsDeepAndTheFirstOneInOrderWins) {
  pc.fs().AddFile(L"C:\\s\\1\\2\\3\\4\\5\\6\\DrvPilot3.exe");
  pc.fs().AddFile(L"C:\\t\\1\\2\\3\\4\\5\\6\\7\\DrvPilot3.exe");
  pc.fs().AddFile(L"C:\\u\\a\\x\\drvpilot3.EXE");
  pc.fs().AddFile(L"C:\\u\\b\\DrvPilot3.exe");
  std::wstring path;
  EXPECT_TRUE(FindDrvPilot3(L"C:\\s", path, 0));
  EXPECT_EQ(path, L"C:\\s\\1\\2\\3\\4\\5\\6\\DrvPilot3.exe");
  path.clear();
  EXPECT_FALSE(FindDrvPilot3(L"C:\\t", path, 0));
  EXPECT_EQ(path, L"");
  EXPECT_TRUE(FindDrvPilot3(L"C:\\u", path, 0));
  EXPECT_EQ(path, L"C:\\u\\a\\x\\drvpilot3.EXE");
  EXPECT_FALSE(FindDrvPilot3(L"", path, 0));
  EXPECT_FALSE(FindDrvPilot3(L"C:\\u\\b\\DrvPilot3.exe", path, 0));  // a file, not a folder
}

// The wizard sits seven levels under the unpack folder. Unpacking succeeds, but the search stops
// one level short.
TEST_F(Norva4RepairTest, ASdkWithTheWizardTooDeepIsReportedAsSuch) {
  pc.fs().AddFile(kCurrent + L"\\norva4_drivers_v5.3.0.0_cn.zip",
                  SdkZip(L"1\\2\\3\\4\\5\\6\\7"));
  EXPECT_FALSE(N5ProOneClickRepairNorva4Drivers(&lines));
  EXPECT_TRUE(lines.Has(L"Norva4 SDK 解压完成"));
  EXPECT_TRUE(lines.Has(L"解压后未找到 DrvPilot3.exe，请检查 SDK 压缩包内容"));
  EXPECT_TRUE(runs.empty());
}

// One entry climbs out of the target with "..", and the other package is cut to 100 bytes. Both
// are rejected before anything is written: the SDK folder is never created, no file appears
// outside it, and the wizard never runs.
TEST_F(Norva4RepairTest, AHostileOrBrokenPackageIsNotUnpackedAndSaysSo) {
  struct Case {
    const char* what;
    std::string zip;
    std::wstring reason;
  } cases[] = {
      {"climbs out", TestZipBytes({{"sdk/DrvPilot3.exe", "MZ"}, {"../../Windows/evil.dll", "x"}}),
       L"压缩包条目不安全，已拒绝: ../../Windows/evil.dll（含 ..）"},
      {"truncated", SdkZip().substr(0, 100), L"压缩包已损坏或不是 zip 文件: " + kData + L"\\norva4_drivers_v5.3.0.0_cn.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectedLines lines;
    uint32_t e = 0;
    // Our copy from the previous case is deleted, so each case copies its own package afresh.
    pc.fs().Delete(kData + L"\\norva4_drivers_v5.3.0.0_cn.zip", &e);
    pc.fs().AddFile(kCurrent + L"\\norva4_drivers_v5.3.0.0_cn.zip", c.zip);
    EXPECT_FALSE(N5ProOneClickRepairNorva4Drivers(&lines));
    EXPECT_TRUE(lines.Has(c.reason));
    EXPECT_TRUE(lines.Has(L"解压Norva4 SDK 失败"));
    EXPECT_FALSE(lines.Has(L"Norva4 SDK 解压完成"));
    EXPECT_FALSE(pc.fs().Exists(kSdk));
    EXPECT_FALSE(pc.fs().Exists(L"C:\\ProgramData\\korvel\\RepairLog\\Windows\\evil.dll"));
    EXPECT_TRUE(runs.empty());
  }
}

// An uninstall exit code of 1 stops the repair before step three, after one run. Then {0, 5} lets
// the uninstall pass, and the install's 5 fails the repair after two runs. Each reported code
// names the arguments it came from.
TEST_F(Norva4RepairTest, AFailingUninstallStopsBeforeTheInstall) {
  InstallRuntimeWithWizard();
  exitCodes = {1};
  EXPECT_FALSE(N5ProOneClickRepairNorva4Drivers(&lines));
  EXPECT_TRUE(lines.Has(L"DrvPilot3 返回码: 1（/uninstall /nogui）"));
  EXPECT_TRUE(lines.Has(L"DrvPilot3 隐式卸载失败"));
  EXPECT_FALSE(lines.HasPrefix(L"[3/3]"));
  EXPECT_EQ(runs.size(), 1u);

  runs.clear();
  CollectedLines second;
  exitCodes = {0, 5};
  EXPECT_FALSE(N5ProOneClickRepairNorva4Drivers(&second));
  EXPECT_TRUE(second.Has(L"DrvPilot3 返回码: 5（/install /nogui）"));
  EXPECT_TRUE(second.Has(L"DrvPilot3 隐式安装失败"));
  EXPECT_EQ(runs.size(), 2u);
}

// No runtime, no local package and nothing served, so the download fails and nothing runs.
TEST_F(Norva4RepairTest, NoPackageAnywhereAndNoDownloadEndsWithTheDownloadFailure) {
  EXPECT_FALSE(N5ProOneClickRepairNorva4Drivers(&lines));
  EXPECT_TRUE(lines.Has(L"下载Norva4 SDK 失败"));
  EXPECT_TRUE(runs.empty());
}

// Each case installs a wizard whose bytes are checked before any run. A failed check is reported
// as a failed uninstall, and the install step is never reached.
TEST_F(Norva4RepairTest, TheWizardRunsOnlyWhenItIsTheMakersAndStaysUnchangedWhileItRuns) {
  const std::wstring wizard = kRuntimeDrivers + L"\\DrvPilot3.exe";
  struct Case {
    const char* name;
    std::string bytes;
    sim::SimSignature answer;  // how the bytes are signed; kNoSignature: not at all
    const wchar_t* reason;
  } cases[] = {
      {"unsigned", "MZ unsigned wizard", {os::trust::kNoSignature, L""}, L"（没有数字签名）"},
      {"another signer", "MZ other wizard", {os::trust::kValid, L"Someone Else Ltd"}, L"（签名者不是厂商）"},
      {"altered after signing", "MZ altered wizard", {os::trust::kBadDigest, kTestSignerName},
       L"（数字签名无效或文件已被改动）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runs.clear();
    // The unsigned case registers nothing: bytes unknown to the trust table are answered as
    // carrying no signature.
    if (c.answer.trustResult != os::trust::kNoSignature) pc.trust().SignContent(c.bytes, c.answer);
    pc.fs().AddFile(wizard, c.bytes);
    CollectedLines refused;
    EXPECT_FALSE(N5ProOneClickRepairNorva4Drivers(&refused));
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(refused.Has(L"拒绝运行未通过校验的程序: " + wizard + c.reason));
    EXPECT_TRUE(refused.Has(L"DrvPilot3 隐式卸载失败"));
    EXPECT_FALSE(refused.Has(L"[3/3] DrvPilot3 隐式安装 (/install /nogui)..."));
  }

  // The maker's wizard runs; nobody can rewrite it between the check and its end.
  InstallRuntimeWithWizard();
  runs.clear();
  bool writeRefused = true;
  // This handler also tries to overwrite the wizard while it runs. writeRefused stays true only if
  // every attempt fails.
  pc.procs().Add(L"DrvPilot3", [&](sim::ProgramCall& c) {
    runs.push_back({c.application, c.arguments, c.workingFolder});
    uint32_t e = 0;
    writeRefused = writeRefused && !pc.fs().WriteAll(wizard, "evil", &e);
    return 0u;
  });
  EXPECT_TRUE(N5ProOneClickRepairNorva4Drivers(&lines));
  EXPECT_EQ(runs.size(), 2u);
  EXPECT_TRUE(writeRefused);
  EXPECT_EQ(pc.fs().Contents(wizard), "MZ");
  // After the repair the wizard holds no write-denying open, so the lock lasts only while the
  // wizard is in use.
  EXPECT_EQ(pc.fs().Node(wizard)->denyWriteOpens, 0);
}
