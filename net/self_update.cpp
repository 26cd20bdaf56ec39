/*
 * Checks for newer builds of this tool and installs them. N5ProCheckMendaroUpdate reads the
 * built-in version, fetches the user guide page and picks a download link from it. It reads the
 * version carried in that URL and, when that version is higher, downloads the file into the data
 * folder and checks its signer and identity. ApplyDownloadedUpdate checks the file again on a held
 * handle, renames the running image aside, writes the held bytes under the final name and starts
 * the result through the desktop shell. DeleteUpdateLeftovers and ReportFailedUpdateOfLastRun tidy
 * up and report at the next start.
 */
#include "net/self_update.h"

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/format.h"
#include "core/repair_log.h"
#include "net/http_client.h"
#include "os/Os.h"
#include "os/text.h"
#include "core/trust/download_folder.h"
#include "core/trust/program_check.h"

namespace mendaro {

namespace {

constexpr const char* kTag = "N5ProCheckMendaroUpdate";
constexpr const char* kApplyTag = "ApplyDownloadedUpdate";
constexpr uint32_t kGuideTimeoutMs = 15000;
// The version resource of every build of this program.
const ProgramIdentity kOwnProgram{L"Mendaro", L"Mendaro.exe"};

// The UTF-8 form of the help host, used to compare with the raw page bytes and to build download
// URLs.
std::string HelpHostAnsi() { return text::ToUtf8(EndpointHost(Endpoint::HelpSite)); }

// Used only in report and log lines; the fetch itself passes host and path to HttpsGet separately.
std::wstring GuideAddress() {
  return L"https://" + EndpointHost(Endpoint::HelpSite) + kGuidePagePath;
}

bool IsUrlChar(char c) {
  // The characters a link may hold up to ".exe": anything but blanks, quotes and angle brackets.
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '"': case '\'': case '<': case '>':
      return false;
    default:
      return true;
  }
}

// Authority characters. ':' and '@' are included so that a port or a user part stays inside the
// authority, which then no longer equals the bare host.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':' || c == '@' || c == '_';
}

// Case folding covers ASCII A–Z only; any other byte, UTF-8 included, must match exactly.
bool EqualsNoCaseAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// What stands in front of a path link: nothing (relative), or "scheme://authority". Only
// "https://" + the help site's host is taken; any other host or scheme is passed over, so a
// page can never send the update elsewhere.
bool LinkPrefixAccepted(const std::string& page, size_t pathStart, const std::string& host) {
  size_t a = pathStart;
  while (a > 0 && IsHostChar(page[a - 1])) --a;
  // Example: in href="/downloads/… the byte before the path is a quote, so a stays at pathStart
  // and the link counts as relative.
  if (a < 2 || page[a - 1] != '/' || page[a - 2] != '/') return true;  // a relative link
  const std::string authority = page.substr(a, pathStart - a);
  const size_t slashes = a - 2;
  if (slashes == 0 || page[slashes - 1] != ':') return false;  // "//host/…" without a scheme
  const size_t colon = slashes - 1;
  size_t s = colon;
  while (s > 0 && ((page[s - 1] >= 'a' && page[s - 1] <= 'z') || (page[s - 1] >= 'A' && page[s - 1] <= 'Z')))
    --s;
  return EqualsNoCaseAscii(page.substr(s, colon - s), "https") && EqualsNoCaseAscii(authority, host);
}

bool IsDigitW(wchar_t c) { return c >= L'0' && c <= L'9'; }

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

}  // namespace

// The fields are written only after both numbers have parsed, so on false the version keeps what
// it held. Each number is checked against 32 bits after every digit, so "v4294967296.0" fails
// instead of wrapping.
bool ParseToolVersion(const std::wstring& textIn, ToolVersion& version) {
  size_t i = 0;
  if (i < textIn.size() && (textIn[i] == L'v' || textIn[i] == L'V')) ++i;
  uint64_t major = 0;
  size_t digits = 0;
  while (i < textIn.size() && IsDigitW(textIn[i])) {
    major = major * 10 + static_cast<uint64_t>(textIn[i] - L'0');
    if (major > 0xFFFFFFFFu) return false;
    ++i;
    ++digits;
  }
  // A '.' must follow the major digits directly: "v3" and "v3,1" fail.
  if (digits == 0 || i >= textIn.size() || textIn[i] != L'.') return false;
  ++i;
  uint64_t minor = 0;
  digits = 0;
  while (i < textIn.size() && IsDigitW(textIn[i])) {
    minor = minor * 10 + static_cast<uint64_t>(textIn[i] - L'0');
    if (minor > 0xFFFFFFFFu) return false;
    ++i;
    ++digits;
  }
  // At least one minor digit is required, so "v3." fails. Anything after the minor digits is
  // ignored, so "v3.7.1" gives 3, 7.
  if (digits == 0) return false;
  version.major = static_cast<uint32_t>(major);
  version.minor = static_cast<uint32_t>(minor);
  return true;
}

int CompareToolVersions(const ToolVersion& a, const ToolVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  return 0;
}

std::string AbsoluteDownloadUrl(const std::string& link) {
  if (link.empty()) return link;
  // rfind from position 0 tests whether the link starts with this text, and the test is
  // case-sensitive.
  if (link.rfind("https://", 0) == 0) return link;
  if (link[0] == '/') return "https://" + HelpHostAnsi() + link;
  return "https://" + HelpHostAnsi() + "/downloads/" + link;
}

bool FindUpdateDownloadUrl(const std::string& platform, const std::string& page, std::string& url) {
  url.clear();
  if (page.empty()) return false;
  const std::string preferred = "Mendaro_" + platform + "_";
  const std::string host = HelpHostAnsi();
  static const std::string kStarts[] = {"/downloads/Mendaro", "/assets/files/Mendaro"};
  std::string fallback;
  size_t pos = 0;
  // Each round takes whichever of the two prefixes occurs first from pos, so links come in page
  // order across both forms.
  while (pos < page.size()) {
    size_t start = std::string::npos, prefixLen = 0;
    for (const auto& s : kStarts) {
      size_t at = page.find(s, pos);
      if (at < start) {
        start = at;
        prefixLen = s.size();
      }
    }
    if (start == std::string::npos) break;
    size_t end = start + prefixLen;
    while (end < page.size() && IsUrlChar(page[end])) ++end;
    // The longest run that ends in ".exe", with at least one character after "Mendaro".
    const std::string run = page.substr(start, end - start);
    // rfind takes the last ".exe" of the run, so "/downloads/Mendaro_a.exe.exe" ends at the second
    // one. exe < prefixLen + 1 means nothing stands between "Mendaro" and ".exe".
    const size_t exe = run.rfind(".exe");
    if (exe == std::string::npos || exe < prefixLen + 1) {
      // On a miss the scan moves on one byte, so a prefix inside this run can still start a link.
      pos = start + 1;
      continue;
    }
    // Set before the host check, so a refused link is also stepped over whole.
    pos = start + exe + 4;
    if (!LinkPrefixAccepted(page, start, host)) {
      LogDebug(kTag, L"link on another host or scheme passed over: %s",
               text::FromUtf8(run.substr(0, exe + 4)));
      continue;
    }
    const std::string candidate = AbsoluteDownloadUrl(run.substr(0, exe + 4));
    if (fallback.empty()) fallback = candidate;
    // With platform "x86", a page listing /downloads/Mendaro_x64_v3.7.exe and then
    // /downloads/Mendaro_x86_v3.7.exe keeps the first as fallback and returns the second. Without
    // a platform match, the first accepted link is returned.
    if (candidate.find(preferred) != std::string::npos) {
      url = candidate;
      return true;
    }
  }
  if (fallback.empty()) return false;
  url = fallback;
  return true;
}

// Example "Mendaro_x86_V3.7.1.exe": the underscore after "x86" is found, then the letter 'V', then
// the run "3.7.1" (the '.' before "exe" is not followed by a digit). The result "V3.7.1" is read
// by ParseToolVersion as 3, 7.
std::wstring VersionFromDownloadUrl(const std::wstring& url) {
  const std::wstring prefix = L"Mendaro_";
  for (size_t at = url.find(prefix); at != std::wstring::npos; at = url.find(prefix, at + 1)) {
    size_t underscore = url.find(L'_', at + prefix.size());
    if (underscore == std::wstring::npos || underscore + 1 >= url.size()) continue;
    wchar_t letter = url[underscore + 1];
    // Any letter other than v or V moves on to the next "Mendaro_". An empty digit run below ends
    // the search at once with "".
    if (letter != L'v' && letter != L'V') continue;
    std::wstring run;
    for (size_t i = underscore + 2; i < url.size(); ++i) {
      if (IsDigitW(url[i])) run += url[i];
      else if (url[i] == L'.' && i + 1 < url.size() && IsDigitW(url[i + 1])) run += url[i];
      else break;
    }
    if (run.empty()) return L"";
    return std::wstring(1, letter) + run;
  }
  return L"";
}

// Both outputs are cleared first. HttpsGet succeeds for any HTTP status, so an error page reaches
// FindUpdateDownloadUrl and fails there as "no link found".
bool FetchUpdateInfo(std::wstring& url, std::wstring& version, const ProgressSink* sink) {
  url.clear();
  version.clear();
  const std::wstring address = GuideAddress();
  ReportLine(sink, L"正在访问官网用户手册：" + address);
  LogDebug(kTag, L"fetch handbook %s", address);

  std::string page;
  uint32_t error = 0;
  std::wstring failedCall;
  if (!HttpsGet(EndpointHost(Endpoint::HelpSite), kGuidePagePath, page, kGuideTimeoutMs, &error,
                &failedCall)) {
    // failedCall may come back empty, so a generic "HTTPS" label stands in for the report.
    const std::wstring call = failedCall.empty() ? std::wstring(L"HTTPS") : failedCall;
    ReportLine(sink, Fmt(L"获取用户手册页面失败（%s，win32=%lu）：%s", call, error, address),
               Fmt(L"Fetching the user guide page failed (%s, win32=%lu): %s", call, error, address));
    return false;
  }
  std::string found;
  if (!FindUpdateDownloadUrl(kUpdatePlatform, page, found)) {
    ReportLine(sink, L"用户手册页面已获取，但未解析到 Mendaro 下载地址；手册：" + address);
    LogDebug(kTag, L"htmlBytes=%zu platform=%s", page.size(), text::Widen(kUpdatePlatform));
    return false;
  }
  url = text::FromUtf8(found);
  version = VersionFromDownloadUrl(url);
  // On this path url has already been filled while the result is false.
  if (version.empty()) {
    ReportLine(sink, L"已解析下载地址但未能提取版本号：" + url,
               L"A download address was found but no version could be read from it: " + url);
    return false;
  }
  ReportLine(sink, L"解析到 Mendaro 下载地址：" + url);
  return true;
}

// Example: "v3.700" becomes "Mendaro_x86_v3.700.exe". The "x86" part is fixed here and is not
// taken from kUpdatePlatform.
std::wstring UpdateFileName(const std::wstring& version) {
  if (version.empty()) return L"";
  return L"Mendaro_x86_" + version + L".exe";
}

// Removes files named Mendaro_x86_<version>-<anything>.exe in the data folder, other than keepName
// (compared without case). A failed Find, including no match, returns quietly; a failed delete is
// only logged.
void DeleteStaleUpdateCopies(const std::wstring& version, const std::wstring& keepName) {
  auto& files = os::os().files();
  uint32_t e = 0;
  auto found = files.Find(std::wstring(kMendaroDataDir) + L"\\Mendaro_x86_" + version + L"-*.exe", &e);
  if (!found) return;
  for (const auto& entry : *found) {
    if (entry.isFolder || text::EqualsNoCase(entry.name, keepName)) continue;
    const std::wstring path = std::wstring(kMendaroDataDir) + L"\\" + entry.name;
    if (!files.Delete(path, &e)) LogDebug(kTag, L"stale copy not deleted: %s (%lu)", path, e);
  }
}

UpdateCheckResult N5ProCheckMendaroUpdate(const ProgressSink* sink) {
  // checked is set before any early return, so every result says a check was attempted. The other
  // fields change only on the paths below that set them.
  UpdateCheckResult r;
  r.checked = true;
  LogInfo(kTag, L"start");
  const std::wstring local = kLocalToolVersion;
  ToolVersion localVersion;
  if (local.empty()) {
    ReportLine(sink, L"Mendaro 内置版本号为空，跳过更新检查",
               L"Mendaro's built-in version is empty; update check skipped");
    LogInfo(kTag, L"done");
    return r;
  }
  if (!ParseToolVersion(local, localVersion)) {
    ReportLine(sink, L"Mendaro 版本号解析失败，跳过更新检查",
               L"Mendaro's version could not be read; update check skipped");
    LogInfo(kTag, L"done");
    return r;
  }
  uint32_t e = 0;
  const std::wstring self = os::os().processes().OwnExecutablePath(&e).value_or(L"");
  // For a path without a separator, or the empty fallback, find_last_of gives npos; npos + 1 wraps
  // to 0, so the whole text is logged.
  LogDebug(kTag, L"localBuiltInVersion=%s exeName=%s", local, self.substr(self.find_last_of(L"\\/") + 1));

  std::wstring url, published;
  if (!FetchUpdateInfo(url, published, sink)) {
    LogInfo(kTag, L"done");
    return r;
  }
  ToolVersion publishedVersion;
  if (!ParseToolVersion(published, publishedVersion)) {
    ReportLine(sink, L"Mendaro 官网版本号解析失败，跳过更新检查",
               L"The version on the Mendaro site could not be read; update check skipped");
    LogInfo(kTag, L"done");
    return r;
  }
  // A higher local version sets localIsNewer, and an equal one is only reported. Only a lower
  // local version goes on to the download.
  const int order = CompareToolVersions(localVersion, publishedVersion);
  if (order > 0) {
    r.localIsNewer = true;
    ReportLine(sink, L"无需更新");
    LogInfo(kTag, L"done");
    return r;
  }
  if (order == 0) {
    ReportLine(sink, L"Mendaro " + published + L" 已是最新版本", L"Mendaro " + published + L" is the latest version");
    LogInfo(kTag, L"done");
    return r;
  }

  const std::wstring name = UpdateFileName(published);
  const std::wstring target = std::wstring(kMendaroDataDir) + L"\\" + name;
  N5ProEnsureMendaroDataDir();
  ReportLine(sink, L"正在下载 Mendaro 官网新版本（" + published + L"）...",
             L"Downloading the new Mendaro version (" + published + L")...");
  std::wstring why;
  bool ok = PrepareDownloadTarget(kMendaroDataDir, target, &why);
  if (!ok) LogError(kTag, 0, L"download target refused: %s", why);
  // ok chains the steps: a refused target skips DownloadFileByUrl through the && and lands on the
  // same failure report.
  ok = ok && DownloadFileByUrl(url, target, kToolUpdateDownload, sink);
  if (!ok) {
    ReportLine(sink, L"Mendaro 更新包下载失败",
               L"Downloading the Mendaro update failed");
    LogInfo(kTag, L"done");
    return r;
  }
  // Only a build of this program the maker signed becomes the program; anything else is
  // removed at once.
  MakerProgramCheck check = CheckMakerProgram(target, kOwnProgram);
  // The hold is released right after the check, on success as well. ApplyDownloadedUpdate checks
  // the file again on its own held handle before using it.
  check.hold.reset();
  if (!check.ok) {
    uint32_t de = 0;
    os::os().files().Delete(target, &de);
    ReportLine(sink, check.refusal);
    LogInfo(kTag, L"done");
    return r;
  }
  // Only once the new file is accepted are the dash-suffixed copies of the same version removed.
  DeleteStaleUpdateCopies(published, name);
  r.downloaded = r.newerAvailable = true;
  r.downloadedFile = target;
  r.publishedVersion = published;
  ReportLine(sink, L"检测到 Mendaro 官网新版本（" + published + L"），当前版本为 " + local,
             L"New Mendaro version found on the site (" + published + L"); this version is " + local);
  LogInfo(kTag, L"done");
  return r;
}

bool ApplyDownloadedUpdate(const std::wstring& downloadedFile, const std::wstring& targetName,
                           std::wstring* message) {
  auto& o = os::os();
  auto& files = o.files();
  LogInfo(kApplyTag, L"start");
  // message always ends up holding the last line said, and each failure below says one line before
  // returning false.
  if (message) message->clear();
  auto say = [&](const std::wstring& line) {
    if (message) *message = line;
  };
  uint32_t e = 0;
  if (downloadedFile.empty() || targetName.empty() || !files.Exists(downloadedFile)) {
    LogError(kApplyTag, 0, L"no downloaded update to apply: %s", downloadedFile);
    say(L"更新失败，请稍后重试或手动替换程序文件。");
    return false;
  }
  auto self = o.processes().OwnExecutablePath(&e);
  if (!self) {
    LogError(kApplyTag, e, L"own path unreadable");
    say(L"更新失败，请稍后重试或手动替换程序文件。");
    return false;
  }
  // Checked once more right before it is put in place, and held from here on: what lands
  // under the final name is these very bytes. It must be a build of this program, not any
  // other file the maker signed.
  MakerProgramCheck check = CheckMakerProgram(downloadedFile, kOwnProgram);
  // On refusal the hold is released before deleting the downloaded file is tried.
  if (!check.ok) {
    check.hold.reset();
    files.Delete(downloadedFile, &e);
    LogError(kApplyTag, 0, L"downloaded update refused: %s", check.refusal);
    say(check.refusal);
    return false;
  }

  // Replaced here, while this process runs: a running image may be renamed, never written.
  // Nothing waits in a folder others may write to be moved or started later by an elevated
  // batch, and the failure path has nothing to start: this process simply runs on.
  const std::wstring folder = FolderOf(*self);
  const std::wstring finalPath = folder + L"\\" + targetName;
  // Example: self "C:\T\Mendaro.exe" and targetName "Mendaro_x86_v3.700.exe" give aside
  // "C:\T\Mendaro.exe.old" and finalPath "C:\T\Mendaro_x86_v3.700.exe", so sameName is false.
  const std::wstring aside = *self + kUpdateAsideSuffix;
  // When the new name equals the running one, finalPath is the running image itself. It is not
  // deleted; the rename below frees that name instead.
  const bool sameName = text::EqualsNoCase(finalPath, *self);
  auto refuse = [&](const wchar_t* what, const std::wstring& path, uint32_t error) {
    LogError(kApplyTag, error, L"%s: %s", what, path);
    say(L"无法替换程序文件，已保留当前版本: " + path);
    return false;
  };
  // A leftover aside file must go first, because the rename below is asked not to replace an
  // existing file.
  if (files.Exists(aside) && !files.Delete(aside, &e)) return refuse(L"earlier old copy not deleted", aside, e);
  if (!sameName && files.Exists(finalPath) && !files.Delete(finalPath, &e))
    return refuse(L"final name in use", finalPath, e);
  // Until this rename succeeds the running program is untouched; from here on, a failure moves it
  // back.
  if (!files.Move(*self, aside, false, &e)) return refuse(L"running program not renamed", *self, e);
  // On a failed write the partial file is removed and the image is renamed back. Errors of this
  // rollback are ignored, and the write's own error is the one reported.
  if (!CopyHeldToNewFile(*check.hold, finalPath, &e)) {
    uint32_t ignored = 0;
    files.Delete(finalPath, &ignored);
    files.Move(aside, *self, false, &ignored);
    return refuse(L"new program not written", finalPath, e);
  }
  // The hold is released only after the bytes are written. The result of deleting the downloaded
  // copy is not checked.
  check.hold.reset();
  files.Delete(downloadedFile, &e);

  // Started through the desktop shell with the user's own rights: it asks for elevation
  // itself, and that prompt shows the signer that was checked here.
  if (!o.launcher().OpenAsDesktopUser(finalPath, &e)) {
    LogError(kApplyTag, e, L"new program not started through the desktop shell: %s", finalPath);
    say(L"新版本已就位，请手动启动: " + finalPath);
  }
  LogInfo(kApplyTag, L"replaced %s -> %s (old image aside: %s)", *self, finalPath, aside);
  LogInfo(kApplyTag, L"done");
  return true;
}

// Matches only names of the form Mendaro_x86_v*.exe followed by the aside suffix. Folders and
// reparse points are passed over, and a file whose delete fails is logged and stays for a later
// start.
void DeleteUpdateLeftovers(const std::wstring& folder) {
  auto& files = os::os().files();
  uint32_t e = 0;
  auto found = files.Find(folder + L"\\Mendaro_x86_v*.exe" + kUpdateAsideSuffix, &e);
  if (!found) return;
  for (const auto& entry : *found) {
    if (entry.isFolder || (entry.attributes & os::kAttrReparsePoint)) continue;
    const std::wstring path = folder + L"\\" + entry.name;
    if (!files.Delete(path, &e)) LogDebug(kApplyTag, L"old program not deleted yet: %s (%lu)", path, e);
  }
}

std::wstring ReportFailedUpdateOfLastRun(const ProgressSink* sink) {
  auto& files = os::os().files();
  const std::wstring marker = std::wstring(kMendaroDataDir) + L"\\" + kUpdateFailedMarkerName;
  if (!files.Exists(marker)) return L"";
  uint32_t e = 0;
  auto bytes = files.ReadAll(marker, &e);
  // Marker content starting with "busy" selects the line saying the old program did not exit. Any
  // other content, or a marker that cannot be read, selects the line saying the new program could
  // not be put in place.
  const bool busy = bytes && bytes->rfind("busy", 0) == 0;
  const std::wstring line = busy ? L"上次更新失败：旧程序未退出，已保留当前版本"
                                 : L"上次更新失败：新程序无法放到位，已保留当前版本";
  ReportLine(sink, line);
  // If this delete fails, the marker stays and the line is reported again at the next start.
  files.Delete(marker, &e);
  return line;
}

}  // namespace mendaro
