// The maker's programs (runtime installer, uninstaller) are run only after a check of the
// very file that runs: opened deny-write, a valid Authenticode signature whose signer is one
// of the maker's names, and run while that handle is still held.
#pragma once

#include <memory>
#include <string>

#include "os/Os.h"

namespace mendaro {

struct MakerProgramCheck {
  bool ok = false;
  std::wstring refusal;                 // the line to report when not ok
  std::unique_ptr<os::FileStream> hold;  // keeps the file unchanged until released
};

MakerProgramCheck CheckMakerProgram(const std::wstring& path);

// Checks the program and, when it passes, shell-executes it and waits while the file is held.
// A refused program is not started: *refusal receives the line, run.started stays false.
os::ShellRun RunCheckedMakerProgram(const std::wstring& verb, const std::wstring& path,
                                    const std::wstring& parameters,
                                    const std::wstring& workingFolder, bool hidden,
                                    std::wstring* refusal);

}  // namespace mendaro
