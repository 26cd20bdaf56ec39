// Two plain-text snapshots for support: RepairLog\sysinfo.log, written once on the first run
// on a PC (the fixed facts of the machine), and RepairLog\N5\sysinfo_YYYYMMDD.log, which
// receives one snapshot of the runtime's state on every start and every log collection.
#pragma once

#include <string>

#include "core/runtime_detect.h"
#include "core/service_control.h"
#include "drivers/driver_inventory.h"
#include "sysinfo/system_environment.h"

namespace mendaro {

constexpr const wchar_t* kFirstRunSysInfoLog = L"C:\\ProgramData\\korvel\\RepairLog\\sysinfo.log";

// The environment is optional (null: its lines are left out of the block).
std::wstring RuntimeStatusBlock(const KvInstallation& kv, const KorvelServiceStatus& service,
                                const DriverFamilyStatus& norva5, const DriverFamilyStatus& gen4,
                                const DriverFamilyStatus& pellin, const SystemEnvironment* env);
std::wstring DriverFamilyLines(const std::wstring& familyLabel, const DriverFamilyStatus& status);
std::wstring DriverPlaceLine(const std::wstring& familyLabel, const std::wstring& placeLabel,
                             bool found, const std::wstring& version, const std::wstring& path);

bool N5ProWriteFirstRunSysInfoLogIfNeeded(const KvInstallation& kv,
                                          const KorvelServiceStatus& service,
                                          const DriverFamilyStatus& norva5,
                                          const DriverFamilyStatus& gen4,
                                          const DriverFamilyStatus& pellin,
                                          const SystemEnvironment* env);
bool N5ProWriteKorvelSysInfoLog(const KvInstallation& kv, const KorvelServiceStatus& service,
                                const DriverFamilyStatus& norva5, const DriverFamilyStatus& gen4,
                                const DriverFamilyStatus& pellin, const SystemEnvironment* env);

// Fills the environment (network not checked), runtime, service and driver records afresh
// and writes both files, as a log collection does. True when the daily snapshot was written.
bool N5ProWriteSysInfoLogsNow();

}  // namespace mendaro
