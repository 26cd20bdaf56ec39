// The lock readers against the scripted libraries, the line formatters, and the choice of
// library (the maker's only from the runtime's folder, else "not installed").
#include <gtest/gtest.h>

#include <algorithm>

#include "dongle/lock_info.h"
#include "dongle/lock_libraries.h"
#include "os/lock_records.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/unit/no_chinese.h"

using namespace mendaro;

namespace {

// Four bytes written by os::WriteU32, the form in which the scripted controls answer with numbers.
std::string U32(uint32_t v) {
  std::string b;
  os::WriteU32(b, 0, v);
  return b;
}

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}
// rfind at position 0 only tests whether the line starts with p.
bool HasPrefix(const std::vector<std::wstring>& lines, const std::wstring& p) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) { return l.rfind(p, 0) == 0; });
}

class LockInfoTest : public ::testing::Test {
 protected:
  // The readers report failures and counts in the dbg repair log, so the tests look for them there
  // rather than in the returned records.
  std::wstring Dbg() { return pc.RepairLogText(L"dbg"); }
  bool DbgHas(const std::wstring& s) { return Dbg().find(s) != std::wstring::npos; }
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

// Builds a Norva4 lock that answers every control the reader and the formatter use, so its listing
// carries each detail line.
sim::SimNorva4Lock FullNorva4(uint32_t index) {
  sim::SimNorva4Lock l;
  l.index = index;
  l.version = 0x20400;
  l.deviceId = std::string("\x01\x02\x03\x04\xAA\xBB\xCC\xDD", 8);
  l.atr = std::string("\x3B\x9F", 2);
  l.controls[37] = U32(1);
  l.controls[39] = U32(3);
  l.controls[41] = U32(65536);
  l.controls[38] = std::string("\x10\x20", 2);
  // The trailing NULs are dropped by the reader, so the record shows 客户A.
  l.controls[43] = std::string("客户A\0\0", 9);
  l.controls[44] = std::string("\xE8\x07\x03\x0F", 4);  // 2024-3-15
  return l;
}

}  // namespace

TEST_F(LockInfoTest, Norva4RecordsAndLines) {
  auto& lib = *pc.locks().norva4;
  // Lock 8 fails to open and lock 7 fails to close; the bare lock 9 answers no control, so it gets
  // 客户编号：无 and no date line.
  lib.locks = {FullNorva4(7), FullNorva4(8)};
  lib.locks[1].version = 0x30000;
  lib.locks[1].openError = 6;
  lib.locks[0].closeError = 3;
  sim::SimNorva4Lock bare;  // answers nothing: no customer number, no date
  bare.index = 9;
  lib.locks.push_back(bare);

  auto locks = ReadNorva4Locks(lib);
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_EQ(locks[0].deviceId, L"01 02 03 04 AA BB CC DD");
  EXPECT_EQ(locks[0].atr, L"3B 9F");
  EXPECT_EQ(locks[0].customerNumber, L"客户A");
  EXPECT_EQ(lib.closed, (std::vector<uint32_t>{7, 9}));  // the one that failed to open is not closed
  // A lock that could not be opened keeps its index, version and ID lines, and one failure line
  // stands in for the details; an unknown version is shown with its hex value.
  auto lines = FormatNorva4LockLines(locks);
  const std::vector<std::wstring> first = {
      L"Ostra4 API：检测到Norva4锁总数 3", L"---------- 第1把Norva4锁 ----------", L"设备索引：7",
      L"硬件版本：NorvaIV 2.40", L"设备ID：01 02 03 04 AA BB CC DD", L"ATR标识：3B 9F",
      L"锁类型：网络锁-主锁", L"虚拟机类型：3", L"锁可用总空间：65536 字节", L"设备序列号：10 20",
      L"客户编号：客户A", L"生产日期：2024-3-15", L"---------- 第2把Norva4锁 ----------", L"设备索引：8",
      L"硬件版本：未知Norva4硬件版本(0x30000)", L"设备ID：01 02 03 04 AA BB CC DD", L"ATR标识：3B 9F",
      L"打开锁失败：锁已拔出 (错误码:6)，已跳过详细读取", L"---------- 第3把Norva4锁 ----------",
      L"设备索引：9", L"硬件版本：NorvaIV V2.00", L"设备ID：11 11 11 11 11 11 11 11", L"客户编号：无"};
  EXPECT_EQ(lines, first);
  EXPECT_TRUE(DbgHas(L"detected norva4 count=3"));
  // A close failure does not drop the record; it is only logged with its error text.
  EXPECT_TRUE(DbgHas(L"O4Close index=7 failed ret=3 (设备通讯失败)"));
}

TEST_F(LockInfoTest, Norva4ListSizes) {
  auto& lib = *pc.locks().norva4;
  lib.locks = {FullNorva4(1), FullNorva4(2), FullNorva4(3)};
  // size is the byte count the size query reports and sizeResult is its return code; each record
  // takes 92 bytes.
  struct Case { std::optional<uint32_t> size; uint32_t sizeResult; size_t expected; const wchar_t* log; };
  // 91 bytes and 0 bytes hold no record, 200 bytes hold 200 / 92 = 2 of the three locks, and 276
  // bytes hold all three. Codes 3 and 0xFFFFFFFF fail the size query and are logged in decimal.
  const Case cases[] = {
      {91, 0, 0, L"O4Enum: no device buffer"},
      {0, 17, 0, L"O4Enum: no device buffer"},
      {200, 0, 2, L"detected norva4 count=2"},      // room for two records only
      {92 * 3, 17, 3, L"detected norva4 count=3"},  // 17 answers the size query as well
      {92 * 3, 3, 0, L"O4Enum size failed ret=3 (设备通讯失败)"},
      {92 * 3, 0xFFFFFFFF, 0, L"O4Enum size failed ret=4294967295 (未知错误)"},
      // A size of 4 GB is not allocated: room for 128 records at most.
      {0xFFFFFFF0u, 0, 128, L"O4Enum size 4294967280 cut to 128 records"},
  };
  for (const Case& c : cases) {
    lib.sizeOverride = c.size;
    lib.sizeResult = c.sizeResult;
    EXPECT_EQ(ReadNorva4Locks(lib).size(), c.expected) << c.log;
    EXPECT_TRUE(DbgHas(c.log)) << c.log;
  }
  lib.sizeOverride.reset();
  lib.sizeResult = 0;
  // A failing list call returns no locks and logs its code in decimal, 0x6A82 being 27266; the
  // formatter's empty listing is a single line.
  lib.listResult = 0x6A82;
  EXPECT_TRUE(ReadNorva4Locks(lib).empty());
  EXPECT_TRUE(DbgHas(L"O4Enum list failed ret=27266 (存储空间不存在)"));
  EXPECT_EQ(FormatNorva4LockLines({}), std::vector<std::wstring>{L"Ostra4 API：未枚举到本地Norva4锁（可能驱动未就绪或锁被占用）"});
}

TEST_F(LockInfoTest, ErrorAndVersionTables) {
  // Each family has its own error table, and a code with no entry, such as 4 for Norva4 or 10 for
  // Norva-E, gets the undefined-code text; Norva4VersionName maps hardware versions the same way.
  EXPECT_EQ(Norva4ErrorText(0x6983), L"PIN码锁定");
  EXPECT_EQ(Norva4ErrorText(0x6A84), L"存储空间不足");
  EXPECT_EQ(Norva4ErrorText(1), L"设备未上电/未插锁");
  EXPECT_EQ(Norva4ErrorText(4), L"未定义错误码");
  EXPECT_EQ(NorvaEErrorText(103), L"关闭设备失败");
  EXPECT_EQ(NorvaEErrorText(0x8FFF), L"未知错误");
  EXPECT_EQ(NorvaEErrorText(10), L"未定义错误码");
  EXPECT_EQ(Norva4VersionName(0x50102), L"Norva4S V5.12(Norva4S)");
  EXPECT_EQ(Norva4VersionName(0x20300), L"NorvaIV V2.30");
  // HexBytes writes each byte as two upper-case digits separated by spaces, and empty input gives
  // an empty string.
  EXPECT_EQ(HexBytes(""), L"");
  EXPECT_EQ(HexBytes(std::string("\0\xFF", 2)), L"00 FF");
}

TEST_F(LockInfoTest, NorvaERecordsAndLines) {
  auto& lib = *pc.locks().norvaE;
  sim::SimNorvaELock a;
  a.index = 0;
  a.serial = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  a.vendorDescription = "Korvel";
  a.developerId = std::string(8, '\x0A');
  a.controls[1] = std::string("\xA1\xA2", 2);  // the control answer replaces the context's
  a.controls[7] = U32(0x0123);
  a.controls[8] = U32(0x83);
  a.controls[11] = U32(0xAA);
  a.controls[10] = U32(1700150400 + 16 * 3600);  // 2023-11-16 16:00 UTC: the 17th in Beijing
  sim::SimNorvaELock b;
  b.index = 1;
  b.controls[8] = U32(0);
  b.controls[11] = U32(5);
  b.controls[10] = U32(0);
  b.controls[7] = std::string("\x01\x02", 2);  // too short: no version
  // Close error 103 is logged in hex as 0x00000067, while the Norva4 reader logs codes in decimal.
  b.closeError = 103;
  lib.locks = {a, b};

  // Lock a's feature word 0x83 reads as network, RTC and control lock, and b's 0 as the opposite
  // three; interface word 0xAA reads as HID and 5 as unknown.
  auto locks = ReadNorvaELocks(lib);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].serial, L"A1 A2");
  EXPECT_EQ(locks[0].developerId, L"0A 0A 0A 0A 0A 0A 0A 0A");
  EXPECT_EQ(locks[0].versionText, L"Norva-E 1.2.3 (0x00000123)");
  EXPECT_EQ(locks[0].features, L"网络版/有时钟(RTC)/控制锁");
  EXPECT_EQ(locks[0].productionDate, L"2023-11-17");
  EXPECT_EQ(locks[1].features, L"单机版/无时钟/用户锁");
  EXPECT_EQ(locks[1].interfaceName, L"未知(0x00000005)");
  EXPECT_EQ(locks[1].productionDate, L"");
  EXPECT_EQ(locks[1].versionText, L"");
  // Every device context passed to the library is 56 bytes, and openDevices back at 0 shows that
  // each opened lock was closed, even the one whose close failed.
  for (uint32_t size : lib.contextSizes) EXPECT_EQ(size, 56u);
  EXPECT_EQ(lib.openDevices, 0u);
  EXPECT_TRUE(DbgHas(L"NvaClose index=1 failed ret=0x00000067 (关闭设备失败)"));
  EXPECT_TRUE(DbgHas(L"detected norva-e count=2"));
  EXPECT_FALSE(DbgHas(L"NvaOpenNextDevice failed"));

  auto lines = FormatNorvaELockLines(locks);
  // Lock b answered little, so its tail shows zero serial and developer ID bytes and 厂商描述：无 for
  // the missing vendor text.
  const std::vector<std::wstring> second = {
      L"---------- 第2把NorvaE锁 ----------", L"设备索引：1", L"锁类型：单机版/无时钟/用户锁",
      L"通讯模式：未知(0x00000005)", L"设备序列号：00 00 00 00 00 00 00 00", L"厂商描述：无",
      L"开发商编号：00 00 00 00 00 00 00 00"};
  ASSERT_GE(lines.size(), second.size());
  EXPECT_EQ(std::vector<std::wstring>(lines.end() - second.size(), lines.end()), second);
  EXPECT_EQ(lines[0], L"Norvae API：检测到NorvaE锁总数 2");
  EXPECT_TRUE(HasLine(lines, L"厂商描述：Korvel"));
  EXPECT_TRUE(HasLine(lines, L"通讯模式：HID"));
  EXPECT_TRUE(HasLine(lines, L"生产日期：2023-11-17"));

  // A failing open-next stops the scan and is logged. With no locks, open-first reports no device,
  // and an open-first error code is logged with its text.
  lib.nextError = 5;
  ReadNorvaELocks(lib);
  EXPECT_TRUE(DbgHas(L"NvaOpenNextDevice failed ret=0x00000005 (设备通讯失败)"));
  lib.locks.clear();
  EXPECT_TRUE(ReadNorvaELocks(lib).empty());
  EXPECT_TRUE(DbgHas(L"NvaOpenFirstDevice: no device"));
  lib.firstError = 7;
  EXPECT_TRUE(ReadNorvaELocks(lib).empty());
  EXPECT_TRUE(DbgHas(L"NvaOpenFirstDevice failed ret=0x00000007 (不支持的操作系统)"));
}

TEST_F(LockInfoTest, PellinRecordsAndLines) {
  auto& lib = *pc.locks().pellin;
  sim::SimPellinLock a;
  a.serial = std::string(16, '\x5A');
  a.protocolId = 2;
  a.locationId = 0x1410000;
  a.productionTime = 1700150400;  // 2023-11-16 16:00:00 UTC
  a.totalCapacity = 65536;
  a.freeCapacity = 1000;
  a.version = 0x00010203;
  a.upgradeCode = 42;
  a.upgradeControl = 0x0F;
  a.statusFlags = 3;
  sim::SimPellinLock b;  // no serial in its record: the device information's is shown
  b.productionTime = 0;
  b.closeError = 0x20000001;
  sim::SimPellinLock c;
  c.openError = 0x10000003;
  sim::SimPellinLock d;
  d.infoError = 0x10000009;
  sim::SimPellinLock e;
  // zeroHandle makes the open succeed with a zero handle, which the reader treats as an open
  // failure with code 0, as locks[4] shows.
  e.zeroHandle = true;
  b.locationId = 1;  // records differ, as they do for locks on different ports
  c.locationId = 2;
  d.locationId = 3;
  e.locationId = 4;
  lib.locks = {a, b, c, d, e};
  // Open errors take their text from primaryMessages and close errors from secondaryMessages; a
  // code found in neither is shown as 错误码 with its hex value.
  lib.primaryMessages[0x10000003] = L"设备忙";
  lib.secondaryMessages[0x20000001] = L"device closed twice";

  // Log indexes start at 1: the info failure of the fourth lock logs index=4 and the close failure
  // of the second logs index=2. An empty lib.open means every opened lock was closed again.
  auto locks = ReadPellinLocks(lib);
  ASSERT_EQ(locks.size(), 5u);
  EXPECT_EQ(lib.lastInfoClass, 255u);
  EXPECT_EQ(lib.lastInfoSize, 44u);
  EXPECT_TRUE(lib.open.empty());
  // statusFlags 3 gives the hex byte followed by both flag words.
  EXPECT_EQ(locks[0].statusText, L"0x03 [已设置PID] [已修改PIN]");
  EXPECT_EQ(locks[1].serial, L"22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22");
  EXPECT_EQ(locks[2].openError, L"设备忙 (0x10000003)");
  EXPECT_EQ(locks[4].openError, L"错误码 0x00000000 (0x00000000)");
  EXPECT_TRUE(DbgHas(L"pl_get_device_info index=4 failed ret=0x10000009 (错误码 0x10000009)"));
  EXPECT_TRUE(DbgHas(L"pl_close index=2 failed ret=0x20000001 (device closed twice)"));

  auto lines = FormatPellinLockLines(locks);
  const std::vector<std::wstring> first = {
      L"Pellin API：检测到Pellin锁总数 5", L"---------- 第1把Pellin锁 ----------", L"设备PID：0x2E7B0071",
      L"硬件SN序列号：5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A",
      L"USB设备路径：\\\\?\\hid#vid_2e7b&pid_0071#1", L"通讯协议ID：2", L"Mac LocationID：21037056",
      L"---- 固件 & 存储信息 ----", L"生产时间戳：1700150400（2023-11-17 00:00:00 北京时间）",
      L"总容量(字节)：65536", L"剩余可用容量：1000", L"固件版本：1.2.3 (0x00010203)", L"远程升级码：42",
      L"升级控制标识：0x0F", L"设备状态标记：0x03 [已设置PID] [已修改PIN]"};
  // Production time 1700150400 is 16:00 UTC, shown as midnight on 17 November Beijing time, eight
  // hours ahead.
  EXPECT_EQ(std::vector<std::wstring>(lines.begin(), lines.begin() + first.size()), first);
  // A zero timestamp, an open failure and an info failure each get their own line in place of the
  // details.
  EXPECT_TRUE(HasLine(lines, L"生产时间戳：0（无效时间戳）"));
  EXPECT_TRUE(HasLine(lines, L"打开锁失败：设备忙 (0x10000003)，已跳过详细读取"));
  EXPECT_TRUE(HasLine(lines, L"固件 & 存储信息：读取失败"));
}

// The English of every listing line: the labels and the readers' own value words in English,
// what the lock holds quoted; the Chinese is the listing's line itself.
TEST_F(LockInfoTest, EveryListingLineHasItsEnglish) {
  // The records are built by hand so that the formatters are checked apart from the readers,
  // including a closed lock and an unread one.
  Norva4LockInfo n4;
  n4.index = 7;
  n4.versionName = Norva4VersionName(0x30000);
  n4.deviceId = L"01 02";
  n4.lockType = L"网络锁-从锁";
  n4.vmTypeValid = n4.usableSpaceValid = true;
  n4.serial = L"10 20";
  n4.customerNumber = L"客户A";
  n4.productionDate = L"2024-3-15";
  Norva4LockInfo closed = n4;
  closed.openError = Norva4ErrorText(6) + L" (错误码:6)";
  NorvaELockInfo ne;
  ne.versionText = L"Norva-E 1.2.3 (0x00000123)";
  ne.features = L"网络版/无时钟/用户锁";
  ne.interfaceName = L"未知(0x00000001)";
  ne.serial = L"AA";
  ne.developerId = L"01";
  PellinLockInfo pl;
  pl.infoValid = true;
  pl.productionTime = 1700150400;
  pl.versionText = L"1.2.3 (0x00010203)";
  pl.statusText = L"0x03 [已设置PID] [已修改PIN]";
  PellinLockInfo unread;
  unread.openError = L"错误码 0x00000000 (0x00000000)";
  const TextPair notInstalled{L"Ostra4 API：未安装厂商设备库 x.dll", L"Ostra4 API: the maker's device library x.dll is not installed"};
  // Each Pairs formatter must give exactly the lines of its Chinese Lines formatter, with English
  // free of Chinese outside names; the empty and not-installed listings are included.
  const std::vector<std::vector<TextPair>> listings = {
      FormatNorva4LockPairs({n4, closed}), FormatNorva4LockPairs({}, notInstalled),
      FormatNorvaELockPairs({ne}), FormatNorvaELockPairs({}), FormatPellinLockPairs({pl, unread}),
      FormatPellinLockPairs({})};
  const std::vector<std::vector<std::wstring>> chinese = {
      FormatNorva4LockLines({n4, closed}), FormatNorva4LockLines({}, notInstalled.chinese),
      FormatNorvaELockLines({ne}), FormatNorvaELockLines({}), FormatPellinLockLines({pl, unread}),
      FormatPellinLockLines({})};
  for (size_t i = 0; i < listings.size(); ++i) {
    ASSERT_EQ(listings[i].size(), chinese[i].size());
    for (size_t j = 0; j < listings[i].size(); ++j) {
      EXPECT_EQ(listings[i][j].chinese, chinese[i][j]);
      EXPECT_FALSE(mendaro::testing::HasChineseOutsideNames(listings[i][j].english))
          << ::text::ToUtf8(listings[i][j].english);
    }
  }
  const std::vector<TextPair>& first = listings[0];
  // Returns the English form of the first listing line whose English starts with prefix, or an
  // empty string.
  auto english = [&](const std::wstring& prefix) {
    for (const TextPair& p : first)
      if (p.english.rfind(prefix, 0) == 0) return p.english;
    return std::wstring();
  };
  EXPECT_EQ(english(L"Lock type"), L"Lock type: network lock (slave)");
  // What the lock holds, such as the customer number, is quoted and not translated.
  EXPECT_EQ(english(L"Customer"), L"Customer number: \"客户A\"");
  EXPECT_EQ(english(L"Opening"), L"Opening the lock failed: lock removed (error code: 6); details skipped");
  EXPECT_EQ(english(L"Hardware"), L"Hardware version: unknown Norva4 hardware version(0x30000)");
}

TEST_F(LockInfoTest, PellinCountsAndFailures) {
  auto& lib = *pc.locks().pellin;
  // 129 locks are read as 128, and the last record's index is 128, so the numbering starts at 1.
  lib.locks.assign(129, sim::SimPellinLock{});
  auto locks = ReadPellinLocks(lib);
  EXPECT_EQ(locks.size(), 128u);
  EXPECT_EQ(locks.back().index, 128u);
  EXPECT_TRUE(DbgHas(L"detected pellin count=128"));
  lib.locks.clear();
  EXPECT_TRUE(ReadPellinLocks(lib).empty());
  EXPECT_TRUE(DbgHas(L"pl_enum: no device"));
  // An enumeration error ends the read with no locks and a logged code.
  lib.enumError = 0x10000001;
  EXPECT_TRUE(ReadPellinLocks(lib).empty());
  EXPECT_TRUE(DbgHas(L"pl_enum failed ret=0x10000001 (错误码 0x10000001)"));
}

TEST_F(LockInfoTest, BeijingTimeCrossesDaysAndYears) {
  struct Case { uint32_t t; const char* text; };
  // Beijing time is UTC plus eight hours: 0 gives 08:00 on 1 January 1970, 1709164800 falls on 29
  // February 2024, and 0xFFFFFFFF gives the last second an unsigned 32-bit count reaches.
  const Case cases[] = {{0, "1970-01-01 08:00:00"},
                        {1704067199 - 8 * 3600, "2023-12-31 23:59:59"},
                        {1704067200 - 8 * 3600, "2024-01-01 00:00:00"},
                        {1709164800, "2024-02-29 08:00:00"},
                        {0xFFFFFFFF, "2106-02-07 14:28:15"}};
  for (const Case& c : cases) {
    uint32_t y, mo, d, h, mi, s;
    BeijingTime(c.t, &y, &mo, &d, &h, &mi, &s);
    char buf[32];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, s);
    EXPECT_STREQ(buf, c.text) << c.t;
  }
}

TEST_F(LockInfoTest, LibrariesAreNotInstalledWithoutTheirFiles) {
  // No runtime folder, no files: every family lists its "nothing found" line and why.
  auto n4 = ListNorva4LockLines();
  // With no runtime folder the Norva4 listing is two lines, the nothing-found line and a
  // not-installed line naming the library; the other families include a not-installed line, and no
  // library is loaded.
  ASSERT_EQ(n4.size(), 2u);
  EXPECT_EQ(n4[0], L"Ostra4 API：未枚举到本地Norva4锁（可能驱动未就绪或锁被占用）");
  EXPECT_EQ(n4[1].rfind(L"Ostra4 API：未安装厂商设备库 ", 0), 0u) << n4[1];
  EXPECT_TRUE(HasPrefix(ListNorvaELockLines(), L"Norvae API：未安装厂商设备库 "));
  EXPECT_TRUE(HasPrefix(ListPellinLockLines(), L"Pellin API：未安装厂商设备库 "));
  EXPECT_TRUE(pc.locks().loaded.empty());  // nothing was loaded
  EXPECT_TRUE(EnumerateLocalPellinLocks().empty());
}

TEST_F(LockInfoTest, LibraryPathsStayInTheRuntimeFolderUnderProgramFiles) {
  // Before any InstallDir is written, the Pellin path is Program Files (x86)\korvel\kv followed by
  // the subfolder and the file name.
  EXPECT_EQ(LockLibraryPath(LockLibraryFamily::Pellin),
            L"C:\\Program Files (x86)\\korvel\\kv\\" + LockLibrarySubfolder() + L"\\" +
                LockLibraryFileName(LockLibraryFamily::Pellin));
  struct Case { const wchar_t* installDir; bool allowed; };
  // InstallDir, read from the 32-bit registry view, must lie below a Program Files folder. Another
  // drive, a .. escape, a UNC share and Program Files (x86) itself are refused, while a trailing
  // backslash and different letter case are accepted.
  const Case cases[] = {{L"D:\\kv", false},
                        {L"C:\\Program Files (x86)\\..\\Users\\x\\kv", false},
                        {L"\\\\server\\share\\kv", false},
                        {L"C:\\Program Files\\korvel\\kv\\", true},
                        {L"C:\\Program Files (x86)", false},
                        {L"c:\\program files (x86)\\Other\\kv", true}};
  for (const Case& c : cases) {
    pc.reg().SetString(os::RegRoot::LocalMachine, L"SOFTWARE\\korvel\\kv", L"InstallDir", c.installDir,
                       os::RegView::Bits32);
    EXPECT_EQ(!LockLibraryPath(LockLibraryFamily::Norva4).empty(), c.allowed) << c.installDir;
  }
  // The 64-bit program folder comes from the registry: a ProgramW6432 that a process of the
  // user's set for the tool names no folder the rule accepts.
  pc.sys().environment[L"PROGRAMW6432"] = L"D:\\Users\\x";
  // PROGRAMW6432 in the environment does not widen the rule: D:\Users\x\kv is still refused while
  // C:\Program Files\kv is accepted.
  pc.reg().SetString(os::RegRoot::LocalMachine, L"SOFTWARE\\korvel\\kv", L"InstallDir", L"D:\\Users\\x\\kv",
                     os::RegView::Bits32);
  EXPECT_EQ(LockLibraryPath(LockLibraryFamily::Norva4), L"");
  pc.reg().SetString(os::RegRoot::LocalMachine, L"SOFTWARE\\korvel\\kv", L"InstallDir", L"C:\\Program Files\\kv",
                     os::RegView::Bits32);
  EXPECT_NE(LockLibraryPath(LockLibraryFamily::Norva4), L"");
  // A file in a folder outside Program Files is never loaded.
  pc.reg().SetString(os::RegRoot::LocalMachine, L"SOFTWARE\\korvel\\kv", L"InstallDir", L"D:\\kv",
                     os::RegView::Bits32);
  // Even with the library file present on D:, OpenNorva4Library reports it as not installed and
  // loads nothing.
  pc.fs().AddFile(L"D:\\kv\\" + LockLibrarySubfolder() + L"\\" + LockLibraryFileName(LockLibraryFamily::Norva4));
  auto choice = OpenNorva4Library();
  EXPECT_FALSE(choice.installed);
  EXPECT_TRUE(pc.locks().loaded.empty());
}

TEST_F(LockInfoTest, OnlyTheMakersSignedLibraryIsLoaded) {
  const std::wstring path = LockLibraryPath(LockLibraryFamily::Norva4);
  ASSERT_FALSE(path.empty());
  pc.fs().AddFile(path, "MZ");
  pc.locks().norva4->locks = {FullNorva4(1)};
  // trust is the signature check result and signer the name on it; only a valid signature by
  // kTestSignerName loads the library, and each refusal carries its reason.
  struct Case { uint32_t trust; const wchar_t* signer; bool loads; const wchar_t* reason; };
  const Case cases[] = {
      {os::trust::kNoSignature, L"", false, L"签名无效 0x800B0100"},
      {os::trust::kValid, L"Somebody Else Ltd", false, L"签名者不是厂商: Somebody Else Ltd"},
      {os::trust::kBadDigest, kTestSignerName, false, L"签名无效 0x80096010"},
      {os::trust::kValid, kTestSignerName, true, L""},
  };
  for (const Case& c : cases) {
    pc.locks().loaded.clear();
    pc.trust().SignPath(path, {c.trust, c.signer});
    auto choice = OpenNorva4Library();
    EXPECT_EQ(choice.installed, c.loads) << c.reason;
    EXPECT_EQ(pc.locks().loaded.size(), c.loads ? 1u : 0u);
    if (!c.loads) {
      EXPECT_NE(choice.reason.find(c.reason), std::wstring::npos) << choice.reason;
    }
  }
  auto lines = ListNorva4LockLines();
  EXPECT_EQ(lines[0], L"Ostra4 API：检测到Norva4锁总数 1");
  EXPECT_EQ(EnumerateLocalNorva4Locks().size(), 1u);

  // A file that is there and signed but does not load is reported as such.
  pc.locks().norva4 = nullptr;
  // A null library makes the load fail, and the listing then reports the path and the load error
  // code.
  auto failed = ListNorva4LockLines();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].rfind(L"Ostra4 API：厂商设备库加载失败: " + path + L" (错误码:193)", 0), 0u) << failed[1];
}
