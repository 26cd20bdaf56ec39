// A benchmark, not a test: the full handle scan under wine64 against a machine with many
// handles, side by side with the older design that named every duplicated handle on a new
// thread of its own (terminated after 150 ms), and the fast path alone.
//
//   wine64 build/win64/bin/handle_scan_timing.exe <dongleholder.exe> [handle counts...]
//
// One program holds the dongle file; a second holds N handles: mostly events, some files,
// a synchronous pipe with a read pending and a named pipe.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dongle/handle_scan.h"
#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since the given steady-clock point as a fraction, so that fast-path times below one
// millisecond still show their decimals.
double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A helper process started by Start: pi owns its process and thread handles until Stop closes
// them, and pid is set only once the helper has written its pid file.
struct Child {
  PROCESS_INFORMATION pi{};
  uint32_t pid = 0;
};

bool Start(const std::wstring& exe, const std::wstring& args, const std::wstring& pidFile,
           Child* child) {
  // Any old pid file is deleted first, so that a file left by an earlier run cannot pass for this
  // helper being ready.
  DeleteFileW(pidFile.c_str());
  std::wstring line = L"\"" + exe + L"\" " + args + L" pidfile " + pidFile + L" seconds 600";
  STARTUPINFOW si{sizeof(si)};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &child->pi))
    return false;
  // Polls for the pid file 600 times at 50 ms, about 30 s, and returns false if it never appears.
  for (int i = 0; i < 600; ++i) {
    if (GetFileAttributesW(pidFile.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Sleep(50);
      // The pid comes from the process information and not from the file, which serves only as the
      // ready signal.
      child->pid = child->pi.dwProcessId;
      return true;
    }
    Sleep(50);
  }
  return false;
}

// Forceful end, then up to 5 s for the exit, then both handles are closed; each Child started with
// Start goes through it once.
void Stop(Child& c) {
  TerminateProcess(c.pi.hProcess, 0);
  WaitForSingleObject(c.pi.hProcess, 5000);
  CloseHandle(c.pi.hProcess);
  CloseHandle(c.pi.hThread);
}

// ----------------------------------------------------------------- the older design
using NtQueryObjectFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
// NtQueryObject is looked up in ntdll on the first call and kept in a function-local static.
NtQueryObjectFn QueryObject() {
  static auto f = reinterpret_cast<NtQueryObjectFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  return f;
}

// One name request, shared between the scanning thread and its query thread; buffer is 8-aligned
// so the counted-string header at its start can be read in place.
struct OldQuery {
  HANDLE handle;
  LONG status;
  alignas(8) uint8_t buffer[4096];
};

DWORD WINAPI OldQueryMain(void* p) {
  auto* q = static_cast<OldQuery*>(p);
  ULONG len = 0;
  // Information class 1 writes the object name into buffer; status stays at the -1 set by its
  // creator if the thread is killed before the call returns.
  q->status = QueryObject()(q->handle, 1, q->buffer, sizeof(q->buffer), &len);
  return 0;
}

// Every handle duplicated and named on a fresh thread, 150 ms each at most.
size_t OldScanSlice(const std::vector<os::SystemHandleEntry>& table, size_t first, size_t end,
                    const std::string& target, uint32_t own, uint64_t* terminated) {
  // One process handle per pid, opened on first sight and cached even when the open fails (null),
  // so a pid refused once is not asked again; all are closed at the end.
  std::unordered_map<uint32_t, HANDLE> processes;
  size_t hits = 0;
  for (size_t i = first; i < end; ++i) {
    const uint32_t pid = static_cast<uint32_t>(table[i].pid);
    // Entries with pid 0 and the benchmark's own handles are skipped.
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
      // On a 150 ms time-out the thread is killed and counted, done stays false, and so q is not
      // deleted below.
      if (WaitForSingleObject(t, 150) == WAIT_TIMEOUT) {
        TerminateThread(t, 1);
        ++*terminated;
      } else {
        done = true;
      }
      CloseHandle(t);
    }
    // Only a query that finished with a success status (NTSTATUS >= 0) is decoded.
    if (done && q->status >= 0) {
      struct Counted {
        USHORT Length, MaximumLength;
        PWSTR Buffer;
      };
      // The buffer begins with a counted UTF-16 string whose Buffer points further into the same
      // buffer; Length is in bytes, hence the division by 2.
      auto* us = reinterpret_cast<Counted*>(q->buffer);
      if (us->Buffer && us->Length) {
        std::wstring name(us->Buffer, us->Length / 2);
        // Each UTF-16 unit is narrowed to one char, which keeps ASCII path text such as the target
        // whole.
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

// Splits the table into contiguous slices, worker t taking [t*n/workers, (t+1)*n/workers): n = 10
// with 3 workers gives 0-3, 3-6 and 6-10.
size_t OldScan(const std::string& target, uint32_t workers, uint64_t* handles, uint64_t* terminated) {
  os::SystemHandleTable table = os::os().handles().ReadHandleTable(0x200000);
  *handles = table.entries.size();
  const size_t n = table.entries.size();
  std::vector<std::thread> threads;
  std::vector<size_t> hits(workers, 0);
  std::vector<uint64_t> killed(workers, 0);
  for (uint32_t t = 0; t < workers; ++t)
    threads.emplace_back([&, t] {
      // Each worker writes only its own index of hits and killed, and both are read only after
      // join, so no lock is needed.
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: handle_scan_timing <dongleholder.exe> [handle counts...]\n");
    return 2;
  }
  win32::HardenProcess();
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  const std::wstring holderExe = argv[1];
  std::vector<long> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(wcstol(argv[i], nullptr, 10));
  if (counts.empty()) counts = {10000, 30000, 100000};

  CreateDirectoryW(L"C:\\bench", nullptr);
  // Both files are created empty: n5.bin is the one the holder keeps open and the scan looks for,
  // and other.bin is the file the many-handles program opens.
  CloseHandle(CreateFileW(L"C:\\bench\\n5.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  CloseHandle(CreateFileW(L"C:\\bench\\other.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  const std::string target = "\\??\\C:\\bench\\n5.bin";

  Child holder;
  if (!Start(holderExe, L"open C:\\bench\\n5.bin", L"C:\\bench\\holder.pid", &holder)) {
    fwprintf(stderr, L"holder did not start\n");
    return 1;
  }
  const uint32_t cpus = os::os().handles().LogicalProcessorCount();
  // Worker count is the CPU count clamped to 1..8: 1 CPU gives 1, 4 give 4, 16 give 8.
  const uint32_t workers = cpus >= 2 ? (cpus < 8 ? cpus : 8) : 1;
  wprintf(L"logical CPUs %u, workers %u\n", cpus, workers);
  wprintf(L"%10s %12s %12s %8s %12s %10s %12s\n", L"handles", L"scan ms", L"old ms", L"ratio",
          L"fast ms", L"hits", L"old killed");
  for (long count : counts) {
    Child many;
    // One handle in a hundred is a file and the rest are events: 10000 gives 100 files and 9900
    // events.
    const long files = count / 100;
    std::wstring args = L"events " + std::to_wstring(count - files) + L" files " +
                        std::to_wstring(files) + L" C:\\bench\\other.bin syncpipe namedpipe bench" +
                        std::to_wstring(count);
    if (!Start(holderExe, args, L"C:\\bench\\many.pid", &many)) {
      fwprintf(stderr, L"many-handles program did not start\n");
      break;
    }
    auto t0 = Clock::now();
    auto hits = mendaro::SearchHandlesCore({target}, nullptr, nullptr, nullptr);
    const double scanMs = Ms(t0);
    // Read straight after the full scan and before the fast call, so the stats describe the full
    // scan.
    const mendaro::HandleScanStats stats = mendaro::LastHandleScanStats();

    // The fast path gets the holder's pid as its only candidate.
    std::set<uint32_t> candidates{holder.pid};
    t0 = Clock::now();
    auto fastHits = mendaro::SearchHandlesCore({target}, &candidates, nullptr, nullptr);
    const double fastMs = Ms(t0);

    uint64_t oldHandles = 0, oldKilled = 0;
    t0 = Clock::now();
    const size_t oldHits = OldScan(target, workers, &oldHandles, &oldKilled);
    const double oldMs = Ms(t0);

    // Hits are shown as full/fast/old; the ratio is old over full scan time.
    wprintf(L"%10llu %12.1f %12.1f %8.1f %12.2f %4zu/%zu/%zu %12llu\n",
            static_cast<unsigned long long>(stats.handles), scanMs, oldMs, oldMs / scanMs, fastMs,
            hits.size(), fastHits.size(), oldHits, static_cast<unsigned long long>(oldKilled));
    wprintf(L"           (scan: %llu skipped by type, %llu names asked, %llu timed out)\n",
            static_cast<unsigned long long>(stats.skippedByType),
            static_cast<unsigned long long>(stats.nameQueries),
            static_cast<unsigned long long>(stats.timedOut));
    fflush(stdout);
    // The many-handles program is stopped before the next count, so that handle counts do not add
    // up across rows.
    Stop(many);
  }
  Stop(holder);
  return 0;
}
