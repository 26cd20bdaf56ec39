// The simulated PC's scripted signatures and its time-limited waits, which scenario tests of
// installers rely on.
#include <gtest/gtest.h>

#include "os/sim/SimPc.h"

// copy.exe has the same bytes as setup.exe, so both a content rule and a path rule match it; the
// path rule's kBadDigest wins. The path rule is written as "c:\\B\\COPY.EXE" yet matches
// "C:\\b\\copy.exe", so the match ignores case. other.exe matches no rule, so it is unsigned with
// an empty signer.
TEST(SimVerification, SignaturesByPathWinOverContentAndUnknownFilesAreUnsigned) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  pc.fs().AddFile(L"C:\\a\\setup.exe", "installer bytes");
  pc.fs().AddFile(L"C:\\b\\copy.exe", "installer bytes");
  pc.fs().AddFile(L"C:\\b\\other.exe", "other bytes");
  pc.trust().SignContent("installer bytes", {os::trust::kValid, L"Korvel Test Signer"});
  pc.trust().SignPath(L"c:\\B\\COPY.EXE", {os::trust::kBadDigest, L"Korvel Test Signer"});

  auto a = pc.verification().Verify(L"C:\\a\\setup.exe", true);
  EXPECT_TRUE(a.result.signatureValid());
  EXPECT_EQ(a.result.signerSubject, L"Korvel Test Signer");
  auto b = pc.verification().Verify(L"C:\\b\\copy.exe", true);
  EXPECT_EQ(b.result.trustResult, os::trust::kBadDigest);
  auto c = pc.verification().Verify(L"C:\\b\\other.exe", true);
  EXPECT_EQ(c.result.trustResult, os::trust::kNoSignature);
  EXPECT_EQ(c.result.signerSubject, L"");
  // Each Verify call is recorded in verified, so the three calls above give three entries.
  EXPECT_EQ(pc.trust().verified.size(), 3u);

  // With hashFailure set, the file still opens but hashing fails, and the failure code is reported
  // in hashError rather than as a trust result.
  pc.trust().hashFailure = 1117;  // ERROR_IO_DEVICE
  auto d = pc.verification().Verify(L"C:\\b\\other.exe", false);
  EXPECT_TRUE(d.result.opened);
  EXPECT_FALSE(d.result.hashed);
  EXPECT_EQ(d.result.hashError, 1117u);
}

// The program "runs" for 5000 ms of virtual time, so the waits move the simulated clock instead of
// sleeping.
TEST(SimVerification, TimeLimitedWaitLeavesALongProgramRunning) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  pc.procs().Add(L"slow", [](sim::ProgramCall& call) {
    call.runsForMs = 5000;
    return 0u;
  });
  uint64_t t0 = pc.clock().TickCount64();
  auto quick = pc.processes().RunAndWaitFor(L"C:\\Windows\\System32\\slow.exe", L"slow.exe a", L"", 10000);
  EXPECT_TRUE(quick.started);
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.exitCode, 0u);
  // The 10000 ms limit exceeds the run time, so the wait returns when the program ends, after 5000
  // ms.
  EXPECT_EQ(pc.clock().TickCount64() - t0, 5000u);
  auto late = pc.processes().RunAndWaitFor(L"C:\\Windows\\System32\\slow.exe", L"slow.exe b", L"", 1000);
  EXPECT_TRUE(late.timedOut);
  EXPECT_EQ(late.exitCode, os::err::kStillActive);
  // The second wait stops at its 1000 ms limit: 5000 + 1000 = 6000 since t0. The program is
  // reported with kStillActive and stays in stillRunning under its command line.
  EXPECT_EQ(pc.clock().TickCount64() - t0, 6000u);
  EXPECT_EQ(pc.procs().stillRunning, (std::vector<std::wstring>{L"slow.exe b"}));
  // A path with no registered program never starts; the result gives kFileNotFound as its error.
  auto missing = pc.processes().RunAndWaitFor(L"C:\\Windows\\System32\\none.exe", L"none.exe", L"", 1000);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, os::err::kFileNotFound);
}
