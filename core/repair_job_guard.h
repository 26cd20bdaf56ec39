// One job at a time among those that change the runtime, its drivers or the network stack
// (the one-click repairs, manual install and uninstall, driver uninstalls, Winsock and
// TrustedInstaller repairs, the start-up repair prompts). Two such jobs at once would fight
// over the same service, files and driver store. Diagnostics never take the slot. The slot
// is machine-wide as well: a command-line repair and the window's never run side by side.
#pragma once

#include <cstdint>
#include <string>

namespace mendaro {

// What a refused job reports, as its only line.
constexpr const wchar_t* kRepairJobBusyLine = L"另一项修复正在进行，请稍候";
constexpr const wchar_t* kRepairJobBusyLineEnglish = L"Another repair is in progress. Please wait.";

// Holds the process-wide slot while alive; moved along to the thread that ends the job.
class RepairJobLease {
 public:
  RepairJobLease() = default;
  // Takes the slot when it is free; an empty lease when another job holds it.
  static RepairJobLease TryTake(const std::wstring& job);
  ~RepairJobLease() { Release(); }
  RepairJobLease(RepairJobLease&& other) noexcept : held_(other.held_), machine_(other.machine_) {
    other.held_ = false;
    other.machine_ = 0;
  }
  RepairJobLease& operator=(RepairJobLease&& other) noexcept;
  RepairJobLease(const RepairJobLease&) = delete;
  RepairJobLease& operator=(const RepairJobLease&) = delete;

  explicit operator bool() const { return held_; }
  void Release();

 private:
  bool held_ = false;
  uint64_t machine_ = 0;  // the held lock file, 0 when none
};

// The machine-wide slot: a lock file in the data folder that only SYSTEM and Administrators
// may open, held shared with nobody. A named object in the global namespace would not do:
// any user can create it first, and every repair would refuse from then on.
constexpr const wchar_t* kRepairJobLockName = L"Mendaro_repair.lock";
std::wstring RepairJobLockPath();

bool RepairJobRunning();
// The job holding the slot ("" when free), for the logs.
std::wstring CurrentRepairJob();

}  // namespace mendaro
