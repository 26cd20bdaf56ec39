// A benchmark, not a test: the full handle scan under wine64 against a machine with many
// handles, side by side with the older design that named every duplicated handle on a new
// thread of its own (terminated after 150 ms), the fast path alone, and the floor: the table
// read plus the candidates' name queries one after the other on one thread (see Floor).
//
//   wine64 build/win64/bin/handle_scan_timing.exe <dongleholder.exe> [handle counts...] [noold]
// ("noold" leaves the older design out, for repeated runs of the new one.)
//
// Columns: scan ms (the full scan), floor ms and s/floor (scan over floor; both measured three
// times in turns, the middle one shown), wdfloor ms (the
// floor with its names through the scan's time-limited query thread), old ms and old/scan,
// fast ms (the fast path), hits as scan/fast/floor/old.
//
// One program holds the dongle file; a second holds N handles: mostly events, some files,
// a synchronous pipe with a read pending and a named pipe.
//
// Every measurement runs in a child process of its own with a time limit: the older design
// terminates threads, and a thread terminated inside the loader or the heap leaves its
// process deadlocked. A measurement past its limit is cut off and shown as ">limit" ms.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dongle/handle_scan.h"
#include "os/win32/Win32Os.h"
#include "os/handle_table.h"
#include "os/win32/handles.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct Child {
  PROCESS_INFORMATION pi{};
  uint32_t pid = 0;
};

bool Start(const std::wstring& exe, const std::wstring& args, const std::wstring& pidFile,
           Child* child) {
  DeleteFileW(pidFile.c_str());
  std::wstring line = L"\"" + exe + L"\" " + args + L" pidfile " + pidFile + L" seconds 600";
  STARTUPINFOW si{sizeof(si)};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &child->pi))
    return false;
  for (int i = 0; i < 600; ++i) {
    if (GetFileAttributesW(pidFile.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Sleep(50);
      child->pid = child->pi.dwProcessId;
      return true;
    }
    Sleep(50);
  }
  return false;
}

void Stop(Child& c) {
  TerminateProcess(c.pi.hProcess, 0);
  WaitForSingleObject(c.pi.hProcess, 5000);
  CloseHandle(c.pi.hProcess);
  CloseHandle(c.pi.hThread);
}

// ----------------------------------------------------------------- the older design
using NtQueryObjectFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
NtQueryObjectFn QueryObject() {
  static auto f = reinterpret_cast<NtQueryObjectFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  return f;
}

struct OldQuery {
  HANDLE handle;
  LONG status;
  alignas(8) uint8_t buffer[4096];
};

DWORD WINAPI OldQueryMain(void* p) {
  auto* q = static_cast<OldQuery*>(p);
  ULONG len = 0;
  q->status = QueryObject()(q->handle, 1, q->buffer, sizeof(q->buffer), &len);
  return 0;
}

// Progress of the older design, published by a monitor thread that uses no CRT or heap lock
// (a terminated thread may hold those), so that a cut-off run still says how far it got.
std::atomic<uint64_t> g_oldDone{0}, g_oldKilled{0};
uint64_t g_oldTotal = 0;

// Every handle duplicated and named on a fresh thread, 150 ms each at most.
size_t OldScanSlice(const std::vector<os::SystemHandleEntry>& table, size_t first, size_t end,
                    const std::string& target, uint32_t own, uint64_t* terminated) {
  std::unordered_map<uint32_t, HANDLE> processes;
  size_t hits = 0;
  for (size_t i = first; i < end; ++i, ++g_oldDone) {
    const uint32_t pid = static_cast<uint32_t>(table[i].pid);
    if (pid == 0 || pid == own) continue;
    auto it = processes.find(pid);
    if (it == processes.end())
      it = processes.emplace(pid, OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_DUP_HANDLE,
                                              FALSE, pid)).first;
    if (!it->second) continue;
    HANDLE dup = nullptr;
    if (!DuplicateHandle(it->second, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(table[i].handleValue)),
                         GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
      continue;
    // Kept alive on purpose when the thread is terminated: it may still write into it.
    auto* q = new OldQuery{dup, -1, {}};
    HANDLE t = CreateThread(nullptr, 0, &OldQueryMain, q, 0, nullptr);
    bool done = false;
    if (t) {
      if (WaitForSingleObject(t, 150) == WAIT_TIMEOUT) {
        TerminateThread(t, 1);
        ++*terminated;
        ++g_oldKilled;
      } else {
        done = true;
      }
      CloseHandle(t);
    }
    if (done && q->status >= 0) {
      struct Counted {
        USHORT Length, MaximumLength;
        PWSTR Buffer;
      };
      auto* us = reinterpret_cast<Counted*>(q->buffer);
      if (us->Buffer && us->Length) {
        std::wstring name(us->Buffer, us->Length / 2);
        std::string utf8(name.begin(), name.end());
        if (mendaro::ContainsNoCase(utf8, target)) ++hits;
      }
      delete q;
    }
    CloseHandle(dup);
  }
  for (auto& [pid, h] : processes)
    if (h) CloseHandle(h);
  return hits;
}

size_t OldScan(const std::string& target, uint32_t workers, uint64_t* handles, uint64_t* terminated) {
  os::SystemHandleTable table = os::os().handles().ReadHandleTable(0x200000);
  *handles = table.entries.size();
  const size_t n = table.entries.size();
  g_oldTotal = n;
  std::vector<std::thread> threads;
  std::vector<size_t> hits(workers, 0);
  std::vector<uint64_t> killed(workers, 0);
  for (uint32_t t = 0; t < workers; ++t)
    threads.emplace_back([&, t] {
      hits[t] = OldScanSlice(table.entries, t * n / workers, (t + 1) * n / workers, target,
                             GetCurrentProcessId(), &killed[t]);
    });
  size_t total = 0;
  for (uint32_t t = 0; t < workers; ++t) {
    threads[t].join();
    total += hits[t];
    *terminated += killed[t];
  }
  return total;
}


// ----------------------------------------------------------------- the floor
// The work no design of the scan can leave out: the handle table read once (through the same
// seam call as the scan), the File objects picked by the table's type index, and each of
// them duplicated and named one after the other on this thread, with no time limit. Pipes
// and mailslots are recognised as the scan recognises them and not named (a synchronous pipe
// with a read pending would hang the name query). With watchdog, the names go through the
// product's time-limited query thread instead, one after the other on one worker: the
// difference is what the hand-off costs.
using NtQueryVolumeInformationFileFn = LONG(NTAPI*)(HANDLE, void*, PVOID, ULONG, ULONG);

bool IsPipeOrMailslot(HANDLE h) {
  static auto queryVolume = reinterpret_cast<NtQueryVolumeInformationFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                             "NtQueryVolumeInformationFile")));
  if (queryVolume) {
    struct {
      union {
        LONG status;
        PVOID pointer;
      };
      ULONG_PTR information;
    } io{};
    struct {
      ULONG deviceType, characteristics;
    } info{};
    if (queryVolume(h, &io, &info, sizeof(info), 4 /* FileFsDeviceInformation */) >= 0)
      return info.deviceType == 0x11 /* named pipe */ || info.deviceType == 0x0C /* mailslot */;
  }
  return GetFileType(h) == FILE_TYPE_PIPE;
}

// Phases of the floor, in ms: table read, type filter, process opens, duplication, pipe
// check, name queries (with watchdog: pipe check and name together, through the query thread).
struct FloorPhases {
  double table = 0, filter = 0, open = 0, dup = 0, check = 0, name = 0;
};

size_t Floor(const std::string& target, bool watchdog, uint64_t* handles, uint64_t* skipped,
             uint64_t* names, uint64_t* timedOut, FloorPhases* ph) {
  os::Handles& h = os::os().handles();
  const uint32_t own = GetCurrentProcessId();
  auto t = Clock::now();
  auto lap = [&t](double* into) {
    const auto now = Clock::now();
    *into += std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
  };
  uint64_t probeValue = 0;
  const os::ObjectRef probe = h.OpenFileProbe(&probeValue);
  const os::SystemHandleTable table = h.ReadHandleTable(mendaro::kHandleTableInitialBytes);
  if (probe) h.Close(probe);
  lap(&ph->table);
  *handles = table.entries.size();
  uint16_t fileType = 0;
  for (const os::SystemHandleEntry& e : table.entries)
    if (e.pid == own && e.handleValue == probeValue) fileType = e.objectTypeIndex;
  std::vector<const os::SystemHandleEntry*> candidates;
  for (const os::SystemHandleEntry& e : table.entries) {
    if (e.pid == 0 || e.pid == own) continue;
    if (fileType && e.objectTypeIndex && e.objectTypeIndex != fileType) {
      ++*skipped;
      continue;
    }
    candidates.push_back(&e);
  }
  lap(&ph->filter);
  std::unordered_map<uint32_t, HANDLE> processes;
  std::unique_ptr<os::NameQuery> query;
  alignas(8) static uint8_t buffer[4096];
  size_t hits = 0;
  for (const os::SystemHandleEntry* e : candidates) {
    const uint32_t pid = static_cast<uint32_t>(e->pid);
    auto it = processes.find(pid);
    if (it == processes.end())
      it = processes.emplace(pid, OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_DUP_HANDLE,
                                              FALSE, pid)).first;
    lap(&ph->open);
    if (!it->second) continue;
    HANDLE dup = nullptr;
    const bool duplicated =
        DuplicateHandle(it->second, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(e->handleValue)),
                        GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS);
    lap(&ph->dup);
    if (!duplicated) continue;
    std::wstring name;
    ++*names;
    if (watchdog) {
      if (!query) query = h.NewNameQuery();
      os::NameResult r = query->Query(static_cast<os::ObjectRef>(reinterpret_cast<uintptr_t>(dup)),
                                      true, mendaro::kNameQueryTimeoutMs);
      if (r.outcome == os::NameOutcome::TimedOut) ++*timedOut;
      if (r.outcome == os::NameOutcome::Named) name = std::move(r.name);
      lap(&ph->name);
    } else {
      const bool pipe = IsPipeOrMailslot(dup);
      lap(&ph->check);
      ULONG len = 0;
      if (!pipe && QueryObject()(dup, 1, buffer, sizeof(buffer), &len) >= 0)
        name = os::DecodeObjectName(buffer, sizeof(buffer),
                                    static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer)),
                                    os::NativeHandleLayout());
      CloseHandle(dup);
      lap(&ph->name);
    }
    if (!name.empty() && mendaro::ContainsNoCase(std::string(name.begin(), name.end()), target))
      ++hits;
  }
  for (auto& [pid, p] : processes)
    if (p) CloseHandle(p);
  lap(&ph->open);
  return hits;
}

}  // namespace

namespace {

constexpr DWORD kLimitMs = 120000;  // per measurement

struct Measured {
  bool ok = false;
  bool hung = false;
  double ms = 0;
  unsigned long long hits = 0, handles = 0, skipped = 0, names = 0, timedOut = 0, killed = 0;
  unsigned workers = 0;  // the scan's
  FloorPhases phases;  // the floor modes only
};

// Runs `self measure <mode> <holder pid> <result file>` and reads the line it wrote.
Measured Measure(const std::wstring& self, const wchar_t* mode, uint32_t holderPid) {
  Measured m;
  const std::wstring result = L"C:\\bench\\result.txt";
  DeleteFileW(result.c_str());
  DeleteFileW(L"C:\\bench\\progress.txt");
  std::wstring line = L"\"" + self + L"\" measure " + mode + L" " + std::to_wstring(holderPid) +
                      L" " + result;
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return m;
  // Polled each second: when the older design is cut off, its progress tells a deadlock
  // (no handle done for a long time) from slowness (a steady rate).
  unsigned long long done = 0, total = 0, killed = 0;
  DWORD lastChange = 0;
  for (DWORD waited = 0;; waited += 1000) {
    if (WaitForSingleObject(pi.hProcess, 1000) != WAIT_TIMEOUT) break;
    if (FILE* f = _wfopen(L"C:\\bench\\progress.txt", L"r")) {
      unsigned long long d = 0;
      if (fscanf(f, "%llu %llu %llu", &d, &total, &killed) == 3 && d != done) {
        done = d;
        lastChange = waited + 1000;
      }
      fclose(f);
    }
    if (waited + 1000 >= kLimitMs) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 10000);
      m.hung = true;
      wprintf(L"           (%ls cut off at %lu s: %llu of %llu handles done, the last at %lu s, %llu threads terminated)\n",
              mode, kLimitMs / 1000, done, total, lastChange / 1000, killed);
      break;
    }
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (m.hung) return m;
  if (FILE* f = _wfopen(result.c_str(), L"r")) {
    FloorPhases& p = m.phases;
    m.ok = fscanf(f, "%lf %llu %llu %llu %llu %llu %llu %lf %lf %lf %lf %lf %lf %u", &m.ms, &m.hits,
                  &m.handles, &m.skipped, &m.names, &m.timedOut, &m.killed, &p.table, &p.filter,
                  &p.open, &p.dup, &p.check, &p.name, &m.workers) == 14;
    fclose(f);
  }
  return m;
}

int MeasureMain(const std::wstring& mode, uint32_t holderPid, const std::wstring& resultFile) {
  const std::string target = "\\??\\C:\\bench\\n5.bin";
  const uint32_t cpus = os::os().handles().LogicalProcessorCount();
  const uint32_t workers = cpus >= 2 ? (cpus < 8 ? cpus : 8) : 1;
  unsigned long long hits = 0, handles = 0, skipped = 0, names = 0, timedOut = 0, killed = 0;
  unsigned scanWorkers = 0;
  FloorPhases phases;
  if (mode == L"old") {
    std::thread([] {
      for (;;) {
        Sleep(500);
        char line[96];
        int n = wsprintfA(line, "%lu %lu %lu\n", static_cast<unsigned long>(g_oldDone.load()),
                          static_cast<unsigned long>(g_oldTotal),
                          static_cast<unsigned long>(g_oldKilled.load()));
        HANDLE h = CreateFileW(L"C:\\bench\\progress.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        DWORD written = 0;
        WriteFile(h, line, static_cast<DWORD>(n), &written, nullptr);
        CloseHandle(h);
      }
    }).detach();
  }
  auto t0 = Clock::now();
  if (mode == L"old") {
    uint64_t n = 0, k = 0;
    hits = OldScan(target, workers, &n, &k);
    handles = n;
    killed = k;
  } else if (mode == L"floor" || mode == L"floorwd") {
    uint64_t n = 0, sk = 0, nm = 0, to = 0;
    hits = Floor(target, mode == L"floorwd", &n, &sk, &nm, &to, &phases);
    handles = n;
    skipped = sk;
    names = nm;
    timedOut = to;
  } else {
    std::set<uint32_t> candidates{holderPid};
    hits = mendaro::SearchHandlesCore({target}, mode == L"fast" ? &candidates : nullptr, nullptr,
                                      nullptr).size();
    const mendaro::HandleScanStats stats = mendaro::LastHandleScanStats();
    handles = stats.handles;
    skipped = stats.skippedByType;
    names = stats.nameQueries;
    timedOut = stats.timedOut;
    scanWorkers = stats.workers;
    phases.table = stats.tableMs;
    phases.filter = stats.slicesMs;  // the scan's workers, start to end
    phases.open = stats.openMs;
    phases.dup = stats.duplicateMs;
    phases.name = stats.nameMs;
  }
  const double ms = Ms(t0);
  FILE* f = _wfopen(resultFile.c_str(), L"w");
  if (!f) return 1;
  fprintf(f, "%.3f %llu %llu %llu %llu %llu %llu %.3f %.3f %.3f %.3f %.3f %.3f %u\n", ms, hits,
          handles, skipped, names, timedOut, killed, phases.table, phases.filter, phases.open,
          phases.dup, phases.check, phases.name, scanWorkers);
  return fclose(f) == 0 ? 0 : 1;
}

constexpr int kTurns = 3;

// The middle measurement by time; a hung one counts as the slowest.
Measured Middle(std::vector<Measured> all) {
  std::sort(all.begin(), all.end(), [](const Measured& a, const Measured& b) {
    const bool aLate = a.hung || !a.ok, bLate = b.hung || !b.ok;
    if (aLate != bLate) return bLate;
    return a.ms < b.ms;
  });
  return all[all.size() / 2];
}

std::wstring Cell(const Measured& m, bool fine) {
  if (m.hung) return L">" + std::to_wstring(kLimitMs);  // hung, or slower than the limit
  if (!m.ok) return L"failed";
  wchar_t b[32];
  swprintf(b, 32, fine ? L"%.2f" : L"%.1f", m.ms);
  return b;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: handle_scan_timing <dongleholder.exe> [handle counts...]\n");
    return 2;
  }
  win32::HardenProcess();
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  if (argc == 5 && std::wstring(argv[1]) == L"measure")
    return MeasureMain(argv[2], static_cast<uint32_t>(wcstoul(argv[3], nullptr, 10)), argv[4]);

  wchar_t selfBuf[MAX_PATH * 4];
  const std::wstring self(selfBuf, GetModuleFileNameW(nullptr, selfBuf, MAX_PATH * 4));
  const std::wstring holderExe = argv[1];
  std::vector<long> counts;
  bool withOld = true;
  for (int i = 2; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"noold") withOld = false;
    else counts.push_back(wcstol(argv[i], nullptr, 10));
  }
  if (counts.empty()) counts = {10000, 30000, 100000};

  CreateDirectoryW(L"C:\\bench", nullptr);
  CloseHandle(CreateFileW(L"C:\\bench\\n5.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  CloseHandle(CreateFileW(L"C:\\bench\\other.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

  Child holder;
  if (!Start(holderExe, L"open C:\\bench\\n5.bin", L"C:\\bench\\holder.pid", &holder)) {
    fwprintf(stderr, L"holder did not start\n");
    return 1;
  }
  const uint32_t cpus = os::os().handles().LogicalProcessorCount();
  const uint32_t workers = cpus >= 2 ? (cpus < 8 ? cpus : 8) : 1;
  wprintf(L"logical CPUs %u, older design's workers %u, time limit %lu s per measurement\n", cpus,
          workers, kLimitMs / 1000);
  wprintf(L"%10ls %10ls %10ls %8ls %10ls %12ls %8ls %10ls %10ls %10ls\n", L"handles", L"scan ms",
          L"floor ms", L"s/floor", L"wdfloor ms", L"old ms", L"old/scan", L"fast ms", L"hits",
          L"old killed");
  fflush(stdout);
  for (long count : counts) {
    Child many;
    const long files = count / 100;
    std::wstring args = L"events " + std::to_wstring(count - files) + L" files " +
                        std::to_wstring(files) + L" C:\\bench\\other.bin syncpipe namedpipe bench" +
                        std::to_wstring(count);
    if (!Start(holderExe, args, L"C:\\bench\\many.pid", &many)) {
      fwprintf(stderr, L"many-handles program did not start\n");
      break;
    }
    // Scan and floor in turns, three of each: the load of the machine drifts, and the middle
    // of each three is the figure of the row.
    std::vector<Measured> scans, floors;
    for (int turn = 0; turn < kTurns; ++turn) {
      scans.push_back(Measure(self, L"full", holder.pid));
      floors.push_back(Measure(self, L"floor", holder.pid));
    }
    const Measured scan = Middle(scans);
    const Measured floor = Middle(floors);
    const Measured wdFloor = Measure(self, L"floorwd", holder.pid);
    const Measured fast = Measure(self, L"fast", holder.pid);
    const Measured old = withOld ? Measure(self, L"old", holder.pid) : Measured{};
    wchar_t ratio[32] = L"-", overFloor[32] = L"-";
    if (scan.ok && old.ok && scan.ms > 0) swprintf(ratio, 32, L"%.1f", old.ms / scan.ms);
    else if (scan.ok && old.hung) swprintf(ratio, 32, L">%.0f", kLimitMs / scan.ms);
    if (scan.ok && floor.ok && floor.ms > 0) swprintf(overFloor, 32, L"%.2f", scan.ms / floor.ms);
    wprintf(L"%10llu %10ls %10ls %8ls %10ls %12ls %8ls %10ls %llu/%llu/%llu/%llu %10llu\n",
            scan.handles, Cell(scan, false).c_str(), Cell(floor, false).c_str(), overFloor,
            Cell(wdFloor, false).c_str(), (withOld ? Cell(old, false) : std::wstring(L"-")).c_str(),
            ratio, Cell(fast, true).c_str(), scan.hits, fast.hits, floor.hits, old.hits, old.killed);
    wprintf(L"           (scan: %u worker(s), %llu skipped by type, %llu names asked, %llu timed out; "
            L"ms: table %.1f, workers %.1f, in them process opens %.1f, duplication %.1f, names %.1f)\n",
            scan.workers, scan.skipped, scan.names, scan.timedOut, scan.phases.table,
            scan.phases.filter, scan.phases.open, scan.phases.dup, scan.phases.name);
    wprintf(L"           (turns, ms: scan");
    for (const Measured& m : scans) wprintf(L" %ls", Cell(m, false).c_str());
    wprintf(L"; floor");
    for (const Measured& m : floors) wprintf(L" %ls", Cell(m, false).c_str());
    wprintf(L")\n");
    for (const auto* f : {&floor, &wdFloor}) {
      const FloorPhases& p = f->phases;
      wprintf(L"           (%ls: %llu named; ms: table %.1f, filter %.2f, process opens %.1f, "
              L"duplication %.1f, pipe check %.1f, names %.1f)\n",
              f == &floor ? L"floor" : L"watchdog floor", f->names, p.table, p.filter, p.open,
              p.dup, p.check, p.name);
    }
    fflush(stdout);
    Stop(many);
  }
  Stop(holder);
  return 0;
}
