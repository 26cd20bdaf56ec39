/*
 * Holds the two Windows 7 answers for the program run in atomics and asks the user only while one
 * is still undecided. ReadWin7Facts turns the reported version into the family and patch facts
 * both questions use. EnsureWin7Sp1Choice and N5ProEnsureWin7KvStrategy return a stored nonzero
 * answer at once; otherwise they decide, store and return it, so a later call shows no box.
 * SetWin7Answers fills both in advance. AcquireCompatibleInstaller reuses or downloads the
 * compatible installer in the data folder.
 */
#include "runtime/win7_strategy.h"

#include <atomic>

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/repair_log.h"
#include "net/http_client.h"
#include "os/Os.h"
#include "core/trust/download_folder.h"
#include "runtime/installer_source.h"
#include "core/ui_language.h"

namespace mendaro {

namespace {

// Written on the interface thread before a worker starts, read by workers: atomics, so the
// order of that hand-over never matters.
std::atomic<int> sp1Choice{0};
// Zero means undecided: both Ensure functions test the loaded value for nonzero, so a stored 0
// makes them decide again.
std::atomic<int> win7Strategy{0};

// A file is reused only when it is over 1 MiB and under 4 GiB (4 << 30 = 4294967296 bytes);
// anything at or beyond either bound is downloaded.
constexpr uint64_t kCompatibleMinBytes = 1048576;      // a smaller file is an error page
constexpr uint64_t kCompatibleMaxBytes = 4ull << 30;

// Without a sink, the boxes have no owner window.
void* Owner(const ProgressSink* sink) { return sink ? sink->window : nullptr; }

}  // namespace

int Sp1Choice() { return sp1Choice.load(); }
int Win7RuntimeStrategy() { return win7Strategy.load(); }

// Any nonzero value makes the matching Ensure function return it without a box.
void SetWin7Answers(int sp1, int strategy) {
  sp1Choice.store(sp1);
  win7Strategy.store(strategy);
}
// Both back to zero, so the next call of either Ensure function decides again.
void ResetWin7AnswersForTest() { SetWin7Answers(0, 0); }
void SetWin7AnswersForTest(int sp1, int strategy) { SetWin7Answers(sp1, strategy); }

Win7Facts ReadWin7Facts() {
  Win7Facts f;
  os::WindowsVersion v = os::os().system().Version();
  // Major 0 means the version could not be read. Every fact stays false, and both questions then
  // settle on 1 without asking.
  if (v.major == 0) return f;
  f.read = true;
  uint32_t sp = v.servicePackMajor;
  // Some systems report the Service Pack only through the build number.
  if (sp == 0 && (v.build == 6001 || v.build == 7601)) sp = 1;
  if (sp == 0 && v.build == 6002) sp = 2;
  // Only NT 6.1 and 6.0 are affected; any other version leaves every fact except read false.
  if (v.major == 6 && v.minor == 1) {
    f.affectedFamily = true;
    f.canPatchDirectly = sp >= 1;
  } else if (v.major == 6 && v.minor == 0) {
    f.affectedFamily = true;
    f.canPatchDirectly = sp >= 2;
  }
  // The same reading as the patch state: 7601 without a Service Pack number is SP1.
  f.win7Sp0 = v.major == 6 && v.minor == 1 && sp == 0;
  return f;
}

int EnsureWin7Sp1Choice(const ProgressSink* sink) {
  // A stored answer, including one from SetWin7Answers, is returned without reading the version.
  if (int c = sp1Choice.load()) return c;
  Win7Facts f = ReadWin7Facts();
  // 1 (not needed) unless this is Windows 7 without a Service Pack; only that case shows the box,
  // where Yes gives 2 and any other answer gives 3.
  int choice = 1;
  if (f.read && f.win7Sp0) {
    int answer = ShowBox(
        Owner(sink),
        {L"检测到当前系统为 Windows 7 SP0（未安装 Service Pack 1）。\r\n\r\n安装Korvel用户工具 / SHA-2 "
         L"补丁前，需要先安装 Windows 7 SP1（KB976932）。\r\n安装包约 900MB，下载与安装可能需要较长时间。"
         L"\r\n\r\n是否立即下载并安装 Windows 7 SP1？\r\n（选择“是”将显示下载/安装进度；安装完成后需重启再继续一键修复）",
         L"This system is Windows 7 SP0 (Service Pack 1 not installed).\r\n\r\nBefore the Korvel user tool or the "
         L"SHA-2 patches can be installed, Windows 7 SP1 (KB976932) must be installed.\r\nThe package is about "
         L"900 MB; downloading and installing it can take a long time.\r\n\r\nDownload and install Windows 7 SP1 "
         L"now?\r\n(\"Yes\" shows the download and install progress; restart when it is done, then run the "
         L"one-click repair again)"},
        {L"Korvel一键修复 - Windows 7 SP0", L"Korvel One-Click Repair - Windows 7 SP0"},
        os::kMbYesNo | os::kMbIconQuestion);
    if (answer == os::kIdYes) {
      choice = 2;
      ReportLine(sink, L"用户同意下载安装 Windows 7 SP1（KB976932）");
    } else {
      choice = 3;
      ReportLine(sink, L"用户取消 Windows 7 SP1 下载安装",
                 L"The user cancelled the Windows 7 SP1 download and install");
    }
  }
  // Stored even when no box was shown, so later calls return it without reading the facts again.
  sp1Choice.store(choice);
  return choice;
}

int N5ProEnsureWin7KvStrategy(const ProgressSink* sink) {
  if (int s = win7Strategy.load()) return s;
  Win7Facts f = ReadWin7Facts();
  int strategy = 1;
  // Asked only on 6.0 with SP2 or later, or 6.1 with SP1 or later: Yes gives the compatible
  // runtime (2), any other answer keeps 1.
  if (f.read && f.affectedFamily && f.canPatchDirectly) {
    int answer = ShowBox(
        Owner(sink),
        {L"检测到当前系统存在 SHA-2 签名相关兼容问题（如 Windows 7 SP1）。\r\n\r\n【是】使用兼容版低版本 kv"
         L"（2.4.0.55305，推荐，无需打系统补丁）\r\n【否】尝试安装系统补丁后再装最新版 kv（补丁安装较繁琐，"
         L"可能需重启，不推荐）\r\n\r\n本次运行内记住选择；关闭并重启修复工具后将重新询问。",
         L"SHA-2 signature compatibility issue detected on this system (for example Windows 7 SP1).\r\n\r\n"
         L"[Yes] Use the compatible older KV (2.4.0.55305, recommended, no system patches needed)\r\n[No] Try to "
         L"install the system patches, then the latest KV (patching is cumbersome and may need a restart; not "
         L"recommended)\r\n\r\nThe choice is kept for this run; the repair tool asks again after it is "
         L"closed and started again."},
        {L"Korvel一键修复 - Win7 安装策略", L"Korvel One-Click Repair - Windows 7 install strategy"},
        os::kMbYesNo | os::kMbIconQuestion);
    if (answer == os::kIdYes) {
      strategy = 2;
      ReportLine(sink, L"已选择：使用兼容版低版本 kv（跳过 SHA-2 补丁，推荐）");
    } else {
      ReportLine(sink, L"已选择：尝试安装 SHA-2 补丁并使用最新版 kv",
                 L"Chosen: try to install the SHA-2 patches and use the latest KV");
    }
    win7Strategy.store(strategy);
    LogDebug("N5ProEnsureWin7KvStrategy", L"strategy=%d", strategy);
    return strategy;
  }
  // An affected system too old to patch gets the compatible runtime without a question; an
  // unaffected or unread system keeps 1.
  if (f.read && f.affectedFamily) {
    strategy = 2;
    ReportLine(sink, L"当前系统 SP 级别不足，将使用兼容版低版本 kv",
               L"The Service Pack level is too low; the compatible older KV will be used");
  }
  win7Strategy.store(strategy);
  return strategy;
}

bool AcquireCompatibleInstaller(std::wstring& path, const ProgressSink* sink) {
  // Cleared first, so a false return leaves no path behind.
  path.clear();
  N5ProEnsureMendaroDataDir();
  const std::wstring target = std::wstring(kMendaroDataDir) + L"\\" + kCompatibleInstallerName;
  auto& files = os::os().files();
  // The size only sorts out an error page saved under the name; whether the file is the
  // maker's is checked right before it runs.
  auto size = files.Size(target);
  // Attributes shows that something is at the name, and the size must be readable too. For
  // example, an error page of a few KB fails the lower bound and leads to the download.
  if (files.Attributes(target) && size && *size > kCompatibleMinBytes && *size < kCompatibleMaxBytes) {
    path = target;
    ReportLine(sink, L"已找到兼容版 kv：" + path,
               L"Compatible KV found: " + path);
    return true;
  }
  ReportLine(sink, std::wstring(L"正在下载兼容版低版本 kv：") + kCompatibleInstallerName,
             std::wstring(L"Downloading the compatible older KV: ") + kCompatibleInstallerName);
  std::wstring why;
  // The download runs only once PrepareDownloadTarget accepts the target, from the help site host
  // plus the fixed path. A refusal is logged with its reason, and the user sees the same failure
  // line as for a failed download.
  bool ok = PrepareDownloadTarget(kMendaroDataDir, target, &why);
  if (!ok) LogError("AcquireCompatibleInstaller", 0, L"download target refused: %s", why);
  else
    ok = DownloadFileByUrl(L"https://" + EndpointHost(Endpoint::HelpSite) + kCompatibleInstallerPath,
                           target, kInstallerDownload, sink);
  if (!ok) {
    ReportLine(sink, L"兼容版 kv 下载失败",
               L"Downloading the compatible KV failed");
    return false;
  }
  // The path is set only after a successful download.
  path = target;
  ReportLine(sink, L"兼容版 kv 下载完成：" + path,
             L"Compatible KV downloaded: " + path);
  return true;
}

}  // namespace mendaro
