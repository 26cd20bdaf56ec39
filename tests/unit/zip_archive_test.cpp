// The zip component on the simulated PC: round trips, and hostile or broken archives that
// must leave nothing behind.
#include <gtest/gtest.h>
#include "tests/source_paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/zip_archive.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "test_zip_builder.h"

using namespace mendaro;

namespace {

class ZipArchiveTest : public ::testing::Test {
 protected:
  void PutZip(const std::wstring& path, const std::vector<TestZipEntry>& entries) {
    pc.fs().AddFile(path, TestZipBytes(entries));
  }
  // Every path on the PC below a folder (the folder itself excluded).
  std::vector<std::wstring> Below(const std::wstring& folder) {
    std::vector<std::wstring> r;
    for (const std::wstring& p : pc.fs().ListAll())
      if (p.size() > folder.size() && p.compare(0, folder.size() + 1, folder + L"\\") == 0)
        r.push_back(p.substr(folder.size() + 1));
    return r;
  }
  // Nothing of a failed unpack may stay: no destination, no staging folder, no stray file.
  void ExpectNothingLeft(const std::wstring& dest) {
    EXPECT_FALSE(pc.fs().Exists(dest));
    EXPECT_FALSE(pc.fs().Exists(dest + L".partial"));
    EXPECT_EQ(Below(L"C:\\data"), std::vector<std::wstring>{L"in.zip"});
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

}  // namespace

TEST_F(ZipArchiveTest, PackAndUnpackKeepEveryFileFolderAndName) {
  const std::string big = RandomBytes(3 << 20, 7);  // several chunks, incompressible
  const std::string text(500000, 'x');
  pc.fs().AddFile(L"C:\\src\\a.txt", "alpha");
  pc.fs().AddFile(L"C:\\src\\sub\\deep\\big.bin", big);
  pc.fs().AddFile(L"C:\\src\\sub\\日志.log", text);
  pc.fs().AddFile(L"C:\\src\\zero.dat", "");
  pc.fs().AddFolder(L"C:\\src\\empty");
  pc.fs().AddFolder(L"C:\\data");

  ZipResult packed = ZipPackFolder(L"C:\\src", L"C:\\data\\out.zip");
  ASSERT_TRUE(packed.ok) << packed.error;
  EXPECT_EQ(packed.files, 4u);
  EXPECT_EQ(packed.bytes, big.size() + text.size() + 5);
  EXPECT_FALSE(pc.fs().Exists(L"C:\\data\\out.zip.partial"));
  // The text compresses; the random part does not grow by more than deflate's overhead.
  EXPECT_LT(pc.fs().Contents(L"C:\\data\\out.zip").size(), big.size() + big.size() / 100);

  ZipResult unpacked = ZipUnpackToFreshFolder(L"C:\\data\\out.zip", L"C:\\data\\copy");
  ASSERT_TRUE(unpacked.ok) << unpacked.error;
  EXPECT_EQ(unpacked.files, 4u);
  EXPECT_EQ(unpacked.bytes, packed.bytes);
  EXPECT_EQ(pc.fs().Contents(L"C:\\data\\copy\\a.txt"), "alpha");
  EXPECT_EQ(pc.fs().Contents(L"C:\\data\\copy\\sub\\deep\\big.bin"), big);
  EXPECT_EQ(pc.fs().Contents(L"C:\\data\\copy\\sub\\日志.log"), text);
  EXPECT_TRUE(pc.fs().Exists(L"C:\\data\\copy\\zero.dat"));
  EXPECT_TRUE(pc.fs().IsFolder(L"C:\\data\\copy\\empty"));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\data\\copy.partial"));
}

// Hundreds of small entries with long names: the headers minizip reads a few bytes at a time
// run across many read-ahead windows, and every entry still comes out whole.
TEST_F(ZipArchiveTest, ManySmallEntriesWithLongNamesComeOutWhole) {
  std::vector<std::pair<std::wstring, std::string>> files;
  for (int i = 0; i < 300; ++i) {
    std::wstring name = L"folder_" + std::to_wstring(i % 7) + L"\\" + std::wstring(40 + i % 90, L'n') +
                        L"_" + std::to_wstring(i) + L".txt";
    files.emplace_back(name, RandomBytes(static_cast<size_t>(i * 37 % 5000), static_cast<unsigned>(i)));
    pc.fs().AddFile(L"C:\\src\\" + name, files.back().second);
  }
  pc.fs().AddFolder(L"C:\\data");
  ASSERT_TRUE(ZipPackFolder(L"C:\\src", L"C:\\data\\many.zip").ok);
  ASSERT_TRUE(ZipVerifyArchive(L"C:\\data\\many.zip").ok);
  ZipResult unpacked = ZipUnpackToFreshFolder(L"C:\\data\\many.zip", L"C:\\data\\copy");
  ASSERT_TRUE(unpacked.ok) << unpacked.error;
  EXPECT_EQ(unpacked.files, files.size());
  for (const auto& [name, bytes] : files) EXPECT_EQ(pc.fs().Contents(L"C:\\data\\copy\\" + name), bytes);
}

TEST_F(ZipArchiveTest, PackLeavesOutItsOwnArchiveAndCanPutEntriesUnderARoot) {
  pc.fs().AddFile(L"C:\\logs\\a.log", "a");
  pc.fs().AddFile(L"C:\\logs\\logs.zip", "an older archive, replaced");
  ZipPackOptions options;
  options.rootInArchive = L"Mendaro_logs";
  ZipResult packed = ZipPackFolder(L"C:\\logs", L"C:\\logs\\logs.zip", options);
  ASSERT_TRUE(packed.ok) << packed.error;
  EXPECT_EQ(packed.files, 1u);
  ASSERT_TRUE(ZipUnpackToFreshFolder(L"C:\\logs\\logs.zip", L"C:\\x").ok);
  EXPECT_EQ(Below(L"C:\\x"), (std::vector<std::wstring>{L"Mendaro_logs", L"Mendaro_logs\\a.log"}));
}

TEST_F(ZipArchiveTest, PackFailsCleanlyOnAnUnreadableFileUnlessAskedToSkipIt) {
  pc.fs().AddFile(L"C:\\logs\\a.log", "a");
  pc.fs().AddFile(L"C:\\logs\\held.log", "b").denyRead = true;
  pc.fs().AddFile(L"C:\\out\\logs.zip", "previous");

  ZipResult failed = ZipPackFolder(L"C:\\logs", L"C:\\out\\logs.zip");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, L"无法读取文件: C:\\logs\\held.log（错误 5）");
  EXPECT_EQ(pc.fs().Contents(L"C:\\out\\logs.zip"), "previous");  // the old archive stays
  EXPECT_FALSE(pc.fs().Exists(L"C:\\out\\logs.zip.partial"));

  ZipPackOptions skip;
  skip.skipUnreadable = true;
  ZipResult packed = ZipPackFolder(L"C:\\logs", L"C:\\out\\logs.zip", skip);
  ASSERT_TRUE(packed.ok) << packed.error;
  EXPECT_EQ(packed.skipped, std::vector<std::wstring>{L"C:\\logs\\held.log"});

  EXPECT_FALSE(ZipPackFolder(L"C:\\missing", L"C:\\out\\m.zip").ok);
  EXPECT_FALSE(pc.fs().Exists(L"C:\\out\\m.zip"));
}

TEST_F(ZipArchiveTest, UnsafeEntryNamesAreRefusedAndNothingIsWritten) {
  struct Case {
    std::string name;
    std::wstring why;
  } cases[] = {
      {"../evil.txt", L"含 .."},
      {"..\\evil.txt", L"含 .."},
      {"ok/../../evil.txt", L"含 .."},
      {"/etc/evil", L"绝对路径"},
      {"\\Windows\\evil.dll", L"绝对路径"},
      {"C:\\Windows\\evil.dll", L"含盘符"},
      {"c:evil.txt", L"含盘符"},
      {"notes.txt:hidden", L"含冒号（备用数据流）"},
      {"CON", L"系统保留设备名"},
      {"dir/aux.txt", L"系统保留设备名"},
      {"lpt1 .log", L"系统保留设备名"},
      {"COM9", L"系统保留设备名"},
      {"x. ", L"以点或空格结尾"},
      {"...", L"以点或空格结尾"},
      {"a\x01" "b", L"含非法字符"},
      {"a?b", L"含非法字符"},
      {"%TEMP%/run.cmd", L"含 % 或 !"},
      {"dir!x!/setup.exe", L"含 % 或 !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A harmless entry first: it must not survive the refusal of the second.
    PutZip(L"C:\\data\\in.zip", {{"good.txt", "fine"}, {c.name, "payload"}});
    ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, L"压缩包条目不安全，已拒绝: " + text::FromUtf8(c.name) + L"（" + c.why + L"）");
    ExpectNothingLeft(L"C:\\data\\out");
    EXPECT_FALSE(pc.fs().Exists(L"C:\\evil.txt"));
    EXPECT_FALSE(pc.fs().Exists(L"C:\\data\\evil.txt"));
  }
  for (const wchar_t* fine : {L"a/b/c.txt", L"./a.txt", L"con2.txt", L"console.log", L"com10",
                              L"日志/说明.txt", L"dir/", L"a..b"})
    EXPECT_EQ(ZipEntryNameProblem(fine), L"") << fine;
}

// An archive of tiny entries past the entry limit is refused before it fills the folder.
TEST_F(ZipArchiveTest, MoreEntriesThanTheLimitAreRefused) {
  std::vector<TestZipEntry> entries;
  for (uint64_t i = 0; i <= kZipMaxUnpackEntries; ++i) entries.push_back({"e" + std::to_string(i), ""});
  PutZip(L"C:\\data\\in.zip", entries);
  // The central directory's count decides before anything is written: with a folder that
  // refuses every write, the refusal is still the entry count's.
  pc.fs().Node(L"C:\\data")->denyWrite = true;
  ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
  pc.fs().Node(L"C:\\data")->denyWrite = false;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, L"压缩包条目过多（超过 20000 个），已拒绝");
  ExpectNothingLeft(L"C:\\data\\out");
  entries.pop_back();  // exactly at the limit: fine
  PutZip(L"C:\\data\\in.zip", entries);
  r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.files, kZipMaxUnpackEntries);
}

TEST_F(ZipArchiveTest, TheCapCountsWhatComesOutAndADeclaredSizeIsNotTrusted) {
  // About a kilobyte that inflates to 8 MiB.
  TestZipEntry bomb{"bomb.bin", std::string(8 << 20, '\0'), true};
  PutZip(L"C:\\data\\in.zip", {{"readme.txt", "first"}, bomb});
  ASSERT_LT(pc.fs().Contents(L"C:\\data\\in.zip").size(), 12000u);
  ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out", 1 << 20);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, L"解压内容超过上限 1 MB，已中止: bomb.bin");
  ExpectNothingLeft(L"C:\\data\\out");

  // The same data claiming to be small: it stops at the claimed size and fails its check.
  bomb.declaredSize = 100;
  PutZip(L"C:\\data\\in.zip", {bomb});
  r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out", 1 << 20);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, L"压缩包条目数据损坏: bomb.bin");
  ExpectNothingLeft(L"C:\\data\\out");

  // Several entries within the cap each, beyond it together.
  PutZip(L"C:\\data\\in.zip", {{"1.bin", std::string(600 << 10, 'a'), true},
                               {"2.bin", std::string(600 << 10, 'b'), true}});
  r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out", 1 << 20);
  EXPECT_EQ(r.error, L"解压内容超过上限 1 MB，已中止: 2.bin");
  ExpectNothingLeft(L"C:\\data\\out");
}

TEST_F(ZipArchiveTest, BrokenArchivesFailWithALine) {
  std::string good = TestZipBytes({{"a.txt", std::string(5000, 'a'), true}, {"b.txt", "b"}});
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring error;
  } cases[] = {
      {"central directory cut off", good.substr(0, good.size() - 30),
       L"压缩包已损坏或不是 zip 文件: C:\\data\\in.zip"},
      {"not a zip", "MZ this is a program, not an archive",
       L"压缩包已损坏或不是 zip 文件: C:\\data\\in.zip"},
      {"empty file", "", L"压缩包已损坏或不是 zip 文件: C:\\data\\in.zip"},
      {"data damaged", [&] { std::string s = good; s[40] ^= 0x55; return s; }(),
       L"压缩包条目数据损坏: a.txt"},
      {"encrypted", TestZipBytes({{"s.txt", "secret", false, 0x0801}}),
       L"压缩包条目已加密，不支持: s.txt"},
      {"twice the same name", TestZipBytes({{"Same.txt", "1"}, {"SAME.TXT", "2"}}),
       L"压缩包条目重复: SAME.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc.fs().AddFile(L"C:\\data\\in.zip", c.bytes);
    ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    ExpectNothingLeft(L"C:\\data\\out");
  }
}

// What other packers write and this reader cannot take says so, in both languages and when
// unpacking as well as when checking an archive, instead of "damaged" or a folder error.
TEST_F(ZipArchiveTest, AnArchiveThisReaderCannotTakeSaysWhy) {
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring chinese, english;
  } cases[] = {
      {"LZMA", TestZipBytes({{"x.bin", "data", false, 0x0800, -1, 14}}),
       L"压缩包条目的压缩方式不支持（LZMA）: x.bin", L"Unsupported compression method (LZMA): x.bin"},
      {"an unknown method", TestZipBytes({{"x.bin", "data", false, 0x0800, -1, 77}}),
       L"压缩包条目的压缩方式不支持（77）: x.bin", L"Unsupported compression method (77): x.bin"},
      {"traditional encryption", TestZipBytes({{"s.txt", "secret", false, 0x0801}}),
       L"压缩包条目已加密，不支持: s.txt", L"Encrypted entry, not supported: s.txt"},
      {"AES (method 99)", TestZipBytes({{"s.txt", "secret", false, 0x0800, -1, 99}}),
       L"压缩包条目已加密，不支持: s.txt", L"Encrypted entry, not supported: s.txt"},
      {"a folder below a file", TestZipBytes({{"a/b", "file"}, {"a/b/c.txt", "below"}}),
       L"压缩包条目既是文件又是文件夹: a\\b", L"Entry is both a file and a folder: a\\b"},
      {"a file onto a folder", TestZipBytes({{"a/b/", ""}, {"a/b", "file"}}),
       L"压缩包条目既是文件又是文件夹: a\\b", L"Entry is both a file and a folder: a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc.fs().AddFile(L"C:\\data\\in.zip", c.bytes);
    ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.chinese);
    EXPECT_EQ(r.errorEnglish, c.english);
    EXPECT_EQ(r.win32Error, 0u) << "the archive is at fault, not a file call";
    ExpectNothingLeft(L"C:\\data\\out");
  }
  for (int i = 0; i < 4; ++i) {  // the first four are about the data, which a check reads too
    SCOPED_TRACE(cases[i].what);
    pc.fs().AddFile(L"C:\\data\\in.zip", cases[i].bytes);
    ZipResult r = ZipVerifyArchive(L"C:\\data\\in.zip");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorEnglish, cases[i].english);
  }
  ZipResult missing = ZipUnpackToFreshFolder(L"C:\\data\\none.zip", L"C:\\data\\out");
  EXPECT_EQ(missing.error, L"无法打开压缩包: C:\\data\\none.zip（错误 2）");
}

// Found by fuzzing: directory entries whose extra field runs past the end of the archive, or
// makes minizip seek before its start. minizip reads such a field two bytes at a time; each
// read past the end, or after the failed seek, once went to the file again (on Windows a
// ReadFile call each, tens of thousands per entry).
TEST_F(ZipArchiveTest, ReadsPastTheEndAreAnsweredWithoutAskingTheFileAgain) {
  for (const char* name : {"damaged_extra_past_end.zip", "damaged_extra_failed_seek.zip"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(testpaths::SourceDir()) + "/tests/fuzz/corpus/fuzz_zip_unpack/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string bytes(4096, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    ASSERT_GT(bytes.size(), 200u);
    pc.fs().AddFile(L"C:\\data\\in.zip", bytes);
    const uint64_t before = pc.simStreams().reads;
    ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
    EXPECT_FALSE(r.ok);
    ExpectNothingLeft(L"C:\\data\\out");
    EXPECT_LT(pc.simStreams().reads - before, 100u);
  }
}

TEST_F(ZipArchiveTest, AnEmptyArchiveGivesAnEmptyFolder) {
  PutZip(L"C:\\data\\in.zip", {});
  ASSERT_EQ(pc.fs().Contents(L"C:\\data\\in.zip").size(), 22u);
  ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.files, 0u);
  EXPECT_TRUE(pc.fs().IsFolder(L"C:\\data\\out"));
  EXPECT_TRUE(Below(L"C:\\data\\out").empty());
}

TEST_F(ZipArchiveTest, TheDestinationIsReplacedWholeOnlyBySuccess) {
  pc.fs().AddFile(L"C:\\data\\out\\old.txt", "old");
  pc.fs().AddFile(L"C:\\data\\out\\sub\\older.txt", "older");

  // A failing archive (here: the disk fills up) leaves the old tree as it was.
  PutZip(L"C:\\data\\in.zip", {{"new.txt", std::string(4096, 'n')}});
  pc.simStreams().failWritesAfter = 1000;
  ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, L"写入文件失败: C:\\data\\out.partial\\new.txt（错误 112）");
  EXPECT_EQ(r.win32Error, 112u);
  EXPECT_EQ(Below(L"C:\\data\\out"), (std::vector<std::wstring>{L"old.txt", L"sub", L"sub\\older.txt"}));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\data\\out.partial"));

  pc.simStreams().failWritesAfter.reset();
  r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Below(L"C:\\data\\out"), std::vector<std::wstring>{L"new.txt"});
  EXPECT_FALSE(pc.fs().Exists(L"C:\\data\\out.old"));
}

// The zip format's rule: a name without the UTF-8 flag is in the packer's OEM (DOS) code
// page. The ANSI one gives garbage: CP866 "Отчёт" read as 1251 is "Ћвзсв".
TEST_F(ZipArchiveTest, NamesWithoutTheUtf8FlagComeFromTheOemCodePage) {
  struct Case {
    uint32_t ansi, oem;
    std::wstring name;
  } cases[] = {
      {1251, 866, L"Отчёт.txt"},    // a Russian PC, a DOS-era packer
      {1252, 437, L"Résumé.txt"},   // an English PC: é is 0x82 in 437, a quote mark in 1252
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.name));
    pc.sys().codePage = c.ansi;
    pc.script().oemCodePage = c.oem;
    const std::string raw = sim::SimSystem::EncodeCodePage(c.name, c.oem);
    ASSERT_NE(raw, sim::SimSystem::EncodeCodePage(c.name, c.ansi)) << "the case must tell the pages apart";
    PutZip(L"C:\\data\\in.zip", {{raw, "report", false, 0}});
    ZipResult r = ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out");
    ASSERT_TRUE(r.ok) << text::ToUtf8(r.error);
    EXPECT_EQ(pc.fs().Contents(L"C:\\data\\out\\" + c.name), "report");
  }
}

TEST_F(ZipArchiveTest, NamesWithoutTheUtf8FlagComeFromTheSystemCodePage) {
  // "说明.txt" in GBK, as an older packer on a Chinese system writes it.
  std::string gbk = sim::SimSystem::EncodeCodePage(L"说明.txt", 936);
  PutZip(L"C:\\data\\in.zip", {{gbk, "readme", false, 0}});
  ASSERT_TRUE(ZipUnpackToFreshFolder(L"C:\\data\\in.zip", L"C:\\data\\out").ok);
  EXPECT_EQ(pc.fs().Contents(L"C:\\data\\out\\说明.txt"), "readme");
}

// What a support engineer on Linux sees: Info-ZIP must list the Chinese names as they were
// packed (it converts names of a zip said to come from FAT from the OEM code page).
TEST_F(ZipArchiveTest, InfoZipListsTheChineseNamesAsPacked) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unzip on this machine";
  pc.fs().AddFile(L"C:\\src\\服务日志\\运行日志.log", "log");
  pc.fs().AddFile(L"C:\\src\\a.txt", "a");
  pc.fs().AddFolder(L"C:\\data");
  ASSERT_TRUE(ZipPackFolder(L"C:\\src", L"C:\\data\\out.zip").ok);

  char tmpl[] = "/tmp/mendaro_zip_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  const std::string bytes = pc.fs().Contents(L"C:\\data\\out.zip");
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  std::string listing;
  FILE* p = popen((std::string("LC_ALL=C.UTF-8 unzip -Z1 ") + tmpl).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) listing.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  unlink(tmpl);
  EXPECT_EQ(listing, "a.txt\n服务日志/\n服务日志/运行日志.log\n");
}
