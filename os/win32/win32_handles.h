// The handles area on the real machine: ntdll's handle table, object and duplicate calls,
// the long-lived name-query threads, process facts and the debug privilege.
#pragma once

#include "os/os_handles.h"

namespace win32 {

// Under Wine no name query ever blocks (its server answers names and never waits), so a test
// of the query thread's time limit puts a call of its own in the place of NtQueryObject's
// name query; null puts the system's back. Never set by the program.
using ObjectNameQueryFn = int32_t (*)(void* handle, void* buffer, uint32_t bytes, uint32_t* returned);
void SetObjectNameQueryForTest(ObjectNameQueryFn query);

class Win32Handles : public os::Handles {
 public:
  uint32_t CurrentProcessId() override;
  uint32_t LogicalProcessorCount() override;
  bool EnableDebugPrivilege(os::PrivilegeState* previous, uint32_t* error) override;
  void RestoreDebugPrivilege(const os::PrivilegeState& previous) override;
  os::SystemHandleTable ReadHandleTable(uint64_t initialBytes) override;
  std::optional<std::vector<os::ProcessEntry>> ProcessSnapshot(uint32_t* error) override;
  os::ObjectRef OpenProcess(uint32_t pid, uint32_t access, uint32_t* error) override;
  os::ObjectRef Duplicate(os::ObjectRef process, uint64_t handleValue, uint32_t* error) override;
  bool HasNativeDuplicate() override;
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
};

}  // namespace win32
