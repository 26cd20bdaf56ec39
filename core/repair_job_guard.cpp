#include "core/repair_job_guard.h"

#include <atomic>
#include <mutex>

#include "core/repair_log.h"
#include "os/Os.h"

namespace mendaro {

namespace {
std::atomic<bool> g_busy{false};
std::mutex g_nameLock;
std::wstring g_name;
constexpr uint32_t kSlotHeldElsewhere = 183;  // ERROR_ALREADY_EXISTS
}  // namespace

RepairJobLease RepairJobLease::TryTake(const std::wstring& job) {
  RepairJobLease lease;
  bool expected = false;
  if (!g_busy.compare_exchange_strong(expected, true)) {
    LogInfo("RepairJobGuard", L"refused %s while %s runs", job, CurrentRepairJob());
    return lease;
  }
  uint32_t error = 0;
  uint64_t token = 0;
  if (os::os().processes().TakeMachineSlot(kRepairJobSlotName, &token, &error)) {
    lease.machine_ = token;
  } else if (error == kSlotHeldElsewhere) {
    g_busy.store(false);
    LogInfo("RepairJobGuard", L"refused %s: another Mendaro process is repairing", job);
    return lease;
  } else {
    // Without the right to make a machine-wide object (a standard user's session) the job
    // still runs, guarded in this process only.
    LogError("RepairJobGuard", error, L"machine-wide slot not made for %s", job);
  }
  lease.held_ = true;
  std::lock_guard<std::mutex> g(g_nameLock);
  g_name = job;
  return lease;
}

RepairJobLease& RepairJobLease::operator=(RepairJobLease&& other) noexcept {
  if (this != &other) {
    Release();
    held_ = other.held_;
    machine_ = other.machine_;
    other.held_ = false;
    other.machine_ = 0;
  }
  return *this;
}

void RepairJobLease::Release() {
  if (!held_) return;
  held_ = false;
  {
    std::lock_guard<std::mutex> g(g_nameLock);
    g_name.clear();
  }
  if (machine_) os::os().processes().ReleaseMachineSlot(machine_);
  machine_ = 0;
  g_busy.store(false);
}

bool RepairJobRunning() { return g_busy.load(); }

std::wstring CurrentRepairJob() {
  std::lock_guard<std::mutex> g(g_nameLock);
  return g_name;
}

}  // namespace mendaro
