/*
 * Builds a fixed USB device tree. DongleStates holds one static row per dongle, and StateNode
 * turns a row into DeviceNodeFacts with ids, class, status, driver and location. DeviceStateTree
 * assembles the controller, the root hub, the dongle nodes, a mouse and an interface node, in that
 * order.
 */
#include "os/sim/sim_device_states.h"

#include <cwchar>

namespace sim {

namespace {
const wchar_t* kUsbClass = L"{36fc9e60-c465-11cf-8056-444553540000}";
const wchar_t* kHidClass = L"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}";

// Appends two terminators, giving a multi-string with one entry, e.g. "A" becomes "A\0\0".
std::wstring Multi(const std::wstring& one) { return one + L'\0' + L'\0'; }
}  // namespace

const std::vector<DeviceState>& DongleStates() {
  // Built once on first use; each row is instance id, present, problem, service and port, and the
  // dongles sit on ports 1 to 8 in row order.
  static const std::vector<DeviceState> states = {
      {L"USB\\VID_2E7B&PID_0055\\N5WORKING", true, 0, L"KvUsbDrv", 1},
      {L"USB\\VID_0471&PID_6E00\\N4NODRIVER", true, 28, nullptr, 2},
      {L"USB\\VID_2E7B&PID_0055\\N5UNSIGNED", true, 52, L"KvUsbDrv", 3},
      {L"USB\\VID_2E7B&PID_0071\\PELLINSTART", true, 10, L"HidUsb", 4},
      {L"USB\\VID_0000&PID_0002\\5&1F3A2C&0&5", true, 43, nullptr, 5},
      {L"USB\\VID_2E7B&PID_0013\\NORVAEOFF", true, 22, L"HidUsb", 6},
      {L"USB\\VID_0471&PID_6E00\\N4LOADFAIL", true, 39, L"Ostra4Usb", 7},
      {L"USB\\VID_2E7B&PID_0055\\N5BEFORE", false, 0, L"KvUsbDrv", 8},
  };
  return states;
}

os::DeviceNodeFacts StateNode(const DeviceState& s) {
  os::DeviceNodeFacts n;
  n.instanceId = s.instanceId;
  n.present = s.present;
  std::wstring device(s.instanceId);
  // The hardware id is the instance id without its last component:
  // "USB\VID_2E7B&PID_0055\N5WORKING" gives "USB\VID_2E7B&PID_0055".
  device = device.substr(0, device.rfind(L'\\'));
  n.hardwareIds = Multi(device);
  // Only nodes bound to HidUsb get the HID class; nodes with no service get the USB class.
  n.classGuid = s.service && std::wstring(s.service) == L"HidUsb" ? kHidClass : kUsbClass;
  n.parentId = kStateRootHub;
  // An absent node sets neither status nor problem, only the error.
  if (s.present) {
    n.status = s.problem ? kStatusProblem : kStatusStarted;
    n.problem = s.problem;
  } else {
    n.statusError = 0x0D;  // CR_NO_SUCH_DEVINST: a remembered node has no devnode
  }
  if (device.find(L"VID_0000") != std::wstring::npos) {
    n.description = L"Unknown USB Device (Device Descriptor Request Failed)";
  } else {
    n.description = L"USB Input Device";
  }
  // An unbound node leaves service, INF, provider, version and date unset.
  if (s.service) {
    n.service = s.service;
    n.infPath = std::wstring(s.service) == L"HidUsb" ? L"input.inf" : L"oem12.inf";
    n.provider = std::wstring(s.service) == L"HidUsb" ? L"Microsoft" : L"Korvel";
    n.driverVersion = std::wstring(s.service) == L"HidUsb" ? L"6.1.7601.17514" : L"2.4.1.7";
    n.driverDate = L"5-17-2023";
  }
  // One buffer serves both strings; port 4 gives "Port_#0004.Hub_#0001" and
  // "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)".
  wchar_t location[64];
  swprintf(location, 64, L"Port_#%04u.Hub_#0001", s.port);
  n.locationInfo = location;
  swprintf(location, 64, L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(%u)", s.port);
  n.locationPath = location;
  return n;
}

std::vector<os::DeviceNodeFacts> DeviceStateTree() {
  std::vector<os::DeviceNodeFacts> tree;
  os::DeviceNodeFacts controller;
  controller.instanceId = kStateController;
  controller.present = true;
  controller.description = L"Intel(R) USB 3.0 eXtensible Host Controller";
  controller.classGuid = kUsbClass;
  controller.status = kStatusStarted;
  controller.problem = 0;
  controller.service = L"iusb3xhc";
  controller.driverVersion = L"1.0.10.255";
  tree.push_back(controller);
  os::DeviceNodeFacts hub;
  hub.instanceId = kStateRootHub;
  hub.present = true;
  hub.description = L"USB Root Hub (xHCI)";
  hub.classGuid = kUsbClass;
  hub.parentId = kStateController;
  hub.status = kStatusStarted;
  hub.problem = 0;
  hub.service = L"iusb3hub";
  tree.push_back(hub);
  for (const DeviceState& s : DongleStates()) tree.push_back(StateNode(s));
  os::DeviceNodeFacts mouse = StateNode({L"USB\\VID_046D&PID_C077\\5&MOUSE&0&9", true, 0, L"HidUsb", 9});
  mouse.description = L"USB Input Device";
  tree.push_back(mouse);
  // The interface of a composite dongle: its device is the finding, not each interface.
  tree.push_back(StateNode({L"USB\\VID_2E7B&PID_0055&MI_00\\7&N5WORKING&0&0000", true, 0, L"HidUsb", 1}));
  // StateNode parents every node on the root hub, so the interface is moved under its dongle
  // afterwards.
  tree.back().parentId = L"USB\\VID_2E7B&PID_0055\\N5WORKING";
  return tree;
}

}  // namespace sim
