/*
 * Wraps the os layer's HTTP client for HTTPS. MakeRequest builds every request and splits an
 * optional port off the host. HttpsGet reads a page into memory and retries once on an internal
 * secure-channel error. DownloadFileByUrl streams to a ".part" file and renames it to the target
 * only after every check passes. Each request path first calls EnableModernTlsOnOldWindows, which
 * writes its registry switches once per process until ResetModernTlsOnceFlag clears the flag.
 */
#include "net/http_client.h"

#include <atomic>
#include <cwchar>

#include "core/format.h"
#include "core/repair_log.h"
#include "core/trust/safe_files.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

constexpr const char* kDownloadTag = "DownloadFileByUrl";
constexpr uint32_t kSecureProtocols = 0xA80;  // TLS 1.0 + 1.1 + 1.2
constexpr uint32_t kDownloadTimeoutMs = 60000;

// 0 until the first caller of EnableModernTlsOnOldWindows wins the compare-exchange and sets it to
// 1.
std::atomic<int> tlsOnce{0};

os::HttpRequest MakeRequest(const std::wstring& host, const std::wstring& path,
                            const wchar_t* agent, uint32_t timeoutMs) {
  os::HttpRequest r;
  r.host = host;
  r.port = 443;
  // A host setting may name its port ("localhost:8441" in test builds).
  const size_t colon = host.rfind(L':');
  // The suffix after the last colon counts as a port only when it is one to five digits and the
  // colon is not first. "localhost:8441" gives host "localhost" and port 8441. "a:123456" and
  // "host:" keep the whole text as the host with port 443.
  if (colon != std::wstring::npos && colon > 0 && colon + 1 < host.size() &&
      host.size() - colon <= 6 &&
      host.find_first_not_of(L"0123456789", colon + 1) == std::wstring::npos) {
    const unsigned long port = std::wcstoul(host.c_str() + colon + 1, nullptr, 10);
    // Port 0 or a value above 65535 (e.g. "h:99999") also leaves the host whole.
    if (port > 0 && port <= 65535) {
      r.host = host.substr(0, colon);
      r.port = static_cast<uint16_t>(port);
    }
  }
  r.path = path;
  r.https = true;
  r.userAgent = agent;
  // One value bounds each of the four phases, so a slow server can take up to about four times
  // timeoutMs.
  r.resolveTimeoutMs = r.connectTimeoutMs = r.sendTimeoutMs = r.receiveTimeoutMs = timeoutMs;
  r.secureProtocols = kSecureProtocols;
  return r;
}

void WriteDword(const std::wstring& key, const wchar_t* name, uint32_t value, os::RegView view) {
  auto& reg = os::os().registry();
  uint32_t e = 0;
  os::RegValue v;
  v.type = os::kRegDword;
  v.data.assign(reinterpret_cast<const char*>(&value), 4);  // little-endian, as stored
  // Every failure is ignored: without the switches old Windows still speaks TLS 1.0.
  reg.CreateKey(os::RegRoot::LocalMachine, key, view, &e);
  reg.WriteValue(os::RegRoot::LocalMachine, key, name, v, view, &e);
}

}  // namespace

void ResetModernTlsOnceFlag() { tlsOnce.store(0); }

void EnableModernTlsOnOldWindows() {
  int expected = 0;
  // Only the first call goes on, even when several threads call at once; later calls return at
  // once.
  if (!tlsOnce.compare_exchange_strong(expected, 1)) return;
  os::WindowsVersion v = os::os().system().Version();
  // Windows 8.1 and newer have TLS 1.2 on by default. An unknown version (0) goes on.
  if (v.major > 6 || (v.major == 6 && v.minor > 2)) return;
  const wchar_t* base = L"SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\";
  for (const wchar_t* sub : {L"TLS 1.1\\Client", L"TLS 1.2\\Client", L"TLS 1.1\\Server",
                             L"TLS 1.2\\Server"}) {
    const std::wstring key = std::wstring(base) + sub;
    // Writes eight values: two under each of four keys, the client and server sides of TLS 1.1 and
    // 1.2.
    WriteDword(key, L"DisabledByDefault", 0, os::RegView::Default);
    WriteDword(key, L"Enabled", 1, os::RegView::Default);
  }
  const wchar_t* winhttp = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\WinHttp";
  // Written to both registry views so WinHttp in 64-bit and 32-bit processes reads the same
  // default.
  WriteDword(winhttp, L"DefaultSecureProtocols", 0xA00, os::RegView::Bits64);
  WriteDword(winhttp, L"DefaultSecureProtocols", 0xA00, os::RegView::Bits32);
}

bool HttpsGet(const std::wstring& host, const std::wstring& path, std::string& body,
              uint32_t timeoutMs, uint32_t* errorCode, std::wstring* failedCall,
              uint32_t* status) {
  // Outputs are cleared first, so a failed call never leaves a previous call's values behind.
  body.clear();
  if (errorCode) *errorCode = 0;
  if (failedCall) failedCall->clear();
  if (status) *status = 0;
  EnableModernTlsOnOldWindows();
  os::HttpRequest request = MakeRequest(host, path, L"Mendaro/1.0", timeoutMs);
  // An answer longer than kPageBodyMax is cut and still returned as success; only the log records
  // the cut.
  request.maxBodyBytes = kPageBodyMax;
  os::HttpResponse r = os::os().http().Get(request, L"");
  // The secure channel's internal error (SEC_E_INTERNAL_ERROR) says nothing about the server:
  // the TLS library failed inside this process (Wine's does so now and then when several
  // handshakes run at once). Asked once more, the answer is the server's.
  if (!r.ok && r.error == kSecureChannelInternalError) {
    LogError("HttpsGet", r.error, L"%s failed inside the secure channel; asking once more: https://%s%s",
             text::Widen(r.failedCall.c_str()), host, path);
    // Asked exactly once more; the second result stands, whatever it is.
    r = os::os().http().Get(request, L"");
  }
  if (!r.ok) {
    if (errorCode) *errorCode = r.error;
    if (failedCall) *failedCall = text::Widen(r.failedCall.c_str());
    return false;
  }
  // Whatever the status, the body is the answer; a body that broke off is kept as far as it
  // came, as the callers only look for text in it.
  if (status) *status = r.status;
  if (r.bodyCapped)
    LogError("HttpsGet", 0, L"body cut at %llu bytes: https://%s%s", kPageBodyMax, host, path);
  body = std::move(r.body);
  return true;
}

std::string FetchPage(const std::wstring& host, const std::wstring& path) {
  std::string body;
  // Callers cannot tell a failed request from an empty page: both give empty text.
  if (!HttpsGet(host, path, body, 15000)) return {};
  return body;
}

std::wstring DownloadTooLargeLine(const DownloadLimits& limits) {
  // Rounds down to whole MiB: 104857600 bytes gives 100.
  return Fmt(L"下载超过大小上限 %llu MB，已停止", limits.maxBytes >> 20);
}

std::wstring DownloadTooSlowLine(const DownloadLimits& limits) {
  // Rounds up to whole minutes: 90000 ms gives (90000 + 59999) / 60000 = 2.
  return Fmt(L"下载超过时间上限 %lu 分钟，已停止", (limits.totalMs + 59999) / 60000);
}

bool DownloadFileByUrl(const std::wstring& url, const std::wstring& targetPath,
                       const DownloadLimits& limits, const ProgressSink* sink) {
  size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return false;
  size_t slash = url.find(L'/', scheme + 3);
  if (slash == std::wstring::npos) return false;
  const std::wstring host = url.substr(scheme + 3, slash - scheme - 3);
  const std::wstring path = url.substr(slash);
  if (host.empty() || targetPath.empty()) return false;

  EnableModernTlsOnOldWindows();
  auto& fs = os::os().files();
  const std::wstring partial = targetPath + L".part";
  uint32_t e = 0;
  // The download creates the file new; what stands at the name goes first, as a name.
  if (!DeleteFileChecked(partial, &e)) {
    LogError(kDownloadTag, e, L"cannot delete %s", partial);
    return false;
  }
  os::HttpRequest request = MakeRequest(host, path, L"Downloader", kDownloadTimeoutMs);
  request.maxBodyBytes = limits.maxBytes;
  request.totalTimeoutMs = limits.totalMs;
  os::HttpResponse r = os::os().http().Get(request, partial);
  // Every failure after the request deletes the partial file, so no half download stays on disk.
  auto fail = [&](const std::wstring& why, uint32_t code) {
    uint32_t ignored = 0;
    DeleteFileChecked(partial, &ignored);
    LogError(kDownloadTag, code, L"%s url=%s", why, url);
    return false;
  };
  if (!r.ok) return fail(L"request failed at " + text::Widen(r.failedCall.c_str()), r.error);
  if (r.bodyCapped) {
    ReportLine(sink, DownloadTooLargeLine(limits));
    return fail(Fmt(L"over %llu bytes", limits.maxBytes), 0);
  }
  // Checked after the size cap, so a body that is both too large and too slow is reported as too
  // large.
  if (r.failedCall == "total time") {
    ReportLine(sink, DownloadTooSlowLine(limits));
    return fail(Fmt(L"over %lu ms in all", limits.totalMs), r.error);
  }
  if (!r.failedCall.empty())
    return fail(L"transfer broke off at " + text::Widen(r.failedCall.c_str()), r.error);
  if (r.status < 200 || r.status > 299) return fail(Fmt(L"HTTP status %lu", r.status), 0);
  // Runs only when the server sent a length. For example, 1000 bytes received of 2000 fails here
  // even though the status was 200.
  if (r.contentLength && *r.contentLength != r.bytesReceived)
    return fail(Fmt(L"incomplete: %llu of %llu bytes", r.bytesReceived, *r.contentLength), 0);
  if (!fs.Move(partial, targetPath, true, &e)) return fail(L"rename to " + targetPath + L" failed", e);
  LogDebug(kDownloadTag, L"ok %s -> %s (%llu bytes)", url, targetPath, r.bytesReceived);
  return true;
}

}  // namespace mendaro
