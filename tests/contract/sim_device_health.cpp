// The simulated twin of tests/contract/wine/device_health.sh: the two seeded USB nodes as the
// Win32 backend reads them under Wine, which answers the registry's properties and the
// driver key, but no node status (success with nothing filled in), no parent and no
// location paths.
#include "os/sim/SimPc.h"
#include "tests/contract/sim_setup.h"

namespace {

contract::SimSetupStep deviceHealth([](sim::SimPc& pc) {
  os::DeviceNodeFacts key;
  key.instanceId = L"USB\\VID_2E7B&PID_0055\\HEALTH1";
  key.present = true;
  key.hardwareIds = std::wstring(L"USB\\VID_2E7B&PID_0055") + L'\0' + L'\0';
  key.description = L"Korvel Norva5 Key";
  key.classGuid = L"{36FC9E60-C465-11CF-8056-444553540000}";
  key.service = L"KvUsbDrv";
  key.infPath = L"oem12.inf";
  key.provider = L"Korvel";
  key.driverVersion = L"2.4.1.7";
  key.driverDate = L"5-17-2023";
  key.locationInfo = L"Port_#0003.Hub_#0001";
  os::DeviceNodeFacts failed;
  failed.instanceId = L"USB\\VID_0000&PID_0002\\5&DESC&0&4";
  failed.present = true;
  failed.hardwareIds = std::wstring(L"USB\\UNKNOWN") + L'\0' + L'\0';
  failed.description = L"Unknown USB Device (Device Descriptor Request Failed)";
  failed.classGuid = L"{36FC9E60-C465-11CF-8056-444553540000}";
  failed.locationInfo = L"Port_#0004.Hub_#0001";
  pc.dev().treeNodes.push_back(key);
  pc.dev().treeNodes.push_back(failed);
  // Both are present devices of the enumerator "USB" for the dongle listing as well.
  for (const os::DeviceNodeFacts* n : {&key, &failed}) {
    os::UsbPresentDevice d;
    d.instanceId = n->instanceId;
    d.hardwareIdsRead = true;
    d.hardwareIds = *n->hardwareIds;
    pc.dev().usbDevices.push_back(d);
  }
});

}  // namespace
