// Timing under wine64 (a benchmark, not a test): the start-up examination of an offline PC
// whose every remote host is silent, with the network questions side by side (as built) and
// one after the other, in one run. Run by bench/wine/run.sh, which starts the local HTTPS
// server of the contract suite (port 8444 accepts and never answers).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "core/endpoints.h"
#include "os/win32/Win32Os.h"
#include "runtime/startup_examination.h"

using namespace mendaro;

namespace {

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  win32::HardenProcess();
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  const wchar_t* host = argc > 1 ? argv[1] : L"localhost:8444";
  for (Endpoint e : {Endpoint::CloudLogin, Endpoint::CloudLock, Endpoint::SoftLock, Endpoint::UpdateService,
                     Endpoint::ClockSync, Endpoint::HardwareLock, Endpoint::PublicSite1, Endpoint::PublicSite2,
                     Endpoint::ToolsPage, Endpoint::HelpSite})
    SetEndpointHostForTest(e, host);

  std::printf("start-up examination, every host silent (%ls):\n", host);
  std::printf("  %-34s %10s %8s\n", "design", "seconds", "offline");
  for (bool concurrent : {true, false}) {
    StartupOptions options;
    options.concurrentRequests = concurrent;
    StartupResult r;
    const double s = Seconds([&] { r = RunStartupExamination(nullptr, {}, options); });
    std::printf("  %-34s %9.2fs %8d\n",
                concurrent ? "requests side by side (as built)" : "one request after the other", s,
                r.offline ? 1 : 0);
  }
  return 0;
}
