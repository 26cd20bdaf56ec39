/*
 * Tests the HTTPS client, the downloader and two page scanners against a simulated PC whose
 * network, disk, registry and clock are set per test. HttpsGet is held to returning any status
 * with its body, naming the failing call and error, asking once more only after the TLS library's
 * own internal error, timing out on the simulated clock and cutting page bodies at a cap.
 * DownloadFileByUrl is held to keeping only a complete 200 answer, never writing through an
 * existing part file, leaving nothing behind on failure and stopping at size, time and redirect
 * limits. FindHrefUrl and FindSiteDownloadPaths are run over crafted pages, including 50 KB runs.
 */
#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "net/http_client.h"
#include "net/page_scan.h"
#include "os/sim/SimPc.h"
#include "tests/unit/collected_lines.h"

using namespace mendaro;

namespace {

// pc is declared before use, so it is built first and destroyed last, and use never outlives the
// PC it binds. The constructor clears the once-per-process TLS flag, so every test starts able to
// write the TLS registry values.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() { ResetModernTlsOnceFlag(); }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  const std::wstring dir = L"C:\\ProgramData\\korvel";
  std::wstring Target() { return dir + L"\\kv_tool.exe"; }
  // Target lies in dir, which exists on the simulated disk before each test body runs.
  void SetUp() override { pc.fs().AddFolder(dir); }
};

// Only the status and body are set; every other reply field keeps its default.
sim::SimHttpReply Reply(uint32_t status, std::string body) {
  sim::SimHttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Only major and minor change; the TLS test below switches between 10.0 and 6.1.
void SetVersion(sim::SimPc& pc, uint32_t major, uint32_t minor) {
  pc.sys().version.major = major;
  pc.sys().version.minor = minor;
}

// Client key whose values the TLS test reads after a request on old Windows.
const wchar_t* kTlsKey =
    L"SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Client";
// Read in both the 64-bit and the 32-bit registry views, since each view holds its own copy.
const wchar_t* kWinHttpKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\WinHttp";

}  // namespace

TEST_F(HttpClientTest, GetReturnsAnyBodyAndNamesTheFailingCall) {
  pc.net().Serve(L"tools.test", L"/tools.html", Reply(404, "<html>not here</html>"));
  std::string body;
  // Preset to non-zero and non-empty values, so the asserts prove that a success clears error and
  // call rather than leaving them as they were.
  uint32_t error = 1, status = 0;
  std::wstring call = L"x";
  // A 404 is still a completed request: true, with the body and the status filled in.
  ASSERT_TRUE(HttpsGet(L"tools.test", L"/tools.html", body, 8000, &error, &call, &status));
  EXPECT_EQ(body, "<html>not here</html>");
  EXPECT_EQ(status, 404u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(call, L"");
  EXPECT_EQ(FetchPage(L"tools.test", L"/tools.html"), "<html>not here</html>");

  sim::SimHttpReply bad;
  // The request fails at this named call with this error, and no body is received.
  bad.failAt = "WinHttpSendRequest";
  bad.failError = 12175;  // untrusted certificate
  pc.net().ServeHost(L"badcert.test", bad);
  EXPECT_FALSE(HttpsGet(L"badcert.test", L"/", body, 8000, &error, &call));
  EXPECT_EQ(call, L"WinHttpSendRequest");
  EXPECT_EQ(error, 12175u);
  // The body from the earlier call is cleared on failure.
  EXPECT_EQ(body, "");
  // An unserved host gives FetchPage an empty string.
  EXPECT_EQ(FetchPage(L"nowhere.test", L"/"), "");
}

TEST_F(HttpClientTest, OnlyTheSecureChannelsInternalErrorIsAskedOnceMore) {
  // The TLS library's own failure inside this process is asked once more, and one more such
  // failure is the answer; a failure of the server's (an untrusted certificate) is final.
  struct Case {
    const char* what;
    uint32_t error;
    int failures;
    bool ok;
    size_t requests;
  };
  // requests is the number of attempts the server sees. An internal error that comes once succeeds
  // on the second attempt; one that comes twice fails after two attempts, with no third; the other
  // errors get one attempt only.
  const Case cases[] = {
      {"internal error once", kSecureChannelInternalError, 1, true, 2},
      {"internal error twice", kSecureChannelInternalError, 2, false, 2},
      {"untrusted certificate", 12175, 1, false, 1},
      {"timed out", 12002, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh PC for each case, bound for the case's scope, so requests counts only this case's
    // attempts.
    sim::SimPc fresh;
    os::ScopedOs use(fresh);
    sim::SimHttpReply reply = Reply(200, "success");
    reply.failAt = "WinHttpSendRequest";
    reply.failError = c.error;
    // The first failTimes attempts fail, and after them the reply is 200 with "success".
    reply.failTimes = c.failures;
    fresh.net().ServeHost(L"flaky.test", reply);
    std::string body;
    uint32_t error = 0;
    EXPECT_EQ(HttpsGet(L"flaky.test", L"/ping.do", body, 8000, &error), c.ok);
    EXPECT_EQ(fresh.net().requests.size(), c.requests);
    if (c.ok) EXPECT_EQ(body, "success");
    else EXPECT_EQ(error, c.error);
  }
}

TEST_F(HttpClientTest, SlowServerAgainstTheCallersTimeOut) {
  sim::SimHttpReply slow = Reply(200, "late");
  // The reply needs 10 s against an 8000 ms time-out.
  slow.delayMs = 10000;
  pc.net().ServeHost(L"slow.test", slow);
  std::string body;
  uint32_t error = 0;
  std::wstring call;
  uint64_t t0 = pc.simClock().TickCount64();
  EXPECT_FALSE(HttpsGet(L"slow.test", L"/", body, 8000, &error, &call));
  EXPECT_EQ(call, L"WinHttpReceiveResponse");
  EXPECT_EQ(error, 12002u);
  // Elapsed time equals the time-out exactly, because the wait runs on the simulated clock.
  EXPECT_EQ(pc.simClock().TickCount64() - t0, 8000u);
  EXPECT_EQ(FetchPage(L"slow.test", L"/"), "late");  // 15 seconds are enough
}

// A partial file left at the download's name as a hard link to a system file: the download
// makes its file new, and the system file keeps its bytes.
TEST_F(HttpClientTest, ADownloadIsNeverWrittenThroughALinkedPartFile) {
  pc.net().Serve(L"dl.test", L"/ok.exe", Reply(200, "MZ fresh"));
  const std::wstring system = L"C:\\Windows\\System32\\kernel32.dll";
  pc.fs().AddFile(system, "kernel");
  // The part file and the system DLL share one node, so writing into the part file would change
  // the DLL.
  pc.fs().AddHardLink(Target() + L".part", system);
  ASSERT_TRUE(DownloadFileByUrl(L"https://dl.test/ok.exe", Target(), kInstallerDownload));
  EXPECT_EQ(pc.fs().Contents(Target()), "MZ fresh");
  // A link count of 1 shows the target is a new node, not the system file's.
  EXPECT_EQ(pc.fs().Node(Target())->links, 1u);
  EXPECT_EQ(pc.fs().Contents(system), "kernel");
}

TEST_F(HttpClientTest, DownloadKeepsOnlyACompleteSuccessfulAnswer) {
  // The length argument keeps the 10 bytes, including the NUL after 0x90.
  pc.net().Serve(L"dl.test", L"/ok.exe", Reply(200, std::string("MZ\x90\0payload", 10)));
  pc.net().Serve(L"dl.test", L"/missing.exe", Reply(404, "<html>404</html>"));
  sim::SimHttpReply cut = Reply(200, "MZ half");
  // The header promises 4096 bytes, but only 7 arrive, and that gives the log line "7 of 4096".
  cut.contentLengthOverride = 4096;  // the connection broke off early
  pc.net().Serve(L"dl.test", L"/cut.exe", cut);
  sim::SimHttpReply noLength = Reply(200, "MZ streamed");
  // Without a Content-Length there is nothing to compare with, and the download is kept (see
  // below).
  noLength.sendContentLength = false;
  pc.net().Serve(L"dl.test", L"/stream.exe", noLength);

  ASSERT_TRUE(DownloadFileByUrl(L"https://dl.test/ok.exe", Target(), kInstallerDownload));
  EXPECT_EQ(pc.fs().Contents(Target()), std::string("MZ\x90\0payload", 10));
  // The request log holds the host followed by the path, which itself starts with a slash.
  EXPECT_EQ(pc.net().requests.back(), L"dl.test//ok.exe");

  // Failures leave the earlier good file alone and no partial file behind.
  for (const wchar_t* url : {L"https://dl.test/missing.exe", L"https://dl.test/cut.exe",
                             L"https://unknown.test/x.exe"}) {
    EXPECT_FALSE(DownloadFileByUrl(url, Target(), kInstallerDownload)) << url;
    EXPECT_EQ(pc.fs().Contents(Target()), std::string("MZ\x90\0payload", 10)) << url;
    EXPECT_FALSE(pc.fs().Exists(Target() + L".part")) << url;
  }
  // Error-level lines of the repair log, searched below for one line per failed download.
  const std::wstring errors = pc.RepairLogText(L"error");
  EXPECT_NE(errors.find(L"[DownloadFileByUrl] HTTP status 404 url=https://dl.test/missing.exe"), std::wstring::npos);
  EXPECT_NE(errors.find(L"incomplete: 7 of 4096 bytes url=https://dl.test/cut.exe"), std::wstring::npos);
  // The unknown host fails at the send call with WinHTTP error 12007, name not resolved.
  EXPECT_NE(errors.find(L"request failed at WinHttpSendRequest url=https://unknown.test/x.exe (Win32=12007)"),
            std::wstring::npos);
  ASSERT_TRUE(DownloadFileByUrl(L"https://dl.test/stream.exe", Target(), kInstallerDownload));
  EXPECT_EQ(pc.fs().Contents(Target()), "MZ streamed");

  // A user name in Chinese reaches the file system unchanged.
  const std::wstring chinese = L"C:\\Users\\张伟\\Downloads";
  pc.fs().AddFolder(chinese);
  ASSERT_TRUE(DownloadFileByUrl(L"https://dl.test/ok.exe", chinese + L"\\工具.exe", kInstallerDownload));
  EXPECT_TRUE(pc.fs().Exists(chinese + L"\\工具.exe"));

  // A folder that cannot be written: false, nothing left.
  pc.fs().Node(dir)->denyWrite = true;
  // With the folder denying writes, the download fails and leaves no file of that name.
  EXPECT_FALSE(DownloadFileByUrl(L"https://dl.test/ok.exe", dir + L"\\new.exe", kInstallerDownload));
  EXPECT_FALSE(pc.fs().Exists(dir + L"\\new.exe"));
}

// A server may send without end, trickle for ever, or send the download elsewhere: each
// stops at its limit, says so, and leaves no file.
TEST_F(HttpClientTest, DownloadsStopAtTheirLimits) {
  // The size and time limits are 16 bytes and 30000 ms; the 17-byte body goes over the size limit,
  // while 16 bytes fit.
  const DownloadLimits small{16, 30000};
  pc.net().Serve(L"dl.test", L"/big.exe", Reply(200, std::string(17, 'x')));
  pc.net().Serve(L"dl.test", L"/fits.exe", Reply(200, std::string(16, 'x')));
  sim::SimHttpReply slow = Reply(200, "MZ slow");
  slow.delayMs = 45000;  // each call within its time-out, the whole beyond the limit
  pc.net().Serve(L"dl.test", L"/slow.exe", slow);
  // A 302 is not followed, so the download fails like any other non-200 answer.
  sim::SimHttpReply moved = Reply(302, "");
  pc.net().Serve(L"dl.test", L"/moved.exe", moved);
  // Collects the lines the downloader passes to the sink, so their text can be checked.
  CollectedLines lines;
  for (const wchar_t* url : {L"https://dl.test/big.exe", L"https://dl.test/slow.exe", L"https://dl.test/moved.exe"}) {
    EXPECT_FALSE(DownloadFileByUrl(url, Target(), small, &lines.sink)) << url;
    EXPECT_FALSE(pc.fs().Exists(Target())) << url;
    EXPECT_FALSE(pc.fs().Exists(Target() + L".part")) << url;
  }
  // The size-limit line prints the limit in whole megabytes, so 16 bytes reads as 0 MB.
  EXPECT_TRUE(lines.Has(L"下载超过大小上限 0 MB，已停止"));
  // The time-limit line prints 30000 ms as 1 minute.
  EXPECT_TRUE(lines.Has(L"下载超过时间上限 1 分钟，已停止"));
  ASSERT_TRUE(DownloadFileByUrl(L"https://dl.test/fits.exe", Target(), small));
  EXPECT_EQ(pc.fs().Contents(Target()).size(), 16u);
}

TEST_F(HttpClientTest, MalformedUrlsMakeNoRequest) {
  // No scheme, no path, or an empty host: each is rejected before any request is made.
  for (const wchar_t* url : {L"dl.test/ok.exe", L"https://dl.test", L"https:///x.exe"})
    EXPECT_FALSE(DownloadFileByUrl(url, Target(), kInstallerDownload)) << url;
  EXPECT_TRUE(pc.net().requests.empty());
}

TEST_F(HttpClientTest, ModernTlsSwitchedOnOnceAndOnlyOnOldWindows) {
  pc.net().ServeHost(L"h.test", Reply(200, "x"));
  auto& reg = pc.reg();
  std::string body;
  SetVersion(pc, 10, 0);
  ASSERT_TRUE(HttpsGet(L"h.test", L"/", body, 1000));
  // On Windows 10.0 the TLS key is not even created.
  EXPECT_FALSE(reg.KeyExists(os::RegRoot::LocalMachine, kTlsKey, os::RegView::Default));

  // Cleared again, so the 6.1 request may write the values once.
  ResetModernTlsOnceFlag();
  SetVersion(pc, 6, 1);
  ASSERT_TRUE(HttpsGet(L"h.test", L"/", body, 1000));
  EXPECT_EQ(reg.GetDword(os::RegRoot::LocalMachine, kTlsKey, L"DisabledByDefault"), 0u);
  EXPECT_EQ(reg.GetDword(os::RegRoot::LocalMachine, kTlsKey, L"Enabled"), 1u);
  // 0xA00 is the WinHttp flag pair for TLS 1.1 and TLS 1.2.
  EXPECT_EQ(reg.GetDword(os::RegRoot::LocalMachine, kWinHttpKey, L"DefaultSecureProtocols", os::RegView::Bits64), 0xA00u);
  EXPECT_EQ(reg.GetDword(os::RegRoot::LocalMachine, kWinHttpKey, L"DefaultSecureProtocols", os::RegView::Bits32), 0xA00u);
  // Once per process: a value reset by someone else is not written again.
  reg.SetDword(os::RegRoot::LocalMachine, kTlsKey, L"Enabled", 0);
  // The download's request, now on 6.1, goes through the same once-only switch and leaves Enabled
  // at 0.
  ASSERT_TRUE(DownloadFileByUrl(L"https://h.test/f", Target(), kInstallerDownload));
  EXPECT_EQ(reg.GetDword(os::RegRoot::LocalMachine, kTlsKey, L"Enabled"), 0u);
}

TEST(PageScan, ToolsPageLinks) {
  const std::string longValue(50 * 1024, 'a');
  struct Case {
    const char* what;
    std::string page;
    const char* keyword;
    const char* extension;
    std::string url;
  } cases[] = {
      {"first of two", "<a href=\"https://cdn.x/a/kv_windows_2.7.exe\">1</a><a href=\"https://cdn.x/kv_windows_3.exe\">",
       "windows", ".exe", "https://cdn.x/a/kv_windows_2.7.exe"},
      {"a link without the keyword is passed over",
       "<a href=\"https://cdn.x/mac.exe\"><a href=\"https://cdn.x/dl/norvas4_pkg.zip\">", "norvas4", ".zip",
       "https://cdn.x/dl/norvas4_pkg.zip"},
      {"nothing between keyword and extension", "href=\"https://x/windows.exe\"", "windows", ".exe", ""},
      {"nothing between https:// and keyword", "href=\"https://windows_kv.exe\"", "windows", ".exe", ""},
      {"the keyword twice, the second one fits", "href=\"https://windows/x/windows_a.exe\"", "windows",
       ".exe", "https://windows/x/windows_a.exe"},
      {"case-sensitive", "href=\"https://x/Windows_a.EXE\"", "windows", ".exe", ""},
      {"not https", "href=\"http://x/windows_a.exe\"", "windows", ".exe", ""},
      {"extension not at the end", "href=\"https://x/windows_a.exe?x=1\"", "windows", ".exe", ""},
      // One long attribute: the standard library's matcher recursed once per character here
      // and overflowed the stack.
      {"50 KB attribute without a closing quote", "<a href=\"https://" + longValue, "windows", ".exe", ""},
      {"50 KB attribute that is a link", "<a href=\"https://x/windows_" + longValue + ".exe\">", "windows",
       ".exe", "https://x/windows_" + longValue + ".exe"},
      {"empty page", "", "windows", ".exe", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FindHrefUrl(c.page, c.keyword, c.extension), c.url) << c.what;
}

TEST(PageScan, GuidePageLinks) {
  const std::string longRun(50 * 1024, 'b');
  struct Case {
    const char* what;
    std::string page;
    std::vector<std::string> paths;
  } cases[] = {
      {"absolute and relative, in order",
       "<a href=\"https://help.x/downloads/Mendaro_x64_v3.7.exe\">a</a> see /assets/files/Mendaro_x86_v3.7.exe.",
       {"/downloads/Mendaro_x64_v3.7.exe", "/assets/files/Mendaro_x86_v3.7.exe"}},
      {"a link ends at the last extension of its run", "'/downloads/Mendaro_a.exe.bak.exe'",
       {"/downloads/Mendaro_a.exe.bak.exe"}},
      {"white space, quotes and brackets end a link", "/downloads/Mendaro_a b.exe /downloads/Mendaro<x.exe",
       {}},
      {"nothing after the stem", "/downloads/Mendaro.exe", {}},
      {"another folder", "/files/Mendaro_x.exe", {}},
      {"a run without extension, then a link", "/downloads/Mendaro_" + longRun + " /downloads/Mendaro_1.exe",
       {"/downloads/Mendaro_1.exe"}},
      {"50 KB link", "\"/downloads/Mendaro_" + longRun + ".exe\"", {"/downloads/Mendaro_" + longRun + ".exe"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindSiteDownloadPaths(c.page, "Mendaro", ".exe"), c.paths) << c.what;
}

TEST(PageScan, PageBodiesAreCutAtTheCap) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  sim::SimHttpReply big;
  big.body = std::string(kPageBodyMax + 100, 'x');
  pc.net().ServeHost(L"h.test", big);
  std::string body;
  ASSERT_TRUE(HttpsGet(L"h.test", L"/", body, 1000));
  // The cap is the 4194304 bytes named in the log line; a longer body is cut to it, the call still
  // succeeds, and the cut is logged as an error.
  EXPECT_EQ(body.size(), kPageBodyMax);
  EXPECT_NE(pc.RepairLogText(L"error").find(L"[HttpsGet] body cut at 4194304 bytes: https://h.test/"),
            std::wstring::npos);
}
