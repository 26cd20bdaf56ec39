/*
 * Finds, reports on and changes the runtime's Windows service. FindKorvelService is the lookup
 * every other function uses: it enumerates the services and takes the first whose display or key
 * name equals the known name, ignoring case. On top of it sit the status query, starting the
 * service with sc and polling while it stays START_PENDING, and switching a manual or disabled
 * start type to automatic. An after-repair check ties these together and names any detected
 * security products. Around log collection, sc stop or start is run, with a summary line and a
 * pause. Progress lines go to the sink and to the repair log.
 */
#include "core/service_control.h"

#include "core/file_ops.h"
#include "core/process_runner.h"
#include "core/repair_log.h"
#include "core/security_software.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

// sc takes the service (key) name; the found name is used so that a service whose key
// differs from its display name is still started and stopped. An unknown service falls
// back to the display name, which sc then reports as missing.
std::wstring ScName() {
  std::wstring name;
  // Both a failed lookup and an empty key name fall back to the known display name.
  if (!FindKorvelService(&name, nullptr) || name.empty()) name = kKorvelServiceName;
  return name;
}

void AppendSummary(const std::wstring& summaryFile, const std::wstring& line) {
  std::wstring l = line;
  // Cut to 383 characters before the line is appended.
  if (l.size() > 383) l.resize(383);  // formatted in a buffer of 384 characters
  AppendLineUtf8(summaryFile, l);
}

}  // namespace

// Service manager state codes 1 to 7. Any other value, including the 0 that a failed lookup
// leaves, reads UNKNOWN.
std::wstring ServiceStateName(uint32_t state) {
  switch (state) {
    case 1: return L"STOPPED";
    case 2: return L"START_PENDING";
    case 3: return L"STOP_PENDING";
    case 4: return L"RUNNING";
    case 5: return L"CONTINUE_PENDING";
    case 6: return L"PAUSE_PENDING";
    case 7: return L"PAUSED";
  }
  return L"UNKNOWN";
}

static std::wstring StartTypeLabelEnglish(uint32_t startType) {
  switch (startType) {
    case 0: return L"Boot";
    case 1: return L"System";
    case 2: return L"Automatic";
    case 3: return L"Manual";
    case 4: return L"Disabled";
  }
  return L"Unknown";
}

// Start-type codes 0 to 4 (boot, system, automatic, manual, disabled) in the Chinese wording the
// views show.
std::wstring StartTypeLabel(uint32_t startType) {
  switch (startType) {
    case 0: return L"引导";
    case 1: return L"系统";
    case 2: return L"自动";
    case 3: return L"手动";
    case 4: return L"已禁用";
  }
  return L"未知";
}

bool FindKorvelService(std::wstring* serviceName, uint32_t* state) {
  // Outputs are cleared first, so a false return leaves "" and 0.
  if (serviceName) serviceName->clear();
  if (state) *state = 0;
  uint32_t e = 0;
  auto list = os::os().services().Enumerate(&e);
  if (!list) return false;
  for (auto& s : *list) {
    if (text::EqualsNoCase(s.displayName, kKorvelServiceName) ||
        text::EqualsNoCase(s.serviceName, kKorvelServiceName)) {
      if (serviceName) *serviceName = s.serviceName;
      if (state) *state = s.state;
      return true;
    }
  }
  return false;
}

namespace {
// Maps a shown Chinese label back to English by trying each code from 0 to 4. The unknown label,
// or any other text, gives "Unknown".
std::wstring StartTypeLabelEnglishOf(const std::wstring& label) {
  for (uint32_t t = 0; t <= 4; ++t)
    if (StartTypeLabel(t) == label) return StartTypeLabelEnglish(t);
  return L"Unknown";
}
}  // namespace

KorvelServiceStatus QueryKorvelServiceStatus() {
  KorvelServiceStatus r;
  std::wstring name;
  uint32_t state = 0;
  if (!FindKorvelService(&name, &state)) return r;
  uint32_t e = 0;
  // A configuration that cannot be read is not automatic and shows as unknown (type 0 would
  // read as "boot").
  std::optional<uint32_t> startType = os::os().services().QueryStartType(name, &e);
  r.found = true;
  // Only RUNNING counts; a service still in START_PENDING reads as not running.
  r.running = state == os::kServiceRunning;
  r.autoStart = startType == os::kStartAuto;
  r.stateName = ServiceStateName(state);
  r.startTypeLabel = startType ? StartTypeLabel(*startType) : L"未知";
  return r;
}

// Returns true when the service already runs, or reaches RUNNING after sc start. Returns false
// when it is not found, stays in another state, or can no longer be found after the start.
bool N5ProEnsureKorvelServiceRunning(const ProgressSink* sink) {
  const char* tag = "N5ProEnsureKorvelServiceRunning";
  auto say = [&](const std::wstring& line) {
    ReportLine(sink, line);
    LogInfo(tag, L"%s", line);
  };
  LogInfo(tag, L"check %s", kKorvelServiceName);
  std::wstring name;
  uint32_t state = 0;
  if (!FindKorvelService(&name, &state)) {
    say(L"[Korvel Service] 未找到该服务（可能尚未安装 kv）");
    return false;
  }
  if (state == os::kServiceRunning) {
    say(L"[Korvel Service] 服务已在运行（状态: RUNNING）");
    return true;
  }
  ReportLine(sink, Fmt(L"[Korvel Service] 服务未运行（当前状态: %s），正在尝试启动...", ServiceStateName(state)),
             Fmt(L"[Korvel Service] not running (state: %s); trying to start it...", ServiceStateName(state)));
  LogInfo(tag, L"[Korvel Service] 服务未运行（当前状态: %s），正在尝试启动...", ServiceStateName(state));
  std::wstring output;
  // The sc output is only logged; success is judged by the service state polled afterwards.
  N5ProExecuteCommand(L"sc start \"" + name + L"\"", output);
  LogDebug(tag, L"sc start output: %s", output);

  auto& clock = os::os().clock();
  // The start time is taken before the first wait, so that wait counts against
  // kServiceStartLimitMs.
  const uint64_t started = clock.TickCount64();
  clock.Sleep(kServiceStartFirstWaitMs);
  bool found = FindKorvelService(nullptr, &state);
  // A slow service stays START_PENDING for a while; giving up at once would send the caller
  // into a Winsock reset and a reinstall for nothing.
  if (found && state == os::kServiceStartPending) {
    LogInfo(tag, L"still START_PENDING, polling every %lu ms up to %lu ms", kServiceStartPollMs,
            kServiceStartLimitMs);
    // The loop ends when the state changes, the service disappears, or the limit is used up. The
    // limit is checked before each sleep, so the last wait can overrun it by up to
    // kServiceStartPollMs.
    while (found && state == os::kServiceStartPending &&
           clock.TickCount64() - started < kServiceStartLimitMs) {
      clock.Sleep(kServiceStartPollMs);
      found = FindKorvelService(nullptr, &state);
    }
  }
  if (found && state == os::kServiceRunning) {
    ReportLine(sink, L"[Korvel Service] 启动成功，服务已运行");
    LogInfo(tag, L"started OK");
    return true;
  }
  // The service is still there but not running: for example STOPPED after a failed start, or still
  // START_PENDING when the limit ran out.
  if (found) {
    std::wstring line = Fmt(L"[Korvel Service] 启动后仍未运行（状态: %s），请手动检查服务或重启电脑",
                            ServiceStateName(state));
    ReportLine(sink, line);
    LogError(tag, 0, L"%s", line);
    return false;
  }
  ReportLine(sink, L"[Korvel Service] 启动后无法查询服务状态");
  LogError(tag, 0, L"query failed after sc start");
  return false;
}

// Changes only a manual or disabled start type. Boot, system, automatic and unrecognised types are
// logged and left as they are.
void N5ProEnsureKorvelServiceAutoStart(const ProgressSink* sink) {
  const char* tag = "N5ProEnsureKorvelServiceAutoStart";
  std::wstring name;
  if (!FindKorvelService(&name, nullptr)) {
    LogDebug(tag, L"service not found");
    return;
  }
  auto& services = os::os().services();
  uint32_t e = 0;
  auto step = os::Services::Step::None;
  // step records which stage failed, so the log names the failed call: OpenManager or OpenService,
  // and any other step is logged as the configuration query.
  auto startType = services.QueryStartTypeForChange(name, &step, &e);
  if (!startType) {
    if (step == os::Services::Step::OpenManager) LogError(tag, e, L"OpenSCManager failed");
    else if (step == os::Services::Step::OpenService) LogError(tag, e, L"OpenService failed, name=%s", name);
    else LogError(tag, e, L"QueryServiceConfig failed");
    return;
  }
  switch (*startType) {
    case os::kStartBoot:
    case os::kStartSystem:
      LogInfo(tag, L"skip non-manual/disabled type=%lu (%s)", *startType, StartTypeLabel(*startType));
      return;
    case os::kStartAuto:
      LogInfo(tag, L"already auto");
      return;
    case os::kStartDemand:
    case os::kStartDisabled: {
      std::wstring line = Fmt(L"[Korvel Service] 启动类型为「%s」，尝试修改为自动...",
                              StartTypeLabel(*startType));
      ReportLine(sink, line,
                 Fmt(L"[Korvel Service] start type is %s; changing it to Automatic...",
                     StartTypeLabelEnglish(*startType)));
      LogInfo(tag, L"%s", line);
      // Reset so that a failing SetStartType reports its own error code, not one left from the
      // query.
      e = 0;
      if (services.SetStartType(name, os::kStartAuto, &e)) {
        ReportLine(sink, L"[Korvel Service] 启动类型已修改为自动");
        LogInfo(tag, L"set SERVICE_AUTO_START OK");
      } else {
        ReportLine(sink, Fmt(L"[Korvel Service] 修改启动类型失败，错误代码: %lu", e));
        LogError(tag, e, L"ChangeServiceConfig failed");
      }
      return;
    }
    default:
      LogInfo(tag, L"skip non-manual/disabled type=%lu (%s)", *startType, StartTypeLabel(*startType));
      return;
  }
}

// Reports the state and start type, then returns if the start type is already automatic. Otherwise
// it tries the change, shows the state queried again, and lists detected security products. The
// security check therefore runs only when the start type was not automatic.
void N5ProCheckKorvelServiceAfterRepair(const ProgressSink* sink) {
  const char* tag = "N5ProCheckKorvelServiceAfterRepair";
  KorvelServiceStatus st = QueryKorvelServiceStatus();
  if (!st.found) {
    ReportLine(sink, L"[Korvel Service] 未找到该服务（可能尚未安装 kv）");
    LogInfo(tag, L"service not found");
    return;
  }
  std::wstring line =
      Fmt(L"[Korvel Service] 当前状态：%s，启动类型：%s", st.stateName, st.startTypeLabel);
  ReportLine(sink, line);
  LogInfo(tag, L"%s", line);
  if (st.autoStart) {
    ReportLine(sink, L"[Korvel Service] 启动类型已为自动");
    return;
  }
  ReportLine(sink, L"[Korvel Service] 启动类型不是自动，尝试修改为自动...");
  N5ProEnsureKorvelServiceAutoStart(sink);
  // Queried again whether or not the change succeeded, so the line shows what the service manager
  // now holds.
  KorvelServiceStatus after = QueryKorvelServiceStatus();
  if (after.found)
    ReportLine(sink, Fmt(L"[Korvel Service] 修改后：状态 %s，启动类型 %s", after.stateName,
                         after.startTypeLabel),
               Fmt(L"[Korvel Service] after the change: state %s, start type %s", after.stateName,
                   StartTypeLabelEnglishOf(after.startTypeLabel)));
  std::vector<std::wstring> products;
  if (DetectSecuritySoftware(products)) {
    ReportLine(sink, L"检测到以下安全软件，可能会对服务自启动做限制：",
               L"The following security software was detected; it may restrict the service's automatic start:");
    // The English line puts the label in quotes; the Chinese one shows it bare.
    for (auto& p : products) ReportLine(sink, L"  - " + p, L"  - \"" + p + L"\"");  // a product's name
    ReportLine(sink, L"建议重启电脑后重新检查 kv 服务状态",
               L"Reboot the PC, then check the KV service state again");
  }
}

namespace {

// sc stop / sc start around the log collection: the key name found, the summary line and a
// pause for the service process to let go of (or take up) its log files.
void ScForCollection(const wchar_t* verb, const std::wstring& summaryTail,
                     const std::wstring& summaryFile, uint32_t pauseMs) {
  const char* tag = "N5ProCollectSystemInfo";
  std::wstring name = ScName();
  LogInfo(tag, L"sc %s %s", verb, name);
  std::wstring output;
  N5ProExecuteCommand(Fmt(L"sc %s \"%s\"", verb, name), output);
  LogDebug(tag, L"sc %s output: %s", verb, output);
  // The summary shows the known service name, while sc was given the key name found by ScName.
  AppendSummary(summaryFile, Fmt(L"[Service] 已执行 sc %s \"%s\"%s", verb, kKorvelServiceName,
                                 summaryTail));
  // The pause runs whatever sc reported.
  os::os().clock().Sleep(pauseMs);
}

}  // namespace

void StopKorvelServiceForCollection(const ProgressSink* sink, const std::wstring& summaryFile) {
  ReportLine(sink, L"正在停止 Korvel Service，以便完整收集 kv 日志...");
  // Waits 3000 ms after the stop, so the service process lets go of its log files before they are
  // collected.
  ScForCollection(L"stop", L"，等待进程释放日志文件...", summaryFile, 3000);
}

void StartKorvelServiceAfterCollection(const ProgressSink* sink, const std::wstring& summaryFile) {
  ReportLine(sink, L"正在重新启动 Korvel Service...");
  // Waits 2000 ms after the start, with no tail text on the summary line.
  ScForCollection(L"start", L"", summaryFile, 2000);
}

}  // namespace mendaro
