// The handles area of the seam: the system handle table, opening processes and duplicating
// their handles, object types and names (names with a time limit), process facts, the debug
// privilege and process termination.
//
// Objects this process holds through the area (processes, duplicated handles, a probe file)
// are ObjectRef values; every non-zero one is closed with Close. The mechanics (buffers,
// threads, handle closing) live in the backends; what the scan decides lives in dongle/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace os {

// Process access rights (Win32 values).
constexpr uint32_t kProcessTerminate = 0x0001;
constexpr uint32_t kProcessDupHandle = 0x0040;
constexpr uint32_t kProcessQueryInformation = 0x0400;
constexpr uint32_t kProcessQueryLimitedInformation = 0x1000;

// NTSTATUS values the engine looks at.
constexpr int32_t kStatusSuccess = 0;
constexpr int32_t kStatusInfoLengthMismatch = static_cast<int32_t>(0xC0000004u);
constexpr int32_t kStatusNoMemory = static_cast<int32_t>(0xC0000017u);

constexpr uint32_t kErrorSharingViolation = 32;

using ObjectRef = uint64_t;

struct SystemHandleEntry {
  uint64_t pid = 0;
  uint64_t handleValue = 0;
  uint32_t grantedAccess = 0;
  uint16_t objectTypeIndex = 0;  // 0 where the system leaves it empty
};

// The answer of the extended handle-table query, decoded.
struct SystemHandleTable {
  int32_t status = kStatusSuccess;  // of the final call
  bool allocationFailed = false;    // a buffer of the next size could not be had
  uint64_t bufferBytes = 0;         // size of the buffer of the final call
  uint64_t reportedCount = 0;       // the count the system wrote
  std::vector<SystemHandleEntry> entries;  // what the buffer really holds (at most the count)
};

struct ProcessEntry {
  uint32_t pid = 0;
  std::wstring exeFile;  // file name without folder, as the snapshot gives it
};

enum class NameOutcome {
  Named,      // name holds the object name
  NoName,     // the query failed or gave an empty name
  Skipped,    // a pipe or mailslot, not queried (skipPipes), or one the caller gave up (EachHooks)
  TimedOut,   // the query did not return within the limit; it was abandoned
  Failed,     // no query thread could be started
};

struct NameResult {
  NameOutcome outcome = NameOutcome::NoName;
  int32_t status = 0;
  std::wstring name;
};

// One long-lived query thread, reused for every handle a scan worker names. A query that
// overruns its limit is abandoned: that thread keeps the duplicate and its buffer and frees
// both itself when the system call returns; the next query (or the rest of the list) starts
// a fresh thread. No thread is ever terminated.
class NameQuery {
 public:
  virtual ~NameQuery() = default;
  // Names the object behind a duplicate this process owns, and takes the duplicate over (it
  // is closed here, or by the abandoned thread). With skipPipes, pipes and mailslots are
  // recognised on the query thread and not named.
  virtual NameResult Query(ObjectRef duplicate, bool skipPipes, uint32_t timeoutMs) = 0;
  // Names several duplicates one after the other and takes them all over; the limit holds
  // for each name query on its own, and the ones after an abandoned query are named on the
  // next thread. A backend can hand the whole list to its query thread at once, which
  // spares a hand-off per handle.
  // With `keep`: once a query is abandoned, every later duplicate of the list for which
  // keep(index) answers false is closed unnamed (Skipped) instead of queried; keep is asked
  // on the calling thread, after the abandoned index was reported to it as abandoned(index).
  struct EachHooks {
    std::function<void(size_t index)> abandoned;
    std::function<bool(size_t index)> keep;
  };
  virtual std::vector<NameResult> QueryEach(const std::vector<ObjectRef>& duplicates,
                                            bool skipPipes, uint32_t timeoutMs,
                                            const EachHooks& hooks = {}) {
    std::vector<NameResult> results;
    results.reserve(duplicates.size());
    bool anyAbandoned = false;
    for (size_t i = 0; i < duplicates.size(); ++i) {
      if (anyAbandoned && hooks.keep && !hooks.keep(i)) {
        results.push_back(Skip(duplicates[i]));
        continue;
      }
      results.push_back(Query(duplicates[i], skipPipes, timeoutMs));
      if (results.back().outcome == NameOutcome::TimedOut) {
        anyAbandoned = true;
        if (hooks.abandoned) hooks.abandoned(i);
      }
    }
    return results;
  }
  // Closes a duplicate this process owns without naming it (outcome Skipped).
  virtual NameResult Skip(ObjectRef duplicate) = 0;
  // Starts the query thread ahead of the first list, so that its start-up overlaps the
  // caller's own work; without it the first query starts the thread.
  virtual void Prepare() {}
  virtual uint32_t threadsStarted() const = 0;
  virtual uint32_t queriesAbandoned() const = 0;
};

// What the debug privilege was before EnableDebugPrivilege, to put it back.
struct PrivilegeState {
  bool adjusted = false;    // the call changed the token
  bool wasEnabled = false;  // the privilege was enabled before
};

class Handles {
 public:
  virtual ~Handles() = default;
  virtual uint32_t CurrentProcessId() = 0;
  virtual uint32_t LogicalProcessorCount() = 0;

  // Enables SeDebugPrivilege in this process's token. Done only when every part of the
  // adjustment was granted; *error holds the Win32 error otherwise (1300: not all assigned).
  virtual bool EnableDebugPrivilege(PrivilegeState* previous, uint32_t* error) = 0;
  virtual void RestoreDebugPrivilege(const PrivilegeState& previous) = 0;

  // The extended handle table: a zero-filled buffer of initialBytes, doubled while the
  // system answers that it is too small.
  virtual SystemHandleTable ReadHandleTable(uint64_t initialBytes) = 0;

  virtual std::optional<std::vector<ProcessEntry>> ProcessSnapshot(uint32_t* error) = 0;
  virtual ObjectRef OpenProcess(uint32_t pid, uint32_t access, uint32_t* error) = 0;

  // A handle of another process duplicated into this one with the same access.
  virtual ObjectRef Duplicate(ObjectRef process, uint64_t handleValue, uint32_t* error) = 0;
  // The native duplicate call (no access asked for, no options), when the system has it.
  virtual bool HasNativeDuplicate() = 0;
  virtual ObjectRef NativeDuplicate(ObjectRef process, uint64_t handleValue,
                                    int32_t* status) = 0;

  // The type name of an object ("File", "Event", ...); this query never blocks.
  virtual std::optional<std::wstring> ObjectTypeName(ObjectRef object) = 0;
  // A query thread for one scan worker.
  virtual std::unique_ptr<NameQuery> NewNameQuery() = 0;
  // A file this process opens for a moment, so that its entry in the handle table tells the
  // type index of File objects; *handleValue is the handle's value in this process.
  virtual ObjectRef OpenFileProbe(uint64_t* handleValue) = 0;

  // Facts of an opened process.
  virtual std::optional<std::wstring> ProcessImagePath(ObjectRef process) = 0;  // NT path
  virtual std::optional<uint64_t> ProcessCreationTime(ObjectRef process) = 0;  // FILETIME
  virtual std::optional<bool> IsCriticalProcess(ObjectRef process) = 0;
  // The account the process runs as ("DOMAIN\name", or the SID text when the name cannot
  // be looked up); nullopt when its token cannot be read.
  virtual std::optional<std::wstring> ProcessUser(ObjectRef process) = 0;
  virtual bool Terminate(ObjectRef process, uint32_t exitCode, uint32_t* error) = 0;
  // Closes one handle inside another process (opened with kProcessDupHandle): the handle is
  // duplicated into this process with DUPLICATE_CLOSE_SOURCE and the duplicate closed. The
  // other process keeps running; its next use of the value fails.
  virtual bool CloseRemoteHandle(ObjectRef process, uint64_t handleValue, uint32_t* error) = 0;

  // Opens a path for reading with no sharing and closes it again: 0 when it could be
  // opened, else the Win32 error (32 when someone else holds it).
  virtual uint32_t TryOpenExclusive(const std::wstring& path) = 0;

  virtual void Close(ObjectRef object) = 0;
};

// Owns one ObjectRef of the handles area and closes it.
class OwnedRef {
 public:
  OwnedRef() = default;
  OwnedRef(Handles& area, ObjectRef ref) : area_(&area), ref_(ref) {}
  ~OwnedRef() { reset(); }
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;
  OwnedRef(OwnedRef&& o) noexcept : area_(o.area_), ref_(o.release()) {}
  OwnedRef& operator=(OwnedRef&& o) noexcept {
    if (this != &o) {
      reset();
      area_ = o.area_;
      ref_ = o.release();
    }
    return *this;
  }
  ObjectRef get() const { return ref_; }
  explicit operator bool() const { return ref_ != 0; }
  ObjectRef release() {
    ObjectRef r = ref_;
    ref_ = 0;
    return r;
  }
  void reset() {
    if (ref_ && area_) area_->Close(ref_);
    ref_ = 0;
  }

 private:
  Handles* area_ = nullptr;
  ObjectRef ref_ = 0;
};

}  // namespace os
