// Which processes keep a dongle open: a scan of the system handle table for handles whose
// object name contains one of the dongles' NT device paths, a fast path over programs known
// to hold dongles, and an exclusive-open probe for devices the kernel holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dongle/device_table.h"

namespace mendaro {

// One handle of a holder on the dongle's device, as the scan read it: its value in the
// holder's process and the object name it had, so that a later close can make sure the value
// still names that object.
struct HeldHandle {
  uint64_t value = 0;
  std::string objectName;  // UTF-8
};

// A service running in the holder's process, as the service manager names it.
struct HolderService {
  std::wstring name;
  std::wstring displayName;
};

struct OccupationRecord {
  uint32_t pid = 0;
  std::string process;  // image file name without folder (UTF-8), "System", "Idle", "<unknown>"
  std::string type;     // dogName of the bound device, or "未知加密狗"
  std::string handle;   // target path of the bound device (the raw object name in a raw hit)
  // Who the holder was when it was found, so that a later termination can make sure the
  // pid still belongs to the same process: its start time (0 unknown) and whether the
  // system marks it critical (or it is one of the processes Windows cannot live without).
  uint64_t creationTime = 0;
  bool critical = false;
  // The holder's handles on the device (one per value; none for the kernel's exclusive open).
  std::vector<HeldHandle> handles;
  std::string user;                     // the account it runs as (UTF-8); empty: unknown
  std::vector<HolderService> services;  // the services running in that process
};

// Fills in the services of each holder from one enumeration of the service manager.
void AttachHolderServices(std::vector<OccupationRecord>& records);

extern const char* const CommonOccupationProcesses[13];

// (done, total, context); total 0 announces the fast path.
using ScanProgressCallback = void (*)(uint64_t done, uint64_t total, void* context);

std::vector<OccupationRecord> SearchAllDravikDog(ScanProgressCallback callback, void* context);

// candidates null (or empty): the whole table with up to eight workers (one per
// kPickedPerWorker handles to name).
std::vector<OccupationRecord> SearchHandlesCore(const std::vector<std::string>& targets,
                                                const std::set<uint32_t>* candidates,
                                                ScanProgressCallback callback, void* context);

std::set<uint32_t> FindRunningPidsByImageNames();

using SeenPairs = std::vector<std::pair<uint32_t, std::string>>;
void BindHitsToDevices(const std::vector<OccupationRecord>& raw,
                       const std::vector<DongleDeviceEntry>& makers,
                       std::vector<OccupationRecord>& results, SeenPairs& seen);

bool DetectSystemOccupationFallback(const std::vector<DongleDeviceEntry>& makers,
                                    std::vector<OccupationRecord>& results);

std::string GetProcessNameByPid(uint32_t pid);

// Processes whose end takes Windows down, by image name (compared without case).
bool IsCriticalSystemImage(const std::string& imageName);

// How long one name query may take before it is abandoned.
constexpr uint32_t kNameQueryTimeoutMs = 150;
// After this many abandoned name queries in one process, the rest of its handles are skipped:
// each abandoned query leaves a thread behind until its call returns.
constexpr uint32_t kMaxAbandonedPerProcess = 8;
constexpr uint64_t kHandleTableInitialBytes = 0x200000;
// Handles to duplicate and name per worker of a full scan, at least: a worker's thread (and
// its query thread) costs a start and a share of the system's locks, and under Wine, whose
// server answers one call at a time, a second worker only slows the first.
constexpr size_t kPickedPerWorker = 2048;

// Figures of the last scan, for tests and the benchmark.
struct HandleScanStats {
  uint64_t handles = 0;
  uint32_t workers = 0;
  uint64_t skippedByType = 0;   // never duplicated: the table's type index is not File
  uint64_t typeQueries = 0;     // type asked on the duplicate (the table had no index)
  uint64_t nameQueries = 0;
  uint64_t timedOut = 0;
  uint32_t givenUpProcesses = 0;  // processes whose name queries kept not answering
  uint64_t givenUpHandles = 0;    // their handles left unexamined in the table walk
  uint32_t fileTypeIndex = 0;   // 0 when it could not be learnt
  uint32_t failedSlices = 0;    // slices that stopped on an exception (their rest unscanned)
  // Where the time went, in ms: the table read (with the probe), the workers from their start
  // to the last one's end, and summed over the workers the process opens, the duplication
  // and the name queries (hand-off to the query thread included).
  double tableMs = 0, slicesMs = 0, openMs = 0, duplicateMs = 0, nameMs = 0;
};
HandleScanStats LastHandleScanStats();

}  // namespace mendaro
