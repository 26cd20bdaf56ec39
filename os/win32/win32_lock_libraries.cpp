// The maker's lock libraries, loaded at run time from a full path. The engine decides which
// file may be loaded (folder and signature); this side loads exactly that file, with its
// dependencies resolved from its own folder and System32 only, and calls its exports.
#include <windows.h>

#include <vector>

#include "os/lock_records.h"
#include "os/win32/Win32Os.h"

namespace win32 {

namespace {

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
// Defined here when older SDK headers lack these loader flags.
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// One loaded module, freed when the last library object using it goes.
class Module {
 public:
  // Takes ownership of the module handle. Copying is deleted so the handle is freed once, when the
  // last shared_ptr owner goes.
  explicit Module(HMODULE h) : h_(h) {}
  ~Module() {
    if (h_) FreeLibrary(h_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  // Looks the export up by name and casts through void*. A missing export stores null and returns
  // false, so callers can chain lookups with ||.
  template <class F>
  bool Get(const char* name, F* f) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(h_, name)));
    return *f != nullptr;
  }

 private:
  HMODULE h_;
};

// Returns a shared Module so that every library object built from it keeps the DLL loaded while
// its function pointers can still be called.
std::shared_ptr<Module> Load(const std::wstring& path, uint32_t* error) {
  HMODULE h = LoadLibraryExW(path.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Windows 7 without the loader update rejects those flags: the full path with the altered
  // search order is the equivalent there (the process has restricted its DLL search already).
  if (!h && GetLastError() == ERROR_INVALID_PARAMETER)
    h = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // The error is read after the fallback attempt, so it describes the last load that was tried.
  if (!h) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  return std::make_shared<Module>(h);
}

// Sets a missing required export apart from a load failure, whose code comes from the loader.
constexpr uint32_t kMissingExport = ERROR_PROC_NOT_FOUND;

// ------------------------------------------------------------------------------ O4
using O4EnumFn = DWORD(WINAPI*)(void* records, DWORD* size);
using O4RecordFn = DWORD(WINAPI*)(void* record);
using O4ControlFn = DWORD(WINAPI*)(void* record, DWORD code, const void* in, DWORD inSize, void* out,
                                   DWORD outSize, DWORD* returned);

// All four exports are required. Each record must be exactly kO4RecordSize bytes; otherwise 2 is
// returned without calling the library.
class O4 : public os::Norva4Library {
 public:
  // The object is built before the lookups. On a missing export, returning nullptr drops it and
  // its Module reference, and the DLL is unloaded once no other owner remains.
  static std::shared_ptr<O4> Make(std::shared_ptr<Module> m, uint32_t* error) {
    auto lib = std::shared_ptr<O4>(new O4(m));
    if (!m->Get("O4Enum", &lib->enum_) || !m->Get("O4Open", &lib->open_) ||
        !m->Get("O4Control", &lib->control_) || !m->Get("O4Close", &lib->close_)) {
      if (error) *error = kMissingExport;
      return nullptr;
    }
    return lib;
  }
  // size is in-out: it passes the buffer's room in bytes and receives whatever the library writes
  // back, whether the call succeeds or not. A null records gives a null buffer with zero room.
  uint32_t Enum(std::string* records, uint32_t* size) override {
    DWORD s = records ? static_cast<DWORD>(records->size()) : 0;
    DWORD r = enum_(records ? records->data() : nullptr, &s);
    *size = s;
    return r;
  }
  uint32_t Open(std::string& record) override { return Sized(record) ? open_(record.data()) : 2; }
  uint32_t Control(std::string& record, uint32_t code, std::string& output, uint32_t* returned) override {
    *returned = 0;
    if (!Sized(record)) return 2;
    DWORD got = 0;
    // No input buffer is passed; the output goes straight into the string's storage, so its
    // current size is the room.
    DWORD r = control_(record.data(), code, nullptr, 0, output.data(), static_cast<DWORD>(output.size()), &got);
    *returned = got > output.size() ? static_cast<uint32_t>(output.size()) : got;
    return r;
  }
  uint32_t Close(std::string& record) override { return Sized(record) ? close_(record.data()) : 2; }

 private:
  explicit O4(std::shared_ptr<Module> m) : module_(std::move(m)) {}
  static bool Sized(const std::string& r) { return r.size() == os::kO4RecordSize; }
  // Keeps the DLL loaded for this object's lifetime, so the function pointers below stay valid.
  std::shared_ptr<Module> module_;
  O4EnumFn enum_ = nullptr;
  O4RecordFn open_ = nullptr, close_ = nullptr;
  O4ControlFn control_ = nullptr;
};

// ------------------------------------------------------------------------------ Nva
using NvaOpenFirstFn = BOOL(WINAPI*)(const char* filter, DWORD shareMode, void* context, HANDLE* device);
using NvaOpenNextFn = BOOL(WINAPI*)(void* context, HANDLE* device);
using NvaControlFn = BOOL(WINAPI*)(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out,
                                   DWORD outSize, DWORD* returned);
using NvaCloseFn = BOOL(WINAPI*)(HANDLE device);

// The context must be exactly kNvaContextSize bytes; otherwise the call fails with code 1. Device
// handles travel as 64-bit integers through uintptr_t and are converted back the same way in
// Control and Close.
class Nva : public os::NorvaELibrary {
 public:
  static std::shared_ptr<Nva> Make(std::shared_ptr<Module> m, uint32_t* error) {
    auto lib = std::shared_ptr<Nva>(new Nva(m));
    if (!m->Get("NvaOpenFirstDevice", &lib->first_) || !m->Get("NvaOpenNextDevice", &lib->next_) ||
        !m->Get("NvaControl", &lib->control_) || !m->Get("NvaClose", &lib->close_)) {
      if (error) *error = kMissingExport;
      return nullptr;
    }
    return lib;
  }
  bool OpenFirstDevice(std::string& context, uint64_t* device, uint32_t* lastError) override {
    if (context.size() != os::kNvaContextSize) return Fail(lastError, 1);
    HANDLE h = nullptr;
    // Clearing first means a failure that leaves the thread error untouched reports 0, not a stale
    // code from an earlier call.
    SetLastError(0);
    if (!first_(nullptr, FILE_SHARE_READ, context.data(), &h)) return Fail(lastError, GetLastError());
    *device = reinterpret_cast<uintptr_t>(h);
    return true;
  }
  bool OpenNextDevice(std::string& context, uint64_t* device, uint32_t* lastError) override {
    if (context.size() != os::kNvaContextSize) return Fail(lastError, 1);
    HANDLE h = nullptr;
    SetLastError(0);
    if (!next_(context.data(), &h)) return Fail(lastError, GetLastError());
    *device = reinterpret_cast<uintptr_t>(h);
    return true;
  }
  bool Control(uint64_t device, uint32_t code, std::string& output, uint32_t* returned,
               uint32_t* lastError) override {
    DWORD got = 0;
    *returned = 0;
    if (!control_(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(device)), code, nullptr, 0, output.data(),
                  static_cast<DWORD>(output.size()), &got))
      return Fail(lastError, GetLastError());
    *returned = got > output.size() ? static_cast<uint32_t>(output.size()) : got;
    return true;
  }
  bool Close(uint64_t device, uint32_t* lastError) override {
    if (!close_(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(device)))) return Fail(lastError, GetLastError());
    return true;
  }

 private:
  explicit Nva(std::shared_ptr<Module> m) : module_(std::move(m)) {}
  // Writes *lastError unconditionally, so every caller of a failing path must pass a non-null
  // pointer.
  static bool Fail(uint32_t* lastError, uint32_t e) {
    *lastError = e;
    return false;
  }
  std::shared_ptr<Module> module_;
  NvaOpenFirstFn first_ = nullptr;
  NvaOpenNextFn next_ = nullptr;
  NvaControlFn control_ = nullptr;
  NvaCloseFn close_ = nullptr;
};

// ------------------------------------------------------------------------------ pl
using PlEnumFn = DWORD(WINAPI*)(void* records, DWORD limit, DWORD* count);
using PlOpenFn = DWORD(WINAPI*)(const void* record, DWORD flags, void** handle);
using PlInfoFn = DWORD(WINAPI*)(void* handle, DWORD infoClass, void* info, DWORD size);
using PlCloseFn = DWORD(WINAPI*)(void* handle);
using PlMessageFn = DWORD(WINAPI*)(DWORD code, DWORD language, wchar_t* text, DWORD chars);

// Four exports are required and the message export is optional. A record must be exactly
// kPlRecordSize bytes.
class Pl : public os::PellinLibrary {
 public:
  static std::shared_ptr<Pl> Make(std::shared_ptr<Module> m, uint32_t* error) {
    auto lib = std::shared_ptr<Pl>(new Pl(m));
    if (!m->Get("pl_enum", &lib->enum_) || !m->Get("pl_open", &lib->open_) ||
        !m->Get("pl_get_device_info", &lib->info_) || !m->Get("pl_close", &lib->close_)) {
      if (error) *error = kMissingExport;
      return nullptr;
    }
    m->Get("pl_get_error_message", &lib->message_);  // optional: codes are shown without it
    return lib;
  }
  uint32_t Enum(std::string& records, uint32_t limit, uint32_t* count) override {
    // Counts the whole records that fit, and the limit is capped by that. For example, a buffer of
    // 3.5 records with limit 10 asks for 3.
    DWORD room = static_cast<DWORD>(records.size() / os::kPlRecordSize);
    DWORD n = 0;
    DWORD r = enum_(records.data(), limit < room ? limit : room, &n);
    *count = n;
    return r;
  }
  uint32_t Open(const std::string& record, uint32_t flags, uint64_t* handle) override {
    void* h = nullptr;
    // Returns before calling the library, so *handle is left untouched on a wrong-sized record.
    if (record.size() != os::kPlRecordSize) return ERROR_INVALID_PARAMETER;
    DWORD r = open_(record.data(), flags, &h);
    *handle = reinterpret_cast<uintptr_t>(h);
    return r;
  }
  // The string's current size is passed as the room the library may fill.
  uint32_t GetDeviceInfo(uint64_t handle, uint32_t infoClass, std::string& info) override {
    return info_(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), infoClass, info.data(),
                 static_cast<DWORD>(info.size()));
  }
  uint32_t Close(uint64_t handle) override { return close_(reinterpret_cast<void*>(static_cast<uintptr_t>(handle))); }
  std::optional<std::wstring> Message(uint32_t code, bool primaryLanguage) override {
    if (!message_) return std::nullopt;
    // 512 characters with one held back: 511 are offered, so wcsnlen always finds an end even if
    // the library fills every offered slot.
    std::vector<wchar_t> text(512, L'\0');
    // primaryLanguage selects 0, otherwise 1; any nonzero return counts as no message.
    if (message_(code, primaryLanguage ? 0 : 1, text.data(), static_cast<DWORD>(text.size() - 1)) != 0)
      return std::nullopt;
    return std::wstring(text.data(), wcsnlen(text.data(), text.size() - 1));
  }

 private:
  explicit Pl(std::shared_ptr<Module> m) : module_(std::move(m)) {}
  std::shared_ptr<Module> module_;
  PlEnumFn enum_ = nullptr;
  PlOpenFn open_ = nullptr;
  PlInfoFn info_ = nullptr;
  PlCloseFn close_ = nullptr;
  PlMessageFn message_ = nullptr;
};

}  // namespace

// A load failure leaves the loader's code in error, a missing export sets kMissingExport, and
// success returns an object that owns the module.
std::shared_ptr<os::Norva4Library> Win32LockLibraries::LoadNorva4(const std::wstring& path, uint32_t* error) {
  auto m = Load(path, error);
  return m ? O4::Make(m, error) : nullptr;
}
std::shared_ptr<os::NorvaELibrary> Win32LockLibraries::LoadNorvaE(const std::wstring& path, uint32_t* error) {
  auto m = Load(path, error);
  return m ? Nva::Make(m, error) : nullptr;
}
std::shared_ptr<os::PellinLibrary> Win32LockLibraries::LoadPellin(const std::wstring& path, uint32_t* error) {
  auto m = Load(path, error);
  return m ? Pl::Make(m, error) : nullptr;
}

}  // namespace win32
