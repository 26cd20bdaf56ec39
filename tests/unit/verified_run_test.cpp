// Running a program only after it was verified, on the same locked file.
#include <gtest/gtest.h>

#include "core/trust/verified_run.h"
#include "os/sim/SimPc.h"

using namespace mendaro;

TEST(VerifiedRun, RunsOnlyAcceptedFilesAndKeepsThemLockedMeanwhile) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  const std::wstring setup = L"C:\\ProgramData\\korvel\\RepairLog\\N5\\Mendaro\\setup.exe";
  pc.fs().AddFile(setup, "MZ installer");
  pc.trust().SignContent("MZ installer", {os::trust::kValid, L"Korvel Test Signer"});
  uint32_t writeError = 0;
  int runs = 0;
  // The program's body runs while the file is held open, so its attempt to overwrite the file
  // should fail with a sharing violation and leave the signed bytes in place.
  pc.procs().Add(L"setup", [&](sim::ProgramCall&) {
    ++runs;
    pc.fs().WriteAll(setup, "MZ swapped", &writeError);  // someone tries to swap it mid-run
    return 7u;
  });
  // A file is accepted only if its signature is valid and the signer subject matches exactly.
  auto bySigner = [](const os::FileVerification& v) {
    return v.signatureValid() && v.signerSubject == L"Korvel Test Signer";
  };

  VerifiedRun ok = RunVerifiedProgram(setup, L"\"" + setup + L"\" /S", L"", bySigner);
  EXPECT_TRUE(ok.accepted);
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.exitCode, 7u);
  EXPECT_EQ(writeError, os::err::kSharingViolation);
  EXPECT_EQ(pc.fs().Contents(setup), "MZ installer");
  // The hash recorded in the check is that of the bytes that were verified and run.
  EXPECT_EQ(ok.check.sha256, sim::Sha256Hex("MZ installer"));
  // Released once the program has ended.
  EXPECT_TRUE(pc.fs().WriteAll(setup, "MZ other", &writeError));

  // Now unsigned: refused, never started.
  VerifiedRun refused = RunVerifiedProgram(setup, L"\"" + setup + L"\" /S", L"", bySigner);
  // The signature was registered for "MZ installer" only, so the rewritten content reads as
  // unsigned, and the run counter stays at one.
  EXPECT_FALSE(refused.accepted);
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.check.trustResult, os::trust::kNoSignature);
  EXPECT_EQ(runs, 1);

  // A path with no file fails at open, so nothing is started.
  VerifiedRun missing = RunVerifiedProgram(L"C:\\none.exe", L"none.exe", L"", bySigner);
  EXPECT_FALSE(missing.check.opened);
  EXPECT_FALSE(missing.started);
}
