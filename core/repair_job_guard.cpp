#include "core/repair_job_guard.h"

#include <atomic>
#include <mutex>

#include "core/repair_log.h"

namespace mendaro {

namespace {
std::atomic<bool> g_busy{false};
std::mutex g_nameLock;
std::wstring g_name;
}  // namespace

RepairJobLease RepairJobLease::TryTake(const std::wstring& job) {
  RepairJobLease lease;
  bool expected = false;
  if (g_busy.compare_exchange_strong(expected, true)) {
    lease.held_ = true;
    std::lock_guard<std::mutex> g(g_nameLock);
    g_name = job;
  } else {
    LogInfo("RepairJobGuard", L"refused %s while %s runs", job, CurrentRepairJob());
  }
  return lease;
}

RepairJobLease& RepairJobLease::operator=(RepairJobLease&& other) noexcept {
  if (this != &other) {
    Release();
    held_ = other.held_;
    other.held_ = false;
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
  g_busy.store(false);
}

bool RepairJobRunning() { return g_busy.load(); }

std::wstring CurrentRepairJob() {
  std::lock_guard<std::mutex> g(g_nameLock);
  return g_name;
}

}  // namespace mendaro
