// A simulated PC's USB tree with a dongle in every state the device health tells apart: one
// controller and its root hub, and on its ports dongles that work, lack their driver, fail
// for their signature, fail to start, are disabled, were plugged in only before, and a
// device whose descriptors could not be read. Used by the unit and contract suites.
#pragma once

#include <string>
#include <vector>

#include "os/Os.h"

namespace sim {

constexpr const wchar_t* kStateController = L"PCI\\VEN_8086&DEV_1E31&SUBSYS_05351028&REV_04\\3&11583659&0&A0";
constexpr const wchar_t* kStateRootHub = L"USB\\ROOT_HUB30\\4&2A4BB5F4&0&0";

// Status words as the configuration manager gives them: a started node, a node with a problem.
constexpr uint32_t kStatusStarted = 0x0180200A;
constexpr uint32_t kStatusProblem = 0x01806400;

struct DeviceState {
  const wchar_t* instanceId;
  bool present;
  uint32_t problem;  // 0: started
  const wchar_t* service;  // null: none bound
  unsigned port;
};

// The dongles of the tree, in its order.
const std::vector<DeviceState>& DongleStates();

// The whole tree (controller, hub, dongles, a mouse that is no dongle, an interface of a
// composite dongle) as UsbTreeNodes lists it.
std::vector<os::DeviceNodeFacts> DeviceStateTree();

// One node as the tree holds it.
os::DeviceNodeFacts StateNode(const DeviceState& state);

}  // namespace sim
