// The occupation scan against the machine: two programs hold a dongle each (set up by
// tests/contract/wine/handle_scan.sh, mirrored by sim_handle_scan.cpp). The one with a known
// holder's name is found by the fast path, the other by the full scan; termination ends only
// the process that was found.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "dongle/handle_scan.h"
#include "dongle/holder_release.h"
#include "dongle/process_kill.h"
#include "dongle/usb_enum.h"
#include "os/Os.h"
#include "os/text.h"
#include "tests/contract/machine.h"
#ifdef _WIN32
#include "os/win32/win32_handles.h"
#endif

using namespace mendaro;

namespace {

const char* const kN5Target = "\\??\\C:\\contract\\dongle\\n5.bin";
const char* const kN4Target = "\\??\\C:\\contract\\dongle\\n4.bin";

uint32_t HolderPid(const wchar_t* which) {
  uint32_t error = 0;
  auto bytes = os::os().files().ReadAll(contract::Scratch() + L"\\holder_" + which + L".pid", &error);
  return bytes ? static_cast<uint32_t>(std::strtoul(bytes->c_str(), nullptr, 10)) : 0;
}

struct Progress {
  std::mutex lock;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  static void Record(uint64_t done, uint64_t total, void* self) {
    auto* p = static_cast<Progress*>(self);
    std::lock_guard<std::mutex> g(p->lock);
    p->calls.emplace_back(done, total);
  }
};

const OccupationRecord* ByPid(const std::vector<OccupationRecord>& records, uint32_t pid) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const OccupationRecord& r) { return r.pid == pid; });
  return it == records.end() ? nullptr : &*it;
}

TEST(ContractHandleScan, FastPathFindsTheKnownProgramAndTheFullScanTheOther) {
  const uint32_t fast = HolderPid(L"fast"), full = HolderPid(L"full");
  ASSERT_NE(fast, 0u);
  ASSERT_NE(full, 0u);
  EXPECT_TRUE(FindRunningPidsByImageNames().count(fast));

  Progress progress;
  const std::vector<OccupationRecord> records = SearchAllDravikDog(&Progress::Record, &progress);
  const OccupationRecord* a = ByPid(records, fast);
  const OccupationRecord* b = ByPid(records, full);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->process, "EVoucherClient.exe");
  EXPECT_EQ(a->type, "Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型");
  EXPECT_TRUE(EqualsNoCase(a->handle, kN5Target)) << a->handle;
  EXPECT_NE(a->creationTime, 0u);
  EXPECT_FALSE(a->critical);
  EXPECT_EQ(b->process, "lockreader.exe");
  EXPECT_EQ(b->type, "Korvel(Dravik) Norva4(Ostra4)智能狗,无驱型");
  EXPECT_TRUE(EqualsNoCase(b->handle, kN4Target)) << b->handle;
  // Nobody else holds these files: exactly the two holders, no kernel record.
  EXPECT_EQ(records.size(), 2u);

  // The fast path announced itself; the full scan (for the second dongle) ran to 100%.
  ASSERT_GE(progress.calls.size(), 3u);
  EXPECT_EQ(progress.calls.front(), std::make_pair(uint64_t{0}, uint64_t{0}));
  EXPECT_GT(progress.calls.back().second, 0u);
  EXPECT_EQ(progress.calls.back().first, progress.calls.back().second);
}

TEST(ContractHandleScan, FullScanAloneFindsBothAndKnowsTheFileType) {
  const uint32_t fast = HolderPid(L"fast"), full = HolderPid(L"full");
  auto hits = SearchHandlesCore({kN5Target, kN4Target}, nullptr, nullptr, nullptr);
  EXPECT_NE(ByPid(hits, fast), nullptr);
  EXPECT_NE(ByPid(hits, full), nullptr);
  const HandleScanStats stats = LastHandleScanStats();
  EXPECT_GT(stats.handles, 50u);
  // The table carries type indices: events were never duplicated.
  EXPECT_NE(stats.fileTypeIndex, 0u);
  EXPECT_GE(stats.skippedByType, 50u);
  EXPECT_EQ(stats.timedOut, 0u);
}

TEST(ContractHandleScan, TerminationEndsOnlyTheProcessThatWasFound) {
  const uint32_t full = HolderPid(L"full");
  auto hits = SearchHandlesCore({kN4Target}, nullptr, nullptr, nullptr);
  const OccupationRecord* holder = ByPid(hits, full);
  ASSERT_NE(holder, nullptr);
  OccupationRecord other = *holder;
  other.creationTime += 10000000;  // a process started a second later under the same pid
  EXPECT_EQ(KillProcessByPID(other), KillResult::Exited);
  other = *holder;
  other.process = "notepad.exe";
  EXPECT_EQ(KillProcessByPID(other), KillResult::Exited);
  EXPECT_EQ(GetProcessNameByPid(full), "lockreader.exe");

  EXPECT_EQ(KillProcessByPID(*holder), KillResult::Terminated);
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = GetProcessNameByPid(full) == "<unknown>";
    if (!gone) os::os().clock().Sleep(100);
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(KillProcessByPID(*holder), KillResult::Exited);
}

}  // namespace

#ifdef _WIN32
namespace {

// The name query of one chosen handle blocks until the test lets it go (or 10 s pass, so
// that a query thread without a time limit fails the test instead of hanging it); every
// other name is the system's.
struct BlockedName {
  static inline HANDLE blockOn = nullptr;
  static inline HANDLE release = nullptr;
  static inline HANDLE returned = nullptr;
  static int32_t Query(void* handle, void* buffer, uint32_t bytes, uint32_t* length) {
    using Fn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    static const Fn real = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    const bool blocked = handle == blockOn;
    if (blocked) WaitForSingleObject(release, 10000);
    ULONG n = 0;
    const LONG status = real(static_cast<HANDLE>(handle), 1 /* ObjectNameInformation */, buffer, bytes, &n);
    *length = n;
    if (blocked) SetEvent(returned);
    return status;
  }
};

// Three files named in one list, the second one's query blocked: it is abandoned after the
// limit, the third is named on a fresh thread, and the abandoned thread closes the second
// duplicate itself once its call returns.
TEST(ContractHandleScan, QueryThreadAbandonsABlockedNameAndNamesTheRestOnAFreshThread) {
  const std::wstring paths[3] = {contract::Scratch() + L"\\named_a.bin",
                                 contract::Scratch() + L"\\named_b.bin",
                                 contract::Scratch() + L"\\named_c.bin"};
  std::vector<os::ObjectRef> duplicates;
  for (const std::wstring& path : paths) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &dup, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    CloseHandle(file);  // the duplicate alone keeps the file open now
    duplicates.push_back(static_cast<os::ObjectRef>(reinterpret_cast<uintptr_t>(dup)));
  }
  BlockedName::blockOn = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(duplicates[1]));
  BlockedName::release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  BlockedName::returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  win32::SetObjectNameQueryForTest(&BlockedName::Query);

  auto query = os::os().handles().NewNameQuery();
  const std::vector<os::NameResult> names = query->QueryEach(duplicates, true, kNameQueryTimeoutMs);
  const uint32_t started = query->threadsStarted(), abandoned = query->queriesAbandoned();
  // While the stuck call still waits, the second file stays open: its duplicate is the
  // abandoned thread's.
  const uint32_t whileStuck = os::os().handles().TryOpenExclusive(paths[1]);
  SetEvent(BlockedName::release);
  const DWORD back = WaitForSingleObject(BlockedName::returned, 10000);
  query.reset();
  win32::SetObjectNameQueryForTest(nullptr);

  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].outcome, os::NameOutcome::Named);
  EXPECT_TRUE(EqualsNoCase(text::ToUtf8(names[0].name), "\\??\\" + text::ToUtf8(paths[0])))
      << text::ToUtf8(names[0].name);
  EXPECT_EQ(names[1].outcome, os::NameOutcome::TimedOut);
  EXPECT_EQ(names[2].outcome, os::NameOutcome::Named);
  EXPECT_TRUE(EqualsNoCase(text::ToUtf8(names[2].name), "\\??\\" + text::ToUtf8(paths[2])))
      << text::ToUtf8(names[2].name);
  EXPECT_EQ(started, 2u);
  EXPECT_EQ(abandoned, 1u);
  EXPECT_EQ(whileStuck, os::kErrorSharingViolation);
  EXPECT_EQ(back, WAIT_OBJECT_0);
  // Every duplicate is closed: the named ones by the query, the abandoned one by its thread
  // after its call came back.
  for (const std::wstring& path : paths) {
    uint32_t error = os::kErrorSharingViolation;
    for (int i = 0; i < 50 && error == os::kErrorSharingViolation; ++i) {
      error = os::os().handles().TryOpenExclusive(path);
      if (error) Sleep(100);
    }
    EXPECT_EQ(error, 0u) << text::ToUtf8(path);
  }
  CloseHandle(BlockedName::release);
  CloseHandle(BlockedName::returned);
}

// A holder of a third dongle, started by the test: it opens the dongle's file, uses its
// handle every 20 ms and writes what the use gives into a state file; once the use fails it
// opens another file, which gets the freed value back.
class WatchedHolder {
 public:
  WatchedHolder() {
    const std::wstring dongle = contract::Scratch() + L"\\dongle\\n3.bin";
    for (const std::wstring& path : {dongle, contract::Scratch() + L"\\dongle\\other.bin"}) {
      HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    }
    DeleteFileW(state_.c_str());
    std::wstring command =
        L"\"C:\\contract\\bin\\lockreader.exe\" link "
        L"\"USB#VID_2E7B&PID_0055#contract3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}\" "
        L"\\??\\C:\\contract\\dongle\\n3.bin open C:\\contract\\dongle\\n3.bin watch \"" +
        state_ + L"\" reopen C:\\contract\\dongle\\other.bin seconds 120";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
  }
  ~WatchedHolder() {
    if (!started_) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, 5000);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  bool started() const { return started_; }
  uint32_t pid() const { return pi_.dwProcessId; }
  bool alive() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  // The state once it starts with `prefix` (within 5 s), else what it was then.
  std::string StateStartingWith(const std::string& prefix) const {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      uint32_t error = 0;
      auto bytes = os::os().files().ReadAll(state_, &error);
      text = bytes ? *bytes : std::string();
      if (text.rfind(prefix, 0) == 0) return text;
      Sleep(50);
    }
    return text;
  }

 private:
  std::wstring state_ = contract::Scratch() + L"\\holder_close.state";
  PROCESS_INFORMATION pi_ = {};
  bool started_ = false;
};

// Close the dongle handle: the holder lives on, its next use of the handle fails, the device
// opens exclusively and the scan after it says released. The value then names the holder's
// next file: the scan's record of it is stale, and closing by it is refused.
TEST(ContractHandleScan, ClosingTheDongleHandleLeavesTheHolderRunningAndAStaleValueIsRefused) {
  WatchedHolder holder;
  ASSERT_TRUE(holder.started());
  const std::string ok = holder.StateStartingWith("ok ");
  ASSERT_EQ(ok.rfind("ok 0x", 0), 0u) << ok;
  const uint64_t value = std::strtoull(ok.c_str() + 3, nullptr, 16);
  const std::wstring dongle = L"C:\\contract\\dongle\\n3.bin";

  const std::vector<OccupationRecord> records = SearchAllDravikDog(nullptr, nullptr);
  const OccupationRecord* found = ByPid(records, holder.pid());
  ASSERT_NE(found, nullptr);
  const OccupationRecord record = *found;
  ASSERT_EQ(record.handles.size(), 1u);
  EXPECT_EQ(record.handles[0].value, value);
  EXPECT_TRUE(ContainsNoCase(record.handles[0].objectName, "contract\\dongle\\n3.bin")) << record.handles[0].objectName;
  EXPECT_NE(record.creationTime, 0u);
  EXPECT_FALSE(record.user.empty());
  EXPECT_EQ(os::os().handles().TryOpenExclusive(dongle), os::kErrorSharingViolation);

  const RemedyResult closed = CloseHolderHandles(record);
  EXPECT_EQ(closed.outcome, RemedyOutcome::Done) << text::ToUtf8(closed.line.english);
  const std::string after = holder.StateStartingWith("failed ");
  // ERROR_INVALID_HANDLE, and the next open got the same value back.
  const std::string hex = text::ToUtf8(HandleValueText(value).substr(2));
  EXPECT_EQ(after, "failed 6 0x" + hex + " reopened 0x" + hex);
  EXPECT_TRUE(holder.alive());
  EXPECT_EQ(os::os().handles().TryOpenExclusive(dongle), 0u);
  const ReleaseCheck check = LookAgain(record);
  EXPECT_TRUE(check.released);
  EXPECT_EQ(ByPid(check.all, holder.pid()), nullptr);

  const RemedyResult stale = CloseHolderHandles(record);
  EXPECT_EQ(stale.outcome, RemedyOutcome::Refused);
  EXPECT_NE(stale.line.english.find(L"changed since the scan"), std::wstring::npos)
      << text::ToUtf8(stale.line.english);
  // The holder's new file was left alone.
  EXPECT_EQ(os::os().handles().TryOpenExclusive(L"C:\\contract\\dongle\\other.bin"), os::kErrorSharingViolation);
  EXPECT_TRUE(holder.alive());
}

// A dongle's DOS name made by this process (alive while the returned handle is open).
HANDLE MakeDosLink(const std::wstring& name, const std::wstring& target) {
  struct UnicodeString {
    USHORT Length, MaximumLength;
    PWSTR Buffer;
  };
  struct ObjectAttributes {
    ULONG Length;
    HANDLE RootDirectory;
    UnicodeString* ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor, SecurityQualityOfService;
  };
  using CreateFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, ObjectAttributes*, UnicodeString*);
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateSymbolicLinkObject")));
  if (!create) return nullptr;
  std::wstring full = L"\\??\\" + name, to = target;
  UnicodeString n{static_cast<USHORT>(full.size() * 2), static_cast<USHORT>(full.size() * 2), full.data()};
  UnicodeString t{static_cast<USHORT>(to.size() * 2), static_cast<USHORT>(to.size() * 2), to.data()};
  ObjectAttributes oa{sizeof(oa), nullptr, &n, 0x40, nullptr, nullptr};
  HANDLE link = nullptr;
  return create(&link, 0xF0001, &oa, &t) >= 0 ? link : nullptr;
}

// A service whose process holds the dongle (the service stand-in keeping the file open) is
// named by the scan with its display name, and stopping it through the service manager frees
// the dongle.
TEST(ContractHandleScan, AServiceHoldingTheDongleIsNamedAndStopped) {
  const std::wstring file = L"C:\\contract\\dongle\\n6.bin";
  HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  HANDLE link = MakeDosLink(L"USB#VID_2E7B&PID_0055#contract6#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                            L"\\??\\C:\\contract\\dongle\\n6.bin");
  ASSERT_NE(link, nullptr);
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  const wchar_t* name = L"KvHolderTest";
  SC_HANDLE svc = CreateServiceW(scm, name, L"Korvel Holder Test Service", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 L"C:\\windows\\system32\\korvelsvc.exe 0 hold C:\\contract\\dongle\\n6.bin",
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!svc) svc = OpenServiceW(scm, name, SERVICE_ALL_ACCESS);
  ASSERT_NE(svc, nullptr);
  EXPECT_TRUE(StartServiceW(svc, 0, nullptr));

  std::optional<OccupationRecord> holder;
  for (int i = 0; i < 50 && !holder; ++i) {
    for (const OccupationRecord& r : SearchAllDravikDog(nullptr, nullptr))
      if (ContainsNoCase(r.handle, "dongle\\n6.bin")) holder = r;
    if (!holder) Sleep(100);
  }
  ASSERT_TRUE(holder.has_value());
  ASSERT_EQ(holder->services.size(), 1u);
  EXPECT_EQ(holder->services[0].name, name);
  EXPECT_EQ(holder->services[0].displayName, L"Korvel Holder Test Service");
  EXPECT_EQ(StoppableServices(*holder).size(), 1u);

  const RemedyResult stopped = StopHolderService(*holder, name);
  EXPECT_EQ(stopped.outcome, RemedyOutcome::Done) << text::ToUtf8(stopped.line.english);
  uint32_t error = 0;
  EXPECT_EQ(os::os().services().QueryState(name, &error), std::optional<uint32_t>(os::kServiceStopped));
  EXPECT_TRUE(LookAgain(*holder).released);
  EXPECT_EQ(os::os().handles().TryOpenExclusive(file), 0u);

  SERVICE_STATUS status;
  ControlService(svc, SERVICE_CONTROL_STOP, &status);
  DeleteService(svc);
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  CloseHandle(link);
}

}  // namespace
#endif
