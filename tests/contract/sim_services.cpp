// The simulated twin of tests/contract/wine/services.sh.
#include "os/sim/SimPc.h"
#include "tests/contract/sim_setup.h"

namespace {

contract::SimSetupStep services([](sim::SimPc& pc) {
  // The service is seeded stopped and on demand start, with the same key and display name. Its
  // 5000 ms start is what the service tests wait out.
  auto& kv = pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceStopped, os::kStartDemand);
  kv.binaryPath = L"C:\\windows\\system32\\korvelsvc.exe 5000";
  kv.startDelayMs = 5000;
  kv.stopDelayMs = 300;
  // KvOther takes the Add defaults for state and start type. Its key name differs from its display
  // name.
  auto& other = pc.svc().Add(L"KvOther", L"Korvel Other Test Service");
  other.binaryPath = L"C:\\windows\\system32\\korvelsvc.exe";
  other.startDelayMs = 300;
  other.stopDelayMs = 300;

  const std::wstring key = L"SOFTWARE\\korvel\\kv";
  // InstallDir ends with a backslash and is written in the 32-bit view only.
  pc.reg().SetString(os::RegRoot::LocalMachine, key, L"InstallDir", L"C:\\contract\\kvroot\\",
                     os::RegView::Bits32);
  pc.reg().SetString(os::RegRoot::LocalMachine, key, L"ProductVersion", L"2.4.0.55305",
                     os::RegView::Bits32);
  pc.fs().AddFile(L"C:\\contract\\kvroot\\service\\kv_user_login_x64.dll");
  pc.fs().AddFile(L"C:\\contract\\kvroot\\service\\klm_control.dll");

  // McAfee is seeded in the 64-bit Uninstall key, 360 under Wow6432Node, and Kaspersky only as a
  // program folder. Each of the three comes from a different source.
  pc.reg().SetString(os::RegRoot::LocalMachine,
                     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ContractMcAfee",
                     L"DisplayName", L"McAfee Total Protection", os::RegView::Bits64);
  pc.reg().SetString(os::RegRoot::LocalMachine,
                     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Contract360",
                     L"DisplayName", L"360安全卫士", os::RegView::Bits64);
  pc.fs().AddFolder(L"C:\\Program Files (x86)\\Kaspersky Lab");
});

}  // namespace
