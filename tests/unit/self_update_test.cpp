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

// The data folder where the check stores downloads; paths of expected downloads and stale copies
// are built from it.
const std::wstring kData = kMendaroDataDir;
// Bytes served as the published executable; trust is given to these exact bytes, so any other
// content at the same path fails the signature check.
const std::string kNewBuild = "MZ new build v3.700";

// One parse case: the input text, whether ParseToolVersion should accept it, and the major and
// minor it should yield.
struct VersionCase {
  const wchar_t* text;
  bool ok;
  uint32_t major, minor;
};

// The accepted form is an optional single v or V, digits, a dot, then digits; text after the minor
// digits is ignored, so "v3.6a" gives 3.6 and "v3.700-rc" gives 3.700. A missing major or minor, a
// doubled letter, an empty string and a major too large for 32 bits are all refused.
TEST(SelfUpdateVersion, ParsesOptionalLetterMajorPointMinor) {
  const VersionCase cases[] = {
      {L"v3.627", true, 3, 627}, {L"3.5", true, 3, 5},       {L"V4.0", true, 4, 0},
      {L"v3.6a", true, 3, 6},    {L"v3.700-rc", true, 3, 700}, {L"v3", false, 0, 0},
      {L"V4", false, 0, 0},      {L"v3.", false, 0, 0},       {L"v.5", false, 0, 0},
      {L"", false, 0, 0},        {L"vv3.1", false, 0, 0},     {L"v99999999999.1", false, 0, 0},
  };
  for (const auto& c : cases) {
    // Both fields start at 77 so that an accepted parse which leaves a field unset shows up; after
    // a refusal the fields are not checked.
    ToolVersion v{77, 77};
    EXPECT_EQ(ParseToolVersion(c.text, v), c.ok) << text::ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(v.major, c.major) << text::ToUtf8(c.text);
      EXPECT_EQ(v.minor, c.minor) << text::ToUtf8(c.text);
    }
  }
}

// Minors compare as integers, not as text: "70" sorts after "627" as a string, yet 3.70 must come
// first, and 3.700 must beat 3.627. The leading letter plays no part, so v3.627 equals 3.627.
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
    // Preset to "stale": on success the function has to overwrite it; on failure its value is not
    // checked.
    std::string url = "stale";
    const bool found = FindUpdateDownloadUrl("x86", c.page, url);
    EXPECT_EQ(found, c.url != nullptr) << c.name;
    if (c.url) {
      EXPECT_EQ(url, c.url) << c.name;
    }
  }
  // An empty page yields no link.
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

// The version is cut from the file name after "_x86_": a letter followed by digits and dots,
// stopping at any other character ("v3.6a" gives "v3.6"). "V4" is returned even without a minor
// and only fails later in ParseToolVersion; a name without the letter, or with no digits after it,
// gives "". UpdateFileName turns "" into "".
TEST(SelfUpdateLink, VersionFromTheUrl) {
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_v3.700.exe"), L"v3.700");
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_V4.exe"), L"V4");
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_v3.6a.exe"), L"v3.6");
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_3.7.exe"), L"");
  EXPECT_EQ(VersionFromDownloadUrl(L"https://h/downloads/Mendaro_x86_v.exe"), L"");
  EXPECT_EQ(UpdateFileName(L"v3.700"), L"Mendaro_x86_v3.700.exe");
  EXPECT_EQ(UpdateFileName(L""), L"");
}

// The fixture makes the running program v3.627 in the Downloads folder on 32-bit Windows, so the
// x86 link is the one wanted.
class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest() {
    pc.procs().exePath = L"C:\\Users\\user\\Downloads\\Mendaro_x86_v3.627.exe";
    pc.fs().AddFile(pc.procs().exePath, "MZ old build");
    pc.sys().windows64 = false;
  }
  // Serves the guide page with a single link to `file` under /downloads/.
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
    // Marks kNewBuild as validly signed with product "Mendaro"; the default signer is the one the
    // check accepts as the maker, and any other name is rejected.
    pc.trust().SignContent(kNewBuild, {os::trust::kValid, signer, L"Mendaro", L"Mendaro.exe", L"1.0.0.1"});
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
};

// The full path: fetch the guide page, resolve the link, find that v3.700 is newer than v3.627,
// download into kData under UpdateFileName's name, verify the signature, and delete the numbered
// leftovers "-1" and "-2" of the same version.
TEST_F(SelfUpdateTest, NewerBuildIsDownloadedCheckedAndStaleCopiesGo) {
  PublishNewBuild();
  pc.fs().AddFile(kData + L"\\Mendaro_x86_v3.700-1.exe", "old copy");
  pc.fs().AddFile(kData + L"\\Mendaro_x86_v3.700-2.exe", "old copy");
  // The check runs to completion inside this call, and every step writes its progress line to
  // `lines`.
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

// The signature is checked after the download: a file signed by another name is deleted, and the
// refusal line names the path and the reason.
TEST_F(SelfUpdateTest, BuildSignedBySomeoneElseIsDeleted) {
  PublishNewBuild(L"Someone Else Ltd");
  UpdateCheckResult r = N5ProCheckMendaroUpdate(&lines);
  EXPECT_FALSE(r.downloaded);
  EXPECT_FALSE(pc.fs().Exists(kData + L"\\Mendaro_x86_v3.700.exe"));
  EXPECT_TRUE(lines.Has(L"拒绝运行未通过校验的程序: " + kData +
                        L"\\Mendaro_x86_v3.700.exe（签名者不是厂商）"));
}

// Same version: already up to date. "v3.6a" reads as 3.6, older than the local 3.627, so
// localIsNewer is set. "V4" has no minor, so parsing fails and the check is skipped. "3.7" has no
// letter, so no version is cut from the URL.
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
    // A fresh collector per case, so each expected line is matched only against that case's own
    // output.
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

// Two failures. The page loads but holds no link, and the message names the guide address. Or the
// request fails at WinHttpSendRequest: only the message prefix is compared, because the Win32 code
// that follows is not fixed here.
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
  // A new collector, so the second failure's line cannot be satisfied by output from the first
  // run.
  CollectedLines l;
  EXPECT_FALSE(N5ProCheckMendaroUpdate(&l).downloaded);
  EXPECT_TRUE(l.HasPrefix(L"获取用户手册页面失败（WinHttpSendRequest，win32="));
}

// An HTTP 404 on the executable counts as a failed download, and no partial file is left under
// kData.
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

// kSelf is the running image (the same path as exePath) and kFinal is the name the new build
// should take. Downloaded() places signed bytes where the check would have left them and returns
// that path; the product name given to it is checked by the apply step.
class ApplyUpdateTest : public SelfUpdateTest {
 protected:
  const std::wstring kFolder = L"C:\\Users\\user\\Downloads";
  const std::wstring kSelf = kFolder + L"\\Mendaro_x86_v3.627.exe";
  const std::wstring kFinal = kFolder + L"\\Mendaro_x86_v3.700.exe";
  ApplyUpdateTest() { pc.fs().AddFile(kSelf, "MZ old build"); }
  std::wstring Downloaded(const std::wstring& product = L"Mendaro", const std::string& bytes = kNewBuild) {
    const std::wstring path = kData + L"\\Mendaro_x86_v3.700.exe";
    pc.fs().AddFile(path, bytes);
    pc.trust().SignContent(bytes, {os::trust::kValid, kTestSignerName, product, L"Mendaro.exe", L"1.0.0.1"});
    return path;
  }
  // Nothing was started elevated, and no batch waits to do it later.
  void ExpectNothingElevated() {
    // No batch script was started, no process command line starts with "runas " (rfind at 0 tests
    // for a prefix), and every launch ran as the desktop user.
    EXPECT_TRUE(pc.script().started.empty());
    for (const auto& h : pc.procs().history) EXPECT_NE(h.commandLine.rfind(L"runas ", 0), 0u);
    for (const auto& l : pc.launch().history) EXPECT_TRUE(l.asDesktopUser) << text::ToUtf8(l.file);
  }
  std::wstring message;
};

// The checked bytes stand under the final name, the running image beside them renamed, and
// the new program starts with the desktop user's rights: nothing waits in the program's
// folder (one others may write) for an elevated step to move or start it later.
TEST_F(ApplyUpdateTest, ReplacesInPlaceAndStartsTheNewProgramUnelevated) {
  // A hard link to a system file planted under the final name is replaced, not written through.
  pc.fs().AddFile(kFinal, "system file").links = 2;
  // Success returns true with an empty message. The final name then holds the new bytes with a
  // link count of 1, so the planted hard link was replaced, not written through. The running image
  // sits at ".old", no ".new" file remains, the download is gone and exactly one launch happened.
  ASSERT_TRUE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", &message));
  EXPECT_EQ(message, L"");
  EXPECT_EQ(pc.fs().Contents(kFinal), kNewBuild);
  EXPECT_EQ(pc.fs().Node(kFinal)->links, 1u);
  EXPECT_EQ(pc.fs().Contents(kSelf + L".old"), "MZ old build");
  EXPECT_FALSE(pc.fs().Exists(kSelf));
  EXPECT_FALSE(pc.fs().Exists(kFinal + L".new"));
  EXPECT_FALSE(pc.fs().Exists(kData + L"\\Mendaro_x86_v3.700.exe"));
  ASSERT_EQ(pc.launch().history.size(), 1u);
  EXPECT_EQ(pc.launch().history[0].file, kFinal);
  ExpectNothingElevated();

  // Under the same name as the running program.
  pc.launch().history.clear();
  // Restores the running image and removes ".old", so the second apply starts from the state of a
  // fresh run.
  pc.fs().AddFile(kSelf, "MZ old build");
  { uint32_t e = 0; pc.fs().Delete(kSelf + L".old", &e); }
  // Here the final name equals the running name: the running file is moved to ".old" first, and
  // the new bytes then take its name.
  ASSERT_TRUE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.627.exe", &message));
  EXPECT_EQ(pc.fs().Contents(kSelf), kNewBuild);
  EXPECT_EQ(pc.fs().Contents(kSelf + L".old"), "MZ old build");
  ExpectNothingElevated();
}

// The refusals run one after another; the checks at the end hold for all of them: the running
// image is unchanged, no ".old" remains, and nothing was launched.
TEST_F(ApplyUpdateTest, RefusalsLeaveTheRunningProgramAsItWasAndStartNothing) {
  // Nothing downloaded.
  EXPECT_FALSE(ApplyDownloadedUpdate(kData + L"\\missing.exe", L"Mendaro_x86_v3.700.exe", &message));
  EXPECT_EQ(message, L"更新失败，请稍后重试或手动替换程序文件。");
  // An empty path is refused just like a missing file.
  EXPECT_FALSE(ApplyDownloadedUpdate(L"", L"Mendaro_x86_v3.700.exe", &message));

  // Changed since the check: deleted, never put in place.
  std::wstring path = Downloaded();
  // Rewriting the file with unsigned bytes stands for a change after the check; the signature is
  // verified again at apply time, and the file is deleted.
  pc.fs().AddFile(path, "MZ tampered");
  EXPECT_FALSE(ApplyDownloadedUpdate(path, L"Mendaro_x86_v3.700.exe", &message));
  EXPECT_EQ(message.rfind(L"拒绝运行未通过校验的程序: ", 0), 0u) << text::ToUtf8(message);
  EXPECT_FALSE(pc.fs().Exists(path));

  // Signed by the maker, but another of its programs.
  path = Downloaded(L"Korvel Uninstaller", "MZ the maker's uninstaller");
  // The signer is the maker's, but the product name is not "Mendaro", so the file is refused and
  // the message names the product found.
  EXPECT_FALSE(ApplyDownloadedUpdate(path, L"Mendaro_x86_v3.700.exe", &message));
  EXPECT_NE(message.find(L"（不是预期的程序：产品名 Korvel Uninstaller）"), std::wstring::npos)
      << text::ToUtf8(message);
  EXPECT_FALSE(pc.fs().Exists(path));

  // The final name is held open by another program: the running one is put back.
  pc.fs().AddFile(kFinal, "in use").locked = true;
  // With the final name held open, the new bytes cannot be put in place; the running image is
  // renamed back and the message names the final path.
  EXPECT_FALSE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", &message));
  EXPECT_EQ(message, L"无法替换程序文件，已保留当前版本: " + kFinal);
  // Unlocks and deletes the blocker so the next case starts clean.
  pc.fs().Node(kFinal)->locked = false;
  { uint32_t e = 0; pc.fs().Delete(kFinal, &e); }

  // The new file cannot be written (a full disk): the running program is renamed back.
  pc.simStreams().failWritesAfter = 4;
  // The write of the new file fails, and afterwards nothing is left under the final name.
  EXPECT_FALSE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", &message));
  pc.simStreams().failWritesAfter.reset();
  EXPECT_EQ(message, L"无法替换程序文件，已保留当前版本: " + kFinal);
  EXPECT_FALSE(pc.fs().Exists(kFinal));

  EXPECT_EQ(pc.fs().Contents(kSelf), "MZ old build");
  EXPECT_FALSE(pc.fs().Exists(kSelf + L".old"));
  EXPECT_TRUE(pc.launch().history.empty());
  ExpectNothingElevated();
}

// The desktop shell cannot start it: the new program is in place all the same, and the user
// is told where to start it; this process still ends.
TEST_F(ApplyUpdateTest, ANewProgramTheShellCannotStartIsNamedForTheUser) {
  // Queues one error for the desktop shell's open of the new program.
  pc.launch().desktopOpenErrors.push_back(0x80004005);
  // Still a success: the new program is in place, and the message tells the user where to start
  // it.
  ASSERT_TRUE(ApplyDownloadedUpdate(Downloaded(), L"Mendaro_x86_v3.700.exe", &message));
  EXPECT_EQ(message, L"新版本已就位，请手动启动: " + kFinal);
  EXPECT_EQ(pc.fs().Contents(kFinal), kNewBuild);
  ExpectNothingElevated();
}

// Each message, including its path and its product-name suffix, must translate to text without
// characters in U+3000–U+9FFF, the range that holds CJK punctuation, kana and the unified
// ideographs.
TEST(SelfUpdateTexts, UpdateLinesHaveTheirEnglish) {
  for (const std::wstring& line :
       {std::wstring(L"新版本已就位，请手动启动: C:\\x.exe"),
        std::wstring(L"无法替换程序文件，已保留当前版本: C:\\x.exe"),
        std::wstring(L"拒绝运行未通过校验的程序: C:\\x.exe（不是预期的程序：产品名 Other）")}) {
    const std::wstring english = TranslateToEnglish(line);
    for (wchar_t c : english) EXPECT_FALSE(c >= 0x3000 && c <= 0x9FFF) << text::ToUtf8(english);
  }
}

TEST(SelfUpdateTexts, NewLinesHaveTheirEnglish) {
  for (const std::wstring& line :
       {std::wstring(L"上次更新失败：旧程序未退出，已保留当前版本"),
        std::wstring(L"上次更新失败：新程序无法放到位，已保留当前版本")}) {
    const std::wstring english = TranslateToEnglish(line);
    for (wchar_t c : english) EXPECT_FALSE(c >= 0x3000 && c <= 0x9FFF) << text::ToUtf8(english);
  }
}

// A marker file in kData whose content is "replace" makes the next start report the "could not put
// the new program in place" line. It is reported once: the second call returns "" and writes no
// detail line.
TEST_F(SelfUpdateTest, FailedReplacementIsReportedOnceAtTheNextStart) {
  pc.fs().AddFile(kData + L"\\" + kUpdateFailedMarkerName, "replace\r\n");
  EXPECT_EQ(ReportFailedUpdateOfLastRun(&lines), L"上次更新失败：新程序无法放到位，已保留当前版本");
  EXPECT_TRUE(lines.Has(L"上次更新失败：新程序无法放到位，已保留当前版本"));
  CollectedLines again;
  EXPECT_EQ(ReportFailedUpdateOfLastRun(&again), L"");
  EXPECT_TRUE(again.detail.empty());
}

}  // namespace
