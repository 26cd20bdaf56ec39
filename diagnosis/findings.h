// The findings of one reading of the PC, one record per thing a repair can put right, each
// with an id that stays the same from one reading to the next: the plan names the findings
// a step addresses by it, and the verification after a repair compares the same ids.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "diagnosis/pc_state.h"

namespace mendaro::diagnosis {

// Stable ids. A device's id is "device:" followed by its instance id.
inline constexpr const char* kProgramData = "programData";
inline constexpr const char* kRuntime = "runtime";
inline constexpr const char* kService = "service";
inline constexpr const char* kSha2Patches = "sha2Patches";
inline constexpr const char* kNetwork = "network";
inline constexpr const char* kDevicePrefix = "device:";

// Which one-click repair can mend a finding.
enum class Mender { None, Norva5, Norva4, Both };

struct Finding {
  std::string id;
  bool problem = false;
  TextPair fact;            // what was read, as a sentence ("Korvel Service: STOPPED")
  Mender mender = Mender::None;
  // Only a restart can change it now (patches staged, waiting for the restart).
  bool waitsForRestart = false;
};

RemedyContext RemedyContextOf(const PcState& state);

// One finding per reading, in a fixed order: program data, runtime, service, the SHA-2
// patches (Windows 6.0/6.1), each plugged-in dongle device.
std::vector<Finding> FindingsOf(const PcState& state);

Finding ProgramDataFinding(bool accessible);

// The network's finding, from the examination's check (a reading does not ask the network).
Finding NetworkFinding(bool allOk, bool offline);

const Finding* FindById(const std::vector<Finding>& findings, const std::string& id);
bool AnyProblem(const std::vector<Finding>& findings);

}  // namespace mendaro::diagnosis
