// Contract suite main on the simulated PC: a PC set up like the Wine test prefix.
#include <gtest/gtest.h>

#include "os/sim/SimPc.h"
#include "tests/contract/machine.h"
#include "tests/contract/sim_setup.h"

namespace {
sim::SimPc* g_pc = nullptr;
}

namespace contract {
std::wstring Scratch() { return L"C:\\contract"; }
sim::SimPc* Sim() { return g_pc; }
}  // namespace contract

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  sim::SimPc pc;
  g_pc = &pc;
  os::ScopedOs use(pc);
  contract::SetUpSimMachine(pc);
  return RUN_ALL_TESTS();
}
