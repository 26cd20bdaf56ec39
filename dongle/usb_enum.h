// Which dongles are plugged in: the DOS device names of the global namespace, then (when
// they show none) the present USB devices of Plug and Play, then (when those show none) a
// walk over the USB hub tree reading each attached device's VID/PID. Nothing is cached:
// every caller asks afresh.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dongle/device_table.h"
#include "os/Os.h"

namespace mendaro {

std::vector<DongleDeviceEntry> GetGlobalDosDevices();
std::vector<DongleDeviceEntry> EnumerateDonglesViaSetupDiUsb(bool fullLog);
std::vector<DongleDeviceEntry> EnumerateDonglesViaUsbHubStack(bool fullLog);

// The hub walk's steps.
void EnumerateHubPorts(os::DeviceHandle hub, const std::wstring& path, const std::string& label,
                       std::vector<DongleDeviceEntry>& result, std::set<std::string>& seen,
                       bool fullLog, int depth);
bool QueryPortConnection(os::DeviceHandle hub, uint32_t port, uint16_t* vendorId,
                         uint16_t* productId, bool* isHub, uint32_t* connectionStatus,
                         uint32_t* error = nullptr);
void MatchHubStackDevice(std::vector<DongleDeviceEntry>& result, std::set<std::string>& seen,
                         uint16_t vendorId, uint16_t productId, const std::string& portLabel,
                         bool fullLog);
bool NormalizeDevicePath(os::DeviceHandle hub, uint32_t port, std::wstring& path);

struct UsbDongleSummary {
  uint32_t hasNorva4 = 0;
  uint32_t hasNorva5 = 0;
  uint32_t hasAny = 0;
};

UsbDongleSummary N5ProDetectUsbDongles();
bool N5ProShouldPromptOccupationRepair();
bool N5ProHasAnyUsbDongle();
// The same answers from a listing the caller has already read, so that several questions
// about one moment ask the system once.
UsbDongleSummary SummarizeUsbDongles(const std::vector<DongleDeviceEntry>& entries);
bool OccupationPromptFamilyIn(const std::vector<DongleDeviceEntry>& entries);
bool AnyUsbDongleIn(const std::vector<DongleDeviceEntry>& entries);

// Per-device lines are written on the first enumeration of the process only. Tests start
// over with this.
void ResetDongleEnumerationLogForTest();

}  // namespace mendaro
