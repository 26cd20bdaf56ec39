// Driver inventory from INF files on the simulated PC: encodings, the version entry, family
// recognition, folders, the one-time scan and the summary text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/file_ops.h"
#include "drivers/driver_inventory.h"
#include "os/sim/SimPc.h"
#include "os/text.h"

using namespace mendaro;

namespace {

std::string Utf16Bom(const std::wstring& t) {
  return std::string("\xFF\xFE", 2) + text::ToUtf16LeBytes(t, false);
}
std::string Utf8(const std::wstring& t) { return text::ToUtf8(t); }
std::string Gbk(const std::wstring& t) { return sim::SimSystem::EncodeCodePage(t, 936); }

// An oem INF header that names its source INF the way the maker's packages do.
std::wstring OemInf(const std::wstring& source, const std::wstring& driverVer) {
  return L"; Copyright\r\n; File Name:\r\n;    " + source + L"\r\n\r\n[Version]\r\nSignature=\"$WINDOWS NT$\"\r\n" +
         driverVer + L"\r\n";
}

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetOemInfCacheForTest(); }
  void TearDown() override { ResetOemInfCacheForTest(); }
  std::wstring Inf(const wchar_t* name, const std::string& bytes) {
    std::wstring path = std::wstring(L"C:\\Windows\\INF\\") + name;
    pc.fs().AddFile(path, bytes);
    return path;
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

}  // namespace

TEST_F(InventoryTest, ReadsEveryEncoding) {
  const std::wstring body = L"[Version]\r\nDriverVer = 05/20/2023,2.4.0.1\r\n; 北京驱动\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring expected;
  } cases[] = {
      {"UTF-16 with BOM", Utf16Bom(body), body},
      {"UTF-16, odd trailing byte dropped", Utf16Bom(body) + "A", body},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + Utf8(body), body},
      {"UTF-8 without BOM", Utf8(body), body},
      {"GBK with DriverVer", Gbk(body), body},
      // Not valid UTF-8 and no DriverVer: the ANSI reading.
      {"GBK without DriverVer", Gbk(L"; 北京驱动说明\r\n"), L"; 北京驱动说明\r\n"},
      {"BOM then GBK", "\xEF\xBB\xBF" + Gbk(L"驱动"), L"驱动"},
  };
  for (const auto& c : cases) {
    const std::wstring path = L"C:\\t\\case.inf";
    pc.fs().AddFile(path, c.bytes);
    EXPECT_EQ(ReadInfText(path), c.expected) << c.what;
  }
}

TEST_F(InventoryTest, EmptyMissingAndOversizedFilesGiveNoText) {
  pc.fs().AddFile(L"C:\\t\\empty.inf", "");
  EXPECT_EQ(ReadInfText(L"C:\\t\\empty.inf"), L"");
  EXPECT_EQ(ReadInfText(L"C:\\t\\missing.inf"), L"");
  std::string big(5u << 20, 'x');
  big.replace(0, 30, "DriverVer = 01/01/2020,1.2.3.4");
  pc.fs().AddFile(L"C:\\t\\big.inf", big);
  EXPECT_EQ(ReadInfText(L"C:\\t\\big.inf"), L"");
  // Exactly the limit is still read.
  std::string limit(kInfMaxBytes, 'x');
  pc.fs().AddFile(L"C:\\t\\limit.inf", limit);
  EXPECT_EQ(ReadInfText(L"C:\\t\\limit.inf").size(), kInfMaxBytes);
  // A UTF-16 file of the BOM alone, or the BOM and one odd byte.
  pc.fs().AddFile(L"C:\\t\\bom.inf", std::string("\xFF\xFE\x41", 3));
  EXPECT_EQ(ReadInfText(L"C:\\t\\bom.inf"), L"");
}

TEST_F(InventoryTest, DriverVerVersions) {
  struct Case {
    std::wstring text;
    bool found;
    std::wstring version;
  } cases[] = {
      {L"DriverVer = 05/20/2023,2.4.0.1", true, L"2.4.0.1"},
      {L"DriverVer = 05/20/2023,2.4", true, L"2.4"},
      {L"DriverVer = 05/20/2023, 1.2.3.4.5", true, L"1.2.3.4"},
      {L"DriverVer \t=\t 01/02/2020 ,\t 1.2.3.4 ", true, L"1.2.3.4"},
      {L"DriverVer=01/02/2020,10.0.19041.1", true, L"10.0.19041.1"},
      {L"DriverVer = 05/20/2023 2.4.0.1", false, L""},   // no comma
      {L"DriverVer = 05/20/2023,7", false, L""},         // one number is no version
      {L"driverver = 05/20/2023,1.0", false, L""},       // the key is matched as written
      {L"[Version]\r\nClass=USB\r\n", false, L""},
      {L"", false, L""},
      {L"DriverVer = 05/20/2023\r\n,1.0", false, L""},    // the date ends at the line end
      // A commented-out entry before the real one is not the version.
      {L"; DriverVer = 01/01/2000,9.9.9.9 (old)\r\nDriverVer = 05/20/2023,2.4.0.1", true, L"2.4.0.1"},
      {L"; DriverVer is given below\r\nDriverVer = 05/20/2023,3.1", true, L"3.1"},
      {L"Class=USB ; DriverVer = 01/01/2000,9.9", false, L""},
      // A first entry without a version does not hide a later one.
      {L"DriverVer = broken\r\nDriverVer = 06/01/2024,5.6.7", true, L"5.6.7"},
  };
  for (const auto& c : cases) {
    std::wstring v = L"stale";
    EXPECT_EQ(ParseDriverVer(c.text, v), c.found) << text::ToUtf8(c.text);
    EXPECT_EQ(v, c.version) << text::ToUtf8(c.text);
  }
}

TEST_F(InventoryTest, LongOddTextScansQuickly) {
  // Many near-matches that a backtracking search would revisit: a linear scan finds none.
  std::wstring odd;
  for (int i = 0; i < 200000; ++i) odd += L"DriverVer = 1";
  std::wstring v;
  EXPECT_FALSE(ParseDriverVer(odd, v));
  EXPECT_TRUE(ParseDriverVer(odd + L"DriverVer = d,1.2", v));
  EXPECT_EQ(v, L"1.2");
}

TEST_F(InventoryTest, InfDriverVersionTellsMissingFromUnparsed) {
  std::wstring v;
  bool parsed = true;
  EXPECT_FALSE(InfDriverVersion(L"C:\\t\\none.inf", v, parsed));
  EXPECT_FALSE(parsed);
  pc.fs().AddFile(L"C:\\t\\nover.inf", "[Version]\r\n");
  EXPECT_TRUE(InfDriverVersion(L"C:\\t\\nover.inf", v, parsed));
  EXPECT_FALSE(parsed);
  pc.fs().AddFile(L"C:\\t\\ver.inf", Utf16Bom(L"DriverVer=01/01/2024,4.5.6.7"));
  EXPECT_TRUE(InfDriverVersion(L"C:\\t\\ver.inf", v, parsed));
  EXPECT_TRUE(parsed);
  EXPECT_EQ(v, L"4.5.6.7");
}

TEST_F(InventoryTest, SourceNameAfterTheFileNameLine) {
  auto lines = [](int fileNameLine, const std::wstring& nameLine) {
    std::wstring t;
    for (int i = 1; i < fileNameLine; ++i) t += L"; header\r\n";
    return t + L"; FILE NAME :\r\n" + nameLine + L"\r\n";
  };
  struct Case {
    std::wstring text;
    bool expected;
  } cases[] = {
      {lines(1, L";   NORVA5.INF"), true},
      {lines(19, L";   norva5.inf"), true},        // the name on line 20
      {lines(20, L";   norva5.inf"), false},       // the name on line 21
      {lines(21, L";   norva5.inf"), false},       // the "file name" line at 21
      {L"; File Name: norva5.inf\r\n; other\r\n", false},  // both on one line
      {L"; File Name: norva5.inf\r\n; norva5.inf\r\n", true},
      {L"; norva5.inf\r\n; file name\r\n", false},  // the name before the switch
      {L"; file name\n; a\n; b\n; norva5.inf\n", true},  // LF-only lines
      {L"; file name\r; norva5.inf\r", true},             // CR-only lines
      {L"; file name\r\n; dkusb.inf\r\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InfMentionsSourceName(c.text, L"norva5.inf"), c.expected) << text::ToUtf8(c.text);
}

TEST_F(InventoryTest, DefaultFoldersInOrderWithoutDuplicates) {
  auto& env = pc.sys().environment;
  env[L"PROGRAMW6432"] = L"C:\\Program Files";
  env[L"PROGRAMFILES"] = L"C:\\Program Files (x86)";
  EXPECT_EQ(DravikDriverFolders(), (std::vector<std::wstring>{
                                       L"C:\\Program Files\\Dravik\\Driver",
                                       L"C:\\Program Files (x86)\\Dravik\\Driver"}));
  env[L"PROGRAMW6432"] = L"D:\\Programs";
  env[L"PROGRAMFILES"] = L"d:\\PROGRAMS";
  EXPECT_EQ(DravikDriverFolders(), (std::vector<std::wstring>{
                                       L"C:\\Program Files\\Dravik\\Driver",
                                       L"D:\\Programs\\Dravik\\Driver"}));
  env[L"PROGRAMW6432"] = std::wstring(260, L'x');  // too long to be a folder
  env.erase(L"PROGRAMFILES");
  EXPECT_EQ(DravikDriverFolders(), (std::vector<std::wstring>{L"C:\\Program Files\\Dravik\\Driver"}));
}

TEST_F(InventoryTest, ScanRecognisesFamiliesInEnumerationOrder) {
  Inf(L"oem3.inf", Utf16Bom(OemInf(L"norva5.inf", L"DriverVer = 05/20/2023,2.4.0.1")));
  Inf(L"oem4.inf", Utf16Bom(OemInf(L"norva5.inf", L"DriverVer = 05/20/2023,9.9")));  // later copy
  Inf(L"oem5.inf", Gbk(OemInf(L"dkusb.inf", L"; 北京 no version")));
  Inf(L"oem6.inf", "");                                              // skipped
  Inf(L"other.inf", Utf8(OemInf(L"pellin.inf", L"DriverVer=1,1.0")));  // not oem*
  pc.fs().AddFolder(L"C:\\Windows\\INF\\oem7.inf");                   // a folder, not a file
  EXPECT_TRUE(OemInfOf(DriverFamily::Norva5).found);
  EXPECT_EQ(OemInfOf(DriverFamily::Norva5).path, L"C:\\Windows\\INF\\oem3.inf");
  EXPECT_EQ(OemInfOf(DriverFamily::Norva5).version, L"2.4.0.1");
  EXPECT_TRUE(OemInfOf(DriverFamily::Gen4).found);
  EXPECT_EQ(OemInfOf(DriverFamily::Gen4).version, L"");
  EXPECT_FALSE(OemInfOf(DriverFamily::Pellin).found);

  // The scan runs once per process: a driver added later is not seen until a reset.
  Inf(L"oem9.inf", Utf8(OemInf(L"pellin.inf", L"DriverVer=1,1.0")));
  EXPECT_FALSE(OemInfOf(DriverFamily::Pellin).found);
  ResetOemInfCacheForTest();
  EXPECT_TRUE(OemInfOf(DriverFamily::Pellin).found);
}

TEST_F(InventoryTest, OneFileMaySatisfySeveralFamilies) {
  Inf(L"oem1.inf", Utf8(L"; file name\r\n; norva5.inf dkusb.inf pellin.inf\r\nDriverVer=1,3.2\r\n"));
  for (DriverFamily f : {DriverFamily::Norva5, DriverFamily::Gen4, DriverFamily::Pellin}) {
    EXPECT_TRUE(OemInfOf(f).found);
    EXPECT_EQ(OemInfOf(f).version, L"3.2");
  }
}

TEST_F(InventoryTest, ConcurrentCallersWaitForTheScan) {
  Inf(L"oem1.inf", Utf8(OemInf(L"norva5.inf", L"DriverVer=1,2.4")));
  std::atomic<bool> secondDone{false};
  OemInfEntry second;
  std::thread first, other;
  {
    // Hold the PC so that the first scan stops inside its folder listing.
    std::lock_guard<std::recursive_mutex> hold(pc.lock());
    first = std::thread([] { ScanOemInfs(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other = std::thread([&] {
      ScanOemInfs();
      // No call into the PC here: what the cache holds when the scan call returned.
      second = OemInfOf(DriverFamily::Norva5);
      secondDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondDone.load()) << "a second caller returned before the scan ended";
  }
  first.join();
  other.join();
  EXPECT_TRUE(second.found);
  EXPECT_EQ(second.version, L"2.4");
}

TEST_F(InventoryTest, FamiliesAcrossTheThreePlaces) {
  const std::wstring runtime = L"D:\\Apps\\kv";
  pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, kKvInstallDirValue, runtime,
                     os::RegView::Bits32);
  Inf(L"oem12.inf", Utf16Bom(OemInf(L"norva5.inf", L"DriverVer = 05/20/2023,2.4.0.1")));
  pc.fs().AddFile(runtime + L"\\Drivers\\obj\\less_win8.1\\norva5.inf", Utf8(L"DriverVer=1,2.4.0.1"));
  pc.fs().AddFile(runtime + L"\\Drivers\\obj\\higher_or_equal_win8.1\\norva5.inf", Utf8(L"DriverVer=1,2.5"));
  // Not searched in the default runtime folder when the runtime lives elsewhere.
  pc.fs().AddFile(std::wstring(kKvDefaultInstallDir) + L"\\Drivers\\norva4drivers\\obj\\higher_or_equal_win8.1\\dkusb.inf", "x");
  pc.fs().AddFile(L"C:\\Program Files\\Dravik\\Driver\\winlh\\dkusb.inf", "[Version]\r\n");
  pc.fs().AddFile(runtime + L"\\Drivers\\pellin.inf", "DriverVer=1,1.0");  // Pellin has no runtime files

  DriverFamilyStatus n5, g4, pellin;
  ASSERT_TRUE(DetectNorva5Driver(n5));
  EXPECT_TRUE(n5.inDriverStore);
  EXPECT_EQ(n5.storeLocation, L"系统驱动库");
  EXPECT_TRUE(n5.storeVersionKnown);
  EXPECT_EQ(n5.storeInfPath, L"C:\\Windows\\INF\\oem12.inf");
  EXPECT_TRUE(n5.inRuntimeFolder);
  EXPECT_EQ(n5.runtimeVersion, L"2.5");  // the first runtime file wins
  EXPECT_FALSE(n5.inDefaultFolder);
  EXPECT_EQ(DriverStatusText(n5), L"已安装（系统驱动库=2.4.0.1(oem12.inf)；kv安装目录=2.5）");

  ASSERT_TRUE(DetectGen4Driver(g4));
  EXPECT_FALSE(g4.inDriverStore);
  EXPECT_EQ(g4.storeLocation, L"");
  EXPECT_TRUE(g4.inDefaultFolder);
  EXPECT_FALSE(g4.inRuntimeFolder);
  EXPECT_EQ(DriverStatusText(g4), L"未在系统驱动库检测到（系统驱动库=未检测到；Dravik默认驱动路径=有文件）");

  EXPECT_FALSE(DetectPellinDriver(pellin));
  EXPECT_EQ(DriverStatusText(pellin), L"未安装");
}

TEST_F(InventoryTest, StatusTexts) {
  // Each state in both languages, part for part: the English never carries a Chinese part.
  DriverFamilyStatus runtimeOnly;
  runtimeOnly.inRuntimeFolder = true;
  DriverFamilyStatus storeOnly;
  storeOnly.inDriverStore = true;
  DriverFamilyStatus storeAndDefault = storeOnly;
  storeAndDefault.oemPath = L"C:\\Windows\\INF\\oem7.inf";
  storeAndDefault.inDefaultFolder = true;
  storeAndDefault.defaultVersion = L"1.0";
  struct Case {
    DriverFamilyStatus status;
    const wchar_t* chinese;
    const wchar_t* english;
  };
  const Case cases[] = {
      {{}, L"未安装", L"Not installed"},
      {runtimeOnly, L"未在系统驱动库检测到（系统驱动库=未检测到；kv安装目录=有文件）",
       L"Not found in the driver store (driver store=not found; kv install folder=files present)"},
      {storeOnly, L"已安装（系统驱动库=版本未知）", L"Installed (driver store=version unknown)"},
      {storeAndDefault, L"已安装（系统驱动库=版本未知(oem7.inf)；Dravik默认驱动路径=1.0）",
       L"Installed (driver store=version unknown(oem7.inf); Dravik default driver folder=1.0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriverStatusText(c.status), c.chinese);
    EXPECT_EQ(DriverStatusTextEnglish(c.status), c.english);
  }
}

TEST_F(InventoryTest, RuntimeFolderDefaultsWhenUnset) {
  pc.fs().AddFile(std::wstring(kKvDefaultInstallDir) +
                      L"\\Drivers\\norva4drivers\\obj\\higher_or_equal_win8.1\\dkusb.inf",
                  Utf8(L"DriverVer = 1/1/2022,4.1.2"));
  DriverFamilyStatus g4;
  ASSERT_TRUE(DetectGen4Driver(g4));
  EXPECT_TRUE(g4.inRuntimeFolder);
  EXPECT_EQ(g4.runtimeVersion, L"4.1.2");
}
