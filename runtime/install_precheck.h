// Pieces of the one-click runtime repair that stand on their own: the state number in sc's
// output, stopping the runtime's kernel services before an install, the SP1 progress line,
// and the once-per-run flag of the network repairs.
#pragma once

#include <cstdint>
#include <string>

#include "core/progress.h"

namespace mendaro {

// The number after the first "STATE", blanks, ":", blanks in sc's output.
bool ParseScState(const std::wstring& output, uint32_t* state);

// Stops one of the runtime's services before an install; sets stopPending when it stays in
// STOP_PENDING (a kernel service that only a restart ends). An empty name does nothing.
void StopServiceBeforeInstall(const std::wstring& serviceName, const ProgressSink* sink,
                              bool& stopPending);

// The progress function handed to the SP1 installation: the sink's progress first, then a
// line at 0, 100 and every multiple of 10 per cent.
void ReportSp1Progress(int percent, const wchar_t* stage, const ProgressSink& sink);

// The Winsock reset and TrustedInstaller repair of the one-click flow run once per process.
bool NetRepairDoneThisRun();
// Sets the flag; true for the one caller that set it first.
bool MarkNetRepairDoneThisRun();
void ResetNetRepairDoneForTest();

}  // namespace mendaro
