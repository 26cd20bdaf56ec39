// One reading of what the repairs can change on this PC: program-data access, the runtime,
// its service, the three driver families, the plugged-in dongles and what Windows says about
// them, and the SHA-2 patch state of a Windows 6.0/6.1 system. The findings, the plan and the
// verification after a repair are all made from such readings, so the look before a repair
// and the look after it ask exactly the same detectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime_detect.h"
#include "core/service_control.h"
#include "dongle/device_health.h"
#include "dongle/usb_enum.h"
#include "drivers/driver_inventory.h"
#include "win7patch/sha2_patch.h"

namespace mendaro::diagnosis {

struct PatchReading {
  std::wstring name;  // "KB4474419"
  PatchState state = PatchState::NotFound;
};

// Windows 6.0 and 6.1 only.
struct Sha2Reading {
  std::wstring windows;   // display name
  uint32_t servicePack = 0;
  bool canPatchDirectly = false;
  std::vector<PatchReading> updates;
  bool allInstalled = false;
  bool anyPending = false;  // staged, active after a restart
};

struct PcState {
  bool programDataOk = false;
  KvInstallation runtime;
  KorvelServiceStatus service;
  bool norva5DriverFound = false, norva4DriverFound = false, pellinDriverFound = false;
  DriverFamilyStatus norva5Driver, norva4Driver, pellinDriver;
  UsbDongleSummary dongles;
  std::vector<DeviceHealthFinding> health;
  std::optional<Sha2Reading> sha2;
};

// Reads every detector once, in the order the start-up examination asks them.
PcState ReadPcState();
Sha2Reading ReadSha2State(const OsEnvironment& env);
std::optional<Sha2Reading> ReadSha2StateIfAffected();

}  // namespace mendaro::diagnosis
