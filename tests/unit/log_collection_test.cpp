// The log collection package on the simulated PC: a whole PC (runtime, service, repair logs,
// event logs, registry) collected into one folder and one zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>

#include "core/file_ops.h"
#include "core/format.h"
#include "core/repair_log.h"
#include "core/zip_archive.h"
#include "os/sim/SimPc.h"
#include "os/sim/sim_device_states.h"
#include "os/text.h"
#include "sysinfo/log_collection.h"
#include "tests/unit/collected_lines.h"

using namespace mendaro;

namespace {

const std::wstring kBase = L"C:\\Users\\user\\Downloads";
const std::wstring kStamp = L"SystemInfo_20240131_100000";
const std::wstring kFolder = kBase + L"\\" + kStamp;
const std::wstring kKvDefault = L"C:\\Program Files (x86)\\korvel\\kv";

class LogCollectionTest : public ::testing::Test {
 protected:
  LogCollectionTest() {
    // An English Windows: the ANSI code page is 1252, so text that chcp 936 made code page 936
    // reads right only when decoded as 936.
    pc.sys().codePage = 1252;
    pc.reg().SetString(os::RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App64",
                       L"DisplayName", L"Contoso 64 位工具", os::RegView::Bits64);
    pc.reg().SetString(os::RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App32",
                       L"DisplayName", L"Fabrikam Reader", os::RegView::Bits32);
    pc.fs().AddFile(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\info_20240130.log", "old");
    pc.fs().AddFile(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\Mendaro\\kv_setup.exe", "installer");
    pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceRunning, os::kStartAuto);
    pc.dev().treeNodes = sim::DeviceStateTree();
  }
  ~LogCollectionTest() override { ResetLogRefusalForTest(); }
  void InstallRuntime(const std::wstring& folder) {
    pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, kKvInstallDirValue, folder + L"\\",
                       os::RegView::Bits32);
    pc.fs().AddFile(folder + L"\\install.log", "installed");
    pc.fs().AddFile(folder + L"\\kv_log.log", "kv log");
    pc.fs().AddFile(folder + L"\\changelog.txt", "changes");
    pc.fs().AddFile(folder + L"\\log\\kv_20240131.csv", "[VERSION]2.4.0.55305");
    pc.fs().AddFile(folder + L"\\log\\服务\\运行日志.log", "运行");
  }
  std::vector<std::wstring> SummaryLines(const std::wstring& folder = kFolder) {
    std::string bytes = pc.fs().Contents(folder + L"\\collect_summary.txt");
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
    std::wstring t = text::FromUtf8(bytes.substr(std::min<size_t>(3, bytes.size())));
    std::vector<std::wstring> lines;
    for (size_t p = 0, n; p < t.size(); p = n + 2) {
      n = t.find(L"\r\n", p);
      if (n == std::wstring::npos) n = t.size();
      lines.push_back(t.substr(p, n - p));
    }
    return lines;
  }
  std::vector<std::wstring> ScCalls() {
    std::vector<std::wstring> r;
    for (auto& h : pc.procs().history)
      if (sim::SimProcesses::BaseName(h.application) == L"sc") r.push_back(h.commandLine);
    return r;
  }
  uint32_t ServiceState() { return pc.svc().Get(L"Korvel Service")->state; }
  std::wstring Decoded(const std::wstring& path, uint32_t codePage) {
    std::string b = pc.fs().Contents(path);
    if (b.rfind("\xEF\xBB\xBF", 0) == 0) b = b.substr(3);
    return sim::SimSystem::DecodeCodePage(b, codePage);
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
};

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

}  // namespace

TEST_F(LogCollectionTest, CollectsEverythingIntoTheStampedFolderAndZip) {
  InstallRuntime(kKvDefault);
  LogPackageResult r = CollectLogsAndOpenFolder(&lines);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.folder, kFolder);
  EXPECT_EQ(r.zipPath, kBase + L"\\Mendaro_" + kStamp + L".zip");

  // System information: the description, then systeminfo's code-page-936 output read right.
  std::wstring info = Decoded(kFolder + L"\\SystemInfo.txt", 65001);
  EXPECT_EQ(info.rfind(L"版本：", 0), 0u);
  EXPECT_TRUE(Contains(info, L"\r\n主机名:           DESKTOP-SIM\r\n")) << text::ToUtf8(info);
  EXPECT_FALSE(Contains(info, L"\r\r\n"));

  // Both registry views, each program once, names in any script (UTF-8).
  std::wstring software = Decoded(kFolder + L"\\InstalledSoftware.txt", 65001);
  EXPECT_EQ(software, L"已安装软件列表(32位和64位)\r\n=============================================\r\n"
                      L"    DisplayName    REG_SZ    Contoso 64 位工具\r\n"
                      L"    DisplayName    REG_SZ    Fabrikam Reader\r\n");

  EXPECT_TRUE(pc.fs().Exists(kFolder + L"\\SystemLog.evtx"));
  EXPECT_TRUE(pc.fs().Exists(kFolder + L"\\ApplicationLog.evtx"));
  EXPECT_FALSE(pc.fs().Exists(kFolder + L"\\Errors.txt"));

  // Every summary line, in order. The repair-log counts grow with the tool's own logging:
  // the copy has every file but the installer.
  auto summary = SummaryLines();
  ASSERT_GT(summary.size(), 2u);
  unsigned src = 0, dest = 0;
  ASSERT_EQ(swscanf(summary[2].c_str(), L"[RepairLog] src=C:\\ProgramData\\korvel\\RepairLog files=%u -> dest files=%u",
                    &src, &dest), 2) << text::ToUtf8(summary[2]);
  EXPECT_GE(src, 4u);
  EXPECT_EQ(dest, src - 1);
  std::vector<std::wstring> expected = {
      L"========== Mendaro 日志收集摘要 ==========",
      L"[sysinfo] 已追加 N5\\sysinfo_YYYYMMDD.log，并检查首次 sysinfo.log",
      Fmt(L"[RepairLog] src=C:\\ProgramData\\korvel\\RepairLog files=%u -> dest files=%u refused=0 failed=0 OK (已排除 Mendaro 安装包目录)", src, dest),
      L"[Service] 已执行 sc stop \"Korvel Service\"，等待进程释放日志文件...",
      L"[kvRootLogs] 路径=" + kKvDefault + L" 已复制=3 不存在=2 失败=0",
      L"[kvLog] src=" + kKvDefault + L"\\log 源文件数=2 -> dest=" + kFolder +
          L"\\kvLog 目标文件数=2 refused=0 failed=0 OK",
      L"说明: 收集前已停止 Korvel Service；若目标仍少于源，请查看本摘要中未复制的文件或权限。",
      L"Note: Korvel Service was stopped before the copy; if the target still has fewer files "
      L"than the source, check the files this summary lists as not copied, or the permissions.",
      L"[Service] 已执行 sc start \"Korvel Service\""};
  EXPECT_EQ(summary, expected);

  // The repair logs (with today's sysinfo snapshot), never the installers' folder.
  EXPECT_EQ(pc.fs().Contents(kFolder + L"\\RepairLog\\N5\\info_20240130.log"), "old");
  EXPECT_TRUE(pc.fs().Exists(kFolder + L"\\RepairLog\\sysinfo.log"));
  EXPECT_TRUE(pc.fs().Exists(kFolder + L"\\RepairLog\\N5\\sysinfo_20240131.log"));
  EXPECT_FALSE(pc.fs().Exists(kFolder + L"\\RepairLog\\N5\\Mendaro"));
  EXPECT_EQ(pc.fs().Contents(kFolder + L"\\kvRootLogs\\kv_log.log"), "kv log");
  EXPECT_EQ(pc.fs().Contents(kFolder + L"\\kvLog\\服务\\运行日志.log"), "运行");

  // Stopped for the copy, started again after it.
  EXPECT_EQ(ScCalls(), (std::vector<std::wstring>{L"sc stop \"Korvel Service\"", L"sc start \"Korvel Service\""}));
  EXPECT_EQ(ServiceState(), os::kServiceRunning);

  // The zip holds the folder under its own name, byte for byte.
  ASSERT_TRUE(pc.fs().Exists(r.zipPath));
  ZipResult un = ZipUnpackToFreshFolder(r.zipPath, L"C:\\unpacked");
  ASSERT_TRUE(un.ok) << text::ToUtf8(un.error);
  EXPECT_EQ(pc.fs().Contents(L"C:\\unpacked\\" + kStamp + L"\\kvLog\\服务\\运行日志.log"), "运行");
  EXPECT_EQ(pc.fs().Contents(L"C:\\unpacked\\" + kStamp + L"\\collect_summary.txt"),
            pc.fs().Contents(kFolder + L"\\collect_summary.txt"));
  EXPECT_TRUE(lines.Has(L"日志信息压缩包已生成！"));
  // The USB tree is in the zip: controller first, the dongle under its hub's port.
  const std::wstring devices = Decoded(L"C:\\unpacked\\" + kStamp + L"\\Devices.txt", 65001);
  EXPECT_TRUE(Contains(devices, L"USB device tree")) << text::ToUtf8(devices);
  EXPECT_TRUE(Contains(devices, L"\r\n控制器/Controller  PCI\\VEN_8086")) << text::ToUtf8(devices);
  EXPECT_TRUE(Contains(devices, L"\r\n    └ 设备/Device 端口/Port 3  USB\\VID_2E7B&PID_0055\\N5UNSIGNED")) << text::ToUtf8(devices);
  EXPECT_TRUE(Contains(devices, L"问题代码/Problem: 52")) << text::ToUtf8(devices);

  // The folder is opened for the user.
  auto opened = pc.procs().CommandLines(sim::ProcessRecord::Kind::ShellExecute);
  EXPECT_EQ(opened, std::vector<std::wstring>{L"open " + kFolder});
  // No PowerShell anywhere.
  for (auto& h : pc.procs().history) EXPECT_FALSE(Contains(text::Lower(h.commandLine), L"powershell"));
}

TEST_F(LogCollectionTest, ServiceThatWasNotRunningIsNeitherStoppedNorStarted) {
  InstallRuntime(kKvDefault);
  const std::wstring notRunning = L"[Service] Korvel Service 未运行（状态: STOPPED），收集前后不停止也不启动";
  const std::wstring notRunningNote =
      L"说明: Korvel Service 未运行，收集前未停止任何服务；若目标少于源，请查看本摘要中未复制的文件或权限。";
  struct Case {
    uint32_t startType;
    bool present;
    std::wstring line;
    std::wstring note;  // the note under the copy says what really happened
  } cases[] = {
      {os::kStartDisabled, true, notRunning, notRunningNote},
      {os::kStartDemand, true, notRunning, notRunningNote},
      {os::kStartAuto, false, L"[Service] 未找到 Korvel Service，已跳过停止与启动",
       L"说明: 未找到 Korvel Service，收集前未停止任何服务；若目标少于源，请查看本摘要中未复制的文件或权限。"},
  };
  for (auto& c : cases) {
    pc.svc().Remove(L"Korvel Service");
    if (c.present) pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceStopped, c.startType);
    pc.procs().history.clear();
    pc.simClock().Advance(1000);  // each collection gets a folder of its own
    LogPackageResult r = CollectLogPackage(kBase, &lines);
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(ScCalls().empty());
    if (c.present) {
      EXPECT_EQ(ServiceState(), os::kServiceStopped);
      EXPECT_EQ(pc.svc().Get(L"Korvel Service")->startType, c.startType);
    }
    auto summary = SummaryLines(r.folder);
    EXPECT_NE(std::find(summary.begin(), summary.end(), c.line), summary.end()) << c.startType;
    EXPECT_NE(std::find(summary.begin(), summary.end(), c.note), summary.end()) << c.startType;
    for (const std::wstring& line : summary)
      EXPECT_EQ(line.find(L"已停止 Korvel Service"), std::wstring::npos) << text::ToUtf8(line);
    EXPECT_TRUE(pc.fs().Exists(r.folder + L"\\kvRootLogs\\kv_log.log"));
  }
}

TEST_F(LogCollectionTest, AStopThatDoesNotTakeIsNotReportedAsDone) {
  InstallRuntime(kKvDefault);
  pc.svc().Get(L"Korvel Service")->stopDelayMs = 60000;  // still stopping when the copy begins
  LogPackageResult r = CollectLogPackage(kBase, &lines);
  ASSERT_TRUE(r.done);
  auto summary = SummaryLines(r.folder);
  EXPECT_NE(std::find(summary.begin(), summary.end(),
                      L"说明: 收集前未能停止 Korvel Service，其日志文件可能被占用；若目标少于源，请查看本摘要中未复制的文件或权限。"),
            summary.end());
  for (const std::wstring& line : summary)
    EXPECT_EQ(line.find(L"已停止 Korvel Service"), std::wstring::npos) << text::ToUtf8(line);
}

TEST_F(LogCollectionTest, RuntimeMissingOrElsewhere) {
  // Not installed: the root-log folder stays empty and the log folder is reported missing.
  LogPackageResult r = CollectLogPackage(kBase, &lines);
  ASSERT_TRUE(r.done);
  EXPECT_TRUE(pc.fs().IsFolder(kFolder + L"\\kvRootLogs"));
  EXPECT_FALSE(FolderHasEntries(kFolder + L"\\kvRootLogs"));
  auto summary = SummaryLines();
  EXPECT_NE(std::find(summary.begin(), summary.end(),
                      L"[kvRootLogs] 路径=" + kKvDefault + L" 已复制=0 不存在=5 失败=0"),
            summary.end());
  EXPECT_TRUE(lines.Has(L"kv\\log 目录不存在或为空，已跳过"));
  EXPECT_FALSE(pc.fs().Exists(kFolder + L"\\kvLog"));

  // Installed elsewhere: that folder is searched and its logs go to NoDefaultPath_kvLog.
  pc.simClock().Advance(1000);
  InstallRuntime(L"D:\\Apps\\kv");
  r = CollectLogPackage(kBase, &lines);
  EXPECT_EQ(pc.fs().Contents(r.folder + L"\\NoDefaultPath_kvLog\\kv_20240131.csv"), "[VERSION]2.4.0.55305");
  EXPECT_EQ(pc.fs().Contents(r.folder + L"\\kvRootLogs\\install.log"), "installed");
  EXPECT_FALSE(pc.fs().Exists(r.folder + L"\\kvLog"));
  auto summary2 = SummaryLines(r.folder);
  EXPECT_NE(std::find(summary2.begin(), summary2.end(), L"[kvRootLogs] 路径=D:\\Apps\\kv 已复制=3 不存在=2 失败=0"),
            summary2.end());
}

TEST_F(LogCollectionTest, FailedEventLogExportsAreRecordedInErrors) {
  InstallRuntime(kKvDefault);
  // System: wevtutil refuses; Application: it claims success but writes nothing.
  pc.procs().Add(L"wevtutil", [](sim::ProgramCall& call) -> uint32_t {
    if (call.args.size() > 1 && call.args[1] == L"System") {
      call.Print(L"Failed to export log System. Access is denied.\r\n");
      return 5;
    }
    return 0;
  });
  LogPackageResult r = CollectLogPackage(kBase, &lines);
  EXPECT_TRUE(r.done);
  std::wstring errors = Decoded(kFolder + L"\\Errors.txt", 65001);
  EXPECT_EQ(errors, L"[警告] 无法导出 System 日志\r\n"
                    L"  wevtutil 退出码=5：Failed to export log System. Access is denied.\r\n"
                    L"[警告] 无法导出 Application 日志\r\n"
                    L"  wevtutil 未生成 " + kFolder + L"\\ApplicationLog.evtx\r\n");
  // The rest is collected and packed all the same.
  EXPECT_TRUE(pc.fs().Exists(kFolder + L"\\kvRootLogs\\kv_log.log"));
  EXPECT_TRUE(pc.fs().Exists(r.zipPath));

  // A system without wevtutil at all: started directly, it cannot be started.
  pc.procs().Remove(L"wevtutil");
  pc.simClock().Advance(1000);
  r = CollectLogPackage(kBase, &lines);
  EXPECT_TRUE(Contains(Decoded(r.folder + L"\\Errors.txt", 65001), L"[警告] 无法导出 System 日志\r\n  wevtutil 无法启动"));
}

TEST_F(LogCollectionTest, UnreadableFilesAndJunctionsInTheRuntimeFolder) {
  InstallRuntime(kKvDefault);
  pc.fs().Node(kKvDefault + L"\\kv_log.log")->denyRead = true;
  pc.fs().AddFile(kKvDefault + L"\\log\\busy.log", "in use").denyRead = true;
  // A junction to C:\ inside the log folder is neither copied nor counted.
  pc.fs().AddFolder(kKvDefault + L"\\log\\root").attributes |= os::kAttrReparsePoint;
  pc.fs().AddFile(kKvDefault + L"\\log\\root\\Windows\\win.ini", "[fonts]");
  const std::wstring longName(200, L'长');
  pc.fs().AddFile(kKvDefault + L"\\log\\" + longName + L".log", "long");
  pc.fs().AddFolder(kKvDefault + L"\\log\\empty");

  LogPackageResult r = CollectLogPackage(kBase, &lines);
  ASSERT_TRUE(r.done);
  auto summary = SummaryLines();
  EXPECT_NE(std::find(summary.begin(), summary.end(), L"[kvRootLogs] 复制失败: kv_log.log (Win32=5)"), summary.end());
  EXPECT_NE(std::find(summary.begin(), summary.end(), L"[kvRootLogs] 路径=" + kKvDefault + L" 已复制=2 不存在=2 失败=1"),
            summary.end());
  EXPECT_TRUE(lines.Has(L"[kvLog] 警告: 可能漏拷 1 个文件，请查看 collect_summary 或稍后重试"));
  EXPECT_NE(std::find(summary.begin(), summary.end(),
                      L"[kvLog] 警告: 可能漏拷 1 个文件，请查看 collect_summary 或稍后重试"),
            summary.end());
  EXPECT_EQ(pc.fs().Contents(kFolder + L"\\kvLog\\" + longName + L".log"), "long");
  EXPECT_FALSE(pc.fs().Exists(kFolder + L"\\kvLog\\root"));
  EXPECT_TRUE(pc.fs().IsFolder(kFolder + L"\\kvLog\\empty"));
  EXPECT_TRUE(pc.fs().Exists(r.zipPath));
}

TEST_F(LogCollectionTest, ReadOnlyProgramFolderFallsBackToTheDataFolder) {
  InstallRuntime(kKvDefault);
  pc.fs().Node(kBase)->denyWrite = true;
  LogPackageResult r = CollectLogsAndOpenFolder(&lines);
  const std::wstring data = kMendaroDataDir;
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.folder, data + L"\\" + kStamp);
  EXPECT_EQ(r.zipPath, data + L"\\Mendaro_" + kStamp + L".zip");
  EXPECT_TRUE(lines.Has(L"程序所在目录不可写（" + kBase + L"），日志改为收集到 " + data));
  EXPECT_TRUE(pc.fs().Exists(r.folder + L"\\collect_summary.txt"));
  EXPECT_TRUE(pc.fs().Exists(r.zipPath));
  // The collection inside the data folder is not copied into its own RepairLog copy.
  EXPECT_FALSE(pc.fs().Exists(r.folder + L"\\RepairLog\\N5\\Mendaro"));
  EXPECT_EQ(pc.procs().CommandLines(sim::ProcessRecord::Kind::ShellExecute),
            std::vector<std::wstring>{L"open " + r.folder});

  // Neither place writable: nothing is collected, nothing opened, and the result says so.
  pc.procs().history.clear();
  pc.simClock().SetLocalTime(2024, 1, 31, 11, 0, 0);
  pc.fs().Node(data)->denyWrite = true;
  CollectedLines failed;
  r = CollectLogsAndOpenFolder(&failed);
  EXPECT_FALSE(r.done);
  EXPECT_TRUE(failed.Has(L"无法创建日志收集目录: " + kBase + L"\\SystemInfo_20240131_110000 (Win32=5)，日志收集失败"));
  EXPECT_FALSE(failed.Has(L"日志信息压缩包已生成！"));
  EXPECT_TRUE(pc.procs().CommandLines(sim::ProcessRecord::Kind::ShellExecute).empty());
  EXPECT_TRUE(ScCalls().empty());
}

TEST_F(LogCollectionTest, ArchiveThatCannotBeMadeNamesTheFolderToSend) {
  InstallRuntime(kKvDefault);
  // A disk that fills while the archive is written.
  pc.simStreams().failWritesAfter = 1000;
  LogPackageResult r = CollectLogPackage(kBase, &lines);
  pc.simStreams().failWritesAfter.reset();
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(r.zipped);
  EXPECT_TRUE(lines.HasPrefix(L"日志压缩包生成失败："));
  EXPECT_TRUE(lines.Has(L"请直接发送日志文件夹: " + kFolder));
  EXPECT_FALSE(lines.Has(L"日志信息压缩包已生成！"));
  EXPECT_EQ(ServiceState(), os::kServiceRunning);
}

TEST_F(LogCollectionTest, APlantedRepairLogJunctionIsMendedNotWrittenThrough) {
  InstallRuntime(kKvDefault);
  const std::wstring n5 = L"C:\\ProgramData\\korvel\\RepairLog\\N5";
  uint32_t e = 0;
  DeleteFolderTree(n5, &e);
  pc.fs().AddFolder(L"C:\\Windows\\System32");
  pc.sec().PlantJunction(n5, L"C:\\Windows\\System32");
  LogPackageResult r = CollectLogPackage(kBase, &lines);
  EXPECT_TRUE(r.done);
  auto summary = SummaryLines();
  ASSERT_GE(summary.size(), 2u);
  EXPECT_EQ(summary[1], L"[sysinfo] 已追加 N5\\sysinfo_YYYYMMDD.log，并检查首次 sysinfo.log");
  EXPECT_TRUE(pc.fs().Exists(n5 + L"\\sysinfo_20240131.log"));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\Windows\\System32\\sysinfo_20240131.log"));
  EXPECT_TRUE(lines.Has(L"不可信的文件夹已移到一旁并重新创建: " + n5 + L" (是重解析点（联接或链接）)"));
}

// A standard user can hard-link a file they may not read into the log tree; a copier that
// follows the link would put its bytes into the folder and zip they are handed.
TEST_F(LogCollectionTest, HardLinkedFilesInTheCopiedTreesAreLeftOutAndNamed) {
  InstallRuntime(kKvDefault);
  const std::wstring sam = L"C:\\Windows\\System32\\config\\SAM";
  pc.fs().AddFile(sam, "secret hive");
  const std::wstring linked = L"C:\\ProgramData\\korvel\\RepairLog\\N5\\error_20240101.log";
  pc.fs().AddHardLink(linked, sam);
  pc.fs().AddHardLink(kKvDefault + L"\\log\\hive.log", sam);
  pc.fs().AddHardLink(kKvDefault + L"\\DebugInfo.txt", sam);
  LogPackageResult r = CollectLogPackage(kBase, &lines);
  ASSERT_TRUE(r.done);
  for (const std::wstring& path : pc.fs().ListAll()) {
    if (text::StartsWithNoCase(path, kFolder)) {
      EXPECT_EQ(pc.fs().Contents(path).find("secret hive"), std::string::npos) << text::ToUtf8(path);
    }
  }
  auto summary = SummaryLines();
  for (const std::wstring& line : {L"未复制（链接或重解析点）: " + linked,
                                   L"未复制（链接或重解析点）: " + kKvDefault + L"\\log\\hive.log"})
    EXPECT_NE(std::find(summary.begin(), summary.end(), line), summary.end()) << text::ToUtf8(line);
  EXPECT_EQ(pc.fs().Contents(sam), "secret hive");
}

TEST(LogCollectionCommand, InstalledSoftwareListReadsTheViewsOfTheWindows) {
  sim::SimPc pc;
  os::ScopedOs use{pc};
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  pc.reg().SetString(os::RegRoot::LocalMachine, key + L"\\A", L"DisplayName", L"Only64", os::RegView::Bits64);
  pc.reg().SetString(os::RegRoot::LocalMachine, key + L"\\B", L"DisplayName", L"Only32", os::RegView::Bits32);
  pc.reg().SetString(os::RegRoot::LocalMachine, key + L"\\C", L"Publisher", L"NoName", os::RegView::Bits32);
  const std::wstring head = L"已安装软件列表(32位和64位)\n=============================================\n";
  EXPECT_EQ(InstalledSoftwareList(true), head + L"    DisplayName    REG_SZ    Only64\n"
                                                L"    DisplayName    REG_SZ    Only32\n");
  // A 32-bit Windows has one view: the process's own.
  pc.reg().SetString(os::RegRoot::LocalMachine, key + L"\\D", L"DisplayName", L"Own", os::RegView::Default);
  EXPECT_NE(InstalledSoftwareList(false).find(L"    DisplayName    REG_SZ    Own\n"), std::wstring::npos);
}

// A folder named %X% while the user's environment holds X = '" & evil & rem "': cmd would
// expand it inside the quotes and run "evil" as administrator. Nothing of the collection goes
// through cmd with the folder in it, so nothing but the tools themselves runs.
TEST_F(LogCollectionTest, PercentNamesInTheFolderRunNothingElse) {
  InstallRuntime(kKvDefault);
  pc.sys().environment[L"X"] = L"\" & evil & rem \"";
  int evilRuns = 0;
  pc.procs().Add(L"evil", [&](sim::ProgramCall&) -> uint32_t { return ++evilRuns, 0; });
  const std::wstring base = kBase + L"\\%X%";
  pc.fs().AddFolder(base);
  LogPackageResult r = CollectLogPackage(base, &lines);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(evilRuns, 0);
  EXPECT_TRUE(pc.fs().Exists(r.folder + L"\\SystemLog.evtx"));
  EXPECT_TRUE(pc.fs().Exists(r.folder + L"\\InstalledSoftware.txt"));
  for (auto& h : pc.procs().history)
    if (sim::SimProcesses::BaseName(h.application) == L"cmd")
      EXPECT_EQ(h.commandLine.find(L"%X%"), std::wstring::npos) << text::ToUtf8(h.commandLine);
}

// A user who can write the program's folder knows the coming collections' names to the
// second. Folders made in advance (junctions where the copies go, a hard link to a file the
// user may not read) and a link at the zip's name are never used: the collection makes a
// folder of its own, with the protected ACL, and a zip of its own beside it.
TEST_F(LogCollectionTest, FoldersAndZipNamesPlantedInAdvanceAreNeverUsed) {
  InstallRuntime(kKvDefault);
  const std::wstring wbem = L"C:\\Windows\\System32\\wbem";
  pc.fs().AddFile(wbem + L"\\version.dll", "system dll");
  pc.fs().AddFile(kKvDefault + L"\\log\\version.dll", "user's dll");
  pc.fs().AddFile(kKvDefault + L"\\DebugInfo.txt", "debug");
  const std::wstring sam = L"C:\\Windows\\System32\\config\\SAM";
  pc.fs().AddFile(sam, "secret hive");
  pc.sec().PlantUserFolder(kFolder);
  for (const wchar_t* name : {L"kvLog", L"NoDefaultPath_kvLog", L"kvRootLogs", L"RepairLog"})
    pc.sec().PlantJunction(kFolder + L"\\" + name, wbem);
  pc.fs().AddHardLink(kFolder + L"\\hive.txt", sam);
  // The second name's folder is free, its zip name is a link to the hive.
  pc.fs().AddHardLink(kBase + L"\\Mendaro_" + kStamp + L"_2.zip", sam);

  LogPackageResult r = CollectLogPackage(kBase, &lines);
  ASSERT_TRUE(r.complete);
  const std::wstring own = kFolder + L"_3";
  EXPECT_EQ(r.folder, own);
  EXPECT_EQ(r.zipPath, kBase + L"\\Mendaro_" + kStamp + L"_3.zip");
  EXPECT_EQ(pc.sec().CheckFolder(own, nullptr), os::FolderTrust::Trusted);
  EXPECT_EQ(pc.fs().Contents(own + L"\\kvLog\\version.dll"), "user's dll");
  // Nothing reached the junctions' target, nothing left the hive, nothing planted was touched.
  EXPECT_EQ(pc.fs().Contents(wbem + L"\\version.dll"), "system dll");
  EXPECT_FALSE(pc.fs().Exists(wbem + L"\\DebugInfo.txt"));
  EXPECT_FALSE(pc.fs().Exists(wbem + L"\\N5"));
  EXPECT_EQ(pc.fs().Contents(sam), "secret hive");
  EXPECT_EQ(pc.fs().Contents(kBase + L"\\Mendaro_" + kStamp + L"_2.zip"), "secret hive");
  EXPECT_FALSE(pc.fs().Exists(kFolder + L"\\collect_summary.txt"));
  ZipResult un = ZipUnpackToFreshFolder(r.zipPath, L"C:\\unpacked");
  ASSERT_TRUE(un.ok) << text::ToUtf8(un.error);
  for (const std::wstring& path : pc.fs().ListAll())
    if (text::StartsWithNoCase(path, L"C:\\unpacked\\"))
      EXPECT_EQ(pc.fs().Contents(path).find("secret hive"), std::string::npos) << text::ToUtf8(path);
  EXPECT_EQ(pc.fs().Contents(L"C:\\unpacked\\" + kStamp + L"_3\\kvRootLogs\\DebugInfo.txt"), "debug");
}

// After the folder is made, the user may still rename it (they can delete in their own
// folder) and put a junction at its name. The collection holds its folder for the whole run,
// so the rename fails and every file goes where the collection means it to.
TEST_F(LogCollectionTest, TheCollectionFolderCannotBeSwappedWhileItRuns) {
  InstallRuntime(kKvDefault);
  const std::wstring wbem = L"C:\\Windows\\System32\\wbem";
  pc.fs().AddFolder(wbem);
  uint32_t swapError = 0;
  bool swapped = false;
  pc.procs().Add(L"systeminfo", [&](sim::ProgramCall& call) -> uint32_t {
    call.Print(L"主机名:           DESKTOP-SIM\r\n");
    swapped = pc.files().Move(kFolder, kBase + L"\\aside", false, &swapError) ||
              pc.files().Move(kBase, L"C:\\Users\\user\\Downloads2", false, &swapError);
    if (swapped) pc.sec().PlantJunction(kFolder, wbem);
    return 0;
  });
  LogPackageResult r = CollectLogPackage(kBase, &lines);
  EXPECT_TRUE(r.complete);
  EXPECT_FALSE(swapped);
  EXPECT_EQ(swapError, 32u);
  EXPECT_TRUE(pc.fs().Exists(kFolder + L"\\SystemInfo.txt"));
  EXPECT_TRUE(pc.fs().Exists(kFolder + L"\\kvLog\\kv_20240131.csv"));
  for (const std::wstring& path : pc.fs().ListAll())
    EXPECT_FALSE(text::StartsWithNoCase(path, wbem + L"\\")) << text::ToUtf8(path);
  // Let go once the run is over.
  EXPECT_TRUE(pc.files().Move(kFolder, kBase + L"\\aside", false, &swapError));
}

// A full disk, a folder that refuses writes, a page that cannot be written: the run says
// what is missing and is not complete, and no half-written zip is left anywhere.
TEST_F(LogCollectionTest, FilesAndZipsThatCannotBeWrittenMakeTheRunIncomplete) {
  InstallRuntime(kKvDefault);
  struct Case {
    const char* what;
    bool fullDisk;        // streams fail after 1000 bytes: the zip
    bool folderRefuses;   // the folder refuses new files once systeminfo has run
    bool pageFails;
    bool zipped;
  } cases[] = {
      {"full disk", true, false, false, false},
      {"folder refuses", false, true, false, false},
      {"page fails", false, false, true, true},
  };
  for (const Case& c : cases) {
    pc.simClock().Advance(1000);
    if (c.fullDisk) pc.simStreams().failWritesAfter = 1000;
    pc.procs().Add(L"systeminfo", [&](sim::ProgramCall&) -> uint32_t {
      if (c.folderRefuses) {
        for (const std::wstring& path : pc.fs().ListAll())
          if (text::StartsWithNoCase(path, kBase + L"\\SystemInfo_")) pc.fs().Node(path)->denyWrite = true;
      }
      return 0;
    });
    CollectedLines seen;
    LogPackageResult r = CollectLogPackage(kBase, &seen, [&](const std::wstring&, const ProgressSink*) {
      return !c.pageFails;
    });
    pc.simStreams().failWritesAfter.reset();
    EXPECT_TRUE(r.done) << c.what;
    EXPECT_FALSE(r.complete) << c.what;
    EXPECT_EQ(r.zipped, c.zipped) << c.what;
    EXPECT_EQ(pc.fs().Exists(r.zipPath), c.zipped) << c.what;
    for (const std::wstring& path : pc.fs().ListAll())
      EXPECT_EQ(path.find(L".partial"), std::wstring::npos) << c.what << " " << text::ToUtf8(path);
    EXPECT_FALSE(seen.Has(L"[100%] 日志收集完成")) << c.what;
    const std::wstring what = c.zipped ? L"1 个文件未能写入" : L"压缩包未能生成";
    EXPECT_TRUE(seen.Has(L"[100%] 日志收集未完成：" + what + L"；请查看上面的原因，并发送文件夹 " + r.folder)) << c.what;
    if (!c.zipped) EXPECT_TRUE(seen.HasPrefix(L"日志压缩包生成失败：")) << c.what;
    if (c.folderRefuses) {
      EXPECT_TRUE(seen.Has(L"无法写入 " + r.folder + L"\\SystemInfo.txt (Win32=5)")) << c.what;
      EXPECT_TRUE(seen.Has(L"无法写入 " + r.folder + L"\\Devices.txt (Win32=5)")) << c.what;
    }
    if (c.pageFails) EXPECT_EQ(r.missing, std::vector<std::wstring>{r.folder + L"\\index.html"});
  }
}
