/*
 * Simulates the process and handle calls of os::Handles over an in-memory map of processes keyed
 * by pid, each holding its own list of handles. Callers get opaque refs from OpenProcess,
 * Duplicate, NativeDuplicate and OpenFileProbe. Each ref maps to an Object in objects_ until Close
 * erases it. A process ref is usable only while a process with the same pid and creation time
 * exists, while duplicated handles are copies that outlive their process. Most calls take the PC's
 * recursive lock, so ReadHandleTable and Close can call TypeIndex and Process while already
 * holding it.
 */
#include "os/sim/sim_handles.h"

#include "os/handle_table.h"
#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
// Every error out-parameter in this file is optional; a null pointer just drops the code.
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
constexpr uint32_t kErrInvalidHandle = 6;
constexpr uint32_t kErrNotAllAssigned = 1300;
// The native duplicate path reports this NT status instead of a Win32 error code.
constexpr int32_t kStatusInvalidHandle = static_cast<int32_t>(0xC0000008u);
}  // namespace

// Returns a reference into handles, which stays valid only until that vector next grows, so set
// the handle's fields before adding another one.
SimHandle& SimProcess::AddHandle(const std::wstring& name, SimHandle::Kind kind,
                                 const std::wstring& type) {
  SimHandle h;
  // The lowest value not in use, as Windows hands out a closed handle's value again.
  h.value = 4 * (handles.size() + 1);
  if (freedValues) {
    std::set<uint64_t> used;
    for (const SimHandle& other : handles) used.insert(other.value);
    // Scans upward from 4: with values 4 and 12 in use the new handle gets 8.
    for (h.value = 4; used.count(h.value); h.value += 4) {
    }
  }
  h.name = name;
  h.kind = kind;
  h.type = type;
  handles.push_back(h);
  return handles.back();
}

SimHandles::SimHandles(SimPc& pc) : pc_(pc) {
  // Indices as one Windows 10 build numbers them; any stable numbering would do.
  typeIndices_ = {{L"Process", 7}, {L"Thread", 8}, {L"Event", 16}, {L"Mutant", 17},
                  {L"Semaphore", 18}, {L"Section", 42}, {L"Key", 44}, {L"File", 37},
                  {L"ALPC Port", 46}};
  // Pid 4 gets no image: AddProcess would prefix the volume path to the empty name, so the path is
  // cleared. That makes ProcessImagePath return nothing for it, and ProcessSnapshot names it
  // System by its pid.
  AddProcess(4, L"");
  processes_[4].imagePath.clear();
  AddProcess(ownPid, L"Mendaro_x86_v3.627.exe", 133000000000000000ull);
}

uint16_t SimHandles::TypeIndex(const std::wstring& type) {
  Guard g(pc_.lock());
  auto it = typeIndices_.find(type);
  if (it != typeIndices_.end()) return it->second;
  // Unknown type names get indices past the preset ones, in order of first request: with the 9
  // presets the first new name gets 69 and the next 70, and the map keeps each one stable
  // afterwards.
  uint16_t next = static_cast<uint16_t>(60 + typeIndices_.size());
  typeIndices_[type] = next;
  return next;
}

SimProcess& SimHandles::AddProcess(uint32_t pid, const std::wstring& image, uint64_t creationTime) {
  Guard g(pc_.lock());
  SimProcess& p = processes_[pid];
  // Re-adding an existing pid resets it entirely, dropping its handles and flags; refs opened
  // earlier stay live only if the new creation time equals the old one.
  p = SimProcess{};
  p.pid = pid;
  p.imagePath = image.find(L'\\') == std::wstring::npos
                    ? L"\\Device\\HarddiskVolume3\\Program Files\\Sim\\" + image
                    : image;
  // The default time depends on the pid alone, so two pids never share a default, and re-adding a
  // pid with the default keeps older refs to it valid.
  p.creationTime = creationTime ? creationTime : 133400000000000000ull + pid;
  return p;
}

SimProcess* SimHandles::Process(uint32_t pid) {
  Guard g(pc_.lock());
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

void SimHandles::RemoveProcess(uint32_t pid) {
  Guard g(pc_.lock());
  processes_.erase(pid);
}

bool SimHandles::EnableDebugPrivilege(os::PrivilegeState* previous, uint32_t* error) {
  Guard g(pc_.lock());
  if (!debugPrivilegeGrantable) {
    SetErr(error, kErrNotAllAssigned);
    return false;
  }
  // Recording the prior state lets RestoreDebugPrivilege undo only the change this call made.
  if (previous) {
    previous->adjusted = true;
    previous->wasEnabled = debugPrivilegeEnabled;
  }
  debugPrivilegeEnabled = true;
  SetErr(error, 0);
  return true;
}

void SimHandles::RestoreDebugPrivilege(const os::PrivilegeState& previous) {
  Guard g(pc_.lock());
  // A state whose adjusted flag is not set leaves the token as it is.
  if (previous.adjusted) debugPrivilegeEnabled = previous.wasEnabled;
}

os::SystemHandleTable SimHandles::ReadHandleTable(uint64_t initialBytes) {
  Guard g(pc_.lock());
  std::vector<os::SystemHandleEntry> entries;
  // Entries come out grouped by pid in ascending order, each process's handles in vector order,
  // all with one fixed access mask.
  for (const auto& [pid, p] : processes_) {
    for (const SimHandle& h : p.handles) {
      os::SystemHandleEntry e;
      e.pid = pid;
      e.handleValue = h.value;
      e.grantedAccess = 0x12019F;
      // TypeIndex locks the same recursive mutex again, which this thread may do; with
      // typeIndexFilled false every entry carries index 0.
      e.objectTypeIndex = typeIndexFilled ? TypeIndex(h.type) : 0;
      entries.push_back(e);
    }
  }
  const os::HandleLayout layout =
      pc_.sys().process64 ? os::HandleLayout::Bits64 : os::HandleLayout::Bits32;
  const std::vector<uint8_t> bytes =
      os::EncodeHandleTable(entries, entries.size() + tableExtraCount, layout);
  // Cleared on each read, so tableBufferSizes lists only this read's buffer sizes, in call order.
  tableBufferSizes.clear();
  auto query = [&](uint8_t* buffer, uint64_t size, uint64_t* returned) -> int32_t {
    tableBufferSizes.push_back(size);
    // Any scripted status other than success or length mismatch is returned on every attempt,
    // before the size check.
    if (tableStatus != os::kStatusSuccess && tableStatus != os::kStatusInfoLengthMismatch)
      return tableStatus;
    // A buffer smaller than the encoding gets a length mismatch, which the growing reader answers
    // by retrying with a larger size, bounded by tableMaxBytes.
    if (size < bytes.size()) return os::kStatusInfoLengthMismatch;
    std::copy(bytes.begin(), bytes.end(), buffer);
    *returned = bytes.size();
    return os::kStatusSuccess;
  };
  return os::ReadHandleTableGrowing(query, initialBytes, layout, tableMaxBytes);
}

std::optional<std::vector<os::ProcessEntry>> SimHandles::ProcessSnapshot(uint32_t* error) {
  Guard g(pc_.lock());
  if (snapshotFails) {
    SetErr(error, 5);
    return std::nullopt;
  }
  std::vector<os::ProcessEntry> out;
  for (const auto& [pid, p] : processes_) {
    os::ProcessEntry e;
    e.pid = pid;
    // find_last_of gives npos when there is no backslash, and npos + 1 wraps to 0, so the whole
    // path is used.
    e.exeFile = pid == 4 ? L"System" : p.imagePath.substr(p.imagePath.find_last_of(L'\\') + 1);
    out.push_back(e);
  }
  return out;
}

os::ObjectRef SimHandles::AddObject(Object object) {
  // Refs start at 0x1000 and step by 4 without reuse, so 0 never names an object and callers treat
  // it as failure.
  os::ObjectRef ref = nextRef_;
  nextRef_ += 4;
  objects_[ref] = std::move(object);
  return ref;
}

SimHandles::Object* SimHandles::Find(os::ObjectRef ref) {
  auto it = objects_.find(ref);
  return it == objects_.end() ? nullptr : &it->second;
}

SimProcess* SimHandles::Live(const Object& process) {
  auto it = processes_.find(process.pid);
  // A ref matches only if pid and creation time both agree, so a pid removed and re-added with
  // another time does not revive older refs.
  if (it == processes_.end() || it->second.creationTime != process.creationTime) return nullptr;
  return &it->second;
}

os::ObjectRef SimHandles::OpenProcess(uint32_t pid, uint32_t access, uint32_t* error) {
  // The hook is copied under the lock and run after releasing it, so it can remove or change the
  // process before the lookup below sees it.
  std::function<void(uint32_t)> hook;
  {
    Guard g(pc_.lock());
    ++openProcessCalls;
    hook = onOpenProcess;
  }
  if (hook) hook(pid);
  Guard g(pc_.lock());
  auto it = processes_.find(pid);
  // An unknown pid fails with invalid parameter, while a clash with deniedAccess fails with access
  // denied.
  if (it == processes_.end()) {
    SetErr(error, os::err::kInvalidParameter);
    return 0;
  }
  if (access & it->second.deniedAccess) {
    SetErr(error, os::err::kAccessDenied);
    return 0;
  }
  Object o;
  o.kind = Object::Kind::Process;
  o.pid = pid;
  // The ref remembers this creation time, which Live and ProcessCreationTime compare against or
  // return.
  o.creationTime = it->second.creationTime;
  SetErr(error, 0);
  return AddObject(std::move(o));
}

// A process's handle by value: where AddHandle put it, else looked for (a test may have
// changed a value).
static const SimHandle* HandleOf(const SimProcess& process, uint64_t value) {
  // AddHandle puts value v at slot v / 4 - 1, e.g. value 12 in slot 2. The value != 0 test keeps 0
  // from wrapping to a huge slot. Any mismatch, such as after CloseRemoteHandle shifts the vector,
  // falls back to the linear scan.
  const uint64_t slot = value / 4 - 1;
  if (value % 4 == 0 && value != 0 && slot < process.handles.size() &&
      process.handles[slot].value == value)
    return &process.handles[slot];
  for (const SimHandle& h : process.handles)
    if (h.value == value) return &h;
  return nullptr;
}

os::ObjectRef SimHandles::Duplicate(os::ObjectRef process, uint64_t handleValue, uint32_t* error) {
  Guard g(pc_.lock());
  Object* p = Find(process);
  // A missing ref, a non-process ref and a process that exited or was replaced all give
  // kErrInvalidHandle.
  SimProcess* live = p && p->kind == Object::Kind::Process ? Live(*p) : nullptr;
  if (!live) {
    SetErr(error, kErrInvalidHandle);
    return 0;
  }
  if (const SimHandle* found = HandleOf(*live, handleValue)) {
    const SimHandle& h = *found;
    if (!h.duplicable) {
      SetErr(error, os::err::kAccessDenied);
      return 0;
    }
    Object d;
    d.kind = Object::Kind::Duplicate;
    d.pid = live->pid;
    // The handle is copied into the duplicate, so it stays readable after the process exits or its
    // list changes.
    d.handle = h;
    SetErr(error, 0);
    return AddObject(std::move(d));
  }
  SetErr(error, kErrInvalidHandle);
  return 0;
}

os::ObjectRef SimHandles::NativeDuplicate(os::ObjectRef process, uint64_t handleValue,
                                          int32_t* status) {
  Guard g(pc_.lock());
  Object* p = Find(process);
  SimProcess* live = p && p->kind == Object::Kind::Process ? Live(*p) : nullptr;
  // With nativeDuplicateAvailable false every call fails; every failure reports the same status,
  // and success writes 0.
  const SimHandle* found = live && nativeDuplicateAvailable ? HandleOf(*live, handleValue) : nullptr;
  if (found && found->nativeDuplicable) {
    Object d;
    d.kind = Object::Kind::Duplicate;
    d.pid = live->pid;
    d.handle = *found;
    if (status) *status = 0;
    return AddObject(std::move(d));
  }
  if (status) *status = kStatusInvalidHandle;
  return 0;
}

std::optional<std::wstring> SimHandles::ObjectTypeName(os::ObjectRef object) {
  Guard g(pc_.lock());
  Object* o = Find(object);
  if (!o) return std::nullopt;
  // Process refs carry no handle, so their type is fixed; duplicates and the probe report their
  // copied handle's type.
  if (o->kind == Object::Kind::Process) return std::wstring(L"Process");
  return o->handle.type;
}

// Models a name-query worker thread: Start counts a new thread whenever none is alive, and a
// blocking query marks the current one abandoned, so the next Prepare or Query starts another.
class SimNameQuery : public os::NameQuery {
 public:
  explicit SimNameQuery(SimHandles& h) : h_(h) {}
  void Prepare() override {
    Guard g(h_.pc_.lock());
    Start();
  }
  os::NameResult Query(os::ObjectRef duplicate, bool skipPipes, uint32_t timeoutMs) override {
    Guard g(h_.pc_.lock());
    os::NameResult r;
    Start();
    SimHandles::Object* o = h_.Find(duplicate);
    // An unknown ref returns a default result without counting a query.
    if (!o) return r;
    ++h_.nameQueries;
    // Copied because Close below erases the object that holds it.
    const SimHandle handle = o->handle;
    if (skipPipes && (handle.kind == SimHandle::Kind::Pipe ||
                      handle.kind == SimHandle::Kind::Mailslot)) {
      h_.Close(duplicate);
      r.outcome = os::NameOutcome::Skipped;
      return r;
    }
    if (handle.nameBlocks) {
      // The abandoned thread keeps the duplicate; it never comes back here.
      h_.objects_.erase(duplicate);
      // The object is erased directly, not through Close, so OpenObjects stops counting it.
      // Clearing alive_ makes the next call count a fresh thread, and the clock moves by the full
      // timeout as if the caller waited it out.
      alive_ = false;
      ++abandoned_;
      ++h_.queriesAbandoned;
      h_.pc_.simClock().Advance(timeoutMs);
      r.outcome = os::NameOutcome::TimedOut;
      return r;
    }
    h_.Close(duplicate);
    // A handle without a name is still closed, but yields the default result rather than Named.
    if (handle.name.empty()) return r;
    r.outcome = os::NameOutcome::Named;
    r.name = handle.name;
    return r;
  }
  // Skipping closes the ref without counting a name query or starting a thread.
  os::NameResult Skip(os::ObjectRef duplicate) override {
    Guard g(h_.pc_.lock());
    h_.Close(duplicate);
    os::NameResult r;
    r.outcome = os::NameOutcome::Skipped;
    return r;
  }
  uint32_t threadsStarted() const override { return started_; }
  uint32_t queriesAbandoned() const override { return abandoned_; }

 private:
  void Start() {
    if (alive_) return;
    alive_ = true;
    ++started_;
    ++h_.queryThreadsStarted;
  }
  SimHandles& h_;
  bool alive_ = false;
  uint32_t started_ = 0, abandoned_ = 0;
};

std::unique_ptr<os::NameQuery> SimHandles::NewNameQuery() {
  return std::make_unique<SimNameQuery>(*this);
}

os::ObjectRef SimHandles::OpenFileProbe(uint64_t* handleValue) {
  Guard g(pc_.lock());
  SimProcess* own = Process(ownPid);
  // Without an entry for the own process no probe can be made, and 0 is returned.
  if (!own) return 0;
  SimHandle h;
  // Probe values count up by 4 from 0x7004 and are never reused.
  h.value = nextProbeValue_ += 4;
  h.type = L"File";
  h.kind = SimHandle::Kind::Disk;
  h.name = own->imagePath;
  // The probe handle joins the own process's list, so the handle table shows it until Close of the
  // probe removes it.
  own->handles.push_back(h);
  Object o;
  o.kind = Object::Kind::Probe;
  o.pid = ownPid;
  o.handle = h;
  if (handleValue) *handleValue = h.value;
  return AddObject(std::move(o));
}

std::optional<std::wstring> SimHandles::ProcessImagePath(os::ObjectRef process) {
  Guard g(pc_.lock());
  Object* o = Find(process);
  if (!o || o->kind != Object::Kind::Process) return std::nullopt;
  SimProcess* live = Live(*o);
  if (!live || live->imagePath.empty()) return std::nullopt;
  return live->imagePath;
}

std::optional<uint64_t> SimHandles::ProcessCreationTime(os::ObjectRef process) {
  Guard g(pc_.lock());
  Object* o = Find(process);
  if (!o || o->kind != Object::Kind::Process) return std::nullopt;
  // Only a live process can mark its time unreadable; once it is gone, the time stored in the ref
  // is returned.
  if (const SimProcess* p = Live(*o); p && p->creationTimeUnreadable) return std::nullopt;
  return o->creationTime;  // an exited process keeps its times while a handle is open
}

std::optional<bool> SimHandles::IsCriticalProcess(os::ObjectRef process) {
  Guard g(pc_.lock());
  Object* o = Find(process);
  if (!o || o->kind != Object::Kind::Process) return std::nullopt;
  SimProcess* live = Live(*o);
  if (!live) return std::nullopt;
  return live->critical;
}

bool SimHandles::Terminate(os::ObjectRef process, uint32_t exitCode, uint32_t* error) {
  Guard g(pc_.lock());
  Object* o = Find(process);
  SimProcess* live = o && o->kind == Object::Kind::Process ? Live(*o) : nullptr;
  // A stale ref and a refused termination both report access denied.
  if (!live || live->denyTerminate) {
    SetErr(error, os::err::kAccessDenied);
    return false;
  }
  terminated.push_back(live->pid);
  // Erasing makes every ref to this process stale, so later queries through them return nothing.
  processes_.erase(live->pid);
  SetErr(error, 0);
  return true;
}

std::optional<std::wstring> SimHandles::ProcessUser(os::ObjectRef process) {
  Guard g(pc_.lock());
  Object* o = Find(process);
  if (!o || o->kind != Object::Kind::Process) return std::nullopt;
  SimProcess* live = Live(*o);
  if (!live || live->user.empty()) return std::nullopt;
  return live->user;
}

bool SimHandles::CloseRemoteHandle(os::ObjectRef process, uint64_t handleValue, uint32_t* error) {
  Guard g(pc_.lock());
  Object* o = Find(process);
  SimProcess* live = o && o->kind == Object::Kind::Process ? Live(*o) : nullptr;
  if (!live) {
    SetErr(error, kErrInvalidHandle);
    return false;
  }
  // Looked up by value with a linear scan, since earlier closes leave positions no longer tied to
  // values.
  for (auto it = live->handles.begin(); it != live->handles.end(); ++it) {
    if (it->value != handleValue) continue;
    if (!it->duplicable) {
      SetErr(error, os::err::kAccessDenied);
      return false;
    }
    live->handles.erase(it);
    // From now on AddHandle hands out the lowest free value, so a new handle can take this one.
    live->freedValues = true;
    closedRemotely.emplace_back(live->pid, handleValue);
    SetErr(error, 0);
    return true;
  }
  SetErr(error, kErrInvalidHandle);
  return false;
}

uint32_t SimHandles::TryOpenExclusive(const std::wstring& path) {
  Guard g(pc_.lock());
  // Upper-casing makes paths match exclusiveOpenErrors regardless of case; every attempt is
  // recorded, and a path with no scripted error returns 0.
  const std::wstring key = text::Upper(path);
  exclusiveOpened.insert(key);
  auto it = exclusiveOpenErrors.find(key);
  return it == exclusiveOpenErrors.end() ? 0 : it->second;
}

void SimHandles::Close(os::ObjectRef object) {
  Guard g(pc_.lock());
  auto it = objects_.find(object);
  // Closing an unknown or already closed ref does nothing.
  if (it == objects_.end()) return;
  // Closing a probe also removes its handle from the own process, the first one with the same
  // value.
  if (it->second.kind == Object::Kind::Probe) {
    if (SimProcess* own = Process(ownPid)) {
      auto& hs = own->handles;
      for (auto h = hs.begin(); h != hs.end(); ++h)
        if (h->value == it->second.handle.value) {
          hs.erase(h);
          break;
        }
    }
  }
  objects_.erase(it);
}

size_t SimHandles::OpenObjects() const {
  Guard g(pc_.lock());
  return objects_.size();
}

}  // namespace sim
