#include "runtime/startup_examination.h"

#include <system_error>
#include <thread>

#include "core/file_ops.h"
#include "core/format.h"
#include "core/repair_log.h"
#include "core/runtime_detect.h"
#include "core/security_software.h"
#include "core/service_control.h"
#include "core/thread_guard.h"
#include "dongle/usb_enum.h"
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

// How long each step of the examination took, told as one detail line at the end, so a slow
// start-up on a user's PC shows in the repair log where its time went.
class StepTimes {
 public:
  StepTimes() : start_(os::os().clock().TickCount64()), last_(start_) {}
  void Done(const wchar_t* chinese, const wchar_t* english) {
    const uint64_t now = os::os().clock().TickCount64();
    chinese_ += Fmt(L"%s %llu，", chinese, static_cast<unsigned long long>(now - last_));
    english_ += Fmt(L"%s %llu, ", english, static_cast<unsigned long long>(now - last_));
    last_ = now;
  }
  // A step that ran beside the others: its own duration, not counted in the total.
  void Note(const wchar_t* chinese, const wchar_t* english, uint64_t ms) {
    chinese_ += Fmt(L"%s %llu，", chinese, static_cast<unsigned long long>(ms));
    english_ += Fmt(L"%s %llu, ", english, static_cast<unsigned long long>(ms));
  }
  void Report(const ProgressSink* sink) const {
    const auto total = static_cast<unsigned long long>(last_ - start_);
    ReportLine(sink, Fmt(L"启动各步耗时（毫秒）：%s合计 %llu", chinese_, total),
               Fmt(L"Start-up steps (ms): %stotal %llu", english_, total));
  }

 private:
  uint64_t start_, last_;
  std::wstring chinese_, english_;
};

// Joins a helper thread however the examination leaves its scope: a joinable thread that is
// destroyed, as an exception would leave it, ends the process.
struct JoinOnExit {
  std::thread& thread;
  ~JoinOnExit() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

StartupResult RunStartupExamination(const ProgressSink* sink, const StartupWindowSteps& steps,
                                    const StartupOptions& options) {
  constexpr const char* kTag = "InitializationThread";
  LogInfo(kTag, L"start");
  StartupResult result;
  Call(steps.begin);
  StepTimes times;

  result.programDataOk = CheckProgramDataAccess(sink);
  times.Done(L"数据目录", L"program data");
  if (!result.programDataOk) {
    LogError(kTag, 0, L"ProgramData inaccessible, start-up examination stopped");
    if (steps.progressEnd) steps.progressEnd(false);
    times.Report(sink);
    return result;
  }
  N5ProEnsureMendaroDataDir();

  // The network check waits on the network; the local steps below do not need its answer.
  // It runs beside them on a thread of its own and its lines are told afterwards, where the
  // report has them.
  HeldLines networkLines;
  NetworkCheckResult network;
  uint64_t networkMs = 0;
  auto checkNetwork = [&](const ProgressSink* to) {
    const uint64_t started = os::os().clock().TickCount64();
    network = CheckNetwork(to, true, options.concurrentRequests, options.concurrentRequests);
    networkMs = os::os().clock().TickCount64() - started;
  };
  std::thread networkThread;
  const JoinOnExit joinNetwork{networkThread};
  if (options.networkBesideLocalSteps) {
    try {
      networkThread = std::thread([&] { RunCatchingAll(kTag, [&] { checkNetwork(networkLines.sink()); }); });
    } catch (const std::system_error&) {
      // No thread to be had: the check runs here, in its place.
    }
  }
  if (!networkThread.joinable()) {
    checkNetwork(sink);
    times.Done(L"网络", L"network");
  }

  CollectEnvironment(result.environment, 0);
  times.Done(L"系统信息", L"Windows facts");
  result.securitySoftwareFound = DetectSecuritySoftware(result.securitySoftware);
  times.Done(L"防护软件", L"security software");
  const KvInstallation runtime = DetectKvInstallation();
  times.Done(L"运行时", L"runtime");
  const KorvelServiceStatus service = QueryKorvelServiceStatus();
  times.Done(L"服务", L"service");
  DriverFamilyStatus norva5, gen4, pellin;
  DetectNorva5Driver(norva5);
  DetectGen4Driver(gen4);
  DetectPellinDriver(pellin);
  times.Done(L"驱动", L"drivers");
  // The plugged-in dongles and their state, read here while the network is still asked;
  // the window's listing and everything after it use this one reading.
  result.dongles.entries = GetGlobalDosDevices();
  result.dongles.health = ReadDongleHealth();
  times.Done(L"加密狗读取", L"dongles read");

  if (networkThread.joinable()) {
    networkThread.join();
    networkLines.Replay(sink);
    times.Done(L"等待网络", L"waiting for the network");
    times.Note(L"网络（同时进行）", L"network (alongside)", networkMs);
  }
  result.domainsOk = network.allOk;
  result.offline = network.offline;
  result.endpoints = network.results;
  result.environment.networkState = result.offline ? 2 : 1;

  // The update check needs only the network's verdict: it runs beside the steps below and
  // its lines are told at its place.
  HeldLines updateLines;
  std::thread updateThread;
  const JoinOnExit joinUpdate{updateThread};
  auto checkUpdate = [&](const ProgressSink* to) { result.update = N5ProCheckMendaroUpdate(to); };
  if (!result.offline && options.networkBesideLocalSteps) {
    try {
      updateThread = std::thread([&] { RunCatchingAll(kTag, [&] { checkUpdate(updateLines.sink()); }); });
    } catch (const std::system_error&) {
      // No thread to be had: the check runs in its place.
    }
  }

  if (steps.listDongles) steps.listDongles(result.dongles);
  times.Done(L"加密狗列表", L"dongle list");

  SecuritySoftwareFindings security{result.securitySoftwareFound, result.securitySoftware};
  ReportEnvironmentCheck(sink, security, runtime, service, norva5, gen4, pellin,
                         result.environment);
  times.Done(L"环境报告", L"environment report");
  N5ProWriteFirstRunSysInfoLogIfNeeded(runtime, service, norva5, gen4, pellin, &result.environment);
  N5ProWriteKorvelSysInfoLog(runtime, service, norva5, gen4, pellin, &result.environment);
  times.Done(L"系统信息日志", L"system information logs");

  result.installer =
      PrepareRuntimeInstallerAtStartup(sink, result.offline, SummarizeUsbDongles(result.dongles.entries));
  result.installerReady = result.installer.ready != 0;
  times.Done(L"安装包", L"installer");

  // An update of the last run that the batch could not put in place is told once.
  result.lastUpdateFailure = ReportFailedUpdateOfLastRun(sink);
  if (updateThread.joinable()) {
    updateThread.join();
    updateLines.Replay(sink);
  } else if (!result.offline) {
    checkUpdate(sink);
  }
  times.Done(L"程序更新", L"program update");

  if (steps.progressEnd) steps.progressEnd(result.installerReady);
  times.Report(sink);
  LogInfo(kTag, L"done: programDataOk=1 domainsOk=%d offline=%d installerReady=%d",
          result.domainsOk ? 1 : 0, result.offline ? 1 : 0, result.installerReady ? 1 : 0);
  return result;
}

}  // namespace mendaro
