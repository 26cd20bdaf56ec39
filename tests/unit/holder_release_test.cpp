// Freeing a dongle on the simulated PC: what each remedy refuses, with its line, and that a
// refusal changes nothing; closing re-identifies every handle first.
#include <gtest/gtest.h>

#include "dongle/holder_release.h"
#include "dongle/usb_enum.h"
#include "os/sim/SimPc.h"

using namespace mendaro;

namespace {

// Registered in each test as a DOS device resolving to the kernel name in kDongle, so the scan
// looks for handles to that device.
const char* const kN5Dos = "USB#VID_2E7B&PID_0055#6&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const wchar_t* const kDongle = L"\\Device\\0000004c";

// Returns the first record with the pid, or null when the scan did not report that process; the
// pointer points into records.
const OccupationRecord* Find(const std::vector<OccupationRecord>& records, uint32_t pid) {
  for (const OccupationRecord& r : records)
    if (r.pid == pid) return &r;
  return nullptr;
}

enum class Remedy { Stop, Close, End };

// Each case: a PC, what changes between the scan and the remedy, the remedy, and the line.
TEST(HolderRelease, RefusalsSayWhyAndChangeNothing) {
  // service is only passed to StopHolderService; afterScan, when set, changes the PC between the
  // scan and the remedy; english is the exact refusal line expected.
  struct Case {
    const char* name;
    uint32_t pid;
    Remedy remedy;
    std::wstring service;  // for Stop
    std::function<void(sim::SimPc&)> afterScan;
    std::wstring english;
  } cases[] = {
      {"System", 4, Remedy::Close, L"", nullptr, L"[Tip] Occupied by System (PID 4); cannot release"},
      {"System", 4, Remedy::End, L"", nullptr, L"[Tip] Occupied by System (PID 4); cannot release"},
      {"critical", 640, Remedy::Close, L"", nullptr,
       L"[Tip] Occupied by the critical system process winlogon.exe (PID 640); cannot release"},
      {"critical", 640, Remedy::End, L"", nullptr,
       L"[Tip] Occupied by the critical system process winlogon.exe (PID 640); cannot release"},
      {"maker's service", 2100, Remedy::Stop, L"Korvel Service", nullptr,
       L"[Tip] Korvel Service is not stopped from here: it is the dongle runtime's own service, and every "
       L"protected program reaches the dongle through it; if it misbehaves, use N5 Repair"},
      // The holder closed the handle and its next open got the same value: another file now.
      {"changed handle", 2000, Remedy::Close, L"",
       [](sim::SimPc& pc) { pc.hnd().Process(2000)->handles[0].name = L"\\Device\\HarddiskVolume3\\work\\a.txt"; },
       L"[Tip] The handle 0x4 of holder.exe (PID 2000) changed since the scan (now: "
       L"\\Device\\HarddiskVolume3\\work\\a.txt); no handle was closed. Detect the occupancy again"},
      {"changed handle (closed)", 2000, Remedy::Close, L"",
       [](sim::SimPc& pc) { pc.hnd().Process(2000)->handles.clear(); },
       L"[Tip] The handle 0x4 of holder.exe (PID 2000) changed since the scan (now: -); no handle was "
       L"closed. Detect the occupancy again"},
  };
  // One expected line for all three remedies, so Stop, Close and End each check that the scanned
  // process is still the one behind the pid.
  const std::wstring reused =
      L"[Tip] PID 2000 is no longer the holder.exe the scan found (it exited, or the id now belongs to "
      L"another process); nothing was changed. Detect the occupancy again";
  // Copied into a vector so the reused-pid cases can be appended.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A reused pid: the holder ended and a new process of the same image got its id.
  for (Remedy remedy : {Remedy::Stop, Remedy::Close, Remedy::End})
    all.push_back({"reused pid", 2000, remedy, L"FooSync",
                   [](sim::SimPc& pc) {
                     // Same pid and image name as before the scan; only the third argument differs
                     // from the 500 given then.
                     pc.hnd().AddProcess(2000, L"holder.exe", 900).AddHandle(kDongle);
                     // The service now names the new process too, so Stop also meets the reused
                     // pid.
                     pc.svc().Get(L"FooSync")->processId = 2000;
                   },
                   reused});

  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.name) + " remedy " + std::to_string(static_cast<int>(c.remedy)));
    // A fresh PC for each case, so one remedy's effects never reach the next case.
    sim::SimPc pc;
    os::ScopedOs use(pc);
    ResetDongleEnumerationLogForTest();
    pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
    // An exclusive open fails with 32, the sharing violation error, so the device reads as
    // occupied.
    pc.hnd().exclusiveOpenErrors[L"\\\\?\\GLOBALROOT\\DEVICE\\0000004C"] = 32;  // the kernel's, if no one else
    pc.hnd().AddProcess(640, L"winlogon.exe").AddHandle(kDongle);
    pc.hnd().AddProcess(2000, L"holder.exe", 500).AddHandle(kDongle);
    pc.svc().Add(L"FooSync", L"Foo Sync Host", os::kServiceRunning).processId = 2000;
    pc.hnd().AddProcess(2100, L"korvelsvc.exe").AddHandle(kDongle);
    // The dongle runtime's service, whose Stop is refused in the case that names it.
    pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceRunning).processId = 2100;

    std::vector<OccupationRecord> records = SearchAllDravikDog(nullptr, nullptr);
    OccupationRecord holder;
    // No process 4 exists on this PC, so the System record is built by hand instead of taken from
    // the scan.
    if (c.pid == 4) {
      holder.pid = 4;
      holder.process = "System";
      holder.handle = "\\Device\\0000004c";
    } else {
      const OccupationRecord* found = Find(records, c.pid);
      ASSERT_NE(found, nullptr);
      holder = *found;
    }
    // Runs after the scan and before the remedy, to model a change between the two.
    if (c.afterScan) c.afterScan(pc);
    const RemedyResult r = c.remedy == Remedy::Stop    ? StopHolderService(holder, c.service)
                           : c.remedy == Remedy::Close ? CloseHolderHandles(holder)
                                                       : EndHolderProcess(holder);
    EXPECT_EQ(r.outcome, RemedyOutcome::Refused);
    EXPECT_EQ(r.line.english, c.english);
    EXPECT_FALSE(r.line.chinese.empty());
    EXPECT_NE(r.line.chinese, r.line.english);
    // A refusal must leave everything as it was: no handle closed, no process ended, and both
    // services still running.
    EXPECT_TRUE(pc.hnd().closedRemotely.empty());
    EXPECT_TRUE(pc.hnd().terminated.empty());
    EXPECT_EQ(pc.svc().Get(L"FooSync")->state, os::kServiceRunning);
    EXPECT_EQ(pc.svc().Get(L"Korvel Service")->state, os::kServiceRunning);
  }
}

// The scan names each holder's user, its services and every handle value it has on the
// device; the JSON and the question show them.
TEST(HolderRelease, TheScanNamesUserServicesAndHandleValues) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  ResetDongleEnumerationLogForTest();
  pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  sim::SimProcess& p = pc.hnd().AddProcess(2000, L"svchost.exe");
  p.user = L"NT AUTHORITY\\SYSTEM";
  p.AddHandle(L"\\Device\\0000004c");
  p.AddHandle(L"\\Device\\HarddiskVolume3\\x.log", sim::SimHandle::Kind::Disk);
  // Handle values go 0x4, 0x8, 0xC; the disk handle takes 0x8, so the record lists only 0x4 and
  // 0xC.
  p.AddHandle(L"\\Device\\0000004c");
  pc.svc().Add(L"FooSync", L"Foo Sync Host", os::kServiceRunning).processId = 2000;
  pc.svc().Add(L"BarSvc", L"", os::kServiceRunning).processId = 2000;
  // A stopped service is not listed, which leaves two services.
  pc.svc().Add(L"Stopped", L"Stopped One", os::kServiceStopped).processId = 2000;
  const std::vector<OccupationRecord> records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  const OccupationRecord& r = records[0];
  EXPECT_EQ(r.user, "NT AUTHORITY\\SYSTEM");
  ASSERT_EQ(r.handles.size(), 2u);
  EXPECT_EQ(r.handles[0].value, 0x4u);
  EXPECT_EQ(r.handles[1].value, 0xCu);
  EXPECT_EQ(r.handles[1].objectName, "\\Device\\0000004c");
  ASSERT_EQ(r.services.size(), 2u);
  EXPECT_EQ(r.services[0].name, L"FooSync");
  EXPECT_EQ(r.services[1].displayName, L"BarSvc");  // no display name: its key name
  EXPECT_EQ(HandleValueText(0x1A4), L"0x1A4");
  // Parsing needs the 0x prefix and rejects zero.
  EXPECT_EQ(ParseHandleValue(L"0x1a4"), std::optional<uint64_t>(0x1A4));
  EXPECT_EQ(ParseHandleValue(L"1a4"), std::nullopt);
  EXPECT_EQ(ParseHandleValue(L"0x0"), std::nullopt);
}

// A service that accepts the stop and keeps running is waited for within the limit and
// reported as not stopped; the holder is not touched otherwise.
TEST(HolderRelease, AServiceThatDoesNotStopIsReportedAtTheLimit) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  ResetDongleEnumerationLogForTest();
  pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  pc.hnd().AddProcess(2000, L"svchost.exe").AddHandle(kDongle);
  sim::SimService& s = pc.svc().Add(L"FooSync", L"Foo Sync Host", os::kServiceRunning);
  s.processId = 2000;
  s.ignoresStop = true;
  const std::vector<OccupationRecord> records = SearchAllDravikDog(nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  const uint64_t before = pc.simClock().TickCount64();
  // The lowercase name still finds FooSync, so the service name is matched without regard to case.
  const RemedyResult r = StopHolderService(records[0], L"foosync");
  EXPECT_EQ(r.outcome, RemedyOutcome::Failed);
  EXPECT_EQ(r.line.english,
            L"[Failed] The service Foo Sync Host did not stop within 30 seconds (state RUNNING); detect the "
            L"occupancy again later, or end the holder");
  // The wait runs on the simulated clock: at least the limit, and less than a second beyond it.
  EXPECT_GE(pc.simClock().TickCount64() - before, uint64_t{kServiceStopLimitMs});
  EXPECT_LT(pc.simClock().TickCount64() - before, uint64_t{kServiceStopLimitMs} + 1000);
  // After the failed stop the holder process still exists.
  EXPECT_NE(pc.hnd().Process(2000), nullptr);
  EXPECT_FALSE(LookAgain(records[0]).released);
}

}  // namespace
