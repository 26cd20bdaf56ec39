// Timing under wine64 (a benchmark, not a test): the cloud-endpoint check one request after
// the other and all at once, against six endpoints that never answer and six that answer
// after 200 ms; and the driver inventory over 400 oem INFs of mixed encodings. Run by
// bench/wine/run.sh, which starts the local HTTPS server of the contract suite.
#include <windows.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <string>

#include "core/endpoints.h"
#include "drivers/driver_inventory.h"
#include "net/domain_check.h"
#include "os/win32/Win32Os.h"
#include "os/text.h"

using namespace mendaro;

namespace {

// The six endpoints of the check, all pointed at one local host in each case.
const Endpoint kSix[] = {Endpoint::CloudLogin, Endpoint::CloudLock,    Endpoint::SoftLock,
                         Endpoint::UpdateService, Endpoint::ClockSync, Endpoint::HardwareLock};

// Wall-clock seconds that f takes, on the steady clock.
double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Replaces the host of all six, so each case runs against a single server.
void PointAll(const wchar_t* host) {
  for (Endpoint e : kSix) SetEndpointHostForTest(e, host);
}

std::string InfBytes(int i) {
  // Every fiftieth file (i % 50 == 49, so 8 of 400) names norva5.inf in its File Name comment; the
  // others are otherN.inf.
  std::wstring name = (i % 50 == 49) ? L"norva5.inf" : L"other" + std::to_wstring(i) + L".inf";
  std::wstring body = L"; Copyright (c) 北京 sample\r\n; File Name:\r\n;   " + name +
                      L"\r\n\r\n[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=USB\r\n"
                      L"DriverVer = 05/20/2023,2.4.0." + std::to_wstring(i) + L"\r\n";
  // 200 registry lines make each file large enough for reading it to cost time.
  for (int k = 0; k < 200; ++k) body += L"HKR,,\"Value" + std::to_wstring(k) + L"\",0x00010001,1\r\n";
  // The encoding cycles with i % 3: UTF-16LE behind an FF FE mark, UTF-8 behind EF BB BF, or the
  // system code page with no mark.
  switch (i % 3) {
    case 0: return std::string("\xFF\xFE", 2) + text::ToUtf16LeBytes(body, false);
    case 1: return "\xEF\xBB\xBF" + text::ToUtf8(body);
    default: {
      // ANSI: the text in the system code page.
      int n = WideCharToMultiByte(CP_ACP, 0, body.c_str(), static_cast<int>(body.size()), nullptr, 0, nullptr, nullptr);
      std::string out(n, '\0');
      WideCharToMultiByte(CP_ACP, 0, body.c_str(), static_cast<int>(body.size()), out.data(), n, nullptr, nullptr);
      return out;
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  win32::HardenProcess();
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  // Time-out from the first argument, 3000 ms if absent; _wtoi gives 0 for text that is not a
  // number.
  const uint32_t timeoutMs = argc > 1 ? static_cast<uint32_t>(_wtoi(argv[1])) : 3000;

  std::printf("domain check, six endpoints (time-out %u ms):\n", timeoutMs);
  std::printf("  %-28s %12s %12s\n", "case", "sequential", "concurrent");
  struct Case {
    const char* name;
    const wchar_t* host;
  } cases[] = {{"never answer", L"localhost:8444"}, {"answer after 200 ms", L"localhost:8447"}};
  for (const auto& c : cases) {
    PointAll(c.host);
    NetworkCheckResult r1, r2;
    // The same call twice, differing only in the last argument: false for one request after
    // another, true for all at once.
    double seq = Seconds([&] { r1 = CheckKorvelnetDomainsWith(nullptr, true, timeoutMs, false); });
    double con = Seconds([&] { r2 = CheckKorvelnetDomainsWith(nullptr, true, timeoutMs, true); });
    std::printf("  %-28s %11.2fs %11.2fs   (all ok: %d / %d)\n", c.name, seq, con, r1.allOk, r2.allOk);
  }

  // 400 oem INFs in the prefix's INF folder.
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring inf = std::wstring(windows) + L"\\INF\\";
  for (int i = 0; i < 400; ++i) {
    std::string bytes = InfBytes(i);
    // Writes oem1000.inf to oem1399.inf, replacing older copies; a file that cannot be created is
    // skipped.
    HANDLE f = CreateFileW((inf + L"oem" + std::to_wstring(1000 + i) + L".inf").c_str(), GENERIC_WRITE, 0,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD w = 0;
    if (f != INVALID_HANDLE_VALUE) {
      WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
      CloseHandle(f);
    }
  }
  DriverFamilyStatus n5, g4, pellin;
  // The timing covers the scan of the INF folder and all three family detections.
  double inventory = Seconds([&] {
    ScanOemInfs();
    DetectNorva5Driver(n5);
    DetectGen4Driver(g4);
    DetectPellinDriver(pellin);
  });
  std::printf("driver inventory over 400 oem INFs (two families absent, so every file is read): %.3fs\n",
              inventory);
  std::printf("  Norva5: %s\n", text::ToUtf8(DriverStatusText(n5)).c_str());
  return 0;
}
