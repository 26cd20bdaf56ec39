// The handle-table scan: every handle of every process (or of a few candidate processes) is
// looked at, File objects are duplicated into this process and named, and names that
// contain a dongle's device path become raw hits.
//
// What keeps a whole-system scan quick and safe: the object type is checked before anything
// else (from the table's type index, which needs no system call per handle), so only File
// objects are duplicated; pipes and mailslots are never named; names are read on one
// long-lived query thread per worker with a time limit, so a handle whose name query blocks
// costs one abandoned thread and 150 ms, not the scan. The worker hands its duplicates to
// that thread a list at a time: a hand-off between two threads costs more than the name
// query itself (under Wine about half a millisecond against a tenth), so one per handle
// would be most of the scan.
//
// The table's type filter runs once, before any worker starts, and the workers share out the
// handles it picked: one worker per kPickedPerWorker of them, one per processor at most. The
// first worker's query thread starts while the table is read.
#include "dongle/handle_scan.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/repair_log.h"
#include "core/thread_guard.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

const char* const CommonOccupationProcesses[13] = {
    "EVoucherClient.exe",    "certd_I3000_BOCOM.exe",     "ASKeyHidDemon.exe",
    "KairoGames.exe",        "MSI.CentralServer.exe",     "LightingService.exe",
    "IDReader.exe",          "certd_I3000_CEB.exe",       "AcAPPDaemon.exe",
    "PC Monitoring.exe",     "ArmourySocketServer.exe",   "logi_lamparray_service.exe",
    "HLMJ.exe"};

namespace {

std::mutex g_statsLock;
HandleScanStats g_stats;

using Clock = std::chrono::steady_clock;
double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::wstring W(const std::string& utf8) { return text::FromUtf8(utf8); }

std::string FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return text::ToUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// Every process is opened at most once per worker, failures included.
class ProcessHandleCache {
 public:
  explicit ProcessHandleCache(os::Handles& h) : h_(h) {}
  ~ProcessHandleCache() {
    for (auto& [pid, ref] : cache_)
      if (ref) h_.Close(ref);
  }
  ProcessHandleCache(const ProcessHandleCache&) = delete;
  ProcessHandleCache& operator=(const ProcessHandleCache&) = delete;

  os::ObjectRef Get(uint32_t pid) {
    auto it = cache_.find(pid);
    if (it != cache_.end()) return it->second;
    uint32_t error = 0;
    os::ObjectRef ref =
        h_.OpenProcess(pid, os::kProcessQueryLimitedInformation | os::kProcessDupHandle, &error);
    if (!ref && pid == 4) {
      ref = h_.OpenProcess(4, os::kProcessDupHandle, &error);
      if (!ref && !systemLogged_) {
        systemLogged_ = true;
        LogError("SearchHandlesCore", error,
                 L"OpenProcess System(PID 4) failed; will try exclusive-open fallback");
      }
    }
    cache_.emplace(pid, ref);
    return ref;
  }

 private:
  os::Handles& h_;
  std::unordered_map<uint32_t, os::ObjectRef> cache_;
  bool systemLogged_ = false;
};

// A worker's share of the scan: a run of the picked entries (table indices of the handles to
// duplicate), which covers the table entries first..end for the progress.
// Name queries abandoned per process, shared by the workers (a process's handles can lie in
// two slices). A process that reaches kMaxAbandonedPerProcess is given up: its other handles
// are neither duplicated nor named, and one log line says so.
struct AbandonLedger {
  std::mutex lock;
  std::unordered_map<uint32_t, uint32_t> byPid;
  // Counts one more for pid; true when that gives the process up (once).
  bool Abandoned(uint32_t pid) {
    std::lock_guard<std::mutex> g(lock);
    return ++byPid[pid] == kMaxAbandonedPerProcess;
  }
  bool GivenUp(uint32_t pid) {
    std::lock_guard<std::mutex> g(lock);
    auto it = byPid.find(pid);
    return it != byPid.end() && it->second >= kMaxAbandonedPerProcess;
  }
};

struct HandleScanSlice {
  AbandonLedger* abandoned = nullptr;
  const std::vector<os::SystemHandleEntry>* table = nullptr;
  const std::vector<size_t>* picked = nullptr;
  size_t pickFirst = 0, pickEnd = 0;
  size_t first = 0, end = 0;
  const std::vector<std::string>* targets = nullptr;
  bool duplicateFallback = false;
  bool verbose = false;
  std::vector<OccupationRecord> results;
  uint64_t namedHandles = 0;
  std::atomic<uint64_t>* doneCounter = nullptr;
  std::atomic<int64_t>* lastPercent = nullptr;
  ScanProgressCallback callback = nullptr;
  void* context = nullptr;
  uint64_t total = 0;
  uint16_t fileTypeIndex = 0;
  // The query thread, started ahead by the scan for the first slice; the others start their
  // own on their worker.
  std::unique_ptr<os::NameQuery> query;
  HandleScanStats stats;
  bool failed = false;  // the slice stopped on an exception; its hits so far are kept
};

// Duplicates waiting to be named, handed to the query thread a list at a time: one hand-off
// per list instead of one per handle. Whatever was not handed over is closed here.
class NameBatch {
 public:
  static constexpr size_t kMax = 256;
  explicit NameBatch(os::Handles& h) : h_(h) {
    duplicates_.reserve(kMax);
    owners_.reserve(kMax);
  }
  ~NameBatch() {
    for (os::ObjectRef d : duplicates_) h_.Close(d);
  }
  NameBatch(const NameBatch&) = delete;
  NameBatch& operator=(const NameBatch&) = delete;

  bool full() const { return duplicates_.size() >= kMax; }
  // Takes the duplicate over (the room for it is reserved, so nothing here throws).
  void Add(os::ObjectRef duplicate, uint32_t pid, os::ObjectRef process, uint64_t handleValue) {
    owners_.push_back({pid, process, handleValue});
    duplicates_.push_back(duplicate);
  }
  // Names the list (the query takes the duplicates over) and keeps the hits.
  void Flush(HandleScanSlice& s, std::unique_ptr<os::NameQuery>& query);

 private:
  os::Handles& h_;
  std::vector<os::ObjectRef> duplicates_;
  struct Owner {
    uint32_t pid;
    os::ObjectRef process;
    uint64_t handleValue;  // in that process
  };
  std::vector<Owner> owners_;
};

// entries: table entries the worker has got past since its last report.
void ReportWorkerProgress(HandleScanSlice& s, uint64_t entries) {
  if (entries == 0 || !s.doneCounter || !s.lastPercent || !s.callback || s.total == 0) return;
  const uint64_t d = s.doneCounter->fetch_add(entries) + entries;
  const int64_t percent = d >= s.total ? 100 : static_cast<int64_t>(d * 100 / s.total);
  int64_t last = s.lastPercent->load();
  while (last < percent) {
    if (s.lastPercent->compare_exchange_weak(last, percent)) {
      s.callback(d, s.total, s.context);
      break;
    }
  }
}

OccupationRecord MakeHit(os::Handles& h, uint32_t pid, os::ObjectRef process,
                         uint64_t handleValue, const std::wstring& name) {
  OccupationRecord hit;
  hit.pid = pid;
  if (auto user = h.ProcessUser(process)) hit.user = text::ToUtf8(*user);
  // Read through the handle already open: it keeps the process object, so the pid cannot
  // name another process between the handle and these facts.
  if (auto image = h.ProcessImagePath(process))
    hit.process = FileNameOf(*image);
  else
    hit.process = GetProcessNameByPid(pid);
  hit.creationTime = h.ProcessCreationTime(process).value_or(0);
  hit.critical = h.IsCriticalProcess(process).value_or(false) || IsCriticalSystemImage(hit.process);
  hit.handle = text::ToUtf8(name);
  hit.handles.push_back({handleValue, hit.handle});
  hit.type = kUnknownDongleName;
  LookupDongleName(hit.handle, hit.type);
  return hit;
}

void RunSlice(HandleScanSlice& s) {
  os::Handles& h = os::os().handles();
  ProcessHandleCache processes(h);
  std::unique_ptr<os::NameQuery>& query = s.query;
  // Declared after the cache: its hits read the process handles, and its leftovers are
  // closed before them.
  NameBatch batch(h);
  size_t reported = s.first;  // the table entries before this one are reported done
  for (size_t k = s.pickFirst; k < s.pickEnd; ++k) {
    const size_t i = (*s.picked)[k];
    ReportWorkerProgress(s, i + 1 - reported);
    reported = i + 1;
    const os::SystemHandleEntry& e = (*s.table)[i];
    const uint32_t pid = static_cast<uint32_t>(e.pid);
    if (s.abandoned->GivenUp(pid)) {
      ++s.stats.givenUpHandles;
      continue;
    }
    const bool typeKnown = s.fileTypeIndex != 0 && e.objectTypeIndex != 0;
    const Clock::time_point opening = Clock::now();
    const os::ObjectRef process = processes.Get(pid);
    const Clock::time_point duplicating = Clock::now();
    s.stats.openMs += MsBetween(opening, duplicating);
    if (!process) continue;
    uint32_t error = 0;
    os::ObjectRef dup = h.Duplicate(process, e.handleValue, &error);
    if (!dup && s.duplicateFallback) {
      int32_t status = 0;
      dup = h.NativeDuplicate(process, e.handleValue, &status);
      if (status < 0) dup = 0;
    }
    s.stats.duplicateMs += MsBetween(duplicating, Clock::now());
    if (!dup) continue;
    os::OwnedRef owned(h, dup);
    if (!typeKnown) {
      ++s.stats.typeQueries;
      std::optional<std::wstring> type = h.ObjectTypeName(dup);
      if (!type || *type != L"File") continue;
    }
    batch.Add(owned.release(), pid, process, e.handleValue);
    if (batch.full()) batch.Flush(s, query);
  }
  batch.Flush(s, query);
  ReportWorkerProgress(s, s.end - reported);
}

void NameBatch::Flush(HandleScanSlice& s, std::unique_ptr<os::NameQuery>& query) {
  if (duplicates_.empty()) return;
  const Clock::time_point naming = Clock::now();
  if (!query) query = h_.NewNameQuery();
  std::vector<os::ObjectRef> handed;
  handed.reserve(kMax);      // if this throws, the list is still ours to close
  handed.swap(duplicates_);  // from here the query owns it
  os::NameQuery::EachHooks hooks;
  hooks.abandoned = [&](size_t i) {
    if (i >= owners_.size() || !s.abandoned->Abandoned(owners_[i].pid)) return;
    ++s.stats.givenUpProcesses;
    LogError("SearchHandlesCore", 0,
             L"PID %lu: %u name queries did not answer within %lu ms; the rest of its handles are skipped",
             owners_[i].pid, kMaxAbandonedPerProcess, kNameQueryTimeoutMs);
  };
  hooks.keep = [&](size_t i) { return i >= owners_.size() || !s.abandoned->GivenUp(owners_[i].pid); };
  std::vector<os::NameResult> names = query->QueryEach(handed, true, kNameQueryTimeoutMs, hooks);
  s.stats.nameMs += MsBetween(naming, Clock::now());
  s.stats.nameQueries += handed.size();
  for (size_t i = 0; i < names.size() && i < owners_.size(); ++i) {
    const os::NameResult& r = names[i];
    if (r.outcome == os::NameOutcome::TimedOut) ++s.stats.timedOut;
    if (r.outcome != os::NameOutcome::Named) continue;
    const std::string utf8 = text::ToUtf8(r.name);
    for (const std::string& t : *s.targets) {
      if (ContainsNoCase(utf8, t)) {
        s.results.push_back(
            MakeHit(h_, owners_[i].pid, owners_[i].process, owners_[i].handleValue, r.name));
        break;
      }
    }
    ++s.namedHandles;
    if (s.verbose && s.namedHandles % 20000 == 0)
      LogDebug("SearchHandlesCore", L"scan progress: %llu / %llu handles (worker slice)",
               s.namedHandles, static_cast<unsigned long long>(s.table->size()));
  }
  owners_.clear();
}

// A slice runs on a thread of its own: an exception must not leave it (it would end the
// elevated process). The scan goes on with the other slices and counts the failed one.
void RunSliceCatchingAll(HandleScanSlice& s) {
  if (RunCatchingAll("SearchHandlesCore", [&] { RunSlice(s); })) return;
  s.failed = true;
  LogError("SearchHandlesCore", 0, L"handle scan slice %zu-%zu stopped on an exception", s.first, s.end);
}

// Enables the debug privilege for the scan and puts it back as it was afterwards.
class DebugPrivilegeScope {
 public:
  DebugPrivilegeScope() : h_(os::os().handles()) { ok_ = h_.EnableDebugPrivilege(&previous_, &error_); }
  ~DebugPrivilegeScope() {
    if (ok_) h_.RestoreDebugPrivilege(previous_);
  }
  bool ok() const { return ok_; }
  uint32_t error() const { return error_; }

 private:
  os::Handles& h_;
  os::PrivilegeState previous_;
  uint32_t error_ = 0;
  bool ok_ = false;
};

uint16_t LearnFileTypeIndex(const os::SystemHandleTable& table, uint32_t ownPid,
                            uint64_t probeValue) {
  if (!probeValue) return 0;
  for (const os::SystemHandleEntry& e : table.entries)
    if (e.pid == ownPid && e.handleValue == probeValue) return e.objectTypeIndex;
  return 0;
}

}  // namespace

bool IsCriticalSystemImage(const std::string& imageName) {
  for (const char* name : {"csrss.exe", "wininit.exe", "services.exe", "lsass.exe", "smss.exe",
                           "winlogon.exe"})
    if (EqualsNoCase(imageName, name)) return true;
  return false;
}

std::string GetProcessNameByPid(uint32_t pid) {
  if (pid == 0) return "Idle";
  if (pid == 4) return "System";
  os::Handles& h = os::os().handles();
  uint32_t error = 0;
  os::OwnedRef process(h, h.OpenProcess(pid, os::kProcessQueryLimitedInformation, &error));
  if (!process) return "<unknown>";
  auto image = h.ProcessImagePath(process.get());
  if (!image || image->empty()) return "<unknown>";
  return FileNameOf(*image);
}

std::set<uint32_t> FindRunningPidsByImageNames() {
  std::set<uint32_t> pids;
  uint32_t error = 0;
  auto snapshot = os::os().handles().ProcessSnapshot(&error);
  if (!snapshot) {
    LogError("FindRunningPidsByImageNames", error, L"CreateToolhelp32Snapshot failed");
    return pids;
  }
  for (const os::ProcessEntry& p : *snapshot) {
    const std::string exe = text::ToUtf8(p.exeFile);
    for (const char* name : CommonOccupationProcesses) {
      if (EqualsNoCase(exe, name)) {
        pids.insert(p.pid);
        LogDebug("FindRunningPidsByImageNames", L"found common occupation process: %s PID=%lu",
                 W(name), p.pid);
        break;
      }
    }
  }
  return pids;
}

std::vector<OccupationRecord> SearchHandlesCore(const std::vector<std::string>& targets,
                                                const std::set<uint32_t>* candidates,
                                                ScanProgressCallback callback, void* context) {
  constexpr const char* kTag = "SearchHandlesCore";
  std::vector<OccupationRecord> hits;
  if (targets.empty()) return hits;
  DebugPrivilegeScope privilege;
  if (!privilege.ok()) {
    LogError(kTag, privilege.error(), L"SeDebugPrivilege failed, run as administrator");
    return hits;
  }
  os::Handles& h = os::os().handles();
  const uint32_t ownPid = h.CurrentProcessId();

  // The first worker's query thread starts while the table is read.
  std::unique_ptr<os::NameQuery> firstQuery = h.NewNameQuery();
  firstQuery->Prepare();

  // A file of our own, open while the table is read, tells which type index File objects have.
  const Clock::time_point reading = Clock::now();
  uint64_t probeValue = 0;
  os::OwnedRef probe(h, h.OpenFileProbe(&probeValue));
  const os::SystemHandleTable table = h.ReadHandleTable(kHandleTableInitialBytes);
  probe.reset();
  const double tableMs = MsBetween(reading, Clock::now());
  if (table.allocationFailed) {
    LogError(kTag, 8, L"handle table: no buffer of %llu bytes", table.bufferBytes * 2);
    return hits;
  }
  if (table.status < 0) {
    LogError(kTag, 0, L"NtQuerySystemInformation(64) failed status=0x%08X",
             static_cast<uint32_t>(table.status));
    return hits;
  }
  const uint64_t n = table.entries.size();
  const uint16_t fileTypeIndex = LearnFileTypeIndex(table, ownPid, probeValue);
  const bool restricted = candidates && !candidates->empty();
  const bool duplicateFallback = h.HasNativeDuplicate();
  const bool full = !restricted && n > 0;

  // The handles to duplicate: of the processes looked at, and File objects where the table
  // tells the type (the others are typed on their duplicate).
  std::vector<size_t> picked;
  uint64_t skippedByType = 0;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const os::SystemHandleEntry& e = table.entries[i];
    const uint32_t pid = static_cast<uint32_t>(e.pid);
    if (restricted ? !candidates->count(pid) : pid == 0 || pid == ownPid) continue;
    if (fileTypeIndex != 0 && e.objectTypeIndex != 0 && e.objectTypeIndex != fileTypeIndex) {
      ++skippedByType;
      continue;
    }
    picked.push_back(i);
  }

  uint32_t workers = picked.empty() ? 0 : 1;
  uint32_t cpus = 1;
  if (full) {
    cpus = h.LogicalProcessorCount();
    if (cpus < 1) cpus = 1;
    const uint32_t byCpus = cpus >= 2 ? (cpus < 8 ? cpus : 8) : 1;
    const size_t byHandles = picked.size() / kPickedPerWorker;
    if (byHandles > 1) workers = byHandles < byCpus ? static_cast<uint32_t>(byHandles) : byCpus;
  }

  const bool progress = full && callback;
  std::atomic<uint64_t> done{0};
  std::atomic<int64_t> lastPercent{-1};
  if (progress) callback(0, n, context);

  std::vector<HandleScanSlice> slices;
  AbandonLedger abandoned;
  const Clock::time_point scanning = Clock::now();
  for (uint32_t t = 0; t < workers; ++t) {
    HandleScanSlice s;
    s.table = &table.entries;
    s.picked = &picked;
    s.pickFirst = static_cast<size_t>(uint64_t{t} * picked.size() / workers);
    s.pickEnd = static_cast<size_t>(uint64_t{t + 1} * picked.size() / workers);
    s.first = t == 0 ? 0 : picked[s.pickFirst];
    s.end = t + 1 == workers ? static_cast<size_t>(n) : picked[s.pickEnd];
    s.targets = &targets;
    s.abandoned = &abandoned;
    s.duplicateFallback = duplicateFallback;
    s.fileTypeIndex = fileTypeIndex;
    s.verbose = full && t == 0;
    if (progress) {
      s.doneCounter = &done;
      s.lastPercent = &lastPercent;
      s.callback = callback;
      s.context = context;
      s.total = n;
    }
    slices.push_back(std::move(s));
  }
  if (!slices.empty()) slices.front().query = std::move(firstQuery);
  if (workers >= 2) {
    std::vector<std::thread> threads;
    for (HandleScanSlice& s : slices) {
      try {
        threads.emplace_back(RunSliceCatchingAll, std::ref(s));
      } catch (const std::system_error&) {
        RunSliceCatchingAll(s);  // no thread for it: the slice is not lost
      }
    }
    for (std::thread& t : threads) t.join();
  } else if (workers == 1) {
    RunSliceCatchingAll(slices.front());
  }
  HandleScanStats stats;
  stats.slicesMs = MsBetween(scanning, Clock::now());
  stats.tableMs = tableMs;
  stats.handles = n;
  stats.workers = workers;
  stats.fileTypeIndex = fileTypeIndex;
  stats.skippedByType = skippedByType;
  for (HandleScanSlice& s : slices) {
    for (OccupationRecord& r : s.results) hits.push_back(std::move(r));
    stats.typeQueries += s.stats.typeQueries;
    stats.nameQueries += s.stats.nameQueries;
    stats.timedOut += s.stats.timedOut;
    stats.givenUpProcesses += s.stats.givenUpProcesses;
    stats.givenUpHandles += s.stats.givenUpHandles;
    stats.openMs += s.stats.openMs;
    stats.duplicateMs += s.stats.duplicateMs;
    stats.nameMs += s.stats.nameMs;
    if (s.failed) ++stats.failedSlices;
  }
  if (progress) callback(n, n, context);

  if (restricted)
    LogDebug(kTag, L"restricted PID scan done: hits=%zu candidates=%zu handles=%llu", hits.size(),
             candidates->size(), n);
  else if (n > 0)
    LogDebug(kTag, L"scan done: full scan workers=%u handles=%llu named=%llu logicalCpus=%lu hits=%zu",
             workers, n, static_cast<unsigned long long>(stats.nameQueries), cpus, hits.size());
  {
    std::lock_guard<std::mutex> g(g_statsLock);
    g_stats = stats;
  }
  return hits;
}

HandleScanStats LastHandleScanStats() {
  std::lock_guard<std::mutex> g(g_statsLock);
  return g_stats;
}

}  // namespace mendaro
