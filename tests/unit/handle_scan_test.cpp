// The occupation search on the simulated PC: fast path, full scan with its workers and
// progress, binding of hits to devices, the kernel probe, and the safety rules (object type
// before name, pipes never named, blocked name queries abandoned, handles closed, the debug
// privilege put back).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "dongle/handle_scan.h"
#include "dongle/process_kill.h"
#include "dongle/usb_enum.h"
#include "os/sim/SimPc.h"
#include "os/text.h"

using namespace mendaro;

namespace {

const char* const kN5Dos = "USB#VID_2E7B&PID_0055#6&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char* const kN4Dos = "USB#VID_0471&PID_6E01#7&2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char* const kN5Name = "Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型";
const char* const kN4Name = "Korvel(Dravik) Norva4(Ostra4)智能狗,无驱型";

struct ProgressLog {
  std::mutex lock;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  static void Record(uint64_t done, uint64_t total, void* self) {
    auto* p = static_cast<ProgressLog*>(self);
    std::lock_guard<std::mutex> g(p->lock);
    p->calls.emplace_back(done, total);
  }
};

class HandleScanTest : public ::testing::Test {
 protected:
  HandleScanTest() {
    ResetDongleEnumerationLogForTest();
    pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  }
  // A busy machine: processes with events, keys and ordinary files.
  void AddNoise(uint32_t processes, uint32_t eventsEach) {
    for (uint32_t p = 0; p < processes; ++p) {
      sim::SimProcess& proc = pc.hnd().AddProcess(3000 + p, L"noise.exe");
      for (uint32_t e = 0; e < eventsEach; ++e) proc.AddHandle(L"", sim::SimHandle::Kind::Other, L"Event");
      proc.AddHandle(L"\\REGISTRY\\MACHINE\\SOFTWARE", sim::SimHandle::Kind::Other, L"Key");
      proc.AddHandle(L"\\Device\\HarddiskVolume3\\Windows\\notepad.log", sim::SimHandle::Kind::Disk);
    }
  }
  // A process with many ordinary files open: enough of them give the full scan more workers.
  void AddFiles(uint32_t pid, uint32_t files) {
    sim::SimProcess& proc = pc.hnd().AddProcess(pid, L"files.exe");
    for (uint32_t f = 0; f < files; ++f)
      proc.AddHandle(L"\\Device\\HarddiskVolume3\\Data\\" + std::to_wstring(f) + L".dat",
                     sim::SimHandle::Kind::Disk);
  }
  std::wstring Dbg() { return pc.RepairLogText(L"dbg"); }
  bool DbgHas(const std::wstring& s) { return Dbg().find(s) != std::wstring::npos; }

  sim::SimPc pc;
  os::ScopedOs use{pc};
};

TEST_F(HandleScanTest, NoDongleOrOnlyAnotherVendorsMeansNoScan) {
  pc.dev().RemoveDosDevice(kN5Dos);
  EXPECT_TRUE(SearchAllDravikDog(nullptr, nullptr).empty());
  EXPECT_NE(pc.RepairLogText(L"info").find(L"no dongle device detected"), std::wstring::npos);

  pc.dev().AddDosDevice("USB#VID_096E&PID_0001#5&1#{x}", {"\\Device\\00000051"});
  EXPECT_TRUE(SearchAllDravikDog(nullptr, nullptr).empty());
  EXPECT_NE(pc.RepairLogText(L"info").find(L"no Korvel dongle among 1 detected devices"),
            std::wstring::npos);
  EXPECT_TRUE(pc.hnd().tableBufferSizes.empty());
}

TEST_F(HandleScanTest, FastPathBindsAKnownProgramAndSkipsTheFullScan) {
  AddNoise(5, 50);
  sim::SimProcess& known = pc.hnd().AddProcess(1200, L"evoucherclient.EXE", 133500000000000001ull);
  known.AddHandle(L"\\Device\\0000004c");
  known.AddHandle(L"\\Device\\0000004c");  // a second handle to the same device: one record
  // Another holder outside the list is not looked for: the dongle is already explained.
  pc.hnd().AddProcess(2000, L"other.exe").AddHandle(L"\\Device\\0000004c");
  ProgressLog progress;
  auto records = SearchAllDravikDog(&ProgressLog::Record, &progress);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, 1200u);
  EXPECT_EQ(records[0].process, "evoucherclient.EXE");
  EXPECT_EQ(records[0].type, kN5Name);
  EXPECT_EQ(records[0].handle, "\\Device\\0000004c");
  EXPECT_EQ(records[0].creationTime, 133500000000000001ull);
  EXPECT_EQ(progress.calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
  EXPECT_TRUE(DbgHas(L"found common occupation process: EVoucherClient.exe PID=1200"));
  EXPECT_TRUE(DbgHas(L"skip full system handle scan (common process already matched)"));
  EXPECT_TRUE(DbgHas(L"restricted PID scan done: hits=2 candidates=1 handles="));
  EXPECT_EQ(pc.hnd().OpenObjects(), 0u);  // every process and duplicate closed
}

TEST_F(HandleScanTest, FullScanFindsAnUnknownHolderWithWholePercentProgress) {
  AddNoise(40, 60);
  AddFiles(2500, 4 * kPickedPerWorker);  // files enough for the four processors
  pc.hnd().AddProcess(2000, L"other.exe").AddHandle(L"\\Device\\0000004C");  // case differs
  ProgressLog progress;
  auto records = SearchAllDravikDog(&ProgressLog::Record, &progress);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, 2000u);
  EXPECT_EQ(records[0].process, "other.exe");
  EXPECT_EQ(records[0].handle, "\\Device\\0000004c");  // the device's target, not the raw name
  const HandleScanStats stats = LastHandleScanStats();
  EXPECT_EQ(stats.workers, 4u);
  ASSERT_GE(progress.calls.size(), 3u);
  EXPECT_EQ(progress.calls.front(), std::make_pair(uint64_t{0}, stats.handles));
  EXPECT_EQ(progress.calls.back(), std::make_pair(stats.handles, stats.handles));
  // Between the first and the last call, each call reports a whole percent no call reported
  // before.
  std::vector<uint64_t> percents;
  for (size_t i = 1; i + 1 < progress.calls.size(); ++i)
    percents.push_back(progress.calls[i].first * 100 / progress.calls[i].second);
  std::vector<uint64_t> unique = percents;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(unique.size(), percents.size());
  EXPECT_TRUE(DbgHas(L"fallback: start full system handle scan"));
  EXPECT_TRUE(DbgHas(L"scan done: full scan workers=4 handles="));
  EXPECT_TRUE(DbgHas(L"logicalCpus=4 hits=1"));
  EXPECT_EQ(pc.hnd().OpenObjects(), 0u);
}

// Only File objects are duplicated and named: with type indices in the table the events are
// never touched; without them the type is asked on the duplicate and still only files are
// named. Pipes are never named; a File whose name query blocks is abandoned after the time
// limit and the worker goes on with a fresh query thread.
TEST_F(HandleScanTest, ObjectTypeDecidesBeforeAnyNameIsAsked) {
  for (bool indexInTable : {true, false}) {
    SCOPED_TRACE(indexInTable);
    sim::SimPc machine;
    os::ScopedOs scoped(machine);
    ResetDongleEnumerationLogForTest();
    machine.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
    machine.hnd().typeIndexFilled = indexInTable;
    machine.hnd().logicalCpus = 1;
    sim::SimProcess& busy = machine.hnd().AddProcess(2100, L"busy.exe");
    for (int i = 0; i < 300; ++i) busy.AddHandle(L"\\BaseNamedObjects\\ev", sim::SimHandle::Kind::Other, L"Event");
    busy.AddHandle(L"\\Device\\NamedPipe\\sync", sim::SimHandle::Kind::Pipe).nameBlocks = true;
    busy.AddHandle(L"\\Device\\Mailslot\\box", sim::SimHandle::Kind::Mailslot).nameBlocks = true;
    busy.AddHandle(L"\\Device\\Afd\\stuck", sim::SimHandle::Kind::Device).nameBlocks = true;
    busy.AddHandle(L"\\Device\\0000004c");  // after the stuck one, in the same slice
    auto records = SearchAllDravikDog(nullptr, nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pid, 2100u);
    const HandleScanStats stats = LastHandleScanStats();
    EXPECT_EQ(stats.workers, 1u);
    EXPECT_EQ(stats.nameQueries, 4u);  // the pipe, the mailslot, the stuck device, the dongle
    EXPECT_EQ(stats.timedOut, 1u);
    EXPECT_EQ(machine.hnd().queriesAbandoned, 1u);
    EXPECT_EQ(machine.hnd().queryThreadsStarted, 2u);
    if (indexInTable) {
      EXPECT_EQ(stats.skippedByType, 300u);
      EXPECT_EQ(stats.typeQueries, 0u);
      EXPECT_NE(stats.fileTypeIndex, 0u);
    } else {
      EXPECT_EQ(stats.skippedByType, 0u);
      EXPECT_GE(stats.typeQueries, 304u);
    }
    EXPECT_EQ(machine.hnd().OpenObjects(), 0u);
  }
}

// A process whose name queries keep blocking costs at most kMaxAbandonedPerProcess abandoned
// threads: then the rest of its handles are skipped, in the list already handed over and in
// the table, and one line says so. Other processes are scanned as before.
TEST_F(HandleScanTest, AProcessWhoseNamesKeepBlockingIsGivenUpAfterEightQueries) {
  pc.hnd().logicalCpus = 1;
  sim::SimProcess& stuck = pc.hnd().AddProcess(2200, L"stuck.exe");
  for (int i = 0; i < 40; ++i) stuck.AddHandle(L"\\Device\\Afd\\stuck", sim::SimHandle::Kind::Device).nameBlocks = true;
  for (int i = 0; i < 300; ++i) stuck.AddHandle(L"\\Device\\Afd\\late", sim::SimHandle::Kind::Device).nameBlocks = true;
  pc.hnd().AddProcess(2300, L"reader.exe").AddHandle(L"\\Device\\0000004c");
  auto records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, 2300u);
  const HandleScanStats stats = LastHandleScanStats();
  EXPECT_EQ(pc.hnd().queriesAbandoned, kMaxAbandonedPerProcess);
  EXPECT_EQ(stats.timedOut, kMaxAbandonedPerProcess);
  EXPECT_EQ(stats.givenUpProcesses, 1u);
  EXPECT_GT(stats.givenUpHandles, 0u);  // the second list's handles never got duplicated
  EXPECT_EQ(pc.hnd().OpenObjects(), 0u);
  const std::wstring errors = pc.RepairLogText(L"error");
  EXPECT_NE(errors.find(L"PID 2200: 8 name queries did not answer within 150 ms; the rest of its handles are skipped"),
            std::wstring::npos) << text::ToUtf8(errors);
  EXPECT_EQ(errors.find(L"PID 2200"), errors.rfind(L"PID 2200"));  // once
}

// One worker per logical processor, at most eight, and one per kPickedPerWorker handles to
// name at most: events skipped by their type do not count.
TEST_F(HandleScanTest, WorkersFollowTheLogicalProcessorsAndTheHandlesToName) {
  AddNoise(3, 10);
  pc.hnd().AddProcess(2000, L"other.exe").AddHandle(L"\\Device\\0000004c");
  const uint32_t k = kPickedPerWorker;
  struct Case {
    uint32_t cpus, files, workers;
  } cases[] = {{1, 3 * k, 1}, {2, 3 * k, 2}, {16, 3 * k, 3}, {16, 9 * k, 8},
               {16, 0, 1},    {16, k, 1},
               {7, 2 * k - 5, 1}};  // with the noise's four, one short of two workers' worth
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cpus << " cpus, " << c.files << " files");
    pc.hnd().RemoveProcess(2500);
    if (c.files) AddFiles(2500, c.files);
    pc.hnd().logicalCpus = c.cpus;
    auto records = SearchAllDravikDog(nullptr, nullptr);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(LastHandleScanStats().workers, c.workers);
    EXPECT_EQ(LastHandleScanStats().nameQueries, c.files + 4);  // and the noise's and the dongle
  }
}

TEST_F(HandleScanTest, SameProcessTwoDevicesGivesTwoRecordsAndPartialFastPathScansTheRest) {
  pc.dev().AddDosDevice(kN4Dos, {"\\Device\\0000005a"});
  AddNoise(4, 20);
  sim::SimProcess& known = pc.hnd().AddProcess(1200, L"HLMJ.exe");
  known.AddHandle(L"\\Device\\0000004c");
  // The second dongle is held by a program outside the list; the kernel probe would blame
  // the kernel for it (sharing violation) if the full scan did not run for it.
  pc.hnd().AddProcess(2300, L"reader.exe").AddHandle(L"\\Device\\0000005a");
  pc.hnd().exclusiveOpenErrors[L"\\\\?\\GLOBALROOT\\DEVICE\\0000005A"] = 32;
  auto records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].pid, 1200u);
  EXPECT_EQ(records[0].type, kN5Name);
  EXPECT_EQ(records[1].pid, 2300u);
  EXPECT_EQ(records[1].type, kN4Name);
  EXPECT_TRUE(DbgHas(L"full system handle scan for 1 device path(s) the fast path left open"));

  // One process holding both: two records.
  known.AddHandle(L"\\Device\\0000005a");
  pc.hnd().RemoveProcess(2300);
  records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].pid, 1200u);
  EXPECT_EQ(records[1].pid, 1200u);
  EXPECT_NE(records[0].handle, records[1].handle);
}

TEST_F(HandleScanTest, BindingExactMatchWinsThenLongestContainedTarget) {
  const std::vector<DongleDeviceEntry> makers = {
      {"A", "\\Device\\0000004", "dog4"}, {"B", "\\Device\\0000004c", "dog4c"},
      {"C", "", "hubstack"}, {"D", "\\Device\\0000004C", "dog4c-again"}};
  struct Case {
    const char* name;
    const char* type;
    const char* handle;
  } cases[] = {
      {"\\Device\\0000004c", "dog4c", "\\Device\\0000004c"},
      {"\\DEVICE\\0000004", "dog4", "\\Device\\0000004"},
      {"\\Device\\0000004c\\KeyboardClass", "dog4c", "\\Device\\0000004c"},
      {"\\Device\\00000041", "dog4", "\\Device\\0000004"},
  };
  for (const Case& c : cases) {
    std::vector<OccupationRecord> results;
    SeenPairs seen;
    OccupationRecord raw;
    raw.pid = 77;
    raw.process = "x.exe";
    raw.handle = c.name;
    BindHitsToDevices({raw}, makers, results, seen);
    ASSERT_EQ(results.size(), 1u) << c.name;
    EXPECT_EQ(results[0].type, c.type) << c.name;
    EXPECT_EQ(results[0].handle, c.handle) << c.name;
  }
  // No device: dropped. Same pid and device twice: once. The kernel is "System".
  std::vector<OccupationRecord> results;
  SeenPairs seen;
  OccupationRecord a{77, "x.exe", "?", "\\Device\\Other"};
  OccupationRecord b{4, "whatever", "?", "\\Device\\0000004c"};
  BindHitsToDevices({a, b, b}, makers, results, seen);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].process, "System");
}

TEST_F(HandleScanTest, KernelProbeOnlyForUncoveredOpenableTargets) {
  const std::vector<DongleDeviceEntry> makers = {{"A", "\\Device\\0000004c", "dog"},
                                                 {"B", "\\Device\\USBPDO-7", "pdo"},
                                                 {"C", "\\Device\\0000005a", ""},
                                                 {"D", "\\Device\\00000060", "held"}};
  for (const char* t : {"\\\\?\\GLOBALROOT\\DEVICE\\0000004C", "\\\\?\\GLOBALROOT\\DEVICE\\USBPDO-7",
                        "\\\\?\\GLOBALROOT\\DEVICE\\0000005A"})
    pc.hnd().exclusiveOpenErrors[text::Upper(text::FromUtf8(t))] = 32;
  pc.hnd().exclusiveOpenErrors[L"\\\\?\\GLOBALROOT\\DEVICE\\00000060"] = 5;  // other error
  std::vector<OccupationRecord> results = {{900, "p.exe", "dog", "\\Device\\0000004c"}};
  EXPECT_TRUE(DetectSystemOccupationFallback(makers, results));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].pid, 4u);
  EXPECT_EQ(results[1].process, "System");
  EXPECT_EQ(results[1].type, "未知加密狗");
  EXPECT_EQ(results[1].handle, "\\Device\\0000005a");
  EXPECT_FALSE(pc.hnd().exclusiveOpened.count(L"\\\\?\\GLOBALROOT\\DEVICE\\USBPDO-7"));
  EXPECT_FALSE(pc.hnd().exclusiveOpened.count(L"\\\\?\\GLOBALROOT\\DEVICE\\0000004C"));
}

TEST_F(HandleScanTest, WithoutDebugPrivilegeNoScanButTheKernelProbeStillRuns) {
  pc.hnd().AddProcess(2000, L"other.exe").AddHandle(L"\\Device\\0000004c");
  pc.hnd().debugPrivilegeGrantable = false;
  pc.hnd().exclusiveOpenErrors[L"\\\\?\\GLOBALROOT\\DEVICE\\0000004C"] = 32;
  auto records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, 4u);
  EXPECT_NE(pc.RepairLogText(L"error").find(L"SeDebugPrivilege failed, run as administrator (Win32=1300)"),
            std::wstring::npos);
}

TEST_F(HandleScanTest, DebugPrivilegeIsPutBackAsItWas) {
  pc.hnd().AddProcess(2000, L"other.exe").AddHandle(L"\\Device\\0000004c");
  for (bool before : {false, true}) {
    pc.hnd().debugPrivilegeEnabled = before;
    bool during = false;
    pc.hnd().onOpenProcess = [&](uint32_t) { during = pc.hnd().debugPrivilegeEnabled; };
    EXPECT_EQ(SearchAllDravikDog(nullptr, nullptr).size(), 1u);
    EXPECT_TRUE(during);
    EXPECT_EQ(pc.hnd().debugPrivilegeEnabled, before);
  }
}

// Bad answers of the system: a count beyond the buffer, a failing query, no handles at all,
// a table that does not fit the first buffer.
TEST_F(HandleScanTest, BadHandleTablesEndCleanly) {
  pc.hnd().AddProcess(2000, L"other.exe").AddHandle(L"\\Device\\0000004c");
  pc.hnd().tableExtraCount = 5000000;
  EXPECT_EQ(SearchAllDravikDog(nullptr, nullptr).size(), 1u);
  pc.hnd().tableExtraCount = 0;

  pc.hnd().tableStatus = static_cast<int32_t>(0xC0000022u);
  EXPECT_TRUE(SearchAllDravikDog(nullptr, nullptr).empty());
  EXPECT_NE(pc.RepairLogText(L"error").find(L"status=0xC0000022"), std::wstring::npos);
  pc.hnd().tableStatus = 0;

  pc.hnd().tableMaxBytes = 0x100000;  // not even the first buffer
  EXPECT_TRUE(SearchAllDravikDog(nullptr, nullptr).empty());
  pc.hnd().tableMaxBytes = UINT64_MAX;

  // 100,000 handles do not fit 2 MiB (28 bytes each): the buffer doubles once.
  sim::SimProcess& big = pc.hnd().AddProcess(2500, L"big.exe");
  for (int i = 0; i < 100000; ++i) big.AddHandle(L"", sim::SimHandle::Kind::Other, L"Event");
  EXPECT_EQ(SearchAllDravikDog(nullptr, nullptr).size(), 1u);
  EXPECT_EQ(pc.hnd().tableBufferSizes, (std::vector<uint64_t>{0x200000, 0x400000}));
}

TEST_F(HandleScanTest, ZeroHandlesGiveNoSummaryLineAndNoProgress) {
  pc.hnd().RemoveProcess(pc.hnd().ownPid);  // not even our own probe file is in the table
  ProgressLog progress;
  EXPECT_TRUE(SearchAllDravikDog(&ProgressLog::Record, &progress).empty());
  EXPECT_TRUE(progress.calls.empty());
  EXPECT_FALSE(DbgHas(L"scan done:"));
  EXPECT_TRUE(DbgHas(L"fallback: start full system handle scan"));
}

TEST_F(HandleScanTest, ProcessesThatExitOrCannotBeOpenedAreSkipped) {
  AddNoise(3, 5);
  pc.hnd().AddProcess(2000, L"leaving.exe").AddHandle(L"\\Device\\0000004c");
  pc.hnd().AddProcess(2001, L"protected.exe").deniedAccess = 0xFFFFFFFF;
  pc.hnd().Process(2001)->AddHandle(L"\\Device\\0000004c");
  sim::SimProcess& stays = pc.hnd().AddProcess(2002, L"stays.exe");
  stays.AddHandle(L"\\Device\\0000004c").duplicable = false;  // only the native call works
  pc.hnd().onOpenProcess = [&](uint32_t pid) {
    if (pid == 2000) pc.hnd().RemoveProcess(2000);  // exits between table and open
  };
  auto records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, 2002u);
  EXPECT_EQ(pc.hnd().OpenObjects(), 0u);
}

TEST_F(HandleScanTest, SystemProcessOpenFallsBackToDuplicateRightOnly) {
  sim::SimProcess& system = *pc.hnd().Process(4);
  system.deniedAccess = os::kProcessQueryLimitedInformation;
  system.AddHandle(L"\\Device\\0000004c");
  auto records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, 4u);
  EXPECT_EQ(records[0].process, "System");

  system.deniedAccess = 0xFFFFFFFF;
  pc.hnd().logicalCpus = 1;
  EXPECT_TRUE(SearchAllDravikDog(nullptr, nullptr).empty());
  EXPECT_NE(pc.RepairLogText(L"error").find(
                L"OpenProcess System(PID 4) failed; will try exclusive-open fallback (Win32=5)"),
            std::wstring::npos);
}

TEST_F(HandleScanTest, FastPathCandidatesByImageName) {
  pc.hnd().AddProcess(10, L"PC Monitoring.exe");
  pc.hnd().AddProcess(11, L"armourysocketserver.exe");
  pc.hnd().AddProcess(12, L"EVoucherClient.exe.bak");
  EXPECT_EQ(FindRunningPidsByImageNames(), (std::set<uint32_t>{10, 11}));
  EXPECT_TRUE(DbgHas(L"found common occupation process: ArmourySocketServer.exe PID=11"));
  pc.hnd().snapshotFails = true;
  EXPECT_TRUE(FindRunningPidsByImageNames().empty());
  EXPECT_NE(pc.RepairLogText(L"error").find(L"CreateToolhelp32Snapshot failed (Win32=5)"),
            std::wstring::npos);
}

TEST_F(HandleScanTest, ProcessNames) {
  pc.hnd().AddProcess(50, L"\\Device\\HarddiskVolume2\\Tools\\Lock Reader.exe");
  pc.hnd().AddProcess(51, L"x.exe").deniedAccess = 0xFFFFFFFF;
  EXPECT_EQ(GetProcessNameByPid(0), "Idle");
  EXPECT_EQ(GetProcessNameByPid(4), "System");
  EXPECT_EQ(GetProcessNameByPid(50), "Lock Reader.exe");
  EXPECT_EQ(GetProcessNameByPid(51), "<unknown>");
  EXPECT_EQ(GetProcessNameByPid(52), "<unknown>");
}

// Termination ends only the process that was found.
TEST_F(HandleScanTest, KillChecksTheHolderIsStillTheSameProcess) {
  pc.hnd().AddProcess(2000, L"other.exe").AddHandle(L"\\Device\\0000004c");
  auto records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  const OccupationRecord holder = records[0];

  // The holder exits and its pid goes to a new process before the user answers.
  pc.hnd().RemoveProcess(2000);
  pc.hnd().AddProcess(2000, L"other.exe", holder.creationTime + 50000000);
  EXPECT_EQ(KillProcessByPID(holder), KillResult::Exited);
  // The same start time but another image.
  pc.hnd().AddProcess(2000, L"notepad.exe", holder.creationTime);
  EXPECT_EQ(KillProcessByPID(holder), KillResult::Exited);
  // The pid is free.
  pc.hnd().RemoveProcess(2000);
  EXPECT_EQ(KillProcessByPID(holder), KillResult::Exited);
  EXPECT_TRUE(pc.hnd().terminated.empty());

  // Still the holder: ended.
  pc.hnd().AddProcess(2000, L"other.exe", holder.creationTime);
  EXPECT_EQ(KillProcessByPID(holder), KillResult::Terminated);
  EXPECT_EQ(pc.hnd().terminated, (std::vector<uint32_t>{2000}));
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[KillProcessByPID] success, PID=2000"), std::wstring::npos);
  EXPECT_EQ(pc.hnd().OpenObjects(), 0u);
}

TEST_F(HandleScanTest, KillRefusesTheKernelCriticalProcessesAndReportsFailures) {
  OccupationRecord kernel{4, "System", "dog", "\\Device\\0000004c"};
  EXPECT_EQ(KillProcessByPID(kernel), KillResult::Failed);
  EXPECT_NE(pc.RepairLogText(L"error").find(L"[KillProcessByPID] invalid PID 4"), std::wstring::npos);

  sim::SimProcess& flagged = pc.hnd().AddProcess(600, L"guard.exe");
  flagged.critical = true;
  pc.hnd().AddProcess(601, L"\\Device\\HarddiskVolume3\\Windows\\System32\\LSASS.EXE");
  for (uint32_t pid : {600u, 601u}) {
    OccupationRecord r{pid, pid == 600 ? "guard.exe" : "LSASS.EXE", "dog", "x"};
    r.creationTime = pc.hnd().Process(pid)->creationTime;
    EXPECT_EQ(KillProcessByPID(r), KillResult::Protected) << pid;
  }
  sim::SimProcess& stubborn = pc.hnd().AddProcess(602, L"stubborn.exe");
  stubborn.denyTerminate = true;
  OccupationRecord s{602, "stubborn.exe", "dog", "x"};
  s.creationTime = stubborn.creationTime;
  EXPECT_EQ(KillProcessByPID(s), KillResult::Failed);
  EXPECT_NE(pc.RepairLogText(L"error").find(L"TerminateProcess failed, PID=602 (Win32=5)"),
            std::wstring::npos);
  pc.hnd().AddProcess(603, L"locked.exe").deniedAccess = os::kProcessTerminate;
  EXPECT_EQ(KillProcessByPID(OccupationRecord{603, "locked.exe", "dog", "x"}), KillResult::Failed);
  EXPECT_NE(pc.RepairLogText(L"error").find(L"OpenProcess failed, PID=603 (Win32=5)"),
            std::wstring::npos);
  EXPECT_TRUE(pc.hnd().terminated.empty());
  EXPECT_FALSE(pc.hnd().debugPrivilegeEnabled);
}

TEST_F(HandleScanTest, ScanMarksCriticalHolders) {
  pc.hnd().AddProcess(700, L"csrss.exe").AddHandle(L"\\Device\\0000004c");
  sim::SimProcess& flagged = pc.hnd().AddProcess(701, L"guard.exe");
  flagged.critical = true;
  flagged.AddHandle(L"\\Device\\0000004c");
  pc.hnd().AddProcess(702, L"app.exe").AddHandle(L"\\Device\\0000004c");
  auto records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].critical);
  EXPECT_TRUE(records[1].critical);
  EXPECT_FALSE(records[2].critical);
}

// The 64-bit twin sees the 64-bit layout; the same scan gives the same answer.
TEST_F(HandleScanTest, SixtyFourBitProcessLayout) {
  pc.sys().process64 = true;
  AddNoise(3, 10);
  pc.hnd().AddProcess(0x12345, L"other.exe").AddHandle(L"\\Device\\0000004c");
  auto records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, 0x12345u);
}

}  // namespace

TEST_F(HandleScanTest, ASliceThatThrowsIsCountedAndTheOthersStillReport) {
  // 2000 sits in the first of the four slices, the holder 9000 in the last.
  pc.hnd().AddProcess(2000, L"throws.exe").AddHandle(L"\\Device\\0000004c");
  AddNoise(3, 5);
  AddFiles(5000, 4 * kPickedPerWorker);
  pc.hnd().AddProcess(9000, L"holder.exe").AddHandle(L"\\Device\\0000004c");
  pc.hnd().onOpenProcess = [](uint32_t pid) {
    if (pid == 2000) throw std::runtime_error("open failed inside the slice");
  };
  auto records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, 9000u);
  EXPECT_EQ(LastHandleScanStats().workers, 4u);
  EXPECT_EQ(LastHandleScanStats().failedSlices, 1u);
  EXPECT_NE(pc.RepairLogText(L"error").find(L"stopped on an exception"), std::wstring::npos);
}
