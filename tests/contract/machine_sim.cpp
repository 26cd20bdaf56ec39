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

// ------------------------------------------------------------------------------ DOS devices
#include "tests/contract/dos_devices.h"

namespace contract {
namespace {
class SimDosDevice : public TestDosDevice {
 public:
  explicit SimDosDevice(std::string name) : name_(std::move(name)) {}
  ~SimDosDevice() override {
    if (g_pc) g_pc->dev().RemoveDosDevice(name_);
  }

 private:
  std::string name_;
};
}  // namespace

std::unique_ptr<TestDosDevice> CreateTestDosDevice(const std::string& name, const std::string& target,
                                                   uint32_t* error) {
  g_pc->dev().AddDosDevice(name, {target});
  return std::make_unique<SimDosDevice>(name);
}
}  // namespace contract
