// The simulated twins of the programs in tests/fakes: same arguments, same output, same
// exit codes.
#pragma once

namespace sim {
class SimPc;
}

namespace contract {
void AddFakePrograms(sim::SimPc& pc);
}
