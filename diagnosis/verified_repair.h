// A one-click repair as findings, plan, act and verify: the PC is read, the plan made from
// what was found, the repair runs, and the same detectors are asked again for a verdict per
// finding that was a problem. The window, the start-up offer and the command line use it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/progress.h"
#include "diagnosis/repair_plan.h"
#include "diagnosis/verification.h"

namespace mendaro::diagnosis {

// How long a service that the repair started is given to show that it keeps running.
constexpr uint64_t kSettleMs = 3000;

struct RepairRun {
  RepairKind kind = RepairKind::Norva5;
  std::vector<Finding> before;
  std::vector<PlanStep> plan;
  bool flowSucceeded = false;
  bool stoppedEarly = false;  // nothing could help without an installer: nothing was verified
  std::vector<Verdict> verdicts;
  Overall overall = Overall::NotFixed;
};

// The repair itself, replaceable in tests of the orchestration.
using RepairFlow = std::function<bool(RepairKind kind, const ProgressSink* sink, RepairEffects& effects, bool& stoppedEarly)>;
bool RunRepairFlow(RepairKind kind, const ProgressSink* sink, RepairEffects& effects, bool& stoppedEarly);

// Reads the PC, runs the repair, waits kSettleMs, reads again and reports the verdict lines
// (a section of their own) unless the flow stopped early. The caller says the closing pair.
RepairRun RunVerifiedRepair(RepairKind kind, const ProgressSink* sink, const RepairFlow& flow = &RunRepairFlow);

// The last repair of this process, for the support page.
std::optional<RepairRun> LastRepair();
void ForgetLastRepairForTest();

// The closing pair of a repair, from its verdicts: succeeded, failed, or done and waiting for
// a restart.
TextPair ClosingLine(const RepairRun& run);

}  // namespace mendaro::diagnosis
