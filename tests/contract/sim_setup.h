// Seeds the simulated PC with what the Wine test prefix holds (the fakes, the seeded
// registry values, the test service), so that both backends face the same machine.
//
// Each area adds its own step in a file tests/contract/sim_<area>.cpp:
//   static contract::SimSetupStep step([](sim::SimPc& pc) { ... });
#pragma once

#include <functional>

namespace sim {
class SimPc;
}

namespace contract {

void SetUpSimMachine(sim::SimPc& pc);

struct SimSetupStep {
  explicit SimSetupStep(std::function<void(sim::SimPc&)> step);
};

}  // namespace contract
