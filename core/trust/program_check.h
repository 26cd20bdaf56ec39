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
  os::FileVerification result;          // what the file was found to be
};

// Which program the flow expects, by the version resource: a file the maker signed that is
// another of its programs (the uninstaller renamed as the installer) must not pass. Empty
// fields are not checked; names compare without regard to case.
struct ProgramIdentity {
  std::wstring productName;
  std::wstring originalFilename;
};

// The refusal reason ("" when the file is the expected program).
std::wstring ProgramIdentityProblem(const os::FileVerification& v, const ProgramIdentity& expected);

// Copies what a held (checked) handle reads, from its start, into a file created new: what
// lands there is exactly the checked bytes, whatever happens to the name meanwhile.
bool CopyHeldToNewFile(os::FileStream& from, const std::wstring& to, uint32_t* error);

MakerProgramCheck CheckMakerProgram(const std::wstring& path, const ProgramIdentity& expected = {});

// Checks the program and, when it passes, shell-executes it and waits while the file is held.
// A refused program is not started: *refusal receives the line, run.started stays false.
os::ShellRun RunCheckedMakerProgram(const std::wstring& verb, const std::wstring& path,
                                    const std::wstring& parameters,
                                    const std::wstring& workingFolder, bool hidden,
                                    std::wstring* refusal);

// RunCheckedMakerProgram for a program that may lie where others can write (Downloads, the
// current folder, a data volume): a program looks for its DLLs in its own folder first.
// After the check the held bytes are copied into a fresh protected folder below
// `protectedParent` (made for this run, nothing else in it), and that copy runs with its
// folder as working folder; the copy and its folder go when the program has ended.
os::ShellRun RunMakerProgramFromProtectedCopy(const std::wstring& verb, const std::wstring& path,
                                              const std::wstring& parameters,
                                              const std::wstring& protectedParent, bool hidden,
                                              std::wstring* refusal,
                                              const ProgramIdentity& expected = {});

}  // namespace mendaro
