// Test DOS device names: a name in the object namespace that points at a target, for as long
// as the object lives. On the real machine a symbolic link under \??\ (the name stays while
// the creating handle is open); on the simulated PC an entry of its device list.
#pragma once

#include <memory>
#include <string>

namespace contract {

class TestDosDevice {
 public:
  virtual ~TestDosDevice() = default;
};

// Null when the name cannot be created (*error holds the status).
std::unique_ptr<TestDosDevice> CreateTestDosDevice(const std::string& name, const std::string& target,
                                                   uint32_t* error);

}  // namespace contract
