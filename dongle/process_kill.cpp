#include "dongle/process_kill.h"

#include "core/repair_log.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

KillResult KillProcessByPID(const OccupationRecord& holder) {
  constexpr const char* kTag = "KillProcessByPID";
  const uint32_t pid = holder.pid;
  if (pid == 0 || pid == 4) {
    LogError(kTag, 0, L"invalid PID %lu", pid);
    return KillResult::Failed;
  }
  os::Handles& h = os::os().handles();
  // Processes of other accounts (services) open for termination only with the debug
  // privilege; it is put back as it was afterwards.
  os::PrivilegeState previous;
  uint32_t privilegeError = 0;
  const bool privileged = h.EnableDebugPrivilege(&previous, &privilegeError);
  struct Restore {
    os::Handles& h;
    const os::PrivilegeState& previous;
    bool on;
    ~Restore() {
      if (on) h.RestoreDebugPrivilege(previous);
    }
  } restore{h, previous, privileged};

  uint32_t error = 0;
  os::OwnedRef process(
      h, h.OpenProcess(pid, os::kProcessTerminate | os::kProcessQueryLimitedInformation, &error));
  if (!process) {
    LogError(kTag, error, L"OpenProcess failed, PID=%lu", pid);
    // ERROR_INVALID_PARAMETER: no process has this id any more.
    return error == os::err::kInvalidParameter ? KillResult::Exited : KillResult::Failed;
  }
  // The pid may have been given to another process since the scan: the start time and the
  // image must still be the holder's.
  const std::optional<uint64_t> started = h.ProcessCreationTime(process.get());
  std::string image;
  if (auto path = h.ProcessImagePath(process.get())) {
    const size_t slash = path->find_last_of(L'\\');
    image = text::ToUtf8(slash == std::wstring::npos ? *path : path->substr(slash + 1));
  }
  const bool sameStart = holder.creationTime == 0 || (started && *started == holder.creationTime);
  const bool sameImage = image.empty() || holder.process.empty() || holder.process == "<unknown>" ||
                         EqualsNoCase(image, holder.process);
  if (!sameStart || !sameImage) {
    LogInfo(kTag, L"PID=%lu is no longer %s (started %llu, found %llu); not terminated", pid,
            text::FromUtf8(holder.process), started.value_or(0), holder.creationTime);
    return KillResult::Exited;
  }
  if (h.IsCriticalProcess(process.get()).value_or(false) || IsCriticalSystemImage(image) ||
      holder.critical) {
    LogError(kTag, 0, L"critical system process, PID=%lu; not terminated", pid);
    return KillResult::Protected;
  }
  if (!h.Terminate(process.get(), 0, &error)) {
    LogError(kTag, error, L"TerminateProcess failed, PID=%lu", pid);
    return KillResult::Failed;
  }
  LogInfo(kTag, L"success, PID=%lu", pid);
  return KillResult::Terminated;
}

}  // namespace mendaro
