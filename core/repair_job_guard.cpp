#include "core/repair_job_guard.h"

#include <atomic>
#include <mutex>

#include "core/file_ops.h"
#include "core/repair_log.h"
#include "os/Os.h"

namespace mendaro {

namespace {
std::atomic<bool> g_busy{false};
std::mutex g_nameLock;
std::wstring g_name;
constexpr uint32_t kSlotHeldElsewhere = 32;  // ERROR_SHARING_VIOLATION
}  // namespace

std::wstring RepairJobLockPath() { return std::wstring(kMendaroDataDir) + L"\\" + kRepairJobLockName; }

RepairJobLease RepairJobLease::TryTake(const std::wstring& job) {
  RepairJobLease lease;
  bool expected = false;
  if (!g_busy.compare_exchange_strong(expected, true)) {
    LogInfo("RepairJobGuard", L"refused %s while %s runs", job, CurrentRepairJob());
    return lease;
  }
  uint32_t error = 0;
  uint64_t token = 0;
  // The data folder is checked (and made anew when it cannot be trusted) first: the lock
  // must sit where no standard user can put a file of their own.
  const bool folder = N5ProEnsureMendaroDataDir();
  if (folder && os::os().security().HoldAdminLock(RepairJobLockPath(), &token, &error)) {
    lease.machine_ = token;
  } else if (error == kSlotHeldElsewhere) {
    g_busy.store(false);
    LogInfo("RepairJobGuard", L"refused %s: another Mendaro process is repairing", job);
    return lease;
  } else {
    // Without the right to open the lock (a standard user's session, an unusable data
    // folder) the job still runs, guarded in this process only.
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
  if (machine_) os::os().security().ReleaseAdminLock(machine_);
  machine_ = 0;
  g_busy.store(false);
}

bool RepairJobRunning() { return g_busy.load(); }

std::wstring CurrentRepairJob() {
  std::lock_guard<std::mutex> g(g_nameLock);
  return g_name;
}

}  // namespace mendaro
