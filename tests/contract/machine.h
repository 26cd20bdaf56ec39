// What a contract test knows about the machine it runs on: the simulated PC natively, the
// real Win32 backend under wine64. Tests assert the same behaviour on both.
#pragma once

#include <string>

namespace sim {
class SimPc;
}

namespace contract {

// A writable scratch folder of the machine (created by the suite's main).
std::wstring Scratch();
// The simulated PC, or null on the real machine.
sim::SimPc* Sim();
inline bool Simulated() { return Sim() != nullptr; }

}  // namespace contract
