// One job at a time among those that change the runtime, its drivers or the network stack
// (the one-click repairs, manual install and uninstall, driver uninstalls, Winsock and
// TrustedInstaller repairs, the start-up repair prompts). Two such jobs at once would fight
// over the same service, files and driver store. Diagnostics never take the slot.
#pragma once

#include <string>

namespace mendaro {

// What a refused job reports, as its only line.
constexpr const wchar_t* kRepairJobBusyLine = L"另一项修复正在进行，请稍候";

// Holds the process-wide slot while alive; moved along to the thread that ends the job.
class RepairJobLease {
 public:
  RepairJobLease() = default;
  // Takes the slot when it is free; an empty lease when another job holds it.
  static RepairJobLease TryTake(const std::wstring& job);
  ~RepairJobLease() { Release(); }
  RepairJobLease(RepairJobLease&& other) noexcept : held_(other.held_) { other.held_ = false; }
  RepairJobLease& operator=(RepairJobLease&& other) noexcept;
  RepairJobLease(const RepairJobLease&) = delete;
  RepairJobLease& operator=(const RepairJobLease&) = delete;

  explicit operator bool() const { return held_; }
  void Release();

 private:
  bool held_ = false;
};

bool RepairJobRunning();
// The job holding the slot ("" when free), for the logs.
std::wstring CurrentRepairJob();

}  // namespace mendaro
