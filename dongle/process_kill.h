// Ending a process that holds a dongle, after making sure the pid still names the process
// the scan found.
#pragma once

#include "dongle/handle_scan.h"

namespace mendaro {

enum class KillResult {
  Terminated,
  Failed,     // not opened or not terminated (rights, invalid pid)
  Exited,     // the holder is gone; the pid is free or belongs to another process now
  Protected,  // a critical system process: never terminated
};

KillResult KillProcessByPID(const OccupationRecord& holder);

}  // namespace mendaro
