// The simulated sc answers like the real one: output blocks, "[SC] ... FAILED n:" messages and
// the Win32 error as exit code.
#include <gtest/gtest.h>

#include "core/process_runner.h"
#include "os/sim/SimPc.h"

using namespace mendaro;

// The cases run in order against one simulated PC, so each one sees the service state the earlier
// ones left. Stop fails with 1062 because nothing has started the service. Start fails with 1058
// while the start type is disabled and succeeds once it is demand. The next start fails with 1056
// because the first is still pending.
TEST(SimSc, StartStopConfigAndTheirFailures) {
  sim::SimPc pc;
  os::ScopedOs use(pc);
  // A startDelayMs of 1000 holds the service in START_PENDING until the virtual clock moves 1000
  // ms. The query by the display name fails with 1060, because only the service name KvSvc is
  // looked up.
  pc.svc().Add(L"KvSvc", L"Korvel Service").startDelayMs = 1000;
  struct Case {
    const wchar_t* command;
    uint32_t code;
    const wchar_t* outputStart;
  } cases[] = {
      {L"sc query \"Korvel Service\"", 1060,
       L"[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an installed service.\r\n"},
      {L"sc stop KvSvc", 1062, L"[SC] ControlService FAILED 1062:\r\n\r\nThe service has not been started.\r\n"},
      {L"sc config KvSvc start= disabled", 0, L"[SC] ChangeServiceConfig SUCCESS\r\n"},
      {L"sc start KvSvc", 1058, L"[SC] StartService FAILED 1058:"},
      {L"sc config KvSvc start= demand", 0, L"[SC] ChangeServiceConfig SUCCESS\r\n"},
      {L"sc start \"KvSvc\"", 0,
       L"\r\nSERVICE_NAME: KvSvc \r\n        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
       L"        STATE              : 2  START_PENDING \r\n"},
      {L"sc start KvSvc", 1056, L"[SC] StartService FAILED 1056:"},
      {L"sc config KvSvc start= sometimes", 87, L"[SC] ChangeServiceConfig FAILED 87:"},
  };
  for (auto& c : cases) {
    // Each command runs through cmd.exe, and the captured bytes are decoded with the simulated
    // system's ANSI code page before comparing.
    auto run = os::os().processes().RunCaptured(SystemToolPath(L"cmd.exe"), CmdWrap(c.command), true);
    std::wstring out = pc.sys().DecodeAnsi(run.output);
    // Only the first outputStart.size() characters are compared, so a failure case checks the
    // message head without the rest of sc's text.
    EXPECT_EQ(out.substr(0, std::wstring(c.outputStart).size()), c.outputStart) << c.command;
    EXPECT_EQ(run.exitCode, c.code) << c.command;
  }
  // The start completes in virtual time.
  pc.simClock().Sleep(1000);
  std::wstring out;
  N5ProExecuteCommand(L"sc query KvSvc", out);
  EXPECT_NE(out.find(L"        STATE              : 4  RUNNING \r\n"), std::wstring::npos);
  // The rejected "start= sometimes" (error 87) left the start type at demand, as the case before
  // it set it.
  EXPECT_EQ(pc.svc().Get(L"KvSvc")->startType, os::kStartDemand);
  // With no service name, sc query lists the services, and each block carries a DISPLAY_NAME line
  // under SERVICE_NAME.
  N5ProExecuteCommand(L"sc query", out);
  EXPECT_NE(out.find(L"SERVICE_NAME: KvSvc \r\nDISPLAY_NAME: Korvel Service\r\n"), std::wstring::npos);
}
