/*
 * Tests the command runner against a simulated PC. The fixture registers a fake "say" program,
 * then the tests drive N5ProExecuteCommand, RunCommandExitCode, RunProgram, RunInConsoleWindow and
 * RelaunchElevated. They check the recorded process history, the captured output and the debug and
 * error repair logs. The ScopedOs member is declared after the SimPc because member order fixes
 * construction order, so pc exists before use is built and outlives it. Tests flip simulator
 * switches such as failPipe, windows64, isAdminMember and shellExecuteResults to reach the failure
 * paths.
 */
#include <gtest/gtest.h>

#include "core/process_runner.h"
#include "os/sim/SimPc.h"

using namespace mendaro;

namespace {

class RunnerTest : public ::testing::Test {
 protected:
  // The fake program takes its exit code from the first argument and prints everything after the
  // first space of the raw argument string. So "say 1 boom" prints "boom" and exits 1, while "say
  // 0" prints nothing.
  RunnerTest() {
    // say <exit code> <text...>: prints the text and exits with the code.
    pc.procs().Add(L"say", [](sim::ProgramCall& call) -> uint32_t {
      std::wstring rest = call.arguments;
      size_t sp = rest.find(L' ');
      if (sp != std::wstring::npos) call.Print(rest.substr(sp + 1));
      // at(0) throws when there is no argument and stoul throws on a non-numeric one, so every
      // command given to say must start with a number.
      return static_cast<uint32_t>(std::stoul(call.args.at(0)));
    });
  }
  // Both helpers read the whole text of that level's log, so a check matches lines from any
  // earlier call in the same test.
  bool InDebugLog(const std::wstring& s) { return pc.RepairLogText(L"dbg").find(s) != std::wstring::npos; }
  std::wstring ErrorLog() { return pc.RepairLogText(L"error"); }
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

}  // namespace

TEST_F(RunnerTest, CommandRunsThroughCmdFromTheSystemFolder) {
  std::wstring out;
  ASSERT_TRUE(N5ProExecuteCommand(L"say 0 ok", out));
  // This guard keeps the index below from running past an empty history.
  ASSERT_FALSE(pc.procs().history.empty());
  // A 32-bit process on 64-bit Windows starts the 64-bit cmd by absolute path.
  EXPECT_EQ(pc.procs().history[0].application, L"C:\\Windows\\Sysnative\\cmd.exe");
  EXPECT_EQ(pc.procs().history[0].commandLine, L"cmd.exe /c \"say 0 ok\"");
  // With the simulated OS switched to 32-bit Windows, the tool path resolves to System32 instead
  // of the Sysnative alias.
  pc.sys().windows64 = false;
  EXPECT_EQ(SystemToolPath(L"cmd.exe"), L"C:\\Windows\\System32\\cmd.exe");
}

TEST_F(RunnerTest, EmptyOutputAndExitCodes) {
  // The buffer is pre-filled so the check below proves it is overwritten, not appended to, when
  // the command prints nothing.
  std::wstring out = L"stale";
  ASSERT_TRUE(N5ProExecuteCommand(L"say 0", out));
  EXPECT_EQ(out, L"");
  EXPECT_TRUE(InDebugLog(L"[N5ProExecuteCommand] cmd=say 0\r\n"));
  EXPECT_TRUE(InDebugLog(L"[N5ProExecuteCommand] exitCode=0 (empty output)\r\n"));
  EXPECT_EQ(ErrorLog(), L"");

  ASSERT_TRUE(N5ProExecuteCommand(L"say 1 boom", out));  // non-zero is not a runner failure
  EXPECT_EQ(out, L"boom");
  EXPECT_TRUE(InDebugLog(L"exitCode=1 output=boom\r\n"));
  // A non-zero exit still returns true, but it writes an error line that carries the exit code in
  // the Win32 suffix.
  EXPECT_NE(ErrorLog().find(L"[N5ProExecuteCommand] command exit non-zero, cmd=say 1 boom (Win32=1)\r\n"),
            std::wstring::npos);
  // RunCommandExitCode passes the program's own exit code straight through.
  EXPECT_EQ(RunCommandExitCode(L"say 42 x"), 42u);
}

TEST_F(RunnerTest, LoggedOutputIsCutAfter3500Characters) {
  std::wstring out;
  // 3500 characters is the largest output logged whole. At 3501 the log keeps the first 3500 plus
  // "...", while the returned output keeps all 3501.
  ASSERT_TRUE(N5ProExecuteCommand(L"say 0 " + std::wstring(3500, L'a'), out));
  EXPECT_TRUE(InDebugLog(L"output=" + std::wstring(3500, L'a') + L"\r\n"));
  ASSERT_TRUE(N5ProExecuteCommand(L"say 0 " + std::wstring(3501, L'b'), out));
  EXPECT_EQ(out.size(), 3501u);
  EXPECT_TRUE(InDebugLog(L"output=" + std::wstring(3500, L'b') + L"...\r\n"));
}

TEST_F(RunnerTest, StartFailures) {
  // Pipe creation fails, so nothing starts. The runner returns false, and RunCommandExitCode
  // reports kNotStarted instead of an exit code.
  pc.procs().failPipe = true;
  std::wstring out;
  EXPECT_FALSE(N5ProExecuteCommand(L"say 0 x", out));
  EXPECT_NE(ErrorLog().find(L"[N5ProExecuteCommand] CreatePipe failed (Win32=8)"), std::wstring::npos);
  EXPECT_EQ(RunCommandExitCode(L"say 0 x"), kNotStarted);
  pc.procs().failPipe = false;

  uint32_t code = 0;
  std::vector<std::wstring> lines;
  ProgressSink sink;
  sink.onDetailLine = [](const wchar_t* l, void* u) { static_cast<std::vector<std::wstring>*>(u)->push_back(l); };
  sink.userData = &lines;
  // The missing executable makes process creation fail. The code out-parameter still becomes
  // kNotStarted, exactly one detail line reaches the sink, and the debug log shows the quoted
  // program path with cwd=(null) for the null folder.
  EXPECT_FALSE(RunProgram(L"C:\\kv\\missing.exe", L"/S", nullptr, &code, &sink, "N5ProTestTag"));
  EXPECT_EQ(code, kNotStarted);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], L"无法启动: C:\\kv\\missing.exe，错误 2");
  EXPECT_TRUE(InDebugLog(L"[N5ProTestTag] cwd=(null) cmd=\"C:\\kv\\missing.exe\" /S\r\n"));
  EXPECT_NE(ErrorLog().find(L"[N5ProTestTag] CreateProcess failed (Win32=2)"), std::wstring::npos);
}

TEST_F(RunnerTest, RunProgramInItsFolder) {
  pc.fs().AddFile(L"C:\\kv\\setup.exe");
  std::wstring seenFolder;
  pc.procs().Add(L"setup", [&](sim::ProgramCall& call) -> uint32_t {
    seenFolder = call.workingFolder;
    return 3010;
  });
  uint32_t code = 0;
  // The working folder reaches the started process, and its exit code 3010 comes back unchanged.
  ASSERT_TRUE(RunProgram(L"C:\\kv\\setup.exe", L"/S", L"C:\\kv", &code, nullptr, "T"));
  EXPECT_EQ(code, 3010u);
  EXPECT_EQ(seenFolder, L"C:\\kv");
  EXPECT_TRUE(InDebugLog(L"[T] exitCode=3010\r\n"));
}

TEST_F(RunnerTest, ConsoleWindowNeedsAdministratorRights) {
  // The console runs cmd /k so the window stays open, with the title set first and the command
  // chained after &&.
  ASSERT_TRUE(RunInConsoleWindow(L"sfc /scannow", L"系统文件检查器 - SFC /SCANNOW", nullptr));
  auto consoles = pc.procs().CommandLines(sim::ProcessRecord::Kind::Console);
  ASSERT_EQ(consoles.size(), 1u);
  EXPECT_EQ(consoles[0], L"cmd.exe /k title \"系统文件检查器 - SFC /SCANNOW\" && sfc /scannow");

  pc.procs().isAdminMember = false;
  pc.procs().isElevated = std::nullopt;  // token cannot be queried: not elevated
  std::vector<std::wstring> lines;
  ProgressSink sink;
  sink.onDetailLine = [](const wchar_t* l, void* u) { static_cast<std::vector<std::wstring>*>(u)->push_back(l); };
  sink.userData = &lines;
  // Without admin membership and with no elevation answer, the call refuses before starting
  // anything, so the console count stays at one.
  EXPECT_FALSE(RunInConsoleWindow(L"sfc /scannow", L"t", &sink));
  EXPECT_EQ(lines, std::vector<std::wstring>{L"此操作需要管理员权限"});
  EXPECT_EQ(pc.procs().CommandLines(sim::ProcessRecord::Kind::Console).size(), 1u);
}

TEST_F(RunnerTest, DeclinedElevationAsksAgainAndCancelGivesUp) {
  // Declined three times, retried each time, accepted the fourth time: one relaunch.
  pc.procs().shellExecuteResults = {1223, 1223, 1223, 0};
  // Each declined attempt shows one box. Three Retry answers lead to the fourth ShellExecute,
  // which succeeds.
  pc.boxes().answers = {os::kIdRetry, os::kIdRetry, os::kIdRetry};
  EXPECT_TRUE(RelaunchElevated());
  auto runs = pc.procs().CommandLines(sim::ProcessRecord::Kind::ShellExecute);
  EXPECT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs.back(), L"runas C:\\Users\\user\\Downloads\\Mendaro_x86_v3.627.exe");
  EXPECT_EQ(pc.boxes().shown.size(), 3u);

  // A single decline answered with Cancel makes the relaunch give up and return false.
  pc.procs().shellExecuteResults = {1223};
  pc.boxes().answers = {os::kIdCancel};
  EXPECT_FALSE(RelaunchElevated());

  pc.procs().shellExecuteResults = {1155};  // any other error: no question
  // The box count is taken first so the check can show that no new box appeared for an error other
  // than a decline.
  size_t boxes = pc.boxes().shown.size();
  EXPECT_FALSE(RelaunchElevated());
  EXPECT_EQ(pc.boxes().shown.size(), boxes);
}
