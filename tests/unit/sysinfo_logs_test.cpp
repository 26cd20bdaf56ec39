// The first-run and daily system-information logs on the simulated PC.
#include <gtest/gtest.h>

#include "core/repair_log.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "sysinfo/sysinfo_logs.h"

using namespace mendaro;

namespace {

// Forty equals signs; each expected log text frames the machine facts and the status block with
// this row, so a change in rule width breaks every comparison at once.
const std::wstring kRule(40, L'=');

// Reads the raw bytes from the simulated file system, requires the UTF-8 byte-order mark at the
// very start, and decodes only what follows. A file shorter than three bytes records a failure and
// decodes as empty.
std::wstring Decoded(sim::SimPc& pc, const std::wstring& path) {
  std::string bytes = pc.fs().Contents(path);
  // rfind starting at position 0 can only match at 0, so this checks for the prefix without
  // scanning the whole file.
  EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark";
  return text::FromUtf8(bytes.size() >= 3 ? bytes.substr(3) : "");
}

// Seeds the clock and a fully known status record. pellin keeps its defaults, so all three of its
// place lines read "not detected" in every expected block.
class SysInfoLogsTest : public ::testing::Test {
 protected:
  SysInfoLogsTest() {
    // This clock gives both the bracketed timestamp in each heading and the day in the daily file
    // name, which is why DailyPath is fixed.
    pc.simClock().SetLocalTime(2024, 3, 5, 8, 9, 10);
    kv.installed = true;
    kv.versionKnown = true;
    kv.version = L"2.4.0.55305";
    kv.hasWebServer = true;
    service.found = true;
    service.running = true;
    service.startTypeLabel = L"自动";
    norva5.inDriverStore = true;
    norva5.storeVersion = L"2.4.0.1";
    norva5.storeInfPath = L"C:\\Windows\\INF\\oem12.inf";
    gen4.inDefaultFolder = true;
    gen4.defaultInfPath = L"C:\\Program Files\\Dravik\\Driver\\winlh\\dkusb.inf";
    env.networkState = 1;
    // Total 150 GiB and free 15 GiB; the percentage is set by hand to agree with them, and the
    // status line shows it as given.
    env.diskTotal = 150ull << 30;
    env.diskFree = 15ull << 30;
    env.diskFreePercent = 10;
    env.hvciText = L"支持，未开启";
    env.virtualizationText = L"已开启";
  }
  // A planted link makes the repair log note it once per process; later tests start clean.
  ~SysInfoLogsTest() override { ResetLogRefusalForTest(); }
  std::wstring DailyPath() { return L"C:\\ProgramData\\korvel\\RepairLog\\N5\\sysinfo_20240305.log"; }
  sim::SimPc pc;
  // Declared after pc, so it is built after the simulated PC and destroyed before it; OS calls
  // made during a test go to pc.
  os::ScopedOs use{pc};
  KvInstallation kv;
  KorvelServiceStatus service;
  DriverFamilyStatus norva5, gen4, pellin;
  SystemEnvironment env;
};

}  // namespace

// Order: the kv line, the service line, three place lines for each driver family, then four
// environment lines. A place with a known path adds an indented path line. gen4 has a path but no
// version, which gives "已检测到，版本未知".
TEST_F(SysInfoLogsTest, StatusBlockLineForLine) {
  EXPECT_EQ(RuntimeStatusBlock(kv, service, norva5, gen4, pellin, &env),
            L"Tessium用户工具(kv)：已安装，版本 2.4.0.55305；支持 WebServer\r\n"
            L"Korvel Service：运行中，启动类型=自动\r\n"
            L"Norva5驱动（系统驱动库）：已安装，版本 2.4.0.1\r\n  路径：C:\\Windows\\INF\\oem12.inf\r\n"
            L"Norva5驱动（Dravik默认驱动路径）：未检测到\r\n"
            L"Norva5驱动（kv安装目录）：未检测到\r\n"
            L"Norva4驱动（系统驱动库）：未检测到\r\n"
            L"Norva4驱动（Dravik默认驱动路径）：已检测到，版本未知\r\n"
            L"  路径：C:\\Program Files\\Dravik\\Driver\\winlh\\dkusb.inf\r\n"
            L"Norva4驱动（kv安装目录）：未检测到\r\n"
            L"Pellin驱动（系统驱动库）：未检测到\r\n"
            L"Pellin驱动（Dravik默认驱动路径）：未检测到\r\n"
            L"Pellin驱动（kv安装目录）：未检测到\r\n"
            L"当前电脑网络：在线\r\n"
            L"C盘容量：总容量 150GB，剩余 15.0GB（约 10%）\r\n"
            L"内核隔离（内存完整性）：支持，未开启\r\n"
            L"CPU虚拟化：已开启\r\n");
}

TEST_F(SysInfoLogsTest, StatusBlockVariants) {
  auto firstLines = [&](int n) {
    std::wstring b = RuntimeStatusBlock(kv, service, norva5, gen4, pellin, &env);
    size_t pos = 0;
    for (int i = 0; i < n; ++i) pos = b.find(L"\r\n", pos) + 2;
    return b.substr(0, pos);
  };
  // An unknown kv version prints "版本未知", and an empty start-type label prints "启动类型=未知".
  kv.versionKnown = false;
  kv.version.clear();
  service.running = false;
  service.startTypeLabel.clear();
  EXPECT_EQ(firstLines(2), L"Tessium用户工具(kv)：已安装，版本未知；支持 WebServer\r\n"
                           L"Korvel Service：未运行，启动类型=未知\r\n");
  kv.versionKnown = true;
  kv.version = L"2.3";
  kv.hasWebServer = false;
  // Once the service is not found, the whole line becomes "未找到服务" and running and start type are
  // not shown.
  service.found = false;
  EXPECT_EQ(firstLines(2), L"Tessium用户工具(kv)：已安装，版本 2.3；不支持 WebServer\r\n"
                           L"Korvel Service：未找到服务\r\n");
  // Without an installation the kv line drops the version and the WebServer part.
  kv.installed = false;
  EXPECT_EQ(firstLines(1), L"Tessium用户工具(kv)：未安装\r\n");

  // The environment lines: unknown network, disk and texts; none at all without a record.
  env = SystemEnvironment{};
  // A default record has networkState 0 and zero disk totals; each of the four environment lines
  // then falls back to "未知".
  std::wstring b = RuntimeStatusBlock(kv, service, norva5, gen4, pellin, &env);
  EXPECT_NE(b.find(L"当前电脑网络：未知\r\nC盘容量：未知\r\n内核隔离（内存完整性）：未知\r\nCPU虚拟化：未知\r\n"),
            std::wstring::npos);
  // 1 prints online and 2 offline; 0 was shown above as unknown.
  env.networkState = 2;
  EXPECT_NE(RuntimeStatusBlock(kv, service, norva5, gen4, pellin, &env).find(L"当前电脑网络：离线\r\n"),
            std::wstring::npos);
  // A null environment pointer drops all four environment lines, so the block ends with the last
  // Pellin place line.
  std::wstring none = RuntimeStatusBlock(kv, service, norva5, gen4, pellin, nullptr);
  EXPECT_EQ(none.find(L"当前电脑网络"), std::wstring::npos);
  const std::wstring last = L"Pellin驱动（kv安装目录）：未检测到\r\n";
  EXPECT_EQ(none.substr(none.size() - last.size()), last);

  // An empty path adds no indented path line, and a found place with a version prints "已安装，版本
  // 1.0".
  EXPECT_EQ(DriverPlaceLine(L"Pellin驱动", L"kv安装目录", true, L"1.0", L""),
            L"Pellin驱动（kv安装目录）：已安装，版本 1.0\r\n");
}

// The first-run file layout is a heading, rule, machine facts, rule, status block and rule. Each
// fact left empty prints "未知".
TEST_F(SysInfoLogsTest, FirstRunFileIsWrittenOnceWithTheMachineFacts) {
  env.manufacturer = L"Contoso";
  env.model = L"Book 14";
  env.deviceName = L"DESKTOP-1";
  env.processor = L"Intel(R) Core(TM) i5";
  env.ramTotal = 16ull << 30;
  // With zero available memory the RAM line shows only the total, "16.0GB".
  env.ramAvailable = 0;
  env.osName = L"Windows 10";
  env.release = L"22H2";
  env.build = L"19045.3803";
  env.experiencePack = L"1000.19053.1000.0";
  ASSERT_TRUE(N5ProWriteFirstRunSysInfoLogIfNeeded(kv, service, norva5, gen4, pellin, &env));
  const std::wstring path = kFirstRunSysInfoLog;
  std::wstring t = Decoded(pc, path);
  std::wstring head = L"[2024-03-05 08:09:10] Mendaro 首次运行固定机型/环境快照（仅记录一次）\r\n" + kRule +
                      L"\r\n电脑品牌：Contoso\r\n电脑型号：Book 14\r\n电脑系列：未知\r\n设备名称：DESKTOP-1\r\n"
                      L"设备全名：未知\r\n处理器：Intel(R) Core(TM) i5\r\n机带 RAM：16.0GB\r\n设备 ID：未知\r\n"
                      L"产品 ID：未知\r\n系统类型：未知\r\n笔和触控：未知\r\n版本：Windows 10\r\n版本号：22H2\r\n"
                      L"安装日期：未知\r\n操作系统版本：19045.3803\r\n"
                      L"功能体验包：Windows 功能体验包 1000.19053.1000.0\r\n" + kRule + L"\r\n";
  EXPECT_EQ(t, head + RuntimeStatusBlock(kv, service, norva5, gen4, pellin, &env) + kRule + L"\r\n");
  // A successful write is logged at info level, tagged with the function name and the file path.
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[N5ProWriteFirstRunSysInfoLogIfNeeded] wrote " + path),
            std::wstring::npos);

  // Later runs leave it alone, whatever changed; the available memory shows when known.
  std::string before = pc.fs().Contents(path);
  // kv is changed only to prove that an existing file is not rewritten. The call still returns
  // true and logs a skip at debug level.
  kv.installed = false;
  EXPECT_TRUE(N5ProWriteFirstRunSysInfoLogIfNeeded(kv, service, norva5, gen4, pellin, &env));
  EXPECT_EQ(pc.fs().Contents(path), before);
  EXPECT_NE(pc.RepairLogText(L"dbg").find(L"skip, already exists: " + path), std::wstring::npos);

  // Deleting the file lets the next call write a fresh one.
  pc.fs().Delete(path, nullptr);
  // 6 << 29 bytes is 3 GiB. A zero total prints "未知" even though the available amount is known. A
  // non-empty edition takes the place of the OS name on the "版本" line.
  env.ramAvailable = 6ull << 29;
  env.edition = L"Windows 10 专业版";
  env.ramTotal = 0;
  ASSERT_TRUE(N5ProWriteFirstRunSysInfoLogIfNeeded(kv, service, norva5, gen4, pellin, &env));
  t = Decoded(pc, path);
  EXPECT_NE(t.find(L"\r\n机带 RAM：未知\r\n"), std::wstring::npos);
  EXPECT_NE(t.find(L"\r\n版本：Windows 10 专业版\r\n"), std::wstring::npos);
  // With an 8 GiB total the available amount is appended, giving "8.0GB（3.0GB 可用）".
  env.ramTotal = 8ull << 30;
  pc.fs().Delete(path, nullptr);
  ASSERT_TRUE(N5ProWriteFirstRunSysInfoLogIfNeeded(kv, service, norva5, gen4, pellin, &env));
  EXPECT_NE(Decoded(pc, path).find(L"\r\n机带 RAM：8.0GB（3.0GB 可用）\r\n"), std::wstring::npos);
}

// Each call appends one snapshot titled "产品环境快照". From the second snapshot on, a blank line
// separates it from the one before.
TEST_F(SysInfoLogsTest, DailyFileGathersOneSnapshotPerCallAndStartsAnewEachDay) {
  ASSERT_TRUE(N5ProWriteKorvelSysInfoLog(kv, service, norva5, gen4, pellin, &env));
  pc.simClock().SetLocalTime(2024, 3, 5, 17, 0, 1);
  service.running = false;
  ASSERT_TRUE(N5ProWriteKorvelSysInfoLog(kv, service, norva5, gen4, pellin, &env));
  std::wstring t = Decoded(pc, DailyPath());
  // Rebuilds the service state as it was at the first call, so the first snapshot can be checked
  // against its own block.
  KorvelServiceStatus first = service;
  first.running = true;
  EXPECT_EQ(t, L"[2024-03-05 08:09:10] Mendaro 产品环境快照\r\n" + kRule + L"\r\n" +
                   RuntimeStatusBlock(kv, first, norva5, gen4, pellin, &env) + kRule + L"\r\n" +
                   L"\r\n[2024-03-05 17:00:01] Mendaro 产品环境快照\r\n" + kRule + L"\r\n" +
                   RuntimeStatusBlock(kv, service, norva5, gen4, pellin, &env) + kRule + L"\r\n");
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[N5ProWriteKorvelSysInfoLog] appended " + DailyPath()),
            std::wstring::npos);

  // Just after midnight the day in the file name changes, and the new file opens with the new
  // snapshot.
  pc.simClock().SetLocalTime(2024, 3, 6, 0, 0, 5);
  ASSERT_TRUE(N5ProWriteKorvelSysInfoLog(kv, service, norva5, gen4, pellin, &env));
  EXPECT_EQ(Decoded(pc, L"C:\\ProgramData\\korvel\\RepairLog\\N5\\sysinfo_20240306.log").rfind(L"[2024-03-06", 0), 0u);
}

TEST_F(SysInfoLogsTest, UnwritableOrLinkedFoldersAreReportedNotWrittenThrough) {
  // A folder that refuses writes: false and an error line.
  pc.fs().AddFolder(L"C:\\ProgramData\\korvel\\RepairLog\\N5").denyWrite = true;
  EXPECT_FALSE(N5ProWriteKorvelSysInfoLog(kv, service, norva5, gen4, pellin, &env));
  EXPECT_FALSE(pc.fs().Exists(DailyPath()));
  // Cleared so the later cases fail only because of the reparse point.
  pc.fs().Node(L"C:\\ProgramData\\korvel\\RepairLog\\N5")->denyWrite = false;

  // A junction planted as the maker's folder above the log tree: neither file is written
  // through it (a folder of the tree itself would be made anew).
  pc.fs().Node(L"C:\\ProgramData\\korvel")->attributes |= os::kAttrReparsePoint;
  EXPECT_FALSE(N5ProWriteKorvelSysInfoLog(kv, service, norva5, gen4, pellin, &env));
  EXPECT_FALSE(N5ProWriteFirstRunSysInfoLogIfNeeded(kv, service, norva5, gen4, pellin, &env));
  EXPECT_FALSE(pc.fs().Exists(DailyPath()));
  EXPECT_FALSE(pc.fs().Exists(kFirstRunSysInfoLog));
  // A link planted in the daily file's place is refused as well.
  pc.fs().Node(L"C:\\ProgramData\\korvel")->attributes &= ~os::kAttrReparsePoint;
  // A file with the reparse attribute at the daily path must be left with its contents untouched.
  pc.fs().AddFile(DailyPath(), "x").attributes |= os::kAttrReparsePoint;
  EXPECT_FALSE(N5ProWriteKorvelSysInfoLog(kv, service, norva5, gen4, pellin, &env));
  EXPECT_EQ(pc.fs().Contents(DailyPath()), "x");
}
