// RAII owners of Win32 handles: every handle the backend opens is closed on every path.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include "os/win32/winhttp_api.h"

namespace win32 {

// A move-only owner of one handle. Traits supplies the sentinel for "none", the validity test and
// the close call.
template <class H, class Traits>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H h) : h_(h) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : h_(o.release()) {}
  Owned& operator=(Owned&& o) noexcept {
    // The self-move check keeps reset from closing the handle that it is about to take back.
    if (this != &o) reset(o.release());
    return *this;
  }
  H get() const { return h_; }
  // Closes any current handle before exposing the slot, so an API that writes a new handle into it
  // does not leave the old one open.
  H* put() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return Traits::Valid(h_); }
  H release() {
    H h = h_;
    h_ = Traits::Invalid();
    return h;
  }
  void reset(H h = Traits::Invalid()) {
    if (Traits::Valid(h_)) Traits::Close(h_);
    h_ = h;
  }

 private:
  H h_ = Traits::Invalid();
};

struct HandleTraits {
  static HANDLE Invalid() { return nullptr; }
  // Both null and INVALID_HANDLE_VALUE count as no handle, because different Win32 calls signal
  // failure with either one.
  static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};
struct FindTraits {
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void Close(HANDLE h) { FindClose(h); }
};
struct RegTraits {
  static HKEY Invalid() { return nullptr; }
  static bool Valid(HKEY h) { return h != nullptr; }
  static void Close(HKEY h) { RegCloseKey(h); }
};
struct ServiceTraits {
  static SC_HANDLE Invalid() { return nullptr; }
  static bool Valid(SC_HANDLE h) { return h != nullptr; }
  static void Close(SC_HANDLE h) { CloseServiceHandle(h); }
};
struct WinHttpTraits {
  static HINTERNET Invalid() { return nullptr; }
  static bool Valid(HINTERNET h) { return h != nullptr; }
  static void Close(HINTERNET h) {
    // Closing goes through the table that WinHttp() resolves. When that returns null, no close
    // call is made.
    if (const WinHttpApi* api = WinHttp()) api->CloseHandle(h);
  }
};
struct LibraryTraits {
  static HMODULE Invalid() { return nullptr; }
  static bool Valid(HMODULE h) { return h != nullptr; }
  static void Close(HMODULE h) { FreeLibrary(h); }
};

using Handle = Owned<HANDLE, HandleTraits>;
using FindHandle = Owned<HANDLE, FindTraits>;
using RegKey = Owned<HKEY, RegTraits>;
using ServiceHandle = Owned<SC_HANDLE, ServiceTraits>;
using InternetHandle = Owned<HINTERNET, WinHttpTraits>;
using Library = Owned<HMODULE, LibraryTraits>;

}  // namespace win32
