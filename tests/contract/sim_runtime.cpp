// The simulated twin of tests/contract/wine/runtime.sh: the tools page and the signed
// stand-in installer on the local host, its uninstaller, the install folder of its set-up.
#include <memory>

#include "os/sim/SimPc.h"
#include "tests/contract/sim_setup.h"
#include "tests/unit/sim_runtime.h"

namespace {

contract::SimSetupStep runtime([](sim::SimPc& pc) {
  static std::shared_ptr<SimRuntime> rt;
  rt = InstallSimRuntime(pc);
  rt->installDir = L"C:\\contract\\kvinstall";
  rt->uninstallDelayMs = 4000;
  const std::string installer = "MZ stand-in installer, signed";
  SignAsMaker(pc, installer);
  RegisterInstaller(pc, rt, L"korvel_installer_pub_2.8.0.1.exe");
  sim::SimHttpReply page, file;
  page.body =
      "<html><body>\n"
      "<a href=\"https://downloads.example.invalid/windows/korvel_installer_pub_6.6.6.6.exe\">mirror</a>\n"
      "<a href=\"https://localhost/windows/korvel_installer_pub_2.8.0.1.exe\">Tessium (Windows)</a>\n"
      "</body></html>\n";
  file.body = installer;
  pc.net().Serve(L"localhost", L"/tools.html", page);
  pc.net().Serve(L"localhost", L"/windows/korvel_installer_pub_2.8.0.1.exe", file);
  pc.fs().AddFile(L"C:\\contract\\kvunsigned\\korvel_installer_pub_2.8.0.9.exe", "MZ unsigned");
  RegisterInstaller(pc, rt, L"korvel_installer_pub_2.8.0.9.exe");
});

}  // namespace
