// The Windows command-line programs every simulated PC has.
#include "os/sim/SimPc.h"

namespace sim {

void InstallSc(SimPc& pc);
void InstallRobocopy(SimPc& pc);
void InstallSysinfoTools(SimPc& pc);

void InstallSystemPrograms(SimPc& pc) {
  InstallSc(pc);
  InstallRobocopy(pc);
  InstallSysinfoTools(pc);
}

}  // namespace sim
