// Seeds the simulated PC with what the Wine test prefix holds (the fakes, the seeded
// registry values, the test service), so that both backends face the same machine.
#pragma once

namespace sim {
class SimPc;
}

namespace contract {
void SetUpSimMachine(sim::SimPc& pc);
}
