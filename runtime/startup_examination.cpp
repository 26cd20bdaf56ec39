#include "runtime/startup_examination.h"

#include "core/file_ops.h"
#include "core/repair_log.h"
#include "core/runtime_detect.h"
#include "core/security_software.h"
#include "core/service_control.h"
#include "drivers/driver_inventory.h"
#include "runtime/environment_report.h"
#include "drivers/programdata_access.h"
#include "net/domain_check.h"
#include "sysinfo/sysinfo_logs.h"

namespace mendaro {

namespace {

void Call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace

StartupResult RunStartupExamination(const ProgressSink* sink, const StartupWindowSteps& steps,
                                    const StartupOptions& options) {
  constexpr const char* kTag = "InitializationThread";
  LogInfo(kTag, L"start");
  StartupResult result;
  Call(steps.begin);

  result.programDataOk = CheckProgramDataAccess(sink);
  if (!result.programDataOk) {
    LogError(kTag, 0, L"ProgramData inaccessible, start-up examination stopped");
    if (steps.progressEnd) steps.progressEnd(false);
    return result;
  }
  N5ProEnsureMendaroDataDir();

  const NetworkCheckResult network = CheckNetwork(sink, true, options.concurrentRequests, options.concurrentRequests);
  result.domainsOk = network.allOk;
  result.offline = network.offline;
  result.endpoints = network.results;

  CollectEnvironment(result.environment, result.offline ? 2 : 1);
  Call(steps.listDongles);

  result.securitySoftwareFound = DetectSecuritySoftware(result.securitySoftware);

  const KvInstallation runtime = DetectKvInstallation();
  const KorvelServiceStatus service = QueryKorvelServiceStatus();
  DriverFamilyStatus norva5, gen4, pellin;
  DetectNorva5Driver(norva5);
  DetectGen4Driver(gen4);
  DetectPellinDriver(pellin);
  SecuritySoftwareFindings security{result.securitySoftwareFound, result.securitySoftware};
  ReportEnvironmentCheck(sink, security, runtime, service, norva5, gen4, pellin,
                         result.environment);
  N5ProWriteFirstRunSysInfoLogIfNeeded(runtime, service, norva5, gen4, pellin, &result.environment);
  N5ProWriteKorvelSysInfoLog(runtime, service, norva5, gen4, pellin, &result.environment);

  result.installer = PrepareRuntimeInstallerAtStartup(sink, result.offline);
  result.installerReady = result.installer.ready != 0;

  // An update of the last run that the batch could not put in place is told once.
  result.lastUpdateFailure = ReportFailedUpdateOfLastRun(sink);
  if (!result.offline) result.update = N5ProCheckMendaroUpdate(sink);

  if (steps.progressEnd) steps.progressEnd(result.installerReady);
  LogInfo(kTag, L"done: programDataOk=1 domainsOk=%d offline=%d installerReady=%d",
          result.domainsOk ? 1 : 0, result.offline ? 1 : 0, result.installerReady ? 1 : 0);
  return result;
}

}  // namespace mendaro
