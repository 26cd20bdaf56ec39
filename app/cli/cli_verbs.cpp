#include "app/cli/cli_verbs.h"

#include "core/format.h"
#include "core/repair_job_guard.h"
#include "core/runtime_detect.h"
#include "core/service_control.h"
#include "dongle/device_health.h"
#include "dongle/dongle_families.h"
#include "dongle/handle_scan.h"
#include "dongle/lock_info.h"
#include "dongle/process_kill.h"
#include "dongle/usb_enum.h"
#include "drivers/driver_inventory.h"
#include "runtime/norva4_repair.h"
#include "net/domain_check.h"
#include "os/Os.h"
#include "os/text.h"
#include "runtime/one_click_repair.h"
#include "runtime/startup_examination.h"
#include "runtime/startup_installer.h"
#include "runtime/win7_strategy.h"
#include "sysinfo/log_collection.h"
#include "core/ui_language.h"
#include "net/self_update.h"
#include "ui/model/device_health_view.h"
#include "ui/model/diagnostics.h"
#include "ui/model/findings.h"
#include "ui/model/log_model.h"
#include "ui/model/startup_report.h"
#include "ui/model/support_page.h"

namespace mendaro::cli {

namespace {

using nlohmann::json;

std::string U(const std::wstring& wide) { return Utf8(wide); }

json DeviceEntries(const std::vector<DongleDeviceEntry>& entries) {
  json list = json::array();
  for (const DongleDeviceEntry& e : entries)
    list.push_back({{"dos", e.dos}, {"target", e.target}, {"name", e.dogName}});
  return list;
}

json Lines(const std::vector<std::wstring>& lines) {
  json list = json::array();
  for (const std::wstring& l : lines) list.push_back(U(l));
  return list;
}

// The lock listing of one family, the way the window shows it: a section, its lines.
json FamilyLocks(CliReport& report, bool wanted, const TextPair& title, std::vector<TextPair> (*list)()) {
  if (!wanted) return nullptr;
  ProgressSink sink = report.Sink();
  ReportSectionTitle(&sink, title.chinese, title.english);
  std::vector<std::wstring> lines;
  for (const TextPair& line : list()) {
    ReportLine(&sink, line);
    lines.push_back(line.chinese);
  }
  ReportSectionEnd(&sink);
  return Lines(lines);
}

// The steps of a one-click repair, as the plan a run without --yes prints.
std::vector<TextPair> RepairPlan(RepairTarget target) {
  if (target == RepairTarget::Norva4)
    return {
        {L"取得Norva4驱动包（本机或下载）并解压驱动向导 DrvPilot3.exe",
         L"Obtain the Norva4 driver package (local or downloaded) and unpack the DrvPilot3.exe wizard"},
        {L"从系统驱动库清除旧提供商的驱动包", L"Remove the former provider's packages from the driver store"},
        {L"静默运行驱动向导：先卸载，再安装Norva4驱动",
         L"Run the wizard silently: uninstall, then install the Norva4 driver"},
    };
  return {
      {L"Windows 7 类系统：按 --sp1 与 --win7-strategy 决定 SP1 与 SHA-2 补丁或兼容版运行环境",
       L"Windows 7 class systems: SP1 and the SHA-2 patches or the compatible runtime as --sp1 and --win7-strategy say"},
      {L"从系统驱动库清除厂商驱动包，停止服务并清理运行环境的服务文件",
       L"Remove the maker's driver packages, stop the service and clear the runtime's service files"},
      {L"卸载非默认目录中的运行环境，静默安装运行环境",
       L"Uninstall a runtime in a non-default folder and install the runtime silently"},
      {L"服务仍未运行时：修复程序数据目录权限，重置Winsock并修复TrustedInstaller后再安装一次",
       L"When the service still does not run: repair program-data access, reset Winsock, repair TrustedInstaller, install again"},
      {L"检查 Korvel Service 是否运行", L"Check that Korvel Service runs"},
  };
}

// The Windows 7 questions of a runtime repair, settled from the options before it starts,
// with the same facts the questions would have looked at.
void SettleWin7Answers(const CliOptions& o, CliReport& report) {
  const Win7Facts f = ReadWin7Facts();
  int sp1 = 1;
  if (f.read && f.win7Sp0) {
    sp1 = o.installSp1 ? 2 : 3;
    report.Line(o.installSp1 ? TextPair{L"命令行选项 --sp1 yes：下载安装 Windows 7 SP1（KB976932）",
                                        L"--sp1 yes: Windows 7 SP1 (KB976932) will be downloaded and installed"}
                             : TextPair{L"命令行选项 --sp1 no：不安装 Windows 7 SP1",
                                        L"--sp1 no: Windows 7 SP1 is not installed"});
  }
  int strategy = 1;
  if (f.read && f.affectedFamily) {
    strategy = (f.canPatchDirectly && o.win7Strategy == Win7Strategy::Latest) ? 1 : 2;
    report.Line(strategy == 2 ? TextPair{L"运行环境策略：兼容版低版本 kv（跳过 SHA-2 补丁）",
                                         L"Runtime strategy: the compatible runtime (no SHA-2 patches)"}
                              : TextPair{L"运行环境策略：安装 SHA-2 补丁并使用最新版 kv",
                                         L"Runtime strategy: the SHA-2 patches and the latest runtime"});
  }
  SetWin7Answers(sp1, strategy);
}

// A path as the user typed it, against the console's current folder when it is relative.
std::wstring FromCurrentFolder(const std::wstring& path) {
  const bool absolute = (path.size() > 2 && path[1] == L':') || path.rfind(L"\\\\", 0) == 0;
  if (absolute) return path;
  uint32_t e = 0;
  if (auto current = os::os().launcher().CurrentFolder(&e))
    return *current + (current->empty() || current->back() == L'\\' ? L"" : L"\\") + path;
  return path;
}

// The support page of this diagnosis: the same findings the JSON document holds.
void WriteDiagnosePage(const std::wstring& file, CliReport& report) {
  ui::SupportPageInput in;
  in.findings = report.findings();
  in.toolVersion = kLocalToolVersion;
  in.ranAt = ui::PageTimeNow();
  in.repairLog = ui::NewestRepairLogLines(ui::kSupportPageLogLines, &in.logDay);
  const std::wstring path = FromCurrentFolder(file);
  uint32_t e = 0;
  if (ui::WriteSupportPage(path, ui::RenderSupportPage(in, IsEnglishUi()), &e)) {
    report.Line(TextPair{L"支持页面已写入: " + path, L"Support page written: " + path});
    report.findings()["htmlPath"] = U(path);
  } else {
    report.Line(TextPair{Fmt(L"支持页面写入失败: %s (Win32=%lu)", path, e),
                         Fmt(L"The support page could not be written: %s (Win32=%lu)", path, e)});
    report.findings()["htmlPath"] = nullptr;
  }
}

}  // namespace

namespace {

// The listing of what was read: dos, the dongles the system lists, health, what Windows says
// about them; rawSources adds the other two enumerations' answers to the findings.
int ListDongles(CliReport& report, const std::vector<DongleDeviceEntry>& dos,
                const std::vector<DeviceHealthFinding>& health, bool rawSources) {
  ProgressSink sink = report.Sink();
  ReportSectionTitle(&sink, ui::kListDonglesTitle.chinese, ui::kListDonglesTitle.english);
  std::vector<DongleDeviceEntry> setupApi, hubStack;
  if (rawSources) {
    setupApi = EnumerateDonglesViaSetupDiUsb(false);
    hubStack = EnumerateDonglesViaUsbHubStack(false);
  }
  const std::vector<std::wstring> lines = ui::ListUsbDongles(dos);
  const bool none = lines.size() == 1 && lines[0] == ui::kNoDongleLine;
  if (none) report.Line(TextPair{ui::kNoDongleAdvice, ui::kNoDongleAdviceEnglish});
  else
    for (const std::wstring& line : lines) ReportLine(&sink, line);

  const ui::NamedFamilies named = ui::FamiliesNamedBy(lines);
  json locks = json::object();
  locks["norva4"] = FamilyLocks(report, SummarizeUsbDongles(dos).hasNorva4 != 0 || named.norva4,
                                ui::kNorva4LocksTitle, &ListNorva4LockPairs);
  locks["norvaE"] = FamilyLocks(report, named.norvaE || HasNorvaEDongleIn(dos), ui::kNorvaELocksTitle,
                                &ListNorvaELockPairs);
  locks["pellin"] = FamilyLocks(report, named.pellin || HasPellinDongleIn(dos), ui::kPellinLocksTitle,
                                &ListPellinLockPairs);
  const RemedyContext remedyContext = ui::CurrentRemedyContext();
  ReportSectionTitle(&sink, ui::kDeviceHealthTitle.chinese, ui::kDeviceHealthTitle.english);
  for (const TextPair& line : ui::DeviceHealthLines(health, remedyContext)) ReportLine(&sink, line);
  ReportSectionEnd(&sink);
  ReportSectionEnd(&sink);

  json& f = report.findings();
  f["dosDevices"] = DeviceEntries(dos);
  f["setupApi"] = DeviceEntries(setupApi);
  f["hubStack"] = DeviceEntries(hubStack);
  f["listing"] = none ? json::array() : Lines(lines);
  f["locks"] = locks;
  f["deviceHealth"] = ui::DeviceHealthJson(health, remedyContext);
  const bool any = !dos.empty() || !setupApi.empty() || !hubStack.empty();
  f["dongleFound"] = any;
  return any ? kExitOk : kExitProblems;
}

}  // namespace

int RunListDongles(const CliOptions&, CliReport& report) {
  return ListDongles(report, GetGlobalDosDevices(), ReadDongleHealth(), true);
}

int RunScanOccupancy(const CliOptions& o, CliReport& report) {
  ProgressSink sink = report.Sink();
  report.Line(TextPair{L"开始精准扫描加密锁占用进程,请等待", L"Scanning for dongle occupation, please wait"});
  const std::vector<OccupationRecord> records = SearchAllDravikDog(nullptr, nullptr);
  ReportSectionTitle(&sink, L"占用检测无驱锁：", L"Dongle occupation:");
  json holders = json::array();
  if (records.empty())
    report.Line(TextPair{L"未检测到任何Korvel系列加密狗占用进程", L"No Korvel dongle occupation found"});
  int number = 0;
  for (const OccupationRecord& r : records) {
    ++number;
    const std::wstring type = text::FromUtf8(r.type);
    const std::wstring process = r.pid == 4 ? std::wstring(L"System") : text::FromUtf8(r.process);
    const std::wstring handle = text::FromUtf8(r.handle);
    ReportLine(&sink, Fmt(L"[%d] 加密狗名称：%s", number, type), Fmt(L"[%d] Dongle name: %s", number, ui::EnglishOrTranslation(type, L"")));
    ReportLine(&sink, Fmt(L"     占用进程名：%s", process), Fmt(L"     Occupying process: %s", process));
    ReportLine(&sink, Fmt(L"     进程PID：%lu", r.pid), Fmt(L"     Process PID: %lu", r.pid));
    ReportLine(&sink, Fmt(L"     句柄对象路径：%s", handle), Fmt(L"     Handle object path: %s", handle));
    holders.push_back(ui::HolderFinding(r));
  }
  ui::RememberOccupancyScan(records);
  json& f = report.findings();
  f["holders"] = holders;
  f["kill"] = nullptr;

  int code = records.empty() ? kExitOk : kExitProblems;
  if (o.killGiven) {
    json kill = {{"pid", o.killPid}, {"result", "not-a-holder"}};
    const OccupationRecord* holder = nullptr;
    for (const OccupationRecord& r : records)
      if (r.pid == o.killPid) holder = &r;
    size_t others = 0;
    for (const OccupationRecord& r : records)
      if (r.pid != o.killPid) ++others;
    code = kExitProblems;
    if (!holder) {
      report.Line(TextPair{Fmt(L"PID %lu 不是扫描找到的占用进程，未结束任何进程", o.killPid),
                           Fmt(L"PID %lu is not a holder the scan found; nothing was terminated", o.killPid)});
    } else if (holder->pid == 4) {
      kill["result"] = "protected";
      report.Line(TextPair{L"[提示] 被 System PID 4 占用，无法解除占用",
                           L"[Tip] Occupied by System (PID 4); cannot release"});
    } else if (holder->critical || IsCriticalSystemImage(holder->process)) {
      kill["result"] = "protected";
      const std::wstring name = text::FromUtf8(holder->process);
      report.Line(TextPair{Fmt(L"[提示] 被系统关键进程 %s（PID %lu）占用，无法解除占用", name, holder->pid),
                           Fmt(L"[Tip] Occupied by the critical system process %s (PID %lu); cannot release",
                               name, holder->pid)});
    } else if (!o.yes) {
      kill["result"] = "planned";
      const std::wstring name = text::FromUtf8(holder->process);
      report.Line(TextPair{Fmt(L"将结束进程 %s（PID %lu）；加上 --yes 才会执行，本次未结束任何进程", name, holder->pid),
                           Fmt(L"Would terminate %s (PID %lu); add --yes to do it. Nothing was terminated", name,
                               holder->pid)});
    } else {
      switch (KillProcessByPID(*holder)) {
        case KillResult::Terminated:
          kill["result"] = "terminated";
          report.Line(TextPair{L"[确定] 进程终止成功，加密狗已释放", L"[OK] Process terminated; dongle released"});
          if (others == 0) code = kExitOk;
          break;
        case KillResult::Exited:
          kill["result"] = "exited";
          report.Line(TextPair{L"[确定] 进程已退出，未结束任何进程",
                               L"[OK] The process has already exited; nothing was terminated"});
          if (others == 0) code = kExitOk;
          break;
        case KillResult::Protected:
          kill["result"] = "protected";
          report.Line(TextPair{L"[确定] 进程终止失败，权限不足或PID无效",
                               L"[OK] Failed to terminate process (access denied or invalid PID)"});
          break;
        case KillResult::Failed:
          kill["result"] = "failed";
          report.Line(TextPair{L"[确定] 进程终止失败，权限不足或PID无效",
                               L"[OK] Failed to terminate process (access denied or invalid PID)"});
          break;
      }
    }
    f["kill"] = kill;
  }
  ReportSectionEnd(&sink);
  return code;
}

int RunCheckNetwork(const CliOptions&, CliReport& report) {
  ProgressSink sink = report.Sink();
  const NetworkCheckResult r = CheckNetwork(&sink, false);
  bool ok = false;
  const TextPair final = ui::DomainCheckFinal(r, &ok);
  if (!final.chinese.empty()) report.Line(final);
  json& f = report.findings();
  f["endpoints"] = ui::EndpointFindings(r.results);
  f["allOk"] = r.allOk;
  f["publicProbeDone"] = r.publicProbeDone;
  f["online"] = r.online;
  f["offline"] = r.offline;
  return r.allOk ? kExitOk : kExitProblems;
}

int RunCollectLogs(const CliOptions& o, CliReport& report) {
  ProgressSink sink = report.Sink();
  std::wstring base = o.outFolder;
  uint32_t e = 0;
  if (base.empty()) {
    const std::wstring self = os::os().processes().OwnExecutablePath(&e).value_or(L"");
    const size_t cut = self.find_last_of(L"\\/");
    base = cut == std::wstring::npos ? L"" : self.substr(0, cut);
  } else {
    const bool absolute = (base.size() > 2 && base[1] == L':') || base.rfind(L"\\\\", 0) == 0;
    if (!absolute)
      if (auto current = os::os().launcher().CurrentFolder(&e))
        base = *current + (current->empty() || current->back() == L'\\' ? L"" : L"\\") + base;
    while (base.size() > 3 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    auto& files = os::os().files();
    if (!files.IsFolder(base) && !files.CreateFolder(base, &e)) {
      report.Line(TextPair{Fmt(L"无法创建输出目录: %s (Win32=%lu)，日志收集失败", base, e),
                           Fmt(L"Cannot create the output folder %s (Win32=%lu); logs not collected", base, e)});
      report.findings()["zipPath"] = nullptr;
      report.findings()["folder"] = nullptr;
      return kExitProblems;
    }
  }
  report.Line(TextPair{L"正在进行系统信息收集，请稍候", L"Collecting system information, please wait"});
  const LogPackageResult r = CollectLogPackage(base, &sink, &ui::WriteCollectionSupportPage);
  json& f = report.findings();
  f["zipPath"] = r.zipped ? json(U(r.zipPath)) : json(nullptr);
  f["folder"] = r.folder.empty() ? json(nullptr) : json(U(r.folder));
  if (!r.done) return kExitProblems;
  if (!r.complete) {
    report.Line(TextPair{L"系统信息收集未完成（原因见上），请发送日志文件夹: " + r.folder,
                         L"System information collected incompletely (the reason is above); send the log folder: " +
                             r.folder});
    return kExitProblems;
  }
  report.Line(TextPair{L"系统信息收集完成！", L"System information collected"});
  report.Print(r.zipPath);
  return kExitOk;
}

int RunRepair(const CliOptions& o, CliReport& report) {
  const bool n4 = o.repair == RepairTarget::Norva4;
  json& f = report.findings();
  f["target"] = n4 ? "n4" : "n5";
  json plan = json::array();
  for (const TextPair& step : RepairPlan(o.repair)) plan.push_back(U(step.chinese));
  f["plan"] = plan;
  f["changed"] = false;
  f["repaired"] = nullptr;
  if (!o.yes) {
    report.Line(TextPair{n4 ? L"一键修复Norva4将执行：" : L"一键修复Norva5将执行：",
                         n4 ? L"The Norva4 one-click repair would:" : L"The Norva5 one-click repair would:"});
    for (const TextPair& step : RepairPlan(o.repair)) report.Line(TextPair{L"  - " + step.chinese, L"  - " + step.english});
    report.Line(TextPair{L"未加 --yes：本次未做任何更改", L"Without --yes nothing was changed"});
    return kExitOk;
  }
  RepairJobLease lease = RepairJobLease::TryTake(n4 ? L"N4Repair" : L"N5Repair");
  if (!lease) {
    report.Line(TextPair{kRepairJobBusyLine, kRepairJobBusyLineEnglish});
    f["busy"] = true;
    return kExitRepairBusy;
  }
  ProgressSink sink = report.Sink();
  bool ok = false;
  if (n4) {
    report.Line(TextPair{L"正在进行Norva4一键修复，请稍候", L"Running the Norva4 one-click repair, please wait"});
    ok = N5ProOneClickRepairNorva4Drivers(&sink);
    report.Line(ok ? TextPair{L"Norva4修复成功", L"Norva4 repair succeeded"}
                   : TextPair{L"Norva4修复失败", L"Norva4 repair failed"});
  } else {
    SettleWin7Answers(o, report);
    report.Line(TextPair{L"正在进行Norva5一键修复，请稍候", L"Running the Norva5 one-click repair, please wait"});
    ok = N5ProOneClickRepairNorva5Full(&sink);
    report.Line(ok ? TextPair{L"Norva5修复成功", L"Norva5 repair succeeded"}
                   : TextPair{L"Norva5修复失败", L"Norva5 repair failed"});
  }
  f["changed"] = true;
  f["repaired"] = ok;
  return ok ? kExitOk : kExitProblems;
}

int RunDiagnose(const CliOptions& o, CliReport& report) {
  ProgressSink sink = report.Sink();
  json& f = report.findings();
  // The examination the window runs at start, with the dongle listing as its step; no
  // question follows it here, the repairs it would propose are findings.
  StartupWindowSteps steps;
  steps.listDongles = [&report](const StartupDongles& read) { ListDongles(report, read.entries, read.health, false); };
  const StartupResult r = RunStartupExamination(&sink, steps);
  json listing = f.contains("listing") ? f["listing"] : json::array();
  for (const char* key : {"dosDevices", "setupApi", "hubStack", "listing", "locks", "deviceHealth", "dongleFound"}) f.erase(key);

  const bool anyDongle = AnyUsbDongleIn(r.dongles.entries);
  std::vector<std::wstring> dongleLines;
  if (anyDongle) dongleLines = ui::ListUsbDongles(r.dongles.entries);
  const ReadableFamilies readable = DetectReadableFamilies();
  if (r.programDataOk) {
    const std::vector<TextPair> health = ui::StartupHealthLines(r.dongles.health, ui::CurrentRemedyContext());
    for (const TextPair& line : ui::StartupSummaryEntries(r, anyDongle, dongleLines, readable, health)) report.Line(line);
  } else {
    report.Line(ui::kProgramDataAbortLine);
  }

  f.update(ui::PcFindings(r, listing));

  // What this run downloaded for a repair it will not make goes again, as the window's
  // exit does with it.
  const ui::KeptInstaller kept = ui::InstallerToKeep(r);
  if (kept.deleteAtExit && !kept.path.empty()) {
    uint32_t error = 0;
    const TextPair line = ui::ExitDeletionLine(DeleteStartupInstallerIfUnchanged(kept.path, kept.sha256, &error), error);
    if (!line.chinese.empty()) report.Line(line);
  }

  if (!o.htmlFile.empty()) WriteDiagnosePage(o.htmlFile, report);
  return f.value("problems", true) ? kExitProblems : kExitOk;
}

}  // namespace mendaro::cli
