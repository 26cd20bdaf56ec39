#include "os/win32/win32_handles.h"

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <atomic>
#include <memory>
#include <vector>

#include "os/handle_table.h"
#include "os/win32/handles.h"

namespace win32 {

namespace {

void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}

HANDLE AsHandle(os::ObjectRef ref) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(ref)); }
os::ObjectRef AsRef(HANDLE h) {
  return h && h != INVALID_HANDLE_VALUE ? static_cast<os::ObjectRef>(reinterpret_cast<uintptr_t>(h))
                                        : 0;
}

struct IoStatusBlock {
  union {
    LONG Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
struct FsDeviceInformation {
  ULONG DeviceType;
  ULONG Characteristics;
};
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr ULONG kObjectNameInformation = 1;
constexpr ULONG kObjectTypeInformation = 2;
constexpr ULONG kFileFsDeviceInformation = 4;
constexpr ULONG kProcessBreakOnTermination = 29;
constexpr ULONG kDeviceMailslot = 0x0C;
constexpr ULONG kDeviceNamedPipe = 0x11;

using NtQuerySystemInformationFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
using NtQueryObjectFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using NtDuplicateObjectFn = LONG(NTAPI*)(HANDLE, HANDLE, HANDLE, PHANDLE, ACCESS_MASK, ULONG,
                                         ULONG);
using NtQueryVolumeInformationFileFn = LONG(NTAPI*)(HANDLE, IoStatusBlock*, PVOID, ULONG, ULONG);
using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using IsProcessCriticalFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using GetProcessImageFileNameWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);

template <class F>
F Resolve(HMODULE module, const char* name) {
  return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

// The system entry points, looked up once and kept for the life of the process.
struct Entry {
  NtQuerySystemInformationFn querySystem = nullptr;
  NtQueryObjectFn queryObject = nullptr;
  NtDuplicateObjectFn duplicate = nullptr;
  NtQueryVolumeInformationFileFn queryVolume = nullptr;
  NtQueryInformationProcessFn queryProcess = nullptr;
  IsProcessCriticalFn isCritical = nullptr;
  GetProcessImageFileNameWFn imageName = nullptr;
};

const Entry& Ntdll() {
  static const Entry e = [] {
    Entry x;
    HMODULE nt = GetModuleHandleW(L"ntdll.dll");
    x.querySystem = Resolve<NtQuerySystemInformationFn>(nt, "NtQuerySystemInformation");
    x.queryObject = Resolve<NtQueryObjectFn>(nt, "NtQueryObject");
    x.duplicate = Resolve<NtDuplicateObjectFn>(nt, "NtDuplicateObject");
    x.queryVolume = Resolve<NtQueryVolumeInformationFileFn>(nt, "NtQueryVolumeInformationFile");
    x.queryProcess = Resolve<NtQueryInformationProcessFn>(nt, "NtQueryInformationProcess");
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    x.isCritical = Resolve<IsProcessCriticalFn>(k32, "IsProcessCritical");
    x.imageName = Resolve<GetProcessImageFileNameWFn>(k32, "K32GetProcessImageFileNameW");
    if (!x.imageName)  // Vista: only in psapi.dll (loaded from System32, see HardenProcess)
      x.imageName = Resolve<GetProcessImageFileNameWFn>(LoadLibraryW(L"psapi.dll"),
                                                         "GetProcessImageFileNameW");
    return x;
  }();
  return e;
}

// ------------------------------------------------------------------ name-query thread

constexpr size_t kNameBufferBytes = 4096;

// Shared by the worker and its query thread; whichever lets go last frees it, so an
// abandoned thread can still write into its buffer when its call finally returns.
//
// The worker hands over a list of duplicates at a time and the thread names them one after
// the other. progress says where the thread is: 2i while item i has not begun (i items are
// named), 2i+1 while item i is being named, since startedAt. The worker abandons a query
// that has run past its limit by swapping that odd value for kAbandoned; the thread swaps it
// for 2i+2 when the query returns, so exactly one of them wins. The loser of that swap on
// the thread's side owns nothing more than item i's duplicate, which it closes, and ends.
struct QueryContext {
  static constexpr int64_t kAbandoned = -1;
  Handle request{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Handle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::atomic<bool> stop{false};
  std::vector<HANDLE> duplicates;        // the list handed over; each closed by the thread
  std::vector<os::NameResult> results;   // results[i] written before progress passes i
  bool skipPipes = false;
  std::atomic<int64_t> progress{0};
  std::atomic<uint64_t> startedAt{0};    // tick count when the item in progress began
  alignas(8) uint8_t buffer[kNameBufferBytes];
};

bool IsPipeOrMailslot(HANDLE h) {
  if (Ntdll().queryVolume) {
    IoStatusBlock io = {};
    FsDeviceInformation info = {};
    if (Ntdll().queryVolume(h, &io, &info, sizeof(info), kFileFsDeviceInformation) >= 0)
      return info.DeviceType == kDeviceNamedPipe || info.DeviceType == kDeviceMailslot;
  }
  return GetFileType(h) == FILE_TYPE_PIPE;
}

std::atomic<ObjectNameQueryFn> g_nameQueryForTest{nullptr};

os::NameResult NameOf(HANDLE h, bool skipPipes, uint8_t* buffer) {
  os::NameResult r;
  if (skipPipes && IsPipeOrMailslot(h)) {
    r.outcome = os::NameOutcome::Skipped;
    return r;
  }
  if (const ObjectNameQueryFn test = g_nameQueryForTest.load()) {
    uint32_t length = 0;
    r.status = test(h, buffer, kNameBufferBytes, &length);
  } else {
    if (!Ntdll().queryObject) return r;
    ULONG length = 0;
    r.status = Ntdll().queryObject(h, kObjectNameInformation, buffer, kNameBufferBytes, &length);
  }
  if (r.status < 0) return r;
  r.name = os::DecodeObjectName(buffer, kNameBufferBytes,
                                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer)),
                                os::NativeHandleLayout());
  if (!r.name.empty()) r.outcome = os::NameOutcome::Named;
  return r;
}

DWORD WINAPI QueryThreadMain(void* param) {
  std::unique_ptr<std::shared_ptr<QueryContext>> hold(static_cast<std::shared_ptr<QueryContext>*>(param));
  QueryContext& c = **hold;
  for (;;) {
    WaitForSingleObject(c.request.get(), INFINITE);
    if (c.stop.load()) return 0;
    const int64_t n = static_cast<int64_t>(c.duplicates.size());
    for (int64_t i = 0; i < n; ++i) {
      c.startedAt.store(GetTickCount64());
      c.progress.store(2 * i + 1);  // the worker never changes an even value
      // An exception must not leave a thread body (it would end the elevated process): a
      // query that throws is a name that could not be read.
      os::NameResult r;
      try {
        r = NameOf(c.duplicates[i], c.skipPipes, c.buffer);
      } catch (...) {
        r = os::NameResult{};
      }
      CloseHandle(c.duplicates[i]);
      c.results[i] = std::move(r);
      int64_t expected = 2 * i + 1;
      // Lost: the worker gave up on this call and has gone on with a fresh thread, which
      // names the rest of the list; the context goes with the last reference.
      if (!c.progress.compare_exchange_strong(expected, 2 * i + 2)) return 0;
    }
    SetEvent(c.done.get());
  }
}

class Win32NameQuery : public os::NameQuery {
 public:
  ~Win32NameQuery() override {
    if (!context_) return;
    context_->stop.store(true);
    SetEvent(context_->request.get());
    // The thread is idle (every list was named or its query abandoned), so it ends at once;
    // it is not waited for: its context goes with the last reference, as an abandoned one's.
  }

  os::NameResult Query(os::ObjectRef duplicate, bool skipPipes, uint32_t timeoutMs) override {
    return QueryEach({duplicate}, skipPipes, timeoutMs, {}).front();
  }

  os::NameResult Skip(os::ObjectRef duplicate) override {
    CloseHandle(AsHandle(duplicate));
    os::NameResult r;
    r.outcome = os::NameOutcome::Skipped;
    return r;
  }

  std::vector<os::NameResult> QueryEach(const std::vector<os::ObjectRef>& duplicates,
                                        bool skipPipes, uint32_t timeoutMs,
                                        const EachHooks& hooks) override {
    std::vector<os::NameResult> out(duplicates.size());
    size_t next = 0;
    bool anyAbandoned = false;
    while (next < duplicates.size()) {
      // After an abandoned query, the duplicates the caller gives up go unnamed: they never
      // reach a thread, so a process full of handles that block costs no more threads.
      if (anyAbandoned && hooks.keep && !hooks.keep(next)) {
        out[next] = Skip(duplicates[next]);
        ++next;
        continue;
      }
      size_t runEnd = next + 1;
      if (anyAbandoned && hooks.keep)
        while (runEnd < duplicates.size() && hooks.keep(runEnd)) ++runEnd;
      else
        runEnd = duplicates.size();
      if (!context_ && !StartThread()) {
        for (; next < duplicates.size(); ++next) {
          CloseHandle(AsHandle(duplicates[next]));
          out[next].outcome = os::NameOutcome::Failed;
        }
        break;
      }
      QueryContext& c = *context_;
      const size_t count = runEnd - next;
      c.duplicates.clear();
      for (size_t i = next; i < runEnd; ++i) c.duplicates.push_back(AsHandle(duplicates[i]));
      c.results.assign(count, os::NameResult{});
      c.skipPipes = skipPipes;
      c.progress.store(0);
      SetEvent(c.request.get());
      const int64_t stuck = Watch(c, timeoutMs);
      const size_t named = stuck < 0 ? count : static_cast<size_t>(stuck);
      for (size_t i = 0; i < named; ++i) out[next + i] = std::move(c.results[i]);
      if (stuck < 0) {
        next = runEnd;
        continue;
      }
      // The thread keeps the stuck duplicate and its buffer; the rest go to a fresh one.
      out[next + named].outcome = os::NameOutcome::TimedOut;
      ++abandoned_;
      thread_.reset();  // not waited for: it ends by itself when its call returns
      context_.reset();
      anyAbandoned = true;
      if (hooks.abandoned) hooks.abandoned(next + named);
      next += named + 1;
    }
    return out;
  }
  void Prepare() override {
    if (!context_) StartThread();  // a failure shows again, and is answered, at the first list
  }
  uint32_t threadsStarted() const override { return started_; }
  uint32_t queriesAbandoned() const override { return abandoned_; }

 private:
  // Waits for the list to be named; -1 when it was, else the index of the query abandoned.
  static int64_t Watch(QueryContext& c, uint32_t timeoutMs) {
    DWORD wait = timeoutMs;
    for (;;) {
      if (WaitForSingleObject(c.done.get(), wait) == WAIT_OBJECT_0) return -1;
      int64_t p = c.progress.load();
      wait = timeoutMs;
      if (p % 2 == 0) continue;  // between two items, or about to signal the end
      const uint64_t ran = GetTickCount64() - c.startedAt.load();
      if (ran < timeoutMs) {
        wait = static_cast<DWORD>(timeoutMs - ran);
        continue;
      }
      if (c.progress.compare_exchange_strong(p, QueryContext::kAbandoned)) return p / 2;
      // The query returned in the same moment: the thread has gone on.
    }
  }

  bool StartThread() {
    auto context = std::make_shared<QueryContext>();
    if (!context->request || !context->done) return false;
    auto* param = new std::shared_ptr<QueryContext>(context);
    // A small stack: the thread only makes two system calls per handle.
    HANDLE t = CreateThread(nullptr, 64 * 1024, &QueryThreadMain, param,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t) {
      delete param;
      return false;
    }
    thread_.reset(t);
    context_ = std::move(context);
    ++started_;
    return true;
  }

  std::shared_ptr<QueryContext> context_;
  Handle thread_;
  uint32_t started_ = 0, abandoned_ = 0;
};

}  // namespace

void SetObjectNameQueryForTest(ObjectNameQueryFn query) { g_nameQueryForTest.store(query); }

uint32_t Win32Handles::CurrentProcessId() { return GetCurrentProcessId(); }

uint32_t Win32Handles::LogicalProcessorCount() {
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

bool Win32Handles::EnableDebugPrivilege(os::PrivilegeState* previous, uint32_t* error) {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
    SetErr(error, GetLastError());
    return false;
  }
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &luid)) {
    SetErr(error, GetLastError());
    return false;
  }
  TOKEN_PRIVILEGES want = {};
  want.PrivilegeCount = 1;
  want.Privileges[0].Luid = luid;
  want.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TOKEN_PRIVILEGES before = {};
  DWORD beforeBytes = 0;
  SetLastError(0);
  const BOOL ok = AdjustTokenPrivileges(token.get(), FALSE, &want, sizeof(before), &before,
                                        &beforeBytes);
  const DWORD last = GetLastError();
  // A partial grant (ERROR_NOT_ALL_ASSIGNED) also returns TRUE: only no error counts.
  if (!ok || last != 0) {
    SetErr(error, ok ? last : (last ? last : 1));
    return false;
  }
  if (previous) {
    // The previous state lists only the privileges the call changed.
    previous->adjusted = before.PrivilegeCount > 0;
    previous->wasEnabled = before.PrivilegeCount == 0 ||
                           (before.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  SetErr(error, 0);
  return true;
}

void Win32Handles::RestoreDebugPrivilege(const os::PrivilegeState& previous) {
  if (!previous.adjusted) return;
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
    return;
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &luid)) return;
  TOKEN_PRIVILEGES back = {};
  back.PrivilegeCount = 1;
  back.Privileges[0].Luid = luid;
  back.Privileges[0].Attributes = previous.wasEnabled ? SE_PRIVILEGE_ENABLED : 0;
  AdjustTokenPrivileges(token.get(), FALSE, &back, 0, nullptr, nullptr);
}

os::SystemHandleTable Win32Handles::ReadHandleTable(uint64_t initialBytes) {
  auto query = [](uint8_t* buffer, uint64_t size, uint64_t* returned) -> int32_t {
    if (!Ntdll().querySystem) return static_cast<int32_t>(0xC0000002u);  // not implemented
    ULONG length = 0;
    const ULONG asked = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(size);
    LONG status = Ntdll().querySystem(kSystemExtendedHandleInformation, buffer, asked, &length);
    *returned = length;
    return status;
  };
  return os::ReadHandleTableGrowing(query, initialBytes, os::NativeHandleLayout(),
                                    0xFFFFFFFFull);
}

std::optional<std::vector<os::ProcessEntry>> Win32Handles::ProcessSnapshot(uint32_t* error) {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  std::vector<os::ProcessEntry> out;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snap.get(), &entry); more;
       more = Process32NextW(snap.get(), &entry)) {
    os::ProcessEntry e;
    e.pid = entry.th32ProcessID;
    e.exeFile = entry.szExeFile;
    out.push_back(std::move(e));
  }
  SetErr(error, 0);
  return out;
}

os::ObjectRef Win32Handles::OpenProcess(uint32_t pid, uint32_t access, uint32_t* error) {
  HANDLE h = ::OpenProcess(access, FALSE, pid);
  SetErr(error, h ? 0 : GetLastError());
  return AsRef(h);
}

os::ObjectRef Win32Handles::Duplicate(os::ObjectRef process, uint64_t handleValue,
                                      uint32_t* error) {
  HANDLE out = nullptr;
  if (!DuplicateHandle(AsHandle(process), AsHandle(handleValue), GetCurrentProcess(), &out, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    SetErr(error, GetLastError());
    return 0;
  }
  SetErr(error, 0);
  return AsRef(out);
}

bool Win32Handles::HasNativeDuplicate() { return Ntdll().duplicate != nullptr; }

os::ObjectRef Win32Handles::NativeDuplicate(os::ObjectRef process, uint64_t handleValue,
                                            int32_t* status) {
  HANDLE out = nullptr;
  LONG s = Ntdll().duplicate ? Ntdll().duplicate(AsHandle(process), AsHandle(handleValue),
                                                 GetCurrentProcess(), &out, 0, 0, 0)
                             : static_cast<LONG>(0xC0000002u);
  if (status) *status = s;
  if (s < 0) return 0;
  return AsRef(out);
}

std::optional<std::wstring> Win32Handles::ObjectTypeName(os::ObjectRef object) {
  if (!Ntdll().queryObject) return std::nullopt;
  alignas(8) uint8_t buffer[1024];
  ULONG length = 0;
  if (Ntdll().queryObject(AsHandle(object), kObjectTypeInformation, buffer, sizeof(buffer),
                          &length) < 0)
    return std::nullopt;
  // The answer begins with the type name as a counted string, like a name answer.
  return os::DecodeObjectName(buffer, sizeof(buffer),
                              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer)),
                              os::NativeHandleLayout());
}

std::unique_ptr<os::NameQuery> Win32Handles::NewNameQuery() {
  return std::make_unique<Win32NameQuery>();
}

os::ObjectRef Win32Handles::OpenFileProbe(uint64_t* handleValue) {
  wchar_t path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0;
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  if (handleValue) *handleValue = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
  return AsRef(h);
}

std::optional<std::wstring> Win32Handles::ProcessImagePath(os::ObjectRef process) {
  if (!Ntdll().imageName) return std::nullopt;
  wchar_t path[260] = {};
  DWORD n = Ntdll().imageName(AsHandle(process), path, 260);
  if (n == 0) return std::nullopt;
  return std::wstring(path, n);
}

std::optional<uint64_t> Win32Handles::ProcessCreationTime(os::ObjectRef process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(AsHandle(process), &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::optional<bool> Win32Handles::IsCriticalProcess(os::ObjectRef process) {
  if (Ntdll().isCritical) {
    BOOL critical = FALSE;
    if (Ntdll().isCritical(AsHandle(process), &critical)) return critical != FALSE;
  }
  if (Ntdll().queryProcess) {
    ULONG flag = 0;
    if (Ntdll().queryProcess(AsHandle(process), kProcessBreakOnTermination, &flag, sizeof(flag),
                             nullptr) >= 0)
      return flag != 0;
  }
  return std::nullopt;
}

std::optional<std::wstring> Win32Handles::ProcessUser(os::ObjectRef process) {
  Handle token;
  if (!OpenProcessToken(AsHandle(process), TOKEN_QUERY, token.put())) return std::nullopt;
  DWORD needed = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return std::nullopt;
  std::vector<BYTE> buffer(needed);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed))
    return std::nullopt;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  wchar_t name[256] = {}, domain[256] = {};
  DWORD nameLength = 256, domainLength = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
    return domain[0] ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  std::wstring out(text);
  LocalFree(text);
  return out;
}

bool Win32Handles::CloseRemoteHandle(os::ObjectRef process, uint64_t handleValue, uint32_t* error) {
  // The target must be this process: with a NULL target the call fails under Wine (6).
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(AsHandle(process), AsHandle(handleValue), GetCurrentProcess(), &duplicate, 0,
                       FALSE, DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) {
    SetErr(error, GetLastError());
    return false;
  }
  CloseHandle(duplicate);
  SetErr(error, 0);
  return true;
}

bool Win32Handles::Terminate(os::ObjectRef process, uint32_t exitCode, uint32_t* error) {
  if (!TerminateProcess(AsHandle(process), exitCode)) {
    SetErr(error, GetLastError());
    return false;
  }
  SetErr(error, 0);
  return true;
}

uint32_t Win32Handles::TryOpenExclusive(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return GetLastError();
  return 0;
}

void Win32Handles::Close(os::ObjectRef object) {
  if (object) CloseHandle(AsHandle(object));
}

}  // namespace win32
