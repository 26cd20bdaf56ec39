#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"
#include "os/win32/winhttp_api.h"

namespace win32 {

namespace {

constexpr DWORD kWsaTimedOut = 10060;

// Wine reports a receive time-out as the socket's WSAETIMEDOUT; callers see one code.
DWORD LastHttpError() {
  DWORD e = GetLastError();
  return e == kWsaTimedOut ? ERROR_WINHTTP_TIMEOUT : e;
}

// Records the failing call with its error; returns the response for a direct return.
const os::HttpResponse& Fail(os::HttpResponse& r, const char* call) {
  r.failedCall = call;
  r.error = LastHttpError();
  return r;
}

bool QueryStatus(HINTERNET request, uint32_t* status) {
  const WinHttpApi* http = WinHttp();
  DWORD code = 0, size = sizeof(code);
  if (!http->QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  *status = code;
  return true;
}

// As text: the numeric form of the query is 32 bits wide.
std::optional<uint64_t> QueryContentLength(HINTERNET request) {
  const WinHttpApi* http = WinHttp();
  wchar_t buf[32] = {};
  DWORD size = sizeof(buf);
  if (!http->QueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           buf, &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  wchar_t* end = nullptr;
  unsigned long long n = wcstoull(buf, &end, 10);
  if (end == buf) return std::nullopt;
  return n;
}

bool WriteBytes(HANDLE file, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

os::HttpResponse Win32Http::Get(const os::HttpRequest& request, const std::wstring& toFile) {
  os::HttpResponse r;
  DWORD loadError = 0;
  const WinHttpApi* http = WinHttp(&loadError);
  if (!http) {
    r.failedCall = "LoadLibraryExW";
    r.error = loadError;
    return r;
  }
  InternetHandle session(http->Open(request.userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return Fail(r, "WinHttpOpen");
  if (request.secureProtocols) {
    DWORD protocols = request.secureProtocols;
    // Older systems refuse flags they do not know; they keep their own defaults then.
    http->SetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
  }
  http->SetTimeouts(session.get(), static_cast<int>(request.resolveTimeoutMs),
                     static_cast<int>(request.connectTimeoutMs),
                     static_cast<int>(request.sendTimeoutMs),
                     static_cast<int>(request.receiveTimeoutMs));
  // Without this a server that accepts and never answers keeps WinHttpReceiveResponse
  // waiting for ever on some implementations; on Windows it equals the receive time-out.
  DWORD responseTimeout = request.receiveTimeoutMs;
  http->SetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                   sizeof(responseTimeout));

  InternetHandle connection(http->Connect(session.get(), request.host.c_str(), request.port, 0));
  if (!connection) return Fail(r, "WinHttpConnect");
  InternetHandle req(http->OpenRequest(connection.get(), L"GET", request.path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        request.https ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return Fail(r, "WinHttpOpenRequest");
  http->SetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                   sizeof(responseTimeout));
  // Redirects are not followed: the answer comes from the host that was asked, one the tool
  // allows, or it is a 3xx status that the caller refuses.
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  http->SetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof(noRedirects));
  // No security flags are relaxed: an untrusted or mismatching certificate fails here.
  if (!http->SendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0))
    return Fail(r, "WinHttpSendRequest");
  if (!http->ReceiveResponse(req.get(), nullptr)) return Fail(r, "WinHttpReceiveResponse");
  if (!QueryStatus(req.get(), &r.status)) return Fail(r, "WinHttpQueryHeaders");
  r.contentLength = QueryContentLength(req.get());

  Handle file;
  if (!toFile.empty()) {
    // A new file on the name itself: nothing that stands there (a link to a system file
    // above all) is written through.
    file.reset(CreateFileW(toFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
      r.failedCall = "CreateFileW";
      r.error = GetLastError();
      return r;
    }
  }
  r.ok = true;
  std::vector<char> buffer;
  const ULONGLONG started = GetTickCount64();
  for (;;) {
    if (request.totalTimeoutMs && GetTickCount64() - started > request.totalTimeoutMs) {
      r.failedCall = "total time";
      r.error = ERROR_WINHTTP_TIMEOUT;
      break;
    }
    DWORD available = 0;
    if (!http->QueryDataAvailable(req.get(), &available)) {
      Fail(r, "WinHttpQueryDataAvailable");
      break;
    }
    if (available == 0) break;
    if (request.maxBodyBytes) {
      if (r.bytesReceived >= request.maxBodyBytes) {
        r.bodyCapped = true;
        break;
      }
      available = static_cast<DWORD>(
          std::min<uint64_t>(available, request.maxBodyBytes - r.bytesReceived));
    }
    buffer.assign(static_cast<size_t>(available) + 1, '\0');
    DWORD read = 0;
    if (!http->ReadData(req.get(), buffer.data(), available, &read)) {
      Fail(r, "WinHttpReadData");
      break;
    }
    if (read == 0) break;
    r.bytesReceived += read;
    if (file) {
      if (!WriteBytes(file.get(), buffer.data(), read)) {
        r.failedCall = "WriteFile";
        r.error = GetLastError();
        break;
      }
    } else {
      r.body.append(buffer.data(), read);
    }
    if (request.onProgress) request.onProgress(r.bytesReceived, r.contentLength);
  }
  return r;
}

}  // namespace win32
