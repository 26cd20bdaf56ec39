#include "os/win32/winhttp_api.h"

#include <string>

namespace win32 {

namespace {

constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

HMODULE LoadFromSystemFolder(DWORD* error) {
  // The flag needs Windows 8, or Windows 7 with KB2533623; elsewhere the full path of the
  // system folder's copy is the same guarantee for the library itself.
  HMODULE module = LoadLibraryExW(L"winhttp.dll", nullptr, kSearchSystem32);
  if (module) return module;
  wchar_t system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    *error = GetLastError();
    return nullptr;
  }
  module = LoadLibraryExW((std::wstring(system, n) + L"\\winhttp.dll").c_str(), nullptr,
                          LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) *error = GetLastError();
  return module;
}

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
    HMODULE m = LoadFromSystemFolder(&error);
    if (!m) return;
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
    if (!ok) error = GetLastError();
    // The module stays loaded for the life of the process.
  }
};

}  // namespace

const WinHttpApi* WinHttp(DWORD* error) {
  static Loaded* loaded = new Loaded;  // never unloaded: handles may close at any time
  if (error) *error = loaded->error;
  return loaded->ok ? &loaded->api : nullptr;
}

}  // namespace win32
