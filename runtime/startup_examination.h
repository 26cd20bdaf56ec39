// What the program finds out about the PC once when its window opens: program-data access,
// network and the maker's endpoints, Windows, security software, runtime, service and
// drivers, the system-information logs, the installer a repair would need and a newer
// version of the program. Runs on a worker; the window's own steps are called back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "dongle/device_health.h"
#include "dongle/device_table.h"
#include "net/domain_check.h"
#include "net/self_update.h"
#include "runtime/startup_installer.h"
#include "sysinfo/system_environment.h"

namespace mendaro {

// The start-up's one look at the plugged-in dongles and at what Windows says about them:
// the listing, the report and the questions after it all use it.
struct StartupDongles {
  std::vector<DongleDeviceEntry> entries;
  std::vector<DeviceHealthFinding> health;
};

struct StartupResult {
  bool installerReady = false;
  bool domainsOk = false;
  bool offline = false;
  std::vector<EndpointResult> endpoints;  // the network check, in table order
  SystemEnvironment environment;
  UpdateCheckResult update;
  bool programDataOk = false;
  StartupInstallerResult installer;
  bool securitySoftwareFound = false;
  std::vector<std::wstring> securitySoftware;
  std::wstring lastUpdateFailure;  // the last run's update could not be put in place
  StartupDongles dongles;
};

// The window's parts of the sequence, each called on the examining thread and expected to
// return once the window has done its part. Empty ones are skipped.
struct StartupWindowSteps {
  std::function<void()> begin;                             // the activity line starts
  std::function<void(const StartupDongles&)> listDongles;  // the dongle listing
  std::function<void(bool installerReady)> progressEnd;    // the activity line ends
};

// How the independent network questions are asked: side by side (the default) or one after
// the other, as the benchmark compares them.
struct StartupOptions {
  bool concurrentRequests = true;
  // The network check beside the local steps (Windows facts, security software, runtime,
  // service, drivers) instead of before them.
  bool networkBesideLocalSteps = true;
};

StartupResult RunStartupExamination(const ProgressSink* sink, const StartupWindowSteps& steps,
                                    const StartupOptions& options = {});

}  // namespace mendaro
