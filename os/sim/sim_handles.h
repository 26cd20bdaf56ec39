// The simulated PC's processes as the handles area sees them: each with its image, start
// time and open handles (typed, named, some whose name query blocks), the debug privilege,
// the kernel's exclusive opens, and counters a test reads back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "os/os_handles.h"

namespace sim {

class SimPc;

struct SimHandle {
  enum class Kind { Disk, Device, Pipe, Mailslot, Other };
  uint64_t value = 0;
  std::wstring type = L"File";  // object type name
  Kind kind = Kind::Device;
  std::wstring name;            // object name ("\Device\...")
  bool nameBlocks = false;      // the name query never returns (a pipe with a pending read)
  bool duplicable = true;       // duplicating it fails with access denied
  bool nativeDuplicable = true; // the native duplicate call fails too when false
};

struct SimProcess {
  uint32_t pid = 0;
  std::wstring imagePath;  // NT path of the image, "\Device\HarddiskVolume3\...\x.exe"
  uint64_t creationTime = 0;
  bool critical = false;
  uint32_t deniedAccess = 0;   // an open asking for any of these rights fails (5)
  bool denyTerminate = false;  // terminating fails with access denied
  bool creationTimeUnreadable = false;  // its start time cannot be read
  std::wstring user;           // the account it runs as; empty: its token cannot be read
  std::vector<SimHandle> handles;
  bool freedValues = false;    // a handle was closed: its value is the next one handed out
  SimHandle& AddHandle(const std::wstring& name, SimHandle::Kind kind = SimHandle::Kind::Device,
                       const std::wstring& type = L"File");
};

class SimHandles : public os::Handles {
 public:
  explicit SimHandles(SimPc& pc);
  uint32_t CurrentProcessId() override { return ownPid; }
  uint32_t LogicalProcessorCount() override { return logicalCpus; }
  bool EnableDebugPrivilege(os::PrivilegeState* previous, uint32_t* error) override;
  void RestoreDebugPrivilege(const os::PrivilegeState& previous) override;
  os::SystemHandleTable ReadHandleTable(uint64_t initialBytes) override;
  std::optional<std::vector<os::ProcessEntry>> ProcessSnapshot(uint32_t* error) override;
  os::ObjectRef OpenProcess(uint32_t pid, uint32_t access, uint32_t* error) override;
  os::ObjectRef Duplicate(os::ObjectRef process, uint64_t handleValue, uint32_t* error) override;
  bool HasNativeDuplicate() override { return nativeDuplicateAvailable; }
  os::ObjectRef NativeDuplicate(os::ObjectRef process, uint64_t handleValue,
                                int32_t* status) override;
  std::optional<std::wstring> ObjectTypeName(os::ObjectRef object) override;
  std::unique_ptr<os::NameQuery> NewNameQuery() override;
  os::ObjectRef OpenFileProbe(uint64_t* handleValue) override;
  std::optional<std::wstring> ProcessImagePath(os::ObjectRef process) override;
  std::optional<uint64_t> ProcessCreationTime(os::ObjectRef process) override;
  std::optional<bool> IsCriticalProcess(os::ObjectRef process) override;
  std::optional<std::wstring> ProcessUser(os::ObjectRef process) override;
  bool Terminate(os::ObjectRef process, uint32_t exitCode, uint32_t* error) override;
  bool CloseRemoteHandle(os::ObjectRef process, uint64_t handleValue, uint32_t* error) override;
  uint32_t TryOpenExclusive(const std::wstring& path) override;
  void Close(os::ObjectRef object) override;

  // --- scenario set-up -----------------------------------------------------------------
  // A running process; image is a file name or a full path (put under a volume path).
  SimProcess& AddProcess(uint32_t pid, const std::wstring& image, uint64_t creationTime = 0);
  SimProcess* Process(uint32_t pid);
  void RemoveProcess(uint32_t pid);  // the process exits (a duplicate it gave stays valid)
  // The type index the table shows for a type name (stable per PC).
  uint16_t TypeIndex(const std::wstring& type);

  uint32_t ownPid = 4242;
  uint32_t logicalCpus = 4;
  bool typeIndexFilled = true;        // the table carries object type indices
  bool debugPrivilegeGrantable = true;
  bool debugPrivilegeEnabled = false;  // the token's current state
  bool nativeDuplicateAvailable = true;
  bool snapshotFails = false;
  int32_t tableStatus = os::kStatusSuccess;  // a final answer other than success
  uint64_t tableExtraCount = 0;       // the count claims this many more entries than it holds
  uint64_t tableMaxBytes = UINT64_MAX;  // a larger buffer cannot be allocated
  std::map<std::wstring, uint32_t> exclusiveOpenErrors;  // upper-cased path -> error
  // Called when a process is opened (a test lets a process exit in the middle of a scan).
  std::function<void(uint32_t pid)> onOpenProcess;

  // --- read back -------------------------------------------------------------------------
  std::vector<uint32_t> terminated;   // pids in order
  std::vector<std::pair<uint32_t, uint64_t>> closedRemotely;  // (pid, handle value) in order
  std::vector<uint64_t> tableBufferSizes;  // sizes of the table calls
  uint32_t nameQueries = 0;           // names asked for (pipes skipped included)
  uint32_t openProcessCalls = 0;
  uint32_t queryThreadsStarted = 0;
  uint32_t queriesAbandoned = 0;
  size_t OpenObjects() const;         // refs not yet closed (the abandoned ones excluded)
  std::set<std::wstring> exclusiveOpened;  // upper-cased paths opened by TryOpenExclusive

 private:
  struct Object {
    enum class Kind { Process, Duplicate, Probe } kind;
    uint32_t pid = 0;
    SimHandle handle;  // duplicates and the probe
    uint64_t creationTime = 0;  // processes: the one this ref was opened for
  };
  friend class SimNameQuery;
  os::ObjectRef AddObject(Object object);
  Object* Find(os::ObjectRef ref);
  SimProcess* Live(const Object& process);

  SimPc& pc_;
  std::map<uint32_t, SimProcess> processes_;
  std::map<os::ObjectRef, Object> objects_;
  std::map<std::wstring, uint16_t> typeIndices_;
  os::ObjectRef nextRef_ = 0x1000;
  uint64_t nextProbeValue_ = 0x7000;
};

}  // namespace sim
