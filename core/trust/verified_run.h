// The one way the tool runs a program file it downloaded or found on disk: the file is
// verified first (deny-write open, hashes, Authenticode signature and signer) and then run
// while that same open handle keeps it from being swapped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "os/Os.h"

namespace mendaro {

struct VerifiedRun {
  os::FileVerification check;  // what the file was found to be
  bool accepted = false;       // the caller's rule accepted it
  bool started = false;
  bool timedOut = false;       // left running at the limit
  uint32_t error = 0;          // Win32 error of a start that failed
  uint32_t exitCode = 0xFFFFFFFF;
};

// Verifies `program` and, only when `accept` says yes, runs it with the command line in the
// working folder (empty: inherit), waiting at most limitMs (0: no limit). The file stays
// locked against writing from the check until the program has ended (or was left running).
VerifiedRun RunVerifiedProgram(const std::wstring& program, const std::wstring& commandLine,
                               const std::wstring& workingFolder,
                               const std::function<bool(const os::FileVerification&)>& accept,
                               uint32_t limitMs = 0);

}  // namespace mendaro
