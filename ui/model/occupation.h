// The occupancy command: the handle scan with its progress bar in the activity line, the
// holders in the detail view, and a question per holder whether to end it. Free of Win32:
// the window lends its activity line, its views and its handle through OccupationWindow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"
#include "dongle/handle_scan.h"
#include "ui/model/sink_progress.h"

namespace mendaro::ui {

class OccupationWindow {
 public:
  virtual ~OccupationWindow() = default;
  virtual void BeginActivity(const TextPair& text) = 0;
  virtual void UpdateActivity(const TextPair& text, bool noDots) = 0;
  virtual void EndActivity(bool success, const TextPair& text) = 0;
  virtual void DetailPair(const TextPair& text) = 0;
  virtual void SummaryPair(const TextPair& text) = 0;
  virtual ProgressSink Sink() = 0;
  virtual void* Owner() = 0;  // owner of the message boxes
};

// The activity text of a progress report: total 0 is the fast path (dots on), else the
// 20-character bar with the percentage and the counts (dots off).
ProgressTexts ScanProgressTexts(uint64_t done, uint64_t total);

// The progress callback handed to the scan; context is the OccupationWindow. Safe from any
// thread (it only forwards to the window).
void ReportScanProgress(uint64_t done, uint64_t total, void* context);

void RunOccupationDetection(OccupationWindow& window);

// The message-box texts, in the interface language.
std::wstring KernelHolderBoxText(const OccupationRecord& record);
std::wstring CriticalHolderBoxText(const OccupationRecord& record);

// The question per holder: who holds the dongle, and what may be done about it. Its buttons
// in order: "Stop service" (only where a service other than the runtime's runs in it),
// "Close the dongle handle", "End process", "Keep".
enum class HolderAction { StopService, CloseHandle, EndProcess, Keep };
struct HolderQuestion {
  std::wstring text, caption;
  std::vector<std::wstring> buttons;
  std::vector<HolderAction> actions;  // what each button does
};
HolderQuestion BuildHolderQuestion(const OccupationRecord& record, bool english);

// The lines of one holder in the views (and the command line): dongle, process, PID, user,
// start time, services, handle path and values.
std::vector<TextPair> HolderLines(int number, const OccupationRecord& record);

}  // namespace mendaro::ui
