#include "tests/contract/sim_setup.h"

#include "os/sim/SimPc.h"
#include "tests/contract/fake_programs.h"

namespace contract {

void SetUpSimMachine(sim::SimPc& pc) {
  // The test prefix is a 64-bit Wine prefix running the x86_64 test program.
  pc.sys().process64 = true;
  pc.sys().codePage = 1252;
  pc.fs().AddFolder(L"C:\\contract");
  AddFakePrograms(pc);
}

}  // namespace contract
