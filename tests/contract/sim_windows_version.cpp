// The Windows version of the test prefix: tests/contract/wine/windows_version.sh switches the
// prefix with winecfg (Windows 7 SP1 for one run, Windows 10 for the rest); the simulated PC
// follows MENDARO_WINDOWS the same way.
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/sim/SimPc.h"
#include "tests/contract/sim_setup.h"

namespace {

contract::SimSetupStep version([](sim::SimPc& pc) {
  const char* want = std::getenv("MENDARO_WINDOWS");
  os::WindowsVersion v;
  if (want && std::string(want) == "win7") {
    v.major = 6, v.minor = 1, v.build = 7601, v.servicePackMajor = 1;
    v.csdVersion = L"Service Pack 1";
  } else {
    v.major = 10, v.minor = 0, v.build = 18362;  // what winecfg -v win10 reports
  }
  pc.sys().version = v;
  pc.sys().environment[L"MENDARO_WINDOWS"] = want ? std::wstring(want, want + std::strlen(want)) : L"win10";
});

}  // namespace
