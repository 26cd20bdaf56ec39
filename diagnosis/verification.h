// The verdicts after a repair: the same detectors asked again, one verdict per finding that
// was a problem before and that the repair set out to mend.
#pragma once

#include <string>
#include <vector>

#include "core/progress.h"
#include "diagnosis/findings.h"

namespace mendaro::diagnosis {

enum class VerdictKind { Fixed, NotFixed, NeedsRestart, NotRecheckable };

struct Verdict {
  std::string finding;
  TextPair before, after;
  VerdictKind verdict = VerdictKind::NotFixed;
};

// What the repair did that changes how a finding reads afterwards.
struct RepairEffects {
  bool networkRepairsRan = false;  // Winsock reset: a service still stopped gets the restart hint
  bool restartPending = false;     // patches or SP1 wait for a restart
};

// "fixed", "notFixed", "needsRestart", "notRecheckable".
const char* VerdictWord(VerdictKind kind);

std::vector<Verdict> Verify(const std::vector<Finding>& before, const std::vector<Finding>& after,
                            Mender mender, const RepairEffects& effects);

enum class Overall { Fixed, NotFixed, NeedsRestart };
// Fixed only when every verdict is; NeedsRestart when the rest is fixed and one waits for a
// restart; NotFixed otherwise. No verdict at all (nothing was wrong): the flow's own result.
Overall OverallOf(const std::vector<Verdict>& verdicts, bool flowSucceeded);

// One line per verdict ("Korvel Service: running — fixed"); `attention` tells which ones the
// window shows red.
struct VerdictLine {
  TextPair text;
  bool attention = false;
};
std::vector<VerdictLine> VerdictLines(const std::vector<Verdict>& verdicts);

}  // namespace mendaro::diagnosis
