/*
 * Runs each command-line verb on the engine and turns its results into report lines and JSON
 * findings. Each Run function takes a sink from the CliReport so engine progress is reported as it
 * comes, writes its keys into report.findings(), and returns the exit code that RunCommandLine
 * passes to Finish. ListDongles is shared: RunListDongles calls it with all three enumerations,
 * while RunDiagnose calls it as a step of the startup examination and then removes the keys it
 * wrote. Remedies and repairs act only on what was just read: a remedy must target a holder found
 * by the same scan, and a repair runs only with --yes and a job lease.
 */
#include "app/cli/cli_verbs.h"

#include "core/format.h"
#include "diagnosis/findings.h"
#include "diagnosis/repair_plan.h"
#include "diagnosis/verified_repair.h"
#include "core/repair_job_guard.h"
#include "core/runtime_detect.h"
#include "core/service_control.h"
#include "dongle/device_health.h"
#include "dongle/dongle_families.h"
#include "dongle/handle_scan.h"
#include "dongle/holder_release.h"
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
#include "ui/model/occupation.h"
#include "ui/model/startup_report.h"
#include "ui/model/support_page.h"

namespace mendaro::cli {

namespace {

using nlohmann::json;

std::string U(const std::wstring& wide) { return Utf8(wide); }

// One object per entry, in input order. An empty input gives an empty array, not null.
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
  // A family that is not wanted gives JSON null, so the locks object keeps its key. Otherwise the
  // family's lines are reported in a section of their own, and the JSON keeps only their Chinese
  // text.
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

json PlanJson(const std::vector<diagnosis::PlanStep>& plan) {
  json list = json::array();
  for (const diagnosis::PlanStep& p : plan) {
    json because = json::array(), needs = json::array();
    for (const std::string& id : p.because) because.push_back(id);
    for (const std::string& n : p.needs) needs.push_back(n);
    // blockedBy stays null for a step that can run. Otherwise it holds what is missing and why, in
    // both languages.
    json blocked = nullptr;
    if (p.blockedBy)
      blocked = {{"missing", p.blockedBy->missing}, {"text", U(p.blockedBy->why.chinese)},
                 {"textEnglish", U(p.blockedBy->why.english)}};
    list.push_back({{"step", p.step}, {"text", U(p.text.chinese)}, {"textEnglish", U(p.text.english)},
                    {"because", because}, {"changesMachine", p.changesMachine}, {"needsRestart", p.needsRestart},
                    {"needs", needs}, {"blockedBy", blocked}});
  }
  return list;
}

// The plan in both of the document's forms: the step texts as before, and the steps.
void PutPlan(json& f, const std::vector<diagnosis::PlanStep>& plan) {
  // "plan" keeps only the Chinese step texts, while "planSteps" carries the full steps from
  // PlanJson.
  json texts = json::array();
  for (const diagnosis::PlanStep& p : plan) texts.push_back(U(p.text.chinese));
  f["plan"] = texts;
  f["planSteps"] = PlanJson(plan);
}

// The Windows 7 questions of a runtime repair, settled from the options before it starts,
// with the same facts the questions would have looked at.
void SettleWin7Answers(const CliOptions& o, CliReport& report) {
  // When the facts cannot be read, both answers stay 1 and no line is reported.
  const Win7Facts f = ReadWin7Facts();
  int sp1 = 1;
  if (f.read && f.win7Sp0) {
    // --sp1 matters only on a Windows 7 without SP1, where yes gives 2 and no gives 3.
    sp1 = o.installSp1 ? 2 : 3;
    report.Line(o.installSp1 ? TextPair{L"命令行选项 --sp1 yes：下载安装 Windows 7 SP1（KB976932）",
                                        L"--sp1 yes: Windows 7 SP1 (KB976932) will be downloaded and installed"}
                             : TextPair{L"命令行选项 --sp1 no：不安装 Windows 7 SP1",
                                        L"--sp1 no: Windows 7 SP1 is not installed"});
  }
  int strategy = 1;
  if (f.read && f.affectedFamily) {
    // --win7-strategy latest yields 1 only when the facts say the machine can be patched directly.
    // Otherwise the result is 2, whose report line names the compatible runtime, whatever was
    // asked.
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
  // A path counts as absolute when it has a drive letter and is longer than two characters
  // ("C:\x"), or when it starts with "\\". For example, "out\page.html" in "C:\work" becomes
  // "C:\work\out\page.html". If the current folder cannot be read, the path is returned unchanged.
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
  // On failure the Win32 error is reported and htmlPath is null, but the run's exit code stays as
  // the findings set it.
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
  // Only RunListDongles asks for the SetupAPI and hub-stack enumerations. Without rawSources both
  // stay empty, and their findings are empty arrays.
  if (rawSources) {
    setupApi = EnumerateDonglesViaSetupDiUsb(false);
    hubStack = EnumerateDonglesViaUsbHubStack(false);
  }
  const std::vector<std::wstring> lines = ui::ListUsbDongles(dos);
  // No dongle means the listing is exactly the single kNoDongleLine. In that case advice is
  // reported instead of that line, and the listing finding is an empty array.
  const bool none = lines.size() == 1 && lines[0] == ui::kNoDongleLine;
  if (none) report.Line(TextPair{ui::kNoDongleAdvice, ui::kNoDongleAdviceEnglish});
  else
    for (const std::wstring& line : lines) ReportLine(&sink, line);

  const ui::NamedFamilies named = ui::FamiliesNamedBy(lines);
  json locks = json::object();
  // A family is listed when the dos entries show it or a listing line names it. Norva4 takes the
  // summary's hasNorva4 count in place of the dos test.
  locks["norva4"] = FamilyLocks(report, SummarizeUsbDongles(dos).hasNorva4 != 0 || named.norva4,
                                ui::kNorva4LocksTitle, &ListNorva4LockPairs);
  locks["norvaE"] = FamilyLocks(report, named.norvaE || HasNorvaEDongleIn(dos), ui::kNorvaELocksTitle,
                                &ListNorvaELockPairs);
  locks["pellin"] = FamilyLocks(report, named.pellin || HasPellinDongleIn(dos), ui::kPellinLocksTitle,
                                &ListPellinLockPairs);
  const RemedyContext remedyContext = ui::CurrentRemedyContext();
  ReportSectionTitle(&sink, ui::kDeviceHealthTitle.chinese, ui::kDeviceHealthTitle.english);
  for (const TextPair& line : ui::DeviceHealthLines(health, remedyContext)) ReportLine(&sink, line);
  // The first end closes the device-health section and the second closes the listing section
  // opened at the top.
  ReportSectionEnd(&sink);
  ReportSectionEnd(&sink);

  json& f = report.findings();
  f["dosDevices"] = DeviceEntries(dos);
  f["setupApi"] = DeviceEntries(setupApi);
  f["hubStack"] = DeviceEntries(hubStack);
  f["listing"] = none ? json::array() : Lines(lines);
  f["locks"] = locks;
  f["deviceHealth"] = ui::DeviceHealthJson(health, remedyContext);
  // dongleFound and the exit code count raw entries from the three enumerations, not recognized
  // listing lines. With rawSources false that means dos alone. The exit code is 0 when something
  // is found and 1 otherwise.
  const bool any = !dos.empty() || !setupApi.empty() || !hubStack.empty();
  f["dongleFound"] = any;
  return any ? kExitOk : kExitProblems;
}

}  // namespace

int RunListDongles(const CliOptions&, CliReport& report) {
  return ListDongles(report, GetGlobalDosDevices(), ReadDongleHealth(), true);
}

namespace {

// The holders of one scan, with their lines, as the window lists them.
json ListHolders(CliReport& report, const std::vector<OccupationRecord>& records) {
  ProgressSink sink = report.Sink();
  json holders = json::array();
  // An empty scan still reports a line saying nothing was found, and holders stays an empty array.
  if (records.empty())
    report.Line(TextPair{L"未检测到任何Korvel系列加密狗占用进程", L"No Korvel dongle occupation found"});
  int number = 0;
  // ++number numbers the holders from 1 in scan order.
  for (const OccupationRecord& r : records) {
    for (const TextPair& line : ui::HolderLines(++number, r)) ReportLine(&sink, line);
    holders.push_back(ui::HolderFinding(r));
  }
  return holders;
}

json HolderList(const std::vector<OccupationRecord>& records) {
  json holders = json::array();
  for (const OccupationRecord& r : records) holders.push_back(ui::HolderFinding(r));
  return holders;
}

// done is the caller's word for success, "closed" or "stopped". An outcome outside the switch
// counts as "failed".
const char* ResultWord(RemedyOutcome outcome, const char* done) {
  switch (outcome) {
    case RemedyOutcome::Done: return done;
    case RemedyOutcome::Refused: return "refused";
    case RemedyOutcome::Failed: return "failed";
  }
  return "failed";
}

}  // namespace

int RunScanOccupancy(const CliOptions& o, CliReport& report) {
  ProgressSink sink = report.Sink();
  report.Line(TextPair{L"开始精准扫描加密锁占用进程,请等待", L"Scanning for dongle occupation, please wait"});
  const std::vector<OccupationRecord> records = SearchAllDravikDog(nullptr, nullptr);
  ReportSectionTitle(&sink, L"占用检测无驱锁：", L"Dongle occupation:");
  const json holders = ListHolders(report, records);
  // Remembered for the ui code. A remedy's re-scan replaces it further down.
  ui::RememberOccupancyScan(records);
  json& f = report.findings();
  f["holders"] = holders;
  // These keys are present even when no remedy is asked for.
  f["kill"] = nullptr;
  f["stopService"] = nullptr;
  f["closeHandle"] = nullptr;
  f["after"] = nullptr;

  // Exit 1 whenever something holds a dongle.
  int code = records.empty() ? kExitOk : kExitProblems;
  // The one remedy asked for, against a holder of this very scan.
  const OccupationRecord* holder = nullptr;
  json remedy;
  const char* field = nullptr;
  std::optional<RemedyResult> result;
  // remedy starts as "not-a-holder", and holder stays null until the target matches something in
  // this scan. If several records match, the last one wins.
  if (o.killGiven) {
    field = "kill";
    remedy = {{"pid", o.killPid}, {"result", "not-a-holder"}};
    for (const OccupationRecord& r : records)
      if (r.pid == o.killPid) holder = &r;
    if (!holder)
      report.Line(TextPair{Fmt(L"PID %lu 不是扫描找到的占用进程，未结束任何进程", o.killPid),
                           Fmt(L"PID %lu is not a holder the scan found; nothing was terminated", o.killPid)});
  } else if (!o.stopService.empty()) {
    field = "stopService";
    remedy = {{"name", U(o.stopService)}, {"pid", nullptr}, {"result", "not-a-holder"}};
    // The service name is matched case-insensitively against the services of every holder.
    for (const OccupationRecord& r : records)
      for (const HolderService& s : r.services)
        if (text::EqualsNoCase(s.name, o.stopService)) holder = &r;
    if (holder) remedy["pid"] = holder->pid;
    else
      report.Line(TextPair{Fmt(L"服务 %s 不在扫描找到的任何占用进程中运行，未停止任何服务", o.stopService),
                           Fmt(L"The service %s does not run in a holder the scan found; no service was stopped",
                               o.stopService)});
  } else if (o.closeHandleGiven) {
    field = "closeHandle";
    const std::wstring value = HandleValueText(o.closeHandle);
    remedy = {{"pid", o.closePid}, {"handle", U(value)}, {"result", "not-a-holder"}};
    // Both the pid and the exact handle value must match a handle the scan saw in that process.
    for (const OccupationRecord& r : records)
      if (r.pid == o.closePid)
        for (const HeldHandle& h : r.handles)
          if (h.value == o.closeHandle) holder = &r;
    if (!holder)
      report.Line(TextPair{Fmt(L"%lu:%s 不是扫描找到的加密锁句柄，未关闭任何句柄", o.closePid, value),
                           Fmt(L"%lu:%s is not a dongle handle the scan found; no handle was closed", o.closePid,
                               value)});
  }
  if (field) {
    // Asking for a remedy makes the run exit 1 by default, whether the target is not found, only
    // planned or refused. Only an empty re-scan turns the code into 0.
    code = kExitProblems;
    if (holder && !o.yes) {
      remedy["result"] = "planned";
      const std::wstring who = HolderLabel(*holder);
      TextPair line;
      if (o.killGiven)
        line = {Fmt(L"将结束进程 %s；加上 --yes 才会执行，本次未结束任何进程", who),
                Fmt(L"Would terminate %s; add --yes to do it. Nothing was terminated", who)};
      else if (!o.stopService.empty())
        line = {Fmt(L"将停止 %s 中的服务 %s；加上 --yes 才会执行，本次未做任何更改", who, o.stopService),
                Fmt(L"Would stop the service %s in %s; add --yes to do it. Nothing was changed", o.stopService, who)};
      else
        line = {Fmt(L"将关闭 %s 的句柄 %s；加上 --yes 才会执行，本次未做任何更改", who, HandleValueText(o.closeHandle)),
                Fmt(L"Would close the handle %s of %s; add --yes to do it. Nothing was changed",
                    HandleValueText(o.closeHandle), who)};
      // Refused by rule even with --yes: say so now.
      const bool kernel = holder->pid == 4 || holder->pid == 0;
      const bool critical = holder->critical || IsCriticalSystemImage(holder->process);
      // Only a --stop-service name that IsRuntimeService flags on the holder counts as runtime.
      const bool runtime = !o.stopService.empty() &&
                           std::any_of(holder->services.begin(), holder->services.end(), [&](const HolderService& s) {
                             return text::EqualsNoCase(s.name, o.stopService) && IsRuntimeService(s);
                           });
      // For such targets the remedy function is called even without --yes, and its own line is
      // what gets reported. The result reads "protected" for --kill and "refused" otherwise.
      if (kernel || critical || runtime) {
        remedy["result"] = o.killGiven ? "protected" : "refused";
        result = o.killGiven           ? EndHolderProcess(*holder)
                 : !o.stopService.empty() ? StopHolderService(*holder, o.stopService)
                                          : CloseHolderHandles(*holder, o.closeHandle);
        report.Line(result->line);
      } else {
        report.Line(line);
      }
    } else if (holder) {
      // With --yes exactly one remedy runs, picked by which option was parsed.
      if (o.killGiven) result = EndHolderProcess(*holder);
      else if (!o.stopService.empty()) result = StopHolderService(*holder, o.stopService);
      else result = CloseHolderHandles(*holder, o.closeHandle);
      report.Line(result->line);
      if (o.killGiven) {
        // The words of the earlier versions stay: "terminated", "exited", "protected", "failed".
        const bool protectedHolder = holder->pid == 4 || holder->critical || IsCriticalSystemImage(holder->process);
        // A kill whose outcome is neither Done nor Failed reads "protected" for pid 4 or a
        // critical process, and "exited" otherwise.
        remedy["result"] = result->outcome == RemedyOutcome::Done      ? "terminated"
                           : result->outcome == RemedyOutcome::Failed  ? "failed"
                           : protectedHolder                           ? "protected"
                                                                       : "exited";
      } else {
        remedy["result"] = ResultWord(result->outcome, o.closeHandleGiven ? "closed" : "stopped");
      }
      // Look again after whatever was tried (a refusal changed nothing): the verdict is what
      // the scan sees now.
      if (result->outcome == RemedyOutcome::Refused) {
        // A refusal skips the re-scan: the remedy is stored, the section is closed, and the exit
        // code stays 1.
        f[field] = remedy;
        ReportSectionEnd(&sink);
        return code;
      }
      // LookAgain reports whether this holder let go and lists every holder now, and code becomes
      // 0 only when none remain.
      const ReleaseCheck check = LookAgain(*holder);
      report.Line(check.line);
      f["after"] = check.released ? "released" : "stillHeld";
      f["remaining"] = HolderList(check.all);
      ui::RememberOccupancyScan(check.all);
      if (check.all.empty()) code = kExitOk;
    }
    f[field] = remedy;
  }
  ReportSectionEnd(&sink);
  return code;
}

int RunWaitRelease(const CliOptions& o, CliReport& report) {
  ProgressSink sink = report.Sink();
  os::Clock& clock = os::os().clock();
  // All timing uses the Os clock, so the time each scan takes counts toward the wait.
  const uint64_t start = clock.TickCount64();
  // For example, --timeout 30 gives a limit of 30000 ms.
  const uint64_t limitMs = uint64_t{o.timeoutSeconds} * 1000;
  json& f = report.findings();
  f["timeoutSeconds"] = o.timeoutSeconds;
  bool announced = false;
  for (;;) {
    const std::vector<OccupationRecord> records = SearchAllDravikDog(nullptr, nullptr);
    const uint64_t waited = clock.TickCount64() - start;
    f["waitedMs"] = waited;
    f["holders"] = HolderList(records);
    // A dongle that is free on the first scan returns 0 at once. After a wait, the line says
    // instead that it was released.
    if (records.empty()) {
      f["released"] = true;
      report.Line(TextPair{announced ? L"[确定] 加密锁已释放，没有进程再占用它" : L"[确定] 没有进程占用加密锁",
                           announced ? L"[OK] The dongle is released; no process holds it now"
                                     : L"[OK] No process holds the dongle"});
      return kExitOk;
    }
    std::wstring who;
    for (const OccupationRecord& r : records) who += (who.empty() ? L"" : L", ") + HolderLabel(r);
    // The limit is tested after a fresh scan, so the final verdict comes from a scan at or past
    // the limit. The holders are then listed in full and the exit code is 1.
    if (waited >= limitMs) {
      f["released"] = false;
      ReportSectionTitle(&sink, L"占用检测无驱锁：", L"Dongle occupation:");
      ListHolders(report, records);
      ReportSectionEnd(&sink);
      report.Line(TextPair{Fmt(L"[注意] 等待 %lu 秒后加密锁仍被 %s 占用；请关闭该程序，或用 --scan-occupancy 查看可做的处理",
                               o.timeoutSeconds, who),
                           Fmt(L"[Attention] After %lu seconds the dongle is still held by %s; close that program, "
                               L"or see --scan-occupancy for what can be done",
                               o.timeoutSeconds, who)});
      return kExitProblems;
    }
    // The wait is announced once, on the first scan that finds a holder.
    if (!announced) {
      announced = true;
      report.Line(TextPair{Fmt(L"加密锁被 %s 占用；最多等待 %lu 秒，直到它释放", who, o.timeoutSeconds),
                           Fmt(L"The dongle is held by %s; waiting up to %lu seconds for it to be released", who,
                               o.timeoutSeconds)});
    }
    // Here waited is below limitMs, so left is positive. The last sleep is shortened to end at the
    // limit: with 400 ms left and a longer poll interval, it sleeps 400 ms.
    const uint64_t left = limitMs - waited;
    clock.Sleep(static_cast<uint32_t>(left < kWaitReleasePollMs ? left : kWaitReleasePollMs));
  }
}

int RunCheckNetwork(const CliOptions&, CliReport& report) {
  ProgressSink sink = report.Sink();
  const NetworkCheckResult r = CheckNetwork(&sink, false);
  bool ok = false;
  const TextPair final = ui::DomainCheckFinal(r, &ok);
  // DomainCheckFinal may return an empty pair, and then no closing line is added. The exit code
  // follows allOk, not ok.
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
  // Without --out the package goes next to the program. If that path cannot be read, base stays
  // empty.
  std::wstring base = o.outFolder;
  uint32_t e = 0;
  if (base.empty()) {
    const std::wstring self = os::os().processes().OwnExecutablePath(&e).value_or(L"");
    const size_t cut = self.find_last_of(L"\\/");
    base = cut == std::wstring::npos ? L"" : self.substr(0, cut);
  } else {
    // A relative --out is resolved against the console's folder by the same rule as
    // FromCurrentFolder. Trailing slashes are then stripped while the text is longer than 3, so
    // "D:\logs\" becomes "D:\logs" but "D:\" stays a root.
    const bool absolute = (base.size() > 2 && base[1] == L':') || base.rfind(L"\\\\", 0) == 0;
    if (!absolute)
      if (auto current = os::os().launcher().CurrentFolder(&e))
        base = *current + (current->empty() || current->back() == L'\\' ? L"" : L"\\") + base;
    while (base.size() > 3 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    auto& files = os::os().files();
    // The folder is created only when it does not exist. A failure reports the Win32 error, sets
    // both paths to null and exits 1.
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
  // A run that did not finish returns 1 without a line of its own. An incomplete run points to the
  // folder instead of the zip.
  if (!r.done) return kExitProblems;
  if (!r.complete) {
    report.Line(TextPair{L"系统信息收集未完成（原因见上），请发送日志文件夹: " + r.folder,
                         L"System information collected incompletely (the reason is above); send the log folder: " +
                             r.folder});
    return kExitProblems;
  }
  report.Line(TextPair{L"系统信息收集完成！", L"System information collected"});
  // In text mode the zip path is the last line, printed as it is; JSON callers read zipPath.
  report.Print(r.zipPath);
  return kExitOk;
}

int RunRepair(const CliOptions& o, CliReport& report) {
  const bool n4 = o.repair == RepairTarget::Norva4;
  const diagnosis::RepairKind kind = n4 ? diagnosis::RepairKind::Norva4 : diagnosis::RepairKind::Norva5;
  json& f = report.findings();
  f["target"] = n4 ? "n4" : "n5";
  // The plan-only and busy paths leave these starting values in place.
  f["changed"] = false;
  f["repaired"] = nullptr;
  if (!o.yes) {
    // This PC's plan: what was found, and what each step would do about it here. The
    // Windows 7 answers are the options', read without settling them.
    const std::vector<diagnosis::Finding> findings = diagnosis::FindingsOf(diagnosis::ReadPcState());
    // The strategy uses the same rule as SettleWin7Answers: 1 only for latest on a machine that
    // can be patched directly, and 2 otherwise.
    diagnosis::PlanFacts facts = diagnosis::ReadPlanFacts(std::nullopt);
    if (facts.win7.read && facts.win7.affectedFamily)
      facts.win7Strategy = facts.win7.canPatchDirectly && o.win7Strategy == Win7Strategy::Latest ? 1 : 2;
    // The network matters to the plan only when what the repair needs must be downloaded.
    const bool needsDownload = n4 ? !facts.norva4PackageAtHand : facts.installerPath.empty() || facts.installerRefused;
    // Norva4 needs a download when its package is not at hand, and Norva5 when there is no
    // installer path or the installer was refused. Only then is the network checked, and its
    // offline verdict goes into the facts.
    if (needsDownload) facts.offline = CheckNetwork(nullptr, true, true).offline;
    const std::vector<diagnosis::PlanStep> plan = diagnosis::BuildPlan(kind, findings, facts);
    PutPlan(f, plan);
    f["checks"] = ui::FindingsJson(findings);
    report.Line(TextPair{n4 ? L"一键修复Norva4将在本机执行：" : L"一键修复Norva5将在本机执行：",
                         n4 ? L"On this PC the Norva4 one-click repair would:" : L"On this PC the Norva5 one-click repair would:"});
    for (const TextPair& line : diagnosis::PlanLines(plan)) report.Line(TextPair{L"  " + line.chinese, L"  " + line.english});
    report.Line(TextPair{L"未加 --yes：本次未做任何更改", L"Without --yes nothing was changed"});
    // A plan-only run exits 0 whatever the plan holds.
    return kExitOk;
  }
  // One repair per target name at a time. If the lease is taken, the document gets an empty plan
  // and busy true, and the exit code is 4.
  RepairJobLease lease = RepairJobLease::TryTake(n4 ? L"N4Repair" : L"N5Repair");
  if (!lease) {
    PutPlan(f, {});
    report.Line(TextPair{kRepairJobBusyLine, kRepairJobBusyLineEnglish});
    f["busy"] = true;
    return kExitRepairBusy;
  }
  ProgressSink sink = report.Sink();
  // Only the Norva5 repair settles the Windows 7 answers before it runs.
  if (n4) {
    report.Line(TextPair{L"正在进行Norva4一键修复，请稍候", L"Running the Norva4 one-click repair, please wait"});
  } else {
    SettleWin7Answers(o, report);
    report.Line(TextPair{L"正在进行Norva5一键修复，请稍候", L"Running the Norva5 one-click repair, please wait"});
  }
  const diagnosis::RepairRun run = diagnosis::RunVerifiedRepair(kind, &sink);
  report.Line(diagnosis::ClosingLine(run));
  PutPlan(f, run.plan);
  f["verification"] = ui::VerificationJson(run.verdicts);
  // changed is true unless the run stopped early. The exit code is 0 for Fixed, 5 for NeedsRestart
  // and 1 for anything else.
  f["changed"] = !run.stoppedEarly;
  f["repaired"] = run.overall == diagnosis::Overall::Fixed;
  f["restartNeeded"] = run.overall == diagnosis::Overall::NeedsRestart;
  return run.overall == diagnosis::Overall::Fixed          ? kExitOk
         : run.overall == diagnosis::Overall::NeedsRestart ? kExitRestartNeeded
                                                           : kExitProblems;
}

int RunDiagnose(const CliOptions& o, CliReport& report) {
  ProgressSink sink = report.Sink();
  json& f = report.findings();
  // The examination the window runs at start, with the dongle listing as its step; no
  // question follows it here, the repairs it would propose are findings.
  StartupWindowSteps steps;
  // The listing step writes its keys into the findings just as RunListDongles would; they are
  // taken out again below.
  steps.listDongles = [&report](const StartupDongles& read) { ListDongles(report, read.entries, read.health, false); };
  const StartupResult r = RunStartupExamination(&sink, steps);
  // listing exists only if the step ran. It is kept for PcFindings, and then every key ListDongles
  // wrote is erased.
  json listing = f.contains("listing") ? f["listing"] : json::array();
  for (const char* key : {"dosDevices", "setupApi", "hubStack", "listing", "locks", "deviceHealth", "dongleFound"}) f.erase(key);

  const bool anyDongle = AnyUsbDongleIn(r.dongles.entries);
  std::vector<std::wstring> dongleLines;
  if (anyDongle) dongleLines = ui::ListUsbDongles(r.dongles.entries);
  const ReadableFamilies readable = DetectReadableFamilies();
  // Without a usable program data folder, the summary is replaced by the abort line. Findings and
  // the verdict still follow.
  if (r.programDataOk) {
    const std::vector<TextPair> health = ui::StartupHealthLines(r.dongles.health, ui::CurrentRemedyContext());
    for (const TextPair& line : ui::StartupSummaryEntries(r, anyDongle, dongleLines, readable, health, false))
      report.Line(line);
  } else {
    report.Line(ui::kProgramDataAbortLine);
  }

  std::vector<TextPair> problems;
  // PcFindings supplies the findings merged here and collects the problems that DiagnoseVerdict
  // turns into the closing line.
  f.update(ui::PcFindings(r, listing, &problems));

  // What this run downloaded for a repair it will not make goes again, as the window's
  // exit does with it.
  const ui::KeptInstaller kept = ui::InstallerToKeep(r);
  // An installer this run downloaded and marked for deletion is deleted only if unchanged, judged
  // by its sha256. The outcome line is reported when it is not empty.
  if (kept.deleteAtExit && !kept.path.empty()) {
    uint32_t error = 0;
    const TextPair line = ui::ExitDeletionLine(DeleteStartupInstallerIfUnchanged(kept.path, kept.sha256, &error), error);
    if (!line.chinese.empty()) report.Line(line);
  }

  // The page is written after the findings are merged and before the verdict line is reported.
  if (!o.htmlFile.empty()) WriteDiagnosePage(o.htmlFile, report);
  report.Line(ui::DiagnoseVerdict(problems));
  // Exit 1 unless the findings carry "problems" as false; a missing key counts as problems.
  return f.value("problems", true) ? kExitProblems : kExitOk;
}

}  // namespace mendaro::cli
