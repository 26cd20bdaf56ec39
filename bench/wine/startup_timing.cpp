// Timing under wine64 (a benchmark, not a test): the start-up examination of an offline PC
// whose every remote host is silent (or, given the host of a server that answers, of a
// healthy one), with the network questions side by side and beside the local steps (as
// built) and all of it one after the other, in one run, repeated; each run prints the examination's own line of
// milliseconds per step (the breakdown), and the medians close the table. Run by
// bench/wine/run.sh, which starts the local HTTPS server of the contract suite (port 8444
// accepts and never answers).
//   startup_timing [host:port] [runs]
//   startup_timing --log-lines [lines]    what one line of the repair log costs
//   startup_timing --network-twice host   the endpoint check cold (first in the process) and warm
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "core/endpoints.h"
#include "core/progress.h"
#include "core/repair_log.h"
#include "core/trust/safe_folders.h"
#include "net/domain_check.h"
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
  if (argc > 1 && std::wcscmp(argv[1], L"--log-lines") == 0) {
    const int lines = argc > 2 ? std::max(1, _wtoi(argv[2])) : 200;
    LogInfo("Timing", L"first line (the folders are made)");
    for (int round = 1; round <= 3; ++round) {
      const double info = Seconds([&] {
        for (int i = 0; i < lines; ++i) LogInfo("Timing", L"line %d of a round of repair-log lines", i);
      });
      const double debug = Seconds([&] {
        for (int i = 0; i < lines; ++i) LogDebug("Timing", L"line %d of a round of debug lines", i);
      });
      const std::wstring folder = L"C:\\ProgramData\\korvel\\RepairLog\\N5";
      const double walk = Seconds([&] {
        for (int i = 0; i < lines; ++i) EnsureTrustedFolderPath(folder, nullptr);
      });
      const double write = Seconds([&] {
        uint32_t e = 0;
        for (int i = 0; i < lines; ++i)
          os::os().security().WriteNoLinks(folder + L"\\timing.log", "a line of text\r\n", true, &e);
      });
      std::printf("  round %d: the folder walk %.3f ms, the checked append %.3f ms\n", round,
                  walk * 1000 / lines, write * 1000 / lines);
      std::printf("  round %d: %d info lines %.1f ms (%.3f ms each), %d debug lines %.1f ms (%.3f ms each)\n",
                  round, lines, info * 1000, info * 1000 / lines, lines, debug * 1000, debug * 1000 / lines);
    }
    return 0;
  }
  if (argc > 2 && (std::wcscmp(argv[1], L"--network-twice") == 0 || std::wcscmp(argv[1], L"--network-warmed") == 0)) {
    if (std::wcscmp(argv[1], L"--network-warmed") == 0) {
      const double w = Seconds([] {
        HMODULE http = LoadLibraryW(L"winhttp.dll");
        (void)http;
        HMODULE secur = LoadLibraryW(L"secur32.dll");
        using Acquire = LONG(WINAPI*)(LPWSTR, LPWSTR, ULONG, void*, void*, void*, void*, void*, void*);
        using Free = LONG(WINAPI*)(void*);
        auto acquire = reinterpret_cast<Acquire>(reinterpret_cast<void*>(GetProcAddress(secur, "AcquireCredentialsHandleW")));
        auto release = reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(secur, "FreeCredentialsHandle")));
        struct { ULONG_PTR a, b; } cred{};
        struct { ULONG version, count; void* creds; void* root; ULONG mappers; void* mapper; ULONG algs; void* alg; DWORD protocols, min, max, life, flags, format; } sc{};
        sc.version = 4;  // SCHANNEL_CRED_VERSION
        LARGE_INTEGER expiry;
        LONG st = acquire ? acquire(const_cast<LPWSTR>(L"Microsoft Unified Security Protocol Provider"), nullptr, 2, nullptr, &sc, nullptr, nullptr, &cred, &expiry) : -1;
        if (st == 0 && release) release(&cred);
        HMODULE crypt = LoadLibraryW(L"crypt32.dll");
        using Open = void*(WINAPI*)(ULONG_PTR, const wchar_t*);
        using Enum = const void*(WINAPI*)(void*, const void*);
        using Close = BOOL(WINAPI*)(void*, DWORD);
        auto open = reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(crypt, "CertOpenSystemStoreW")));
        auto next = reinterpret_cast<Enum>(reinterpret_cast<void*>(GetProcAddress(crypt, "CertEnumCertificatesInStore")));
        auto close = reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(crypt, "CertCloseStore")));
        if (void* store = open ? open(0, L"ROOT") : nullptr) {
          const void* c = nullptr;
          int n = 0;
          while ((c = next(store, c)) != nullptr) ++n;
          std::printf("  warm-up: credentials %ld, %d roots\n", st, n);
          close(store, 0);
        }
      });
      std::printf("  warm-up took %.0f ms\n", w * 1000);
    }
    for (Endpoint e : {Endpoint::CloudLogin, Endpoint::CloudLock, Endpoint::SoftLock, Endpoint::UpdateService,
                       Endpoint::ClockSync, Endpoint::HardwareLock, Endpoint::PublicSite1, Endpoint::PublicSite2})
      SetEndpointHostForTest(e, argv[2]);
    for (int round = 1; round <= 3; ++round) {
      NetworkCheckResult r;
      const double s = Seconds([&] { r = CheckNetwork(nullptr, true, true); });
      std::printf("  check %d%s: %.0f ms, all ok=%d\n", round, round == 1 ? " (cold)" : "", s * 1000, r.allOk ? 1 : 0);
    }
    return 0;
  }
  const wchar_t* host = argc > 1 ? argv[1] : L"localhost:8444";
  for (Endpoint e : {Endpoint::CloudLogin, Endpoint::CloudLock, Endpoint::SoftLock, Endpoint::UpdateService,
                     Endpoint::ClockSync, Endpoint::HardwareLock, Endpoint::PublicSite1, Endpoint::PublicSite2,
                     Endpoint::ToolsPage, Endpoint::HelpSite})
    SetEndpointHostForTest(e, host);

  const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;
  // The last detail line of the examination is its time per step.
  static std::wstring breakdown;
  ProgressSink sink;
  sink.onDetailPair = [](const wchar_t*, const wchar_t* english, void*) {
    if (std::wcsncmp(english, L"Start-up steps", 14) == 0) breakdown = english;
  };

  std::printf("start-up examination, every host %ls, %d runs:\n", host, runs);
  std::vector<double> times[2];
  for (int run = 1; run <= runs; ++run) {
    for (bool concurrent : {true, false}) {
      StartupOptions options;
      options.concurrentRequests = concurrent;
      options.networkBesideLocalSteps = concurrent;
      StartupResult r;
      breakdown.clear();
      const double s = Seconds([&] { r = RunStartupExamination(&sink, {}, options); });
      times[concurrent ? 0 : 1].push_back(s);
      std::printf("  run %d %-34s %6.2fs offline=%d\n    %ls\n", run,
                  concurrent ? "side by side (as built)" : "one step after the other", s,
                  r.offline ? 1 : 0, breakdown.c_str());
    }
  }
  for (int i = 0; i < 2; ++i) {
    std::vector<double> t = times[i];
    std::sort(t.begin(), t.end());
    std::printf("  median %-34s %6.2fs\n", i == 0 ? "side by side (as built)" : "one step after the other",
                t[t.size() / 2]);
  }
  return 0;
}
