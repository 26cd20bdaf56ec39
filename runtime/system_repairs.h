// Two repairs of Windows itself that the runtime service needs: the Winsock catalogue and the
// binary path of the TrustedInstaller (Windows Modules Installer) service.
#pragma once

#include "core/progress.h"

namespace mendaro {

// Each returns true when the repair ran and succeeded; a failure is reported as a line with
// the exit code or system error instead of the completion line.
bool N5ProResetWinsock(const ProgressSink* sink);
bool N5ProRepairTrustedInstaller(const ProgressSink* sink);

// The binary path Windows ships for TrustedInstaller, unexpanded.
constexpr const wchar_t* kTrustedInstallerBinaryPath = L"%SystemRoot%\\servicing\\TrustedInstaller.exe";

}  // namespace mendaro
