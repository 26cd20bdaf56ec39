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
// and icacls recursively and elevated on this folder, and the environment is the user's.
std::wstring ProgramDataFolder();

bool ProgramDataAccessible();
bool N5ProRepairProgramDataPermissions(const ProgressSink* sink);
bool CheckProgramDataAccess(const ProgressSink* sink);

}  // namespace mendaro
