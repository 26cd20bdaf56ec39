// Process runners on both backends: real cmd.exe under Wine, the simulated one natively.
#include <gtest/gtest.h>

#include "core/process_runner.h"
#include "os/Os.h"
#include "os/text.h"
#include "tests/contract/machine.h"

using namespace mendaro;

TEST(ContractProcess, CapturesOutputAndExitCodeOfCmd) {
  auto run = os::os().processes().RunCaptured(SystemToolPath(L"cmd.exe"),
                                              CmdWrap(L"echo hi & exit 3"), true);
  ASSERT_EQ(run.stage, os::CapturedRun::Stage::Done);
  EXPECT_EQ(run.exitCode, 3u);
  EXPECT_EQ(run.output, "hi \r\n");

  std::wstring output;
  ASSERT_TRUE(N5ProExecuteCommand(L"echo hi & exit 3", output));
  EXPECT_EQ(output, L"hi \r\n");
  EXPECT_EQ(RunCommandExitCode(L"echo hi & exit 3"), 3u);
}

TEST(ContractProcess, OutputLargerThanThePipeBufferDoesNotDeadlock) {
  std::wstring output;
  ASSERT_TRUE(N5ProExecuteCommand(L"fakeprint 70000 1", output));
  EXPECT_EQ(output.size(), 70000u);
  EXPECT_EQ(output.substr(0, 65), std::wstring(63, L'x') + L"\r\n");
  // The exit-code runner drains the pipe too, or the child would block on a full pipe.
  EXPECT_EQ(RunCommandExitCode(L"fakeprint 70000 1"), 1u);
}

TEST(ContractProcess, ProgramThatDoesNotExist) {
  uint32_t code = 7;
  EXPECT_FALSE(RunProgram(L"C:\\contract\\no-such-program.exe", L"/x", nullptr, &code, nullptr,
                          "ContractTest"));
  EXPECT_EQ(code, kNotStarted);

  // Through cmd the start succeeds and cmd reports the unknown name with 9009.
  std::wstring output;
  ASSERT_TRUE(N5ProExecuteCommand(L"no-such-program-xyz", output));
  EXPECT_EQ(RunCommandExitCode(L"no-such-program-xyz"), 9009u);
}

TEST(ContractProcess, RunProgramReturnsTheExitCodeInItsFolder) {
  // The stand-in writes down the folder it was started in.
  const std::wstring folder = contract::Scratch() + L"\\cwd";
  const std::wstring record = L"C:\\contract\\fakes\\fakecwd.txt";
  uint32_t e = 0;
  os::os().files().CreateFolder(L"C:\\contract\\fakes", &e);
  os::os().files().CreateFolder(folder, &e);
  os::os().files().Delete(record, &e);
  uint32_t code = 0;
  ASSERT_TRUE(RunProgram(SystemToolPath(L"fakecwd.exe"), L"5", folder.c_str(), &code, nullptr,
                         "ContractTest"));
  EXPECT_EQ(code, 5u);
  auto seen = os::os().files().ReadAll(record, &e);
  ASSERT_TRUE(seen) << e;
  EXPECT_EQ(*seen, text::ToUtf8(folder) + "\r\n");
}

// The machine-wide repair slot, an administrators-only lock file: one holder at a time, no
// deleting it meanwhile, free again once released, and the refusal tells "held" (32) apart
// from a failure to make it.
TEST(ContractProcess, AdminLockHasOneHolderAtATime) {
  auto& security = os::os().security();
  const std::wstring path = contract::Scratch() + L"\\contract-slot.lock";
  uint64_t first = 0, second = 0;
  uint32_t error = 0;
  ASSERT_TRUE(security.HoldAdminLock(path, &first, &error)) << error;
  EXPECT_NE(first, 0u);
  EXPECT_FALSE(security.HoldAdminLock(path, &second, &error));
  EXPECT_EQ(error, 32u);
  EXPECT_FALSE(os::os().files().Delete(path, &error));
  security.ReleaseAdminLock(first);
  ASSERT_TRUE(security.HoldAdminLock(path, &second, &error)) << error;  // the file is there now
  security.ReleaseAdminLock(second);
  EXPECT_TRUE(os::os().files().Delete(path, &error)) << error;
}
