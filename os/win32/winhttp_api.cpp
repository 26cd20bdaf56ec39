/*
 * Loads WinHTTP with LoadSystemLibrary on first use and fills a table of its entry points, looked
 * up by name. WinHttp returns that table, or null when the library or any of its functions could
 * not be had. Loading happens once, in a function-local static, and every caller shares the same
 * table for the rest of the process.
 */
#include "os/win32/winhttp_api.h"

#include "os/win32/crypto_api.h"

#include <string>

namespace win32 {

namespace {

// Looks up one export and casts it to the pointer type of the table field, going through void* to
// make the conversion from the generic procedure type explicit. Returns false and leaves the field
// null when the export is missing.
template <class F>
bool Resolve(HMODULE module, const char* name, F* out) {
  *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *out != nullptr;
}

struct Loaded {
  WinHttpApi api{};
  bool ok = false;
  DWORD error = 0;
  Loaded() {
    HMODULE m = LoadSystemLibrary(L"winhttp.dll", &error);
    if (!m) return;
    // The && chain stops at the first missing export, so ok is true only when all eleven entry
    // points resolved; any fields after the failing one stay null.
    ok = Resolve(m, "WinHttpOpen", &api.Open) && Resolve(m, "WinHttpSetOption", &api.SetOption) &&
         Resolve(m, "WinHttpSetTimeouts", &api.SetTimeouts) &&
         Resolve(m, "WinHttpConnect", &api.Connect) &&
         Resolve(m, "WinHttpOpenRequest", &api.OpenRequest) &&
         Resolve(m, "WinHttpSendRequest", &api.SendRequest) &&
         Resolve(m, "WinHttpReceiveResponse", &api.ReceiveResponse) &&
         Resolve(m, "WinHttpQueryHeaders", &api.QueryHeaders) &&
         Resolve(m, "WinHttpQueryDataAvailable", &api.QueryDataAvailable) &&
         Resolve(m, "WinHttpReadData", &api.ReadData) &&
         Resolve(m, "WinHttpCloseHandle", &api.CloseHandle);
    // When the library itself failed, error still holds the loader's code; here it takes the last
    // error left by the failed GetProcAddress.
    if (!ok) error = GetLastError();
    // The module stays loaded for the life of the process.
  }
};

}  // namespace

const WinHttpApi* WinHttp(DWORD* error) {
  // The static is initialised once, even with concurrent first callers. The object is never
  // deleted, so the returned table stays valid through process exit.
  static Loaded* loaded = new Loaded;  // never unloaded: handles may close at any time
  if (error) *error = loaded->error;
  return loaded->ok ? &loaded->api : nullptr;
}

}  // namespace win32
