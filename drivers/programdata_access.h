// Whether the program-data folder can be listed and written, and its repair with takeown and
// icacls.
#pragma once

#include <string>

#include "core/progress.h"

namespace mendaro {

// The folder of the system tools that must see the 64-bit system (pnputil, takeown, icacls):
// "<Windows>\Sysnative" under WOW64, else "<Windows>\System32".
std::wstring SystemToolsFolder();

// The program-data folder as the system's known-folder lookup gives it ("C:\ProgramData"
// when the lookup fails). Not the ProgramData environment variable: the repair runs takeown
// and icacls elevated on this folder, and the environment is the user's.
std::wstring ProgramDataFolder();

bool ProgramDataAccessible();

// Each takeown and icacls run of the repair is stopped after this long.
constexpr uint32_t kProgramDataToolTimeoutMs = 120000;

// Takes ownership of the program-data folder itself and grants Administrators full control
// (inherited by new entries), then does the same over the maker's own sub-tree "korvel"
// whole. Runs at most once per process; later calls return false at once.
bool N5ProRepairProgramDataPermissions(const ProgressSink* sink);
void ResetProgramDataRepairOnceFlag();
bool CheckProgramDataAccess(const ProgressSink* sink);

}  // namespace mendaro
