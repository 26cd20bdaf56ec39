// The simulated twin of tests/contract/wine/dongle.sh: the USB devices seeded for SetupAPI.
#include "os/sim/SimPc.h"
#include "tests/contract/sim_setup.h"

namespace {

os::UsbPresentDevice Device(const std::wstring& instance, std::initializer_list<std::wstring> ids) {
  os::UsbPresentDevice d;
  d.instanceId = instance;
  d.hardwareIdsRead = true;
  for (auto& id : ids) {
    d.hardwareIds += id;
    d.hardwareIds.push_back(0);
  }
  d.hardwareIds.push_back(0);
  return d;
}

contract::SimSetupStep dongle([](sim::SimPc& pc) {
  // Other areas add devices of their own: this area's are added, not assigned.
  const std::vector<os::UsbPresentDevice> devices = {
      Device(L"USB\\VID_2E7B&PID_0071\\PL0001", {L"USB\\VID_2E7B&PID_0071&REV_0100", L"USB\\VID_2E7B&PID_0071"}),
      Device(L"USB\\VID_04B9&PID_8001\\SN77", {L"USB\\VID_04B9&PID_8001&REV_0200", L"USB\\VID_04B9&PID_8001"}),
      Device(L"USB\\VID_1234&PID_5678\\OTHER", {L"USB\\VID_1234&PID_5678&REV_0001", L"USB\\VID_1234&PID_5678"}),
  };
  pc.dev().usbDevices.insert(pc.dev().usbDevices.begin(), devices.begin(), devices.end());
  pc.fs().AddFolder(L"C:\\contract\\devices");
  pc.fs().AddFile(L"C:\\contract\\devices\\USBPDO-7");
  pc.fs().AddFile(L"C:\\contract\\devices\\USBPDO-8");
});

}  // namespace
