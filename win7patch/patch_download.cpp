// Downloads of the update packages and the SP1 installer into the work folder, each checked
// against the SHA-1 that its catalogue file name carries before anything may run it.
#include <algorithm>

#include "net/http_client.h"
#include "core/trust/safe_files.h"
#include "os/text.h"
#include "win7patch/sha2_patch.h"

namespace mendaro {

namespace {
constexpr uint32_t kInvalidUrl = 12005;          // ERROR_WINHTTP_INVALID_URL
constexpr uint32_t kUnrecognizedScheme = 12006;  // ERROR_WINHTTP_UNRECOGNIZED_SCHEME

// Result of CrackUrl. Each scheme branch sets https and port together, so a successful parse never
// keeps a default that disagrees with the scheme.
struct UrlParts {
  bool https = true;
  std::wstring host;
  uint16_t port = 443;
  std::wstring path;
};

// "https://host[:port]/path" or "http://...". Host up to 255 and path up to 2047 characters.
bool CrackUrl(const std::wstring& url, UrlParts& parts, uint32_t* error) {
  std::wstring rest;
  if (text::StartsWithNoCase(url, L"https://")) {
    parts.https = true;
    parts.port = 443;
    rest = url.substr(8);
  } else if (text::StartsWithNoCase(url, L"http://")) {
    parts.https = false;
    parts.port = 80;
    rest = url.substr(7);
  } else {
    *error = kUnrecognizedScheme;
    return false;
  }
  // The authority ends at the first slash. With no slash the whole rest is the authority and the
  // path becomes "/". For example, "example.org:8080/a/b" gives authority "example.org:8080" and
  // path "/a/b".
  size_t slash = rest.find(L'/');
  std::wstring authority = rest.substr(0, slash);
  parts.path = slash == std::wstring::npos ? L"/" : rest.substr(slash);
  size_t colon = authority.find(L':');
  parts.host = authority.substr(0, colon);
  // The digit and length checks come before stoul, so stoul never sees a non-digit or an
  // overflowing value. "host:", "host:0" and "host:70000" all fail with kInvalidUrl.
  if (colon != std::wstring::npos) {
    std::wstring digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }) ||
        std::stoul(digits) == 0 || std::stoul(digits) > 65535) {
      *error = kInvalidUrl;
      return false;
    }
    parts.port = static_cast<uint16_t>(std::stoul(digits));
  }
  if (parts.host.empty() || parts.host.size() > 255 || parts.path.size() > 2047 ||
      parts.host.find_first_of(L" \t\r\n") != std::wstring::npos) {
    *error = kInvalidUrl;
    return false;
  }
  return true;
}

// A size that cannot be read counts as 0. It only appears in log lines.
uint64_t SizeOf(const std::wstring& path) { return os::os().files().Size(path).value_or(0); }

// Widens byte by byte, which gives the same text only for ASCII input such as hex digests and call
// names.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
}  // namespace

// Fetches through a ".downloading" temp file, so the destination name only ever receives a
// finished transfer. Setup-call failures and limit cut-offs end at once. Request, status,
// mid-transfer and length failures get one retry through DownloadFileByUrl.
bool Sha2PatchEngine::DownloadInto(const std::wstring& url, const std::wstring& destination,
                                   const Sha2Progress* progress) {
  auto& files = os::os().files();
  auto report = [&](int percent) {
    if (progress && *progress) (*progress)(percent, L"download");
  };
  const std::wstring temp = destination + L".downloading";
  uint32_t e = 0;
  // The download creates the file new; what stands at the name goes first, as a name.
  if (!DeleteFileChecked(temp, &e)) {
    WriteWin7Log(L"无法删除旧的临时文件: %s win32=%lu", temp, e);
    return false;
  }

  UrlParts parts;
  if (!CrackUrl(url, parts, &e)) {
    WriteWin7Log(L"URL 解析失败: %s win32=%lu", url, e);
    return false;
  }
  EnableModernTlsOnOldWindows();

  os::HttpRequest request;
  request.host = parts.host;
  request.port = parts.port;
  request.path = parts.path;
  request.https = parts.https;
  request.userAgent = L"RepairWin7Sha2/1.0";
  request.secureProtocols = 0xA80;  // TLS 1.0, 1.1 and 1.2
  request.resolveTimeoutMs = 60000;
  request.connectTimeoutMs = 60000;
  request.sendTimeoutMs = 60000;
  request.receiveTimeoutMs = 600000;
  request.maxBodyBytes = kWindowsPackageDownload.maxBytes;
  request.totalTimeoutMs = kWindowsPackageDownload.totalMs;
  // Starts at -1 so the first percent with a known length can be reported.
  int lastPercent = -1;
  if (progress) {
    // Nothing is reported without a known, non-zero length, and percent is capped at 100. A step
    // is reported only if it moves at least 2 points or reaches 100. From lastPercent 40, the
    // value 41 is skipped and 42 is reported. A reported multiple of 10 is also logged.
    request.onProgress = [&](uint64_t received, std::optional<uint64_t> length) {
      if (!length || *length == 0) return;
      int percent = static_cast<int>(std::min<uint64_t>(received * 100 / *length, 100));
      if (percent == lastPercent || (percent != 100 && percent - lastPercent <= 1)) return;
      lastPercent = percent;
      report(percent);
      if (percent % 10 == 0)
        WriteWin7Log(L"下载进度: %d%% (%llu / %lu)", percent, received, *length);
    };
    // The initial 0 is sent only when a progress pointer was given. The report lambda also skips
    // an empty std::function.
    report(0);
  }
  // The body is written to temp, not to the destination.
  os::HttpResponse r = os::os().http().Get(request, temp);

  // Cut off at a limit: a second try would only take as long again.
  if (r.ok && (r.bodyCapped || r.failedCall == "total time")) {
    WriteWin7Log(L"%s url=%s", r.bodyCapped ? DownloadTooLargeLine(kWindowsPackageDownload)
                                            : DownloadTooSlowLine(kWindowsPackageDownload), url);
    // Even with r.ok, the partial temp file is removed and the fallback is not tried.
    files.Delete(temp, &e);
    return false;
  }
  // Marks failures that come after the session and connection were set up. Those go to the
  // DownloadFileByUrl retry instead of ending the call.
  bool fallBack = false;
  if (!r.ok) {
    // Failures in opening the session, connecting or opening the request end the call without the
    // fallback.
    const std::wstring call = Wide(r.failedCall);
    if (call == L"WinHttpOpen") {
      WriteWin7Log(L"WinHttpOpen 失败 win32=%lu", r.error);
      DeleteFileChecked(temp, &e);
      return false;
    }
    if (call == L"WinHttpConnect") {
      WriteWin7Log(L"WinHttpConnect 失败 host=%s win32=%lu", parts.host, r.error);
      DeleteFileChecked(temp, &e);
      return false;
    }
    if (call == L"WinHttpOpenRequest") {
      WriteWin7Log(L"WinHttpOpenRequest 失败 win32=%lu", r.error);
      DeleteFileChecked(temp, &e);
      return false;
    }
    WriteWin7Log(L"下载请求失败 url=%s win32=%lu", url, r.error);
    fallBack = true;
  } else if (r.status < 200 || r.status > 299) {
    WriteWin7Log(L"下载 HTTP 状态异常 status=%lu url=%s", r.status, url);
    fallBack = true;
  } else if (!r.failedCall.empty()) {
    WriteWin7Log(L"下载中断 %s win32=%lu url=%s", Wide(r.failedCall), r.error, url);
    fallBack = true;
  } else if (r.contentLength && *r.contentLength != r.bytesReceived) {
    // A connection that closes early would otherwise leave a short file behind as a package.
    WriteWin7Log(L"下载内容不完整 (%llu / %llu) url=%s", r.bytesReceived, *r.contentLength, url);
    fallBack = true;
  }

  // The old destination is deleted first so the temp file can take its name. If the move fails,
  // the temp file is removed and the call fails.
  if (!fallBack) {
    files.Delete(destination, &e);
    if (!files.Move(temp, destination, false, &e)) {
      WriteWin7Log(L"重命名下载文件失败 %s -> %s win32=%lu", temp, destination, e);
      DeleteFileChecked(temp, &e);
      return false;
    }
    WriteWin7Log(L"下载完成: %s (%lu bytes)", destination, SizeOf(destination));
    report(100);
    return true;
  }

  // The fallback writes straight to the destination. It counts only if a file, not a folder, then
  // stands at that name. Progress restarts at 0 for the second transfer.
  DeleteFileChecked(temp, &e);
  WriteWin7Log(L"WinHttp 直连失败，改用 DownloadFileByUrl 重试: %s", url);
  report(0);
  if (DownloadFileByUrl(url, destination, kWindowsPackageDownload) && files.Exists(destination) &&
      !files.IsFolder(destination)) {
    WriteWin7Log(L"DownloadFileByUrl 下载完成: %s (%lu bytes)", destination, SizeOf(destination));
    report(100);
    return true;
  }
  return false;
}

// The returned hold is set only when the file at the destination has the pinned SHA-1; an empty
// result means failure. A matching existing file is reused without download. Otherwise the file is
// removed and up to two downloads are tried, each one verified.
os::VerifiedFile Sha2PatchEngine::ObtainPackage(const std::wstring& url,
                                                const std::wstring& destination,
                                                const std::string& pinnedSha1,
                                                const Sha2Progress& progress) {
  auto& files = os::os().files();
  auto& verification = os::os().verification();
  const std::wstring pinned = Wide(pinnedSha1);
  auto logSignature = [&](const os::FileVerification& r) {
    // Logged only: a Windows 7 without these very updates may be unable to check SHA-2
    // signatures, so the pinned hash is what decides.
    WriteWin7Log(L"签名检查(仅记录): %s trust=0x%08lX signer=%s", destination, r.trustResult,
                 r.signerSubject.empty() ? std::wstring(L"(none)") : r.signerSubject);
  };
  // Returns true when the file is gone, even if Delete itself reported failure. It fails only if
  // the file still exists, and then the caller gives up instead of downloading over it.
  auto remove = [&](const std::wstring& why) {
    uint32_t e = 0;
    if (!files.Delete(destination, &e) && files.Exists(destination)) {
      WriteWin7Log(L"%s，且无法删除: %s win32=%lu", why, destination, e);
      return false;
    }
    WriteWin7Log(L"%s，已删除: %s", why, destination);
    return true;
  };

  if (files.Exists(destination)) {
    os::VerifiedFile v = verification.Verify(destination, true);
    // The digest is compared exactly, so its case must match the pinned text.
    if (v.result.hashed && Wide(v.result.sha1) == pinned) {
      WriteWin7Log(L"跳过已存在文件: %s (%lu bytes)，SHA-1 校验通过", destination, v.result.size);
      logSignature(v.result);
      if (progress) progress(100, L"download");
      return v;
    }
    // The hold of a rejected file is dropped before the file is deleted. Only a matching file's
    // hold ever leaves this function.
    v.hold.reset();
    if (!remove(v.result.hashed ? Fmt(L"已存在文件 SHA-1 不符（%s）", Wide(v.result.sha1))
                                : Fmt(L"已存在文件无法校验 (win32=%lu)",
                                      v.result.opened ? v.result.hashError : v.result.openError)))
      return {};
  }

  // A failed download returns at once. Only a download whose file fails verification and is
  // removed leads to the second attempt, so at most two downloads happen.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) WriteWin7Log(L"重新下载一次: %s", url);
    // An empty progress function is passed as no callback at all.
    if (!DownloadInto(url, destination, progress ? &progress : nullptr)) return {};
    os::VerifiedFile v = verification.Verify(destination, true);
    if (v.result.hashed && Wide(v.result.sha1) == pinned) {
      WriteWin7Log(L"SHA-1 校验通过: %s (%s)", destination, pinned);
      logSignature(v.result);
      return v;
    }
    v.hold.reset();
    std::wstring why =
        v.result.hashed
            ? Fmt(L"下载文件 SHA-1 校验失败 期望 %s 实际 %s", pinned, Wide(v.result.sha1))
            : Fmt(L"下载文件无法校验 (win32=%lu)",
                  v.result.opened ? v.result.hashError : v.result.openError);
    if (!remove(why)) return {};
  }
  return {};
}

namespace {
struct KnownFile {
  const wchar_t* file;
  const char* sha1;
};
// The SP1 installers, named by the catalogue after their SHA-1 like the packages.
const KnownFile kSp1Files[] = {
    {L"windows6.1-kb976932-x64_74865ef2562006e51d7f9333b4a8d45b7a749dab.exe",
     "74865ef2562006e51d7f9333b4a8d45b7a749dab"},
    {L"windows6.1-kb976932-x86_c413c3864f960730581586f32c61fa7abae89275.exe",
     "c413c3864f960730581586f32c61fa7abae89275"},
};

std::wstring FileNameOf(const std::wstring& path) {
  size_t pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

// When set, this one entry replaces both SP1 entries, for both architectures.
const KnownFile* g_sp1ForTest = nullptr;
}  // namespace

// k is static so the pointer kept in g_sp1ForTest stays valid after return. Each call overwrites
// the previous override, and a null file restores the table.
void SetSp1InstallerForTest(const wchar_t* file, const char* sha1) {
  static KnownFile k;
  k = {file, sha1};
  g_sp1ForTest = file ? &k : nullptr;
}

namespace {
// Index 0 is the x64 entry and index 1 the x86 entry.
const KnownFile& Sp1Of(bool is64) { return g_sp1ForTest ? *g_sp1ForTest : kSp1Files[is64 ? 0 : 1]; }
}  // namespace

const wchar_t* Sp1InstallerFile(bool is64) { return Sp1Of(is64).file; }

// Searches the patch table first, then the SP1 names, ignoring case; the first match wins. An
// unknown name gives an empty string, which DownloadFileWithProgress treats as a refusal.
std::string PinnedSha1Of(const std::wstring& fileName) {
  for (const PatchSetRow& row : PatchSetTable())
    for (const PatchUpdate& u : row.updates)
      if (text::EqualsNoCase(u.file, fileName)) return u.sha1;
  for (bool is64 : {true, false})
    if (text::EqualsNoCase(Sp1Of(is64).file, fileName)) return Sp1Of(is64).sha1;
  return "";
}

bool Sha2PatchEngine::DownloadFile(const std::wstring& url, const std::wstring& destination) {
  return DownloadFileWithProgress(url, destination, nullptr);
}

bool Sha2PatchEngine::DownloadFileWithProgress(const std::wstring& url,
                                               const std::wstring& destination,
                                               const Sha2Progress& progress) {
  // Only the file-name part of the destination is looked up, so the pin follows the name whatever
  // folder holds it.
  std::string pinned = PinnedSha1Of(FileNameOf(destination));
  if (pinned.empty()) {
    // Nothing to check it against: such a file is never kept as a package.
    WriteWin7Log(L"未知的补丁文件名，拒绝下载: %s", destination);
    return false;
  }
  // Success means a held, verified file. The VerifiedFile itself is discarded on return.
  return ObtainPackage(url, destination, pinned, progress).hold != nullptr;
}

bool Sha2PatchEngine::DownloadAllPatches() {
  WriteWin7Log(L"======== 下载全部 SHA-2 相关补丁（填充工作目录） ========");
  if (!EnsureWorkDir()) return false;
  // Keying by file name downloads a file listed in several patch sets only once, in file-name
  // order. For a duplicate, the URL of the last row seen is the one used.
  std::map<std::wstring, std::wstring> byFile;
  for (const PatchSetRow& row : PatchSetTable())
    for (const PatchUpdate& u : row.updates)
      byFile[u.file] = CatalogUrl(std::wstring(u.urlPath) + u.file);
  bool allDownloaded = true;
  for (const auto& [file, url] : byFile) {
    WriteWin7Log(L"下载: %s", file);
    // A failed file is logged and the loop goes on with the rest.
    if (!DownloadFile(url, JoinPath(workDir, file))) {
      WriteWin7Log(L"下载失败: %s", file);
      allDownloaded = false;
    }
  }
  // The patch map is written even when a download failed. Both must succeed for the result to be
  // true.
  bool ok = WritePatchMapJson() && allDownloaded;
  WriteWin7Log(L"======== 全部补丁下载结束 allOk=%d ========", int(ok));
  return ok;
}

bool Sha2PatchEngine::DownloadCurrentOsPatches() {
  // With no key yet, the environment check runs, and the call fails if the key is still empty
  // afterwards. The OsEnvironment that the check fills is not used.
  if (env.patchMapKey.empty()) {
    OsEnvironment ignored;
    if (!CheckSystemEnvironment(ignored) || env.patchMapKey.empty()) return false;
  }
  const PatchSetRow* row = FindPatchSet(env.patchMapKey);
  if (!row) {
    WriteWin7Log(L"未找到当前系统对应补丁集: %s", env.patchMapKey);
    return false;
  }
  if (!EnsureWorkDir()) return false;
  bool ok = true;
  // Only the current system's row is fetched. One failure does not stop the remaining downloads,
  // but it makes the result false.
  for (const PatchUpdate& u : row->updates) {
    WriteWin7Log(L"下载当前系统补丁 %s -> %s", u.name, u.file);
    if (!DownloadFile(CatalogUrl(std::wstring(u.urlPath) + u.file), JoinPath(workDir, u.file)))
      ok = false;
  }
  return WritePatchMapJson() && ok;
}

}  // namespace mendaro
