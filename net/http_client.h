// HTTPS over the system's HTTP service: one GET collecting the body, a page fetch with fixed
// time-outs, a download into a file, and the switch-on of TLS 1.1/1.2 on old Windows.
#pragma once

#include <cstdint>
#include <string>

#include "core/progress.h"

namespace mendaro {

// The body is the server's answer whatever its status; false only when a call failed, with
// the system error and the name of the failing call ("WinHttpSendRequest", ...). Server
// certificates are always validated. *status receives the HTTP status when given.
// Pages and endpoint answers are small; a body is kept up to this many bytes and cut there.
constexpr uint64_t kPageBodyMax = 4ull << 20;
// SEC_E_INTERNAL_ERROR: the secure channel failed inside this process, not at the server.
constexpr uint32_t kSecureChannelInternalError = 0x80090304;

bool HttpsGet(const std::wstring& host, const std::wstring& path, std::string& body,
              uint32_t timeoutMs, uint32_t* errorCode = nullptr,
              std::wstring* failedCall = nullptr, uint32_t* status = nullptr);

// HttpsGet with 15-second time-outs; the body, empty on failure.
std::string FetchPage(const std::wstring& host, const std::wstring& path);

// "https://host/path" into targetPath. Only a complete 2xx answer becomes the file: the body
// goes to a temporary file beside the target, is checked against Content-Length when the
// server sent one, and replaces the target only then. Any failure deletes the partial file
// and returns false, so an error page never ends up as an installer.
// What a download may take: bytes and the whole time, per kind, well above what each kind
// really is (the Windows 7 SP1 image is about 900 MB). A server that sends without end or
// trickles for ever is cut off there.
struct DownloadLimits {
  uint64_t maxBytes;
  uint32_t totalMs;
};
constexpr DownloadLimits kInstallerDownload{512ull << 20, 30u * 60 * 1000};
constexpr DownloadLimits kToolUpdateDownload{64ull << 20, 15u * 60 * 1000};
constexpr DownloadLimits kWindowsPackageDownload{2048ull << 20, 120u * 60 * 1000};

// A download cut off at a limit says so on the sink (when given) and in the log.
bool DownloadFileByUrl(const std::wstring& url, const std::wstring& targetPath,
                       const DownloadLimits& limits, const ProgressSink* sink = nullptr);

// The lines of a download stopped at a limit (the limit in MB or minutes).
std::wstring DownloadTooLargeLine(const DownloadLimits& limits);
std::wstring DownloadTooSlowLine(const DownloadLimits& limits);

// Links in fetched pages: net/page_scan.h.

// Once per process: TLS 1.1 and 1.2 switched on in the registry of Windows 8 and older.
void EnableModernTlsOnOldWindows();
// Lets a test run the first-call path again.
void ResetModernTlsOnceFlag();

}  // namespace mendaro
