#include "tests/contract/sim_setup.h"

#include <vector>

#include "os/sim/SimPc.h"

namespace contract {

namespace {
std::vector<std::function<void(sim::SimPc&)>>& Steps() {
  static std::vector<std::function<void(sim::SimPc&)>> steps;
  return steps;
}
}  // namespace

SimSetupStep::SimSetupStep(std::function<void(sim::SimPc&)> step) { Steps().push_back(std::move(step)); }

void SetUpSimMachine(sim::SimPc& pc) {
  // The test prefix is a 64-bit Wine prefix running the x86_64 test program, English locale.
  pc.sys().process64 = true;
  pc.sys().codePage = 1252;
  pc.sys().languages = {0x0409, 0x0409, 0x0409, 0x0409};
  pc.sys().userPreferred = {L"en-US"};
  pc.sys().systemPreferred = {L"en-US"};
  pc.reg().SetString(os::RegRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language",
                     L"InstallLanguage", L"0409", os::RegView::Bits64);
  pc.fs().AddFolder(L"C:\\contract");
  for (auto& step : Steps()) step(pc);
}

}  // namespace contract
