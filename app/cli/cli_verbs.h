// The verbs of the command line, each the engine operation the window's command runs, with
// its findings put into the report. Each returns the exit code of the run.
#pragma once

#include "app/cli/cli_args.h"
#include "app/cli/cli_report.h"

namespace mendaro::cli {

int RunDiagnose(const CliOptions& options, CliReport& report);
int RunListDongles(const CliOptions& options, CliReport& report);
int RunScanOccupancy(const CliOptions& options, CliReport& report);
// Scans until no process holds a dongle (0) or the time-out (1, the holders in the JSON).
int RunWaitRelease(const CliOptions& options, CliReport& report);
constexpr uint32_t kWaitReleasePollMs = 250;
int RunCheckNetwork(const CliOptions& options, CliReport& report);
int RunCollectLogs(const CliOptions& options, CliReport& report);
int RunRepair(const CliOptions& options, CliReport& report);

}  // namespace mendaro::cli
