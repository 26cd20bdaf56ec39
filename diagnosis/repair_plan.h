// The repair plan for this PC: the steps a one-click repair would take, each with the
// findings it addresses, whether it changes the machine beyond the runtime, whether it needs
// a restart to take effect, what it needs and, when that is missing here, why it cannot run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "diagnosis/findings.h"
#include "runtime/win7_strategy.h"

namespace mendaro::diagnosis {

enum class RepairKind { Norva5, Norva4 };

struct Blocked {
  std::string missing;  // "installer", "network", "norva4Package"
  TextPair why;
};

struct PlanStep {
  std::string step;                  // "sha2-patches", "install-runtime", ...
  TextPair text;
  std::vector<std::string> because;  // finding ids
  bool changesMachine = false;
  bool needsRestart = false;
  std::vector<std::string> needs;
  std::optional<Blocked> blockedBy;
};

// What the plan depends on besides the findings.
struct PlanFacts {
  std::wstring installerPath;             // the installer a repair would use; empty: none at hand
  std::optional<TextPair> installerRefused;  // why the one at hand would be refused
  std::optional<bool> offline;            // nullopt: not asked
  Win7Facts win7;
  int win7Strategy = 1;                   // 1 latest with the patches, 2 the compatible runtime
  bool norva4PackageAtHand = false;
};

// The installer at hand, checked as the repair would check it, and the Windows 7 facts;
// offline as the caller knows it (nullopt: not asked).
PlanFacts ReadPlanFacts(std::optional<bool> offline);

std::vector<PlanStep> BuildPlan(RepairKind kind, const std::vector<Finding>& findings, const PlanFacts& facts);

// The first step that cannot run here, or null.
const PlanStep* FirstBlockedStep(const std::vector<PlanStep>& plan);

// The plan as lines, one per step, each with its marks ("changes Windows", "restart").
std::vector<TextPair> PlanLines(const std::vector<PlanStep>& plan);

}  // namespace mendaro::diagnosis
