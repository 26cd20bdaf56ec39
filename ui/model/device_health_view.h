// What the window, the command line and the support page make of the device health
// findings: the remedy's facts read from this PC (the SHA-2 patch state), the "Device
// health" section of the dongle listing, the start-up report's lines and the JSON record.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "core/progress.h"
#include "dongle/device_health.h"

namespace mendaro::ui {

inline const TextPair kDeviceHealthTitle{L"设备状态（Windows 报告）：", L"Device health (as Windows reports it):"};

// Windows 6.0/6.1 and whether this PC's SHA-2 patches are all installed.
RemedyContext CurrentRemedyContext();

// The section's lines: per device its state, driver, place and remedy; one line when no
// dongle device is known to the system.
std::vector<TextPair> DeviceHealthLines(const std::vector<DeviceHealthFinding>& findings,
                                        const RemedyContext& context);

// One line per dongle with a problem (present, not working, its state reported), with its
// remedy.
std::vector<TextPair> StartupHealthLines(const std::vector<DeviceHealthFinding>& findings,
                                         const RemedyContext& context);

// The remedies' offers of the present devices, in device order, without repeats.
std::vector<RemedyOffer> HealthOffers(const std::vector<DeviceHealthFinding>& findings,
                                      const RemedyContext& context);

// Keys as app/cli/report.schema.json's deviceHealth.
nlohmann::json DeviceHealthJson(const std::vector<DeviceHealthFinding>& findings,
                                const RemedyContext& context);

}  // namespace mendaro::ui
