#include "runtime/system_repairs.h"

#include "core/format.h"
#include "core/process_runner.h"
#include "core/repair_log.h"
#include "os/Os.h"

namespace mendaro {

bool N5ProResetWinsock(const ProgressSink* sink) {
  constexpr const char* kTag = "N5ProResetWinsock";
  LogInfo(kTag, L"start");
  // netsh by its absolute path (the 64-bit one under WOW64, which resets both catalogues),
  // so that the exit code is netsh's own and not the command interpreter's.
  const std::wstring netsh = SystemToolPath(L"netsh.exe");
  LogDebug(kTag, L"cmd=%s winsock reset", netsh);
  auto run = os::os().processes().RunCaptured(netsh, L"\"" + netsh + L"\" winsock reset", true);
  if (run.stage != os::CapturedRun::Stage::Done) {
    LogError(kTag, run.error, L"netsh winsock reset failed");
    ReportLine(sink, Fmt(L"netsh winsock reset 执行失败，错误 %lu", run.error));
    return false;
  }
  std::wstring output = os::os().system().DecodeAnsi(run.output);
  if (output.size() > kLoggedOutputMax) output = output.substr(0, kLoggedOutputMax) + L"...";
  LogDebug(kTag, L"exitCode=%lu output=%s", run.exitCode, output);
  if (run.exitCode != 0) {
    LogError(kTag, run.exitCode, L"netsh winsock reset exit non-zero");
    ReportLine(sink, Fmt(L"netsh winsock reset 执行失败，退出码 %lu", run.exitCode));
    return false;
  }
  LogInfo(kTag, L"done");
  ReportLine(sink, L"netsh winsock reset 执行完成");
  return true;
}

bool N5ProRepairTrustedInstaller(const ProgressSink* sink) {
  constexpr const char* kTag = "N5ProRepairTrustedInstaller";
  LogInfo(kTag, L"start");
  // Written through the service manager exactly as Windows ships it: the service manager
  // expands %SystemRoot% from the system's own environment at start. Letting cmd expand it
  // would write whatever the user's environment holds into a service run as SYSTEM.
  uint32_t e = 0;
  if (!os::os().services().SetBinaryPath(L"TrustedInstaller", kTrustedInstallerBinaryPath, &e)) {
    LogError(kTag, e, L"config TrustedInstaller binpath failed");
    ReportLine(sink, Fmt(L"TrustedInstaller服务修复失败，错误 %lu", e));
    return false;
  }
  LogInfo(kTag, L"done");
  ReportLine(sink, L"TrustedInstaller服务修复完成");
  return true;
}

}  // namespace mendaro
