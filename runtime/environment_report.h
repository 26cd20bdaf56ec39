// The start-up block that says what was found about the pieces the dongles need: security
// software, the runtime, its service, the three kernel drivers, memory integrity and CPU
// virtualization. It formats findings gathered by the caller and gathers nothing itself.
#pragma once

#include <string>
#include <vector>

#include "core/progress.h"
#include "core/runtime_detect.h"
#include "core/service_control.h"
#include "drivers/driver_inventory.h"
#include "sysinfo/system_environment.h"

namespace mendaro {

struct SecuritySoftwareFindings {
  bool found = false;
  std::vector<std::wstring> products;  // Chinese labels, in detection order
};

// The lines ④ to ⑪ in order, without the section title and end.
std::vector<std::wstring> EnvironmentCheckLines(const SecuritySoftwareFindings& security,
                                                const KvInstallation& runtime,
                                                const KorvelServiceStatus& service,
                                                const DriverFamilyStatus& norva5,
                                                const DriverFamilyStatus& gen4,
                                                const DriverFamilyStatus& pellin,
                                                const SystemEnvironment& system);

// The block as progress lines: "环境检查：" as a section title, the lines, the section end.
void ReportEnvironmentCheck(const ProgressSink* sink, const SecuritySoftwareFindings& security,
                            const KvInstallation& runtime, const KorvelServiceStatus& service,
                            const DriverFamilyStatus& norva5, const DriverFamilyStatus& gen4,
                            const DriverFamilyStatus& pellin, const SystemEnvironment& system);

// Labels joined with "、".
std::wstring JoinWithChineseComma(const std::vector<std::wstring>& items);

}  // namespace mendaro
