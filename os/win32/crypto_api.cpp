/*
 * Loads bcrypt, wintrust and crypt32 from the system folder and resolves the eleven function
 * pointers of CryptoApi from them. Crypto builds a Loaded object on its first call through a
 * function-local static, which C++ initializes once even when callers race. That object is never
 * deleted and the modules are never freed, so the table stays valid for the life of the process.
 * The libraries load in a chain, each only if the one before it loaded, so error holds the first
 * failure.
 */
#include "os/win32/crypto_api.h"

#include <string>

namespace win32 {

namespace {

constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

// A null module yields a null pointer. The cast goes through void* to turn GetProcAddress's
// FARPROC into the typed pointer.
template <class F>
bool Resolve(HMODULE module, const char* name, F* out) {
  *out = module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
  return *out != nullptr;
}

struct Loaded {
  CryptoApi api{};
  bool ok = false;
  DWORD error = 0;
  Loaded() {
    HMODULE bcrypt = LoadSystemLibrary(L"bcrypt.dll", &error);
    HMODULE wintrust = bcrypt ? LoadSystemLibrary(L"wintrust.dll", &error) : nullptr;
    HMODULE crypt32 = wintrust ? LoadSystemLibrary(L"crypt32.dll", &error) : nullptr;
    // If any library failed, ok stays false and error already holds that failure from
    // LoadSystemLibrary.
    if (!crypt32) return;
    // The && chain stops at the first missing export and leaves the later fields null, so ok is
    // true only when all eleven resolved.
    ok = Resolve(bcrypt, "BCryptOpenAlgorithmProvider", &api.OpenAlgorithmProvider) &&
         Resolve(bcrypt, "BCryptGetProperty", &api.GetProperty) &&
         Resolve(bcrypt, "BCryptCreateHash", &api.CreateHash) &&
         Resolve(bcrypt, "BCryptHashData", &api.HashData) &&
         Resolve(bcrypt, "BCryptFinishHash", &api.FinishHash) &&
         Resolve(bcrypt, "BCryptDestroyHash", &api.DestroyHash) &&
         Resolve(bcrypt, "BCryptCloseAlgorithmProvider", &api.CloseAlgorithmProvider) &&
         Resolve(wintrust, "WinVerifyTrust", &api.VerifyTrust) &&
         Resolve(wintrust, "WTHelperProvDataFromStateData", &api.ProvDataFromStateData) &&
         Resolve(wintrust, "WTHelperGetProvSignerFromChain", &api.GetProvSignerFromChain) &&
         Resolve(crypt32, "CertGetNameStringW", &api.GetNameString);
    // GetLastError here reports the failed GetProcAddress.
    if (!ok) error = GetLastError();
  }
};

}  // namespace

HMODULE LoadSystemLibrary(const wchar_t* fileName, DWORD* error) {
  // The flag needs Windows 8, or Windows 7 with KB2533623; elsewhere the full path of the
  // system folder's copy is the same guarantee for the library itself.
  HMODULE module = LoadLibraryExW(fileName, nullptr, kSearchSystem32);
  if (module) return module;
  wchar_t system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  // A return of MAX_PATH or more means the buffer was too small (it is the size needed), so that
  // case fails like a return of 0.
  if (n == 0 || n >= MAX_PATH) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  // With an absolute path, LOAD_WITH_ALTERED_SEARCH_PATH makes Windows look for the library's own
  // dependencies in its folder.
  module = LoadLibraryExW((std::wstring(system, n) + L"\\" + fileName).c_str(), nullptr,
                          LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module && error) *error = GetLastError();
  return module;
}

const CryptoApi* Crypto(DWORD* error) {
  // The heap object is never deleted, so the pointer returned below still works during static
  // destruction at process exit.
  static Loaded* loaded = new Loaded;
  if (error) *error = loaded->error;
  return loaded->ok ? &loaded->api : nullptr;
}

}  // namespace win32
