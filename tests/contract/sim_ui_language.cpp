// A run that names a Chinese session or another install language (see ui_language_test.cpp)
// faces a simulated PC set up like the Wine prefix in that run.
#include <cstdlib>
#include <string>

#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/contract/sim_setup.h"

static contract::SimSetupStep step([](sim::SimPc& pc) {
  const char* session = std::getenv("MENDARO_UI_SESSION");
  if (session && std::string(session) == "Chinese") {
    pc.sys().languages = {0x0804, 0x0804, 0x0804, 0x0804};
    pc.sys().userPreferred = {L"zh-CN"};
    pc.sys().systemPreferred = {L"zh-CN"};
  }
  const char* install = std::getenv("MENDARO_INSTALL_LANGUAGE");
  if (install && *install)
    pc.reg().SetString(os::RegRoot::LocalMachine,
                       L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", L"InstallLanguage",
                       text::Widen(install), os::RegView::Bits64);
});
