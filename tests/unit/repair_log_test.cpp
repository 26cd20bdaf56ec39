/*
 * Tests the repair log writer. WriteRepairLog and the LogInfo, LogError and LogDebug helpers
 * append timestamped CRLF lines to one UTF-8 file per level and local day under the simulated
 * ProgramData folder, with the simulated clock supplying the time. The checks read the files back
 * through RepairLogPath and RepairLogText. They cover tag forms, the byte-order mark, day
 * rollover, length limits and a folder that cannot be written.
 */
#include <gtest/gtest.h>

#include "core/progress.h"
#include "core/repair_log.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/unit/english_lines.h"

using namespace mendaro;

namespace {

class RepairLogTest : public ::testing::Test {
 protected:
  sim::SimPc pc;
  os::ScopedOs use{pc};
  // Returns the raw file bytes, which the tests use where the byte-order mark itself is checked.
  std::string Bytes(const wchar_t* level) { return pc.fs().Contents(pc.RepairLogPath(level)); }
};

}  // namespace

TEST_F(RepairLogTest, LineFormsWithAndWithoutTag) {
  // A fixed local time makes both the expected timestamp and the dated file name info_20240131.log
  // known.
  pc.simClock().SetLocalTime(2024, 1, 31, 9, 5, 7);
  EXPECT_TRUE(WriteRepairLog(L"N5", kLogInfo, L"N5ProTest", L"hello"));
  // An empty or null tag drops the whole bracketed tag, not just its text.
  EXPECT_TRUE(WriteRepairLog(L"N5", kLogInfo, L"", L"empty tag"));
  EXPECT_TRUE(WriteRepairLog(L"N5", kLogInfo, nullptr, L"null tag"));
  EXPECT_EQ(pc.RepairLogText(L"info"),
            L"[2024-01-31 09:05:07] [N5ProTest] hello\r\n"
            L"[2024-01-31 09:05:07] empty tag\r\n"
            L"[2024-01-31 09:05:07] null tag\r\n");
  // The first three bytes must be the UTF-8 byte-order mark.
  EXPECT_EQ(pc.fs().Contents(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\info_20240131.log").substr(0, 3),
            "\xEF\xBB\xBF");
}

TEST_F(RepairLogTest, NullTextWritesNothingAndLevelsHaveTheirFiles) {
  // A null message returns false before any file is created.
  EXPECT_FALSE(WriteRepairLog(L"N5", kLogInfo, L"t", nullptr));
  EXPECT_FALSE(pc.fs().Exists(pc.RepairLogPath(L"info")));
  LogInfo("A", L"i");
  LogError("A", 0, L"e");
  LogDebug("A", L"d");
  // Level 7 matches no known level, and the line lands in the info file.
  WriteRepairLog(L"N5", 7, L"A", L"unknown level");
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[A] i\r\n"), std::wstring::npos);
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[A] unknown level"), std::wstring::npos);
  EXPECT_EQ(pc.RepairLogText(L"error").find(L"[A] i"), std::wstring::npos);
  EXPECT_NE(pc.RepairLogText(L"error").find(L"[A] e\r\n"), std::wstring::npos);
  EXPECT_NE(pc.RepairLogText(L"dbg").find(L"[A] d\r\n"), std::wstring::npos);
}

TEST_F(RepairLogTest, BomOnNewAndOnEmptyFileOnly) {
  LogInfo("T", L"one");
  LogInfo("T", L"two");
  std::string b = Bytes(L"info");
  EXPECT_EQ(b.rfind("\xEF\xBB\xBF", 0), 0u);
  // The mark is written once, when the file is created, and the second line adds none.
  EXPECT_EQ(b.find("\xEF\xBB\xBF", 1), std::string::npos);

  // An existing but empty file also gets the mark before its first line.
  pc.fs().AddFile(pc.RepairLogPath(L"dbg"), "");  // exists with size zero
  LogDebug("T", L"x");
  EXPECT_EQ(Bytes(L"dbg").rfind("\xEF\xBB\xBF[", 0), 0u);
}

TEST_F(RepairLogTest, MidnightRollsOverToANewFile) {
  // This is one second before midnight on a leap day. Advancing 1000 ms moves the next line into
  // the 1 March file, and the earlier file receives nothing more.
  pc.simClock().SetLocalTime(2024, 2, 29, 23, 59, 59);
  LogInfo("T", L"before");
  pc.simClock().Advance(1000);
  LogInfo("T", L"after");
  auto before = text::FromUtf8(pc.fs().Contents(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\info_20240229.log"));
  auto after = text::FromUtf8(pc.fs().Contents(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\info_20240301.log"));
  EXPECT_NE(before.find(L"[2024-02-29 23:59:59] [T] before"), std::wstring::npos);
  EXPECT_EQ(before.find(L"after"), std::wstring::npos);
  EXPECT_NE(after.find(L"[2024-03-01 00:00:00] [T] after"), std::wstring::npos);
}

TEST_F(RepairLogTest, ErrorSuffixAndLimits) {
  LogError("T", 0, L"no code");
  // A non-zero code adds " (Win32=code)" after the formatted message, while zero adds nothing.
  LogError("T", 5, L"denied %s", L"here");
  auto err = pc.RepairLogText(L"error");
  EXPECT_NE(err.find(L"[T] no code\r\n"), std::wstring::npos);
  EXPECT_NE(err.find(L"[T] denied here (Win32=5)\r\n"), std::wstring::npos);

  // An over-long message is cut to its limit: 1535 characters before the error suffix.
  LogError("Long", 2, L"%s", std::wstring(3000, L'e'));
  err = pc.RepairLogText(L"error");
  EXPECT_NE(err.find(L"[Long] " + std::wstring(1535, L'e') + L" (Win32=2)\r\n"), std::wstring::npos);
  LogInfo("Long", L"%s", std::wstring(5000, L'i'));
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[Long] " + std::wstring(2047, L'i') + L"\r\n"),
            std::wstring::npos);
  LogDebug("Long", L"%s", std::wstring(5000, L'd'));
  EXPECT_NE(pc.RepairLogText(L"dbg").find(L"[Long] " + std::wstring(4095, L'd') + L"\r\n"),
            std::wstring::npos);
}

TEST_F(RepairLogTest, ProgressLineIsLoggedEvenWithoutSink) {
  mendaro::testing::TestTextLines sample({L"检测ProgramData目录权限"});
  // With a null sink the line is still written to the info log under the UI tag.
  ReportLine(nullptr, L"检测ProgramData目录权限");
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[UI] 检测ProgramData目录权限\r\n"), std::wstring::npos);
}

TEST_F(RepairLogTest, UnwritableFolderLosesTheLineQuietly) {
  // A write-denied log root makes the write return false and leaves no file behind.
  pc.fs().AddFolder(L"C:\\ProgramData\\korvel").denyWrite = true;
  EXPECT_FALSE(WriteRepairLog(L"N5", kLogInfo, L"T", L"lost"));
  EXPECT_FALSE(pc.fs().Exists(pc.RepairLogPath(L"info")));
}
