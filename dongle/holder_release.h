// Freeing a dongle without ending the program that holds it: stopping the service that runs
// in the holder's process, closing only the holder's handles on the dongle's device, or
// ending the process; then looking again whether the dongle is free.
//
// Every remedy first makes sure the holder is still the process the scan found (its start
// time), and refuses what must never be done from here: anything of System or of a critical
// process, and the dongle runtime's own service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "dongle/handle_scan.h"

namespace mendaro {

enum class RemedyOutcome {
  Done,     // the service stopped, the handles were closed, the process ended
  Refused,  // not done, by rule or because the holder changed since the scan; the line says why
  Failed,   // asked and the system said no (rights, time limit)
};

struct RemedyResult {
  RemedyOutcome outcome = RemedyOutcome::Failed;
  TextPair line;  // what happened and what to do next
};

// The maker's runtime service (by service or display name): never stopped from here.
bool IsRuntimeService(const HolderService& service);
// The services of the holder that a user may stop from here.
std::vector<HolderService> StoppableServices(const OccupationRecord& holder);
// The line that says why the runtime's own service is not offered.
TextPair RuntimeServiceNotStoppedLine();

// How long a stop request is waited for, and how often the state is read meanwhile.
constexpr uint32_t kServiceStopLimitMs = 30000;
constexpr uint32_t kServiceStopPollMs = 250;

// Stops one service of the holder through the service manager and waits for it (bounded).
RemedyResult StopHolderService(const OccupationRecord& holder, const std::wstring& serviceName);

// Closes the holder's handles on the dongle (only `onlyValue` when given, which must be one of
// them). Each is re-identified right before: duplicated without closing, it must still be a
// File of the same object name in the process of the same start time; when any has changed,
// nothing is closed.
RemedyResult CloseHolderHandles(const OccupationRecord& holder,
                                std::optional<uint64_t> onlyValue = std::nullopt);

// Ends the holder (never System or a critical process; the same process by its start time).
RemedyResult EndHolderProcess(const OccupationRecord& holder);

// After a remedy: the whole table is scanned once more.
struct ReleaseCheck {
  bool released = false;                         // nobody holds the holder's device now
  std::vector<OccupationRecord> stillHeldBy;     // who holds that device now
  std::vector<OccupationRecord> all;             // every holder the scan found
  TextPair line;                                 // "released" / "still held by ..."
};
ReleaseCheck LookAgain(const OccupationRecord& holder);

// "name (PID n)"
std::wstring HolderLabel(const OccupationRecord& holder);
// The holder's start time as local time "YYYY-MM-DD HH:MM:SS"; empty when unknown.
std::wstring HolderStartText(const OccupationRecord& holder);
// A handle value as the command line takes it: "0x1A4".
std::wstring HandleValueText(uint64_t value);
std::optional<uint64_t> ParseHandleValue(const std::wstring& text);

// The line of a holder that was kept.
TextPair KeptLine(const OccupationRecord& holder);

}  // namespace mendaro
