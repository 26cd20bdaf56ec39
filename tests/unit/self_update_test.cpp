// The tool's self-update: versions, the guide page's link, the check and download, the
// replacement batch and its start.
#include <gtest/gtest.h>

#include "collected_lines.h"
#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/ui_language.h"
#include "net/self_update.h"
#include "os/sim/SimPc.h"
#include "os/text.h"

using namespace mendaro;

namespace {

const std::wstring kData = kMendaroDataDir;
const std::string kNewBuild = "MZ new build v3.700";

struct VersionCase {
  const wchar_t* text;
  bool ok;
  uint32_t major, minor;
};

TEST(SelfUpdateVersion, ParsesOptionalLetterMajorPointMinor) {
  const VersionCase cases[] = {
      {L"v3.627", true, 3, 627}, {L"3.5", true, 3, 5},       {L"V4.0", true, 4, 0},
      {L"v3.6a", true, 3, 6},    {L"v3.700-rc", true, 3, 700}, {L"v3", false, 0, 0},
      {L"V4", false, 0, 0},      {L"v3.", false, 0, 0},       {L"v.5", false, 0, 0},
      {L"", false, 0, 0},        {L"vv3.1", false, 0, 0},     {L"v99999999999.1", false, 0, 0},
  };
  for (const auto& c : cases) {
    ToolVersion v{77, 77};
    EXPECT_EQ(ParseToolVersion(c.text, v), c.ok) << text::ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(v.major, c.major) << text::ToUtf8(c.text);
      EXPECT_EQ(v.minor, c.minor) << text::ToUtf8(c.text);
    }
  }
}

TEST(SelfUpdateVersion, MinorsCompareAsNumbers) {
  auto order = [](const wchar_t* a, const wchar_t* b) {
    ToolVersion x, y;
    EXPECT_TRUE(ParseToolVersion(a, x));
    EXPECT_TRUE(ParseToolVersion(b, y));
    return CompareToolVersions(x, y);
  };
  EXPECT_LT(order(L"v3.70", L"v3.627"), 0);
  EXPECT_GT(order(L"v3.700", L"v3.627"), 0);
  EXPECT_GT(order(L"v4.0", L"v3.999"), 0);
  EXPECT_EQ(order(L"v3.627", L"3.627"), 0);
  EXPECT_LT(order(L"v3.6", L"v3.627"), 0);
}

struct LinkCase {
  const char* name;
  std::string page;
  const char* url;  // nullptr: no link
};

TEST(SelfUpdateLink, ChoosesThePlatformLinkOnTheHelpSiteOnly) {
  sim::SimPc pc;  // a passed-over link goes to the debug log
  os::ScopedOs use{pc};
  // Test builds serve the help site from "localhost".
  const std::string big(50000, 'a');
  const LinkCase cases[] = {
      {"x64 first, x86 second",
       "<a href=\"/downloads/Mendaro_x64_v3.700.exe\">64</a><a href=\"/downloads/Mendaro_x86_v3.700.exe\">32</a>",
       "https://localhost/downloads/Mendaro_x86_v3.700.exe"},
      {"only x64: the first link of all",
       "<a href='/assets/files/Mendaro_x64_v3.700.exe'>", "https://localhost/assets/files/Mendaro_x64_v3.700.exe"},
      {"absolute on the help site",
       "href=\"https://localhost/downloads/Mendaro_x86_v3.700.exe\"",
       "https://localhost/downloads/Mendaro_x86_v3.700.exe"},
      {"help host in capitals", "href=\"https://LOCALHOST/downloads/Mendaro_x86_v3.700.exe\"",
       "https://localhost/downloads/Mendaro_x86_v3.700.exe"},
      {"another host is passed over",
       "href=\"https://downloads.example.net/downloads/Mendaro_x86_v3.700.exe\"", nullptr},
      {"another host first, the help site's link second",
       "href=\"https://evil.example/downloads/Mendaro_x86_v9.999.exe\" href=\"/downloads/Mendaro_x86_v3.700.exe\"",
       "https://localhost/downloads/Mendaro_x86_v3.700.exe"},
      {"plain http on the help site", "href=\"http://localhost/downloads/Mendaro_x86_v3.700.exe\"", nullptr},
      {"scheme-relative", "href=\"//localhost/downloads/Mendaro_x86_v3.700.exe\"", nullptr},
      {"no link", "<html><body>nothing</body></html>", nullptr},
      {"a name with nothing after Mendaro", "href=\"/downloads/Mendaro.exe\"", nullptr},
      {"not an exe", "href=\"/downloads/Mendaro_x86_v3.700.zip\"", nullptr},
      {"an unterminated 50 KB attribute", "href=\"/downloads/Mendaro_x86_" + big, nullptr},
      {"the last .exe of a run", "/downloads/Mendaro_x86_v3.700.exe.exe\"", "https://localhost/downloads/Mendaro_x86_v3.700.exe.exe"},
  };
  for (const auto& c : cases) {
    std::string url = "stale";
    const bool found = FindUpdateDownloadUrl("x86", c.page, url);
    EXPECT_EQ(found, c.url != nullptr) << c.name;
    if (c.url) {
      EXPECT_EQ(url, c.url) << c.name;
    }
  }
  std::string url;
  EXPECT_FALSE(FindUpdateDownloadUrl("x86", "", url));
}

TEST(SelfUpdateLink, AbsoluteAddresses) {
  EXPECT_EQ(AbsoluteDownloadUrl(""), "");
  EXPECT_EQ(AbsoluteDownloadUrl("https://x.example/a.exe"), "https://x.example/a.exe");
  EXPECT_EQ(AbsoluteDownloadUrl("/downloads/Mendaro_x86_v3.700.exe"),
            "https://localhost/downloads/Mendaro_x86_v3.700.exe");
  EXPECT_EQ(AbsoluteDownloadUrl("Mendaro_x86_v3.700.exe"),
            "https://localhost/downloads/Mendaro_x86_v3.700.exe");
}

TEST(SelfUpdateLink, VersionFromTheUrl) {
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_v3.700.exe"), L"v3.700");
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_V4.exe"), L"V4");
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_v3.6a.exe"), L"v3.6");
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_3.7.exe"), L"");
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_v.exe"), L"");
  EXPECT_EQ(UpdateFileName(L"v3.700"), L"Mendaro_x86_v3.700.exe");
  EXPECT_EQ(UpdateFileName(L""), L"");
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest() {
    pc.procs().exePath = L"C:\\Users\\user\\Downloads\\Mendaro_x86_v3.627.exe";
    pc.fs().AddFile(pc.procs().exePath, "MZ old build");
    pc.sys().windows64 = false;
  }
  void GuideLinks(const std::string& file) {
    sim::SimHttpReply page;
    page.body = "<a href=\"/downloads/" + file + "\">download</a>";
    pc.net().Serve(L"localhost", kGuidePagePath, page);
  }
  void PublishNewBuild(const std::wstring& signer = kTestSignerName) {
    GuideLinks("Mendaro_x86_v3.700.exe");
    sim::SimHttpReply exe;
    exe.body = kNewBuild;
    pc.net().Serve(L"localhost", L"/downloads/Mendaro_x86_v3.700.exe", exe);
    pc.trust().SignContent(kNewBuild, {os::trust::kValid, signer});
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
};

TEST_F(SelfUpdateTest, NewerBuildIsDownloadedCheckedAndStaleCopiesGo) {
  PublishNewBuild();
  pc.fs().AddFile(kData + L"\\Mendaro_x86_v3.700-1.exe", "old copy");
  pc.fs().AddFile(kData + L"\\Mendaro_x86_v3.700-2.exe", "old copy");
  UpdateCheckResult r = N5ProCheckMendaroUpdate(&lines);
  EXPECT_TRUE(r.checked);
  EXPECT_TRUE(r.downloaded);
  EXPECT_TRUE(r.newerAvailable);
  EXPECT_EQ(r.publishedVersion, L"v3.700");
  EXPECT_EQ(r.downloadedFile, kData + L"\\Mendaro_x86_v3.700.exe");
  EXPECT_EQ(pc.fs().Contents(r.downloadedFile), kNewBuild);
  EXPECT_FALSE(pc.fs().Exists(kData + L"\\Mendaro_x86_v3.700-1.exe"));
  EXPECT_FALSE(pc.fs().Exists(kData + L"\\Mendaro_x86_v3.700-2.exe"));
  EXPECT_TRUE(lines.Has(L"正在访问官网用户手册：https://localhost" + std::wstring(kGuidePagePath)));
  EXPECT_TRUE(lines.Has(L"解析到 Mendaro 下载地址：https://localhost/downloads/Mendaro_x86_v3.700.exe"));
  EXPECT_TRUE(lines.Has(L"正在下载 Mendaro 官网新版本（v3.700）..."));
  EXPECT_TRUE(lines.Has(L"检测到 Mendaro 官网新版本（v3.700），当前版本为 v3.627"));
}

TEST_F(SelfUpdateTest, BuildSignedBySomeoneElseIsDeleted) {
  PublishNewBuild(L"Someone Else Ltd");
  UpdateCheckResult r = N5ProCheckMendaroUpdate(&lines);
  EXPECT_FALSE(r.downloaded);
  EXPECT_FALSE(pc.fs().Exists(kData + L"\\Mendaro_x86_v3.700.exe"));
  EXPECT_TRUE(lines.Has(L"拒绝运行未通过校验的程序: " + kData +
                        L"\\Mendaro_x86_v3.700.exe（签名者不是厂商）"));
}

TEST_F(SelfUpdateTest, OutcomesWithoutDownload) {
  struct Case {
    const char* file;
    std::wstring line;
    bool localIsNewer;
  } cases[] = {
      {"Mendaro_x86_v3.627.exe", L"Mendaro v3.627 已是最新版本", false},
      {"Mendaro_x86_v3.6a.exe", L"无需更新", true},
      {"Mendaro_x86_V4.exe", L"Mendaro 官网版本号解析失败，跳过更新检查", false},
      {"Mendaro_x86_3.7.exe", L"已解析下载地址但未能提取版本号：https://localhost/downloads/Mendaro_x86_3.7.exe", false},
  };
  for (const auto& c : cases) {
    CollectedLines l;
    GuideLinks(c.file);
    UpdateCheckResult r = N5ProCheckMendaroUpdate(&l);
    EXPECT_TRUE(r.checked) << c.file;
    EXPECT_FALSE(r.downloaded) << c.file;
    EXPECT_EQ(r.localIsNewer, c.localIsNewer) << c.file;
    EXPECT_TRUE(l.Has(c.line)) << c.file;
  }
  // No request went to a download.
  for (const auto& req : pc.net().requests) EXPECT_EQ(req.find(L"/downloads/"), std::wstring::npos);
}

TEST_F(SelfUpdateTest, GuidePageProblems) {
  const std::wstring guide = L"https://localhost" + std::wstring(kGuidePagePath);
  sim::SimHttpReply empty;
  empty.body = "<html>no link</html>";
  pc.net().Serve(L"localhost", kGuidePagePath, empty);
  EXPECT_FALSE(N5ProCheckMendaroUpdate(&lines).downloaded);
  EXPECT_TRUE(lines.Has(L"用户手册页面已获取，但未解析到 Mendaro 下载地址；手册：" + guide));

  sim::SimHttpReply broken;
  broken.failAt = "WinHttpSendRequest";
  pc.net().Serve(L"localhost", kGuidePagePath, broken);
  CollectedLines l;
  EXPECT_FALSE(N5ProCheckMendaroUpdate(&l).downloaded);
  EXPECT_TRUE(l.HasPrefix(L"获取用户手册页面失败（WinHttpSendRequest，win32="));
}

TEST_F(SelfUpdateTest, DownloadFailureKeepsNothing) {
  GuideLinks("Mendaro_x86_v3.700.exe");
  sim::SimHttpReply missing;
  missing.status = 404;
  missing.body = "not found";
  pc.net().Serve(L"localhost", L"/downloads/Mendaro_x86_v3.700.exe", missing);
  EXPECT_FALSE(N5ProCheckMendaroUpdate(&lines).downloaded);
  EXPECT_TRUE(lines.Has(L"Mendaro 更新包下载失败"));
  EXPECT_FALSE(pc.fs().Exists(kData + L"\\Mendaro_x86_v3.700.exe"));
}

TEST(SelfUpdateBatch, TextLineForLine) {
  UpdateBatchPaths p;
  p.runningLock = L"C:\\ProgramData\\m\\update.lock";
  p.oldProgram = L"D:\\100%\\Mendaro_x86_v3.627.exe";
  p.staged = L"D:\\100%\\Mendaro_x86_v3.700.exe.new";
  p.finalProgram = L"D:\\100%\\Mendaro_x86_v3.700.exe";
  p.stalePattern = L"D:\\100%\\Mendaro_x86_v3.700-*.exe";
  p.failedMarker = L"C:\\ProgramData\\m\\failed.txt";
  p.systemFolder = L"C:\\Windows\\system32";
  const std::wstring expected =
      L"@echo off\r\n"
      L"set tries=0\r\n"
      L":wait\r\n"
      L"del /f /q \"C:\\ProgramData\\m\\update.lock\" >nul 2>&1\r\n"
      L"if not exist \"C:\\ProgramData\\m\\update.lock\" goto replace\r\n"
      L"set /a tries+=1\r\n"
      L"if %tries% geq 60 goto busy\r\n"
      L"\"C:\\Windows\\system32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
      L"goto wait\r\n"
      L":replace\r\n"
      L"move /y \"D:\\100%%\\Mendaro_x86_v3.700.exe.new\" \"D:\\100%%\\Mendaro_x86_v3.700.exe\" >nul 2>&1\r\n"
      L"if exist \"D:\\100%%\\Mendaro_x86_v3.700.exe.new\" goto failed\r\n"
      L"if not exist \"D:\\100%%\\Mendaro_x86_v3.700.exe\" goto failed\r\n"
      L"set tries=0\r\n"
      L":old\r\n"
      L"del /f /q \"D:\\100%%\\Mendaro_x86_v3.627.exe\" >nul 2>&1\r\n"
      L"if not exist \"D:\\100%%\\Mendaro_x86_v3.627.exe\" goto started\r\n"
      L"set /a tries+=1\r\n"
      L"if %tries% geq 10 goto started\r\n"
      L"\"C:\\Windows\\system32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
      L"goto old\r\n"
      L":started\r\n"
      L"del /f /q \"D:\\100%%\\Mendaro_x86_v3.700-*.exe\" >nul 2>&1\r\n"
      L"start \"\" \"D:\\100%%\\Mendaro_x86_v3.700.exe\"\r\n"
      L"goto end\r\n"
      L":failed\r\n"
      L"del /f /q \"D:\\100%%\\Mendaro_x86_v3.700.exe.new\" >nul 2>&1\r\n"
      L"echo replace>\"C:\\ProgramData\\m\\failed.txt\"\r\n"
      L"start \"\" \"D:\\100%%\\Mendaro_x86_v3.627.exe\"\r\n"
      L"goto end\r\n"
      L":busy\r\n"
      L"echo busy>\"C:\\ProgramData\\m\\failed.txt\"\r\n"
      L":end\r\n"
      L"del /f /q \"%~f0\"\r\n";
  EXPECT_EQ(BuildUpdateBatch(p, false), expected);
  // The same lines behind the code-page switch.
  EXPECT_EQ(BuildUpdateBatch(p, true), L"@echo off\r\n\"C:\\Windows\\system32\\chcp.com\" 65001 >nul\r\n" +
                                           expected.substr(std::wstring(L"@echo off\r\n").size()));
  // The same name for old and new: the new file is never deleted.
  UpdateBatchPaths same = p;
  same.finalProgram = L"d:\\100%\\MENDARO_X86_V3.627.EXE";
  const std::wstring sameText = BuildUpdateBatch(same, false);
  EXPECT_EQ(text::Upper(sameText).find(L"DEL /F /Q \"D:\\100%%\\MENDARO_X86_V3.627.EXE\""),
            std::wstring::npos);
  EXPECT_EQ(sameText.find(L":old"), std::wstring::npos);
}

class ApplyUpdateTest : public SelfUpdateTest {
 protected:
  std::unique_ptr<os::FileStream> lock;
  std::wstring Downloaded() {
    const std::wstring path = kData + L"\\Mendaro_x86_v3.700.exe";
    pc.fs().AddFile(path, kNewBuild);
    pc.trust().SignContent(kNewBuild, {os::trust::kValid, kTestSignerName});
    return path;
  }
  std::string BatchBytes() {
    EXPECT_EQ(pc.script().started.size(), 1u);
    return pc.script().started.empty() ? "" : pc.script().started[0].scriptBytes;
  }
};

TEST_F(ApplyUpdateTest, StagesTheCheckedBytesAndStartsTheBatchHidden) {
  pc.script().oemCodePage = 437;
  ASSERT_TRUE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", nullptr, lock));
  EXPECT_EQ(pc.fs().Contents(L"C:\\Users\\user\\Downloads\\Mendaro_x86_v3.700.exe.new"), kNewBuild);
  ASSERT_EQ(pc.script().started.size(), 1u);
  const auto& s = pc.script().started[0];
  const std::wstring batch = kData + L"\\" + kUpdateBatchName;
  EXPECT_EQ(s.application, L"C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(s.commandLine, L"\"C:\\Windows\\System32\\cmd.exe\" /d /c \"\"" + batch + L"\"\"");
  // ASCII paths: the OEM code page as it is, no byte-order mark, no code-page switch.
  const std::string bytes = BatchBytes();
  EXPECT_EQ(bytes.rfind("@echo off\r\nset tries=0\r\n", 0), 0u);
  EXPECT_NE(bytes.find("del /f /q \"C:\\Users\\user\\Downloads\\Mendaro_x86_v3.627.exe\" >nul 2>&1\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("start \"\" \"C:\\Users\\user\\Downloads\\Mendaro_x86_v3.700.exe\"\r\n"), std::string::npos);
}

TEST_F(ApplyUpdateTest, TheBatchWaitsOnALockOnlyTheEndOfTheProcessReleases) {
  ASSERT_TRUE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", nullptr, lock));
  ASSERT_NE(lock, nullptr);
  const std::wstring lockPath = kData + L"\\" + kUpdateLockName;
  const std::string bytes = BatchBytes();
  EXPECT_NE(bytes.find("del /f /q \"" + text::ToUtf8(lockPath) + "\" >nul 2>&1\r\nif not exist \"" +
                       text::ToUtf8(lockPath) + "\" goto replace\r\n"),
            std::string::npos);
  // While this process lives the batch's delete fails, and so does a second update.
  uint32_t e = 0;
  EXPECT_FALSE(pc.fs().Delete(lockPath, &e));
  std::unique_ptr<os::FileStream> second;
  pc.script().started.clear();
  EXPECT_FALSE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", nullptr, second));
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(pc.script().started.empty());
  // Once it has ended, the batch goes on.
  lock.reset();
  EXPECT_TRUE(pc.fs().Delete(lockPath, &e));
}

TEST_F(ApplyUpdateTest, ChineseFolderInTheOemCodePageOrShortOrUtf8) {
  const std::wstring folder = L"C:\\Users\\用户\\下载";
  pc.procs().exePath = folder + L"\\Mendaro_x86_v3.627.exe";
  pc.fs().AddFile(pc.procs().exePath, "MZ old build");
  const std::string downloaded = "move /y \"";

  // A Chinese system: the batch in GBK, long paths.
  pc.script().oemCodePage = 936;
  ASSERT_TRUE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", nullptr, lock));
  std::string bytes = BatchBytes();
  EXPECT_NE(bytes.find(sim::SimSystem::EncodeCodePage(folder, 936)), std::string::npos);
  EXPECT_EQ(bytes.find("chcp"), std::string::npos);

  // An English system with short names: the 8.3 folder.
  lock.reset();
  pc.script().started.clear();
  pc.script().oemCodePage = 437;
  pc.script().shortPaths[text::Upper(folder)] = L"C:\\Users\\8F3D~1\\4E0B~1";
  ASSERT_TRUE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", nullptr, lock));
  bytes = BatchBytes();
  EXPECT_NE(bytes.find("del /f /q \"C:\\Users\\8F3D~1\\4E0B~1\\Mendaro_x86_v3.627.exe\""), std::string::npos);
  EXPECT_EQ(bytes.find("chcp"), std::string::npos);

  // Neither: UTF-8 behind the code-page switch, still without a byte-order mark.
  lock.reset();
  pc.script().started.clear();
  pc.script().shortPaths.clear();
  ASSERT_TRUE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", nullptr, lock));
  bytes = BatchBytes();
  EXPECT_EQ(bytes.rfind("@echo off\r\n\"C:\\Windows\\System32\\chcp.com\" 65001 >nul\r\n", 0), 0u);
  EXPECT_NE(bytes.find(text::ToUtf8(folder)), std::string::npos);
}

TEST_F(ApplyUpdateTest, RefusalsLeaveTheProgramAlone) {
  // Nothing downloaded.
  EXPECT_FALSE(ApplyDownloadedUpdate(kData + L"\\missing.exe", L"Mendaro_x86_v3.700.exe", nullptr, lock));
  EXPECT_FALSE(ApplyDownloadedUpdate(L"", L"Mendaro_x86_v3.700.exe", nullptr, lock));

  // Changed since the check: deleted, never staged.
  const std::wstring path = Downloaded();
  pc.fs().AddFile(path, "MZ tampered");
  EXPECT_FALSE(ApplyDownloadedUpdate(path, L"Mendaro_x86_v3.700.exe", nullptr, lock));
  EXPECT_FALSE(pc.fs().Exists(path));
  EXPECT_FALSE(pc.fs().Exists(L"C:\\Users\\user\\Downloads\\Mendaro_x86_v3.700.exe.new"));
  EXPECT_TRUE(pc.script().started.empty());

  // cmd does not start: the error box, and false so the program keeps running.
  pc.script().startError = 2;
  int owner = 0;
  EXPECT_FALSE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", &owner, lock));
  ASSERT_EQ(pc.boxes().shown.size(), 1u);
  EXPECT_EQ(pc.boxes().shown[0].text, L"无法启动更新脚本，请手动替换程序文件。");
  EXPECT_EQ(pc.boxes().shown[0].caption, L"更新失败");
  EXPECT_TRUE(pc.fs().Exists(pc.procs().exePath));
}

TEST(SelfUpdateTexts, NewLinesHaveTheirEnglish) {
  for (const std::wstring& line :
       {std::wstring(L"上次更新失败：旧程序未退出，已保留当前版本"),
        std::wstring(L"上次更新失败：新程序无法放到位，已保留当前版本")}) {
    const std::wstring english = TranslateToEnglish(line);
    for (wchar_t c : english) EXPECT_FALSE(c >= 0x3000 && c <= 0x9FFF) << text::ToUtf8(english);
  }
}

TEST_F(SelfUpdateTest, FailedReplacementIsReportedOnceAtTheNextStart) {
  pc.fs().AddFile(kData + L"\\" + kUpdateFailedMarkerName, "replace\r\n");
  EXPECT_EQ(ReportFailedUpdateOfLastRun(&lines), L"上次更新失败：新程序无法放到位，已保留当前版本");
  EXPECT_TRUE(lines.Has(L"上次更新失败：新程序无法放到位，已保留当前版本"));
  CollectedLines again;
  EXPECT_EQ(ReportFailedUpdateOfLastRun(&again), L"");
  EXPECT_TRUE(again.detail.empty());
}

}  // namespace
