#include <windows.h>
#include <winhttp.h>

#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

// The HTTPS client arrives with the network layer; until then every request fails at the
// session, which callers report as a network error.
os::HttpResponse Win32Http::Get(const os::HttpRequest&, const std::wstring&) {
  os::HttpResponse r;
  r.failedCall = "WinHttpOpen";
  r.error = ERROR_CALL_NOT_IMPLEMENTED;
  return r;
}

}  // namespace win32
