/*
 * Runs the dongle occupancy scan and walks the user through each holder it finds.
 * RunOccupationDetection scans with progress shown in the window and stores the result for later
 * findings. It then prints each holder's lines and either warns, for PID 4 or a critical process,
 * or asks which remedy to apply, runs it and looks again. The question and message texts are built
 * here in either language. Detail and Summary send each line to the line observer, a view and the
 * repair log together.
 */
#include "ui/model/occupation.h"

#include <algorithm>

#include "core/format.h"
#include "core/repair_log.h"
#include "core/ui_language.h"
#include "dongle/holder_release.h"
#include "dongle/process_kill.h"
#include "os/Os.h"
#include "os/text.h"
#include "ui/model/findings.h"

namespace mendaro::ui {

namespace {

const TextPair kActivity{L"开始精准扫描加密锁占用进程,请等待",
                         L"Scanning for dongle occupation, please wait"};
const TextPair kFastPath{L"正在扫描常见占用进程", L"Scanning common occupying processes"};
const TextPair kFullScan{L"全系统句柄扫描", L"Full handle scan"};
const TextPair kHeading{L"本机识别到的占用进程", L"Occupying processes found on this PC"};
const TextPair kNothingFound{L"未检测到任何Korvel系列加密狗占用进程",
                             L"No Korvel dongle occupation found"};
const TextPair kKernelTip{L"[提示] 被 System PID 4 占用，无法解除占用",
                          L"[Tip] Occupied by System (PID 4); cannot release"};
const TextPair kKernelSummary{L"被 System PID 4 占用，无法解除占用",
                              L"Occupied by System (PID 4); cannot release"};
const TextPair kDeclined{L"[保留] 未做任何更改", L"[Keep] Nothing was changed"};
const TextPair kCaption{L"占用检测无驱锁", L"Dongle Occupation"};

std::wstring W(const std::string& utf8) { return text::FromUtf8(utf8); }

// The device table's names come in Chinese: the tables translate them.
std::wstring DongleNameEnglish(const std::wstring& name) {
  std::wstring english = TranslateToEnglish(name);
  return english.empty() ? name : english;
}

// PID 4 is always shown as "System", whatever name the scan recorded.
std::wstring ShownProcess(const OccupationRecord& r) {
  return r.pid == 4 ? std::wstring(L"System") : W(r.process);
}

// A line of the views that also goes to the repair log, as every progress line does.
void Detail(OccupationWindow& w, const TextPair& pair) {
  NotifyLineObserver(pair.chinese, pair.english);
  w.DetailPair(pair);
  LogUiLine(pair.chinese, pair.english);
}
void Summary(OccupationWindow& w, const TextPair& pair) {
  NotifyLineObserver(pair.chinese, pair.english);
  w.SummaryPair(pair);
  LogUiLine(pair.chinese, pair.english);
}

}  // namespace

// A total of zero means the fast phase over common processes, shown with dots. Example: done=37
// and total=200 give 18 percent, 3 filled cells and "[###-----------------] 18% (37/200)", with no
// dots.
ProgressTexts ScanProgressTexts(uint64_t done, uint64_t total) {
  ProgressTexts t;
  if (total == 0) {
    t.pair = kFastPath;
    t.noDots = false;
    return t;
  }
  // Once done reaches total the bar reads 100; the clamps keep the bar's cell count between 0 and
  // 20.
  int percent = done < total ? static_cast<int>(done * 100 / total) : 100;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  const int filled = percent * 20 / 100;
  const std::wstring bar = L"[" + std::wstring(filled, L'#') + std::wstring(20 - filled, L'-') + L"]";
  t.pair.chinese = Fmt(L"%s %s %d%% (%llu/%llu)", kFullScan.chinese, bar, percent, done, total);
  t.pair.english = Fmt(L"%s %s %d%% (%llu/%llu)", kFullScan.english, bar, percent, done, total);
  t.noDots = true;
  return t;
}

// context is the OccupationWindow handed to the scan; a null context drops the update.
void ReportScanProgress(uint64_t done, uint64_t total, void* context) {
  if (!context) return;
  ProgressTexts t = ScanProgressTexts(done, total);
  static_cast<OccupationWindow*>(context)->UpdateActivity(t.pair, t.noDots);
}

// Shown for a PID 4 holder, the dongle name translated only in the English text.
std::wstring KernelHolderBoxText(const OccupationRecord& r) {
  if (IsEnglishUi())
    return Fmt(L"The Korvel dongle is held by System (PID 4); it cannot be released.\n\nDetails:\n"
               L"     Dongle: %s\n     Process: System\n     PID: 4\n     Handle object path: %s\n\n"
               L"Advice: unplug and replug the dongle, restart the PC, or check whether a driver or "
               L"security program keeps the device open.",
               DongleNameEnglish(W(r.type)), W(r.handle));
  return Fmt(L"检测到Korvel加密锁被 System（PID 4）占用，无法解除占用。\n\n占用详情：\n     加密狗名称：%s\n"
             L"     占用进程名：System\n     进程PID：4\n     句柄对象路径：%s\n\n"
             L"建议：拔插锁、重启电脑，或检查是否有驱动/杀软长期占用设备。",
             W(r.type), W(r.handle));
}

// The same layout as the kernel box, but naming the critical process and its PID.
std::wstring CriticalHolderBoxText(const OccupationRecord& r) {
  if (IsEnglishUi())
    return Fmt(L"The Korvel dongle is held by a critical system process; it cannot be released.\n\n"
               L"Details:\n     Dongle: %s\n     Process: %s\n     PID: %lu\n     Handle object path: %s\n\n"
               L"Advice: unplug and replug the dongle, restart the PC, or check whether a driver or "
               L"security program keeps the device open.",
               DongleNameEnglish(W(r.type)), W(r.process), r.pid, W(r.handle));
  return Fmt(L"检测到Korvel加密锁被系统关键进程占用，无法解除占用。\n\n占用详情：\n     加密狗名称：%s\n"
             L"     占用进程名：%s\n     进程PID：%lu\n     句柄对象路径：%s\n\n"
             L"建议：拔插锁、重启电脑，或检查是否有驱动/杀软长期占用设备。",
             W(r.type), W(r.process), r.pid, W(r.handle));
}

namespace {

// The holder's handle values, comma-separated; empty when it has none.
std::wstring HandleValues(const OccupationRecord& r) {
  std::wstring out;
  for (const HeldHandle& h : r.handles) out += (out.empty() ? L"" : L", ") + HandleValueText(h.value);
  return out;
}

std::wstring ServiceList(const std::vector<HolderService>& services) {
  std::wstring out;
  for (const HolderService& s : services)
    out += (out.empty() ? L"" : L", ") + Fmt(L"%s (%s)", s.displayName, s.name);
  return out;
}

// True when any service in the holder is the runtime's own service, which gets its own note in the
// question.
bool RuntimeServiceRunsIn(const OccupationRecord& r) {
  return std::any_of(r.services.begin(), r.services.end(),
                     [](const HolderService& s) { return IsRuntimeService(s); });
}

}  // namespace

// number is the holder's 1-based place in the scan; the user, start time, services and handle
// values lines appear only when known.
std::vector<TextPair> HolderLines(int number, const OccupationRecord& r) {
  std::vector<TextPair> lines;
  const std::wstring process = ShownProcess(r);
  lines.push_back({Fmt(L"[%d] 加密狗名称：%s", number, W(r.type)),
                   Fmt(L"[%d] Dongle name: %s", number, DongleNameEnglish(W(r.type)))});
  lines.push_back({Fmt(L"     占用进程名：%s", process), Fmt(L"     Occupying process: %s", process)});
  lines.push_back({Fmt(L"     进程PID：%lu", r.pid), Fmt(L"     Process PID: %lu", r.pid)});
  if (!r.user.empty())
    lines.push_back({Fmt(L"     用户：%s", W(r.user)), Fmt(L"     User: %s", W(r.user))});
  if (const std::wstring started = HolderStartText(r); !started.empty())
    lines.push_back({Fmt(L"     启动时间：%s", started), Fmt(L"     Started: %s", started)});
  if (!r.services.empty()) {
    const std::wstring list = ServiceList(r.services);
    lines.push_back({Fmt(L"     进程中的服务：%s", list), Fmt(L"     Services in it: %s", list)});
  }
  lines.push_back({Fmt(L"     句柄对象路径：%s", W(r.handle)), Fmt(L"     Handle object path: %s", W(r.handle))});
  if (!r.handles.empty()) {
    const std::wstring values = HandleValues(r);
    lines.push_back({Fmt(L"     句柄值：%s", values), Fmt(L"     Handle value: %s", values)});
  }
  return lines;
}

// buttons and actions are parallel lists; "Stop service" comes first only when there are stoppable
// services, so an answer's index maps to an action only through actions.
HolderQuestion BuildHolderQuestion(const OccupationRecord& r, bool english) {
  HolderQuestion q;
  q.caption = english ? kCaption.english : kCaption.chinese;
  const std::vector<HolderService> stoppable = StoppableServices(r);
  // An unknown user or start time is shown as "unknown" instead of a blank.
  const std::wstring user = r.user.empty() ? (english ? L"unknown" : L"未知") : W(r.user);
  std::wstring started = HolderStartText(r);
  if (started.empty()) started = english ? L"unknown" : L"未知";
  std::wstring& t = q.text;
  if (english) {
    t = Fmt(L"A process holds the Korvel dongle.\n\n     Dongle: %s\n     Process: %s\n     PID: %lu\n"
            L"     User: %s\n     Started: %s\n",
            DongleNameEnglish(W(r.type)), W(r.process), r.pid, user, started);
    if (!r.services.empty()) t += Fmt(L"     Services in it: %s\n", ServiceList(r.services));
    t += Fmt(L"     Handle: %s %s\n\n", HandleValues(r), W(r.handle));
    if (!stoppable.empty())
      t += Fmt(L"Stop service: stops %s through the service manager.\n", ServiceList(stoppable));
    // Added only as a note: the runtime service has no button of its own and is never among the
    // offered actions.
    if (RuntimeServiceRunsIn(r))
      t += L"Korvel Service runs in this process: it is the dongle runtime's own service, which every "
           L"protected program needs, so it is not stopped from here.\n";
    t += L"Close the dongle handle: closes only the handle(s) above. The program keeps running but "
         L"is not told: it may fail or misbehave when it next uses the dongle. Save its work first; "
         L"closing the program normally is better.\n"
         L"End process: ends the program at once; its unsaved work is lost.\n"
         L"Keep: changes nothing.";
  } else {
    t = Fmt(L"已检测到Korvel加密锁被进程占用。\n\n     加密狗名称：%s\n     占用进程名：%s\n     进程PID：%lu\n"
            L"     用户：%s\n     启动时间：%s\n",
            W(r.type), W(r.process), r.pid, user, started);
    if (!r.services.empty()) t += Fmt(L"     进程中的服务：%s\n", ServiceList(r.services));
    t += Fmt(L"     句柄：%s %s\n\n", HandleValues(r), W(r.handle));
    if (!stoppable.empty()) t += Fmt(L"停止服务：通过服务管理器停止 %s。\n", ServiceList(stoppable));
    if (RuntimeServiceRunsIn(r))
      t += L"此进程中运行着 Korvel Service：它是加密锁运行环境自己的服务，每个受保护的程序都需要它，"
           L"所以不从这里停止。\n";
    t += L"关闭加密锁句柄：只关闭上面的句柄。该程序继续运行，但不会得到通知：它下次使用加密锁时可能出错或工作异常。"
         L"请先保存它的工作；正常关闭该程序更好。\n"
         L"结束进程：立即结束该程序，未保存的工作会丢失。\n"
         L"保留：不做任何更改。";
  }
  if (!stoppable.empty()) {
    q.buttons.push_back(english ? L"Stop service" : L"停止服务");
    q.actions.push_back(HolderAction::StopService);
  }
  q.buttons.push_back(english ? L"Close the dongle handle" : L"关闭加密锁句柄");
  q.actions.push_back(HolderAction::CloseHandle);
  q.buttons.push_back(english ? L"End process" : L"结束进程");
  q.actions.push_back(HolderAction::EndProcess);
  q.buttons.push_back(english ? L"Keep" : L"保留");
  q.actions.push_back(HolderAction::Keep);
  return q;
}

// Runs on a worker; each message box blocks the loop until answered, so holders are handled one at
// a time.
void RunOccupationDetection(OccupationWindow& window) {
  ProgressSink sink = window.Sink();
  window.BeginActivity(kActivity);
  // Progress arrives through ReportScanProgress, with this window as its context.
  const std::vector<OccupationRecord> records = SearchAllDravikDog(&ReportScanProgress, &window);
  // Stored before anything is reported, so a page made later in the run shows these holders.
  RememberOccupancyScan(records);
  window.EndActivity(true, TextPair{});
  ReportSectionTitle(&sink, L"占用检测无驱锁：", L"Dongle occupation:");
  Detail(window, TextPair{CenterTitle(kHeading.chinese), CenterTitle(kHeading.english)});
  // With no holders both views say so; the loop below then does nothing.
  if (records.empty()) {
    Detail(window, kNothingFound);
    window.SummaryPair(kNothingFound);
  }
  os::Dialogs& boxes = os::os().dialogs();
  const bool english = IsEnglishUi();
  const std::wstring caption = english ? kCaption.english : kCaption.chinese;
  int number = 0;
  for (const OccupationRecord& r : records) {
    ++number;
    for (const TextPair& line : HolderLines(number, r)) ReportLine(&sink, line);
    // The kernel holder only gets a warning box; no remedy is offered.
    if (r.pid == 4) {
      boxes.ShowMessageBox(window.Owner(), KernelHolderBoxText(r), caption,
                           os::kMbOk | os::kMbIconWarning);
      Detail(window, kKernelTip);
      Summary(window, kKernelSummary);
      continue;
    }
    if (r.critical || IsCriticalSystemImage(r.process)) {
      // Ending it would take Windows down: reported like the kernel, never offered.
      boxes.ShowMessageBox(window.Owner(), CriticalHolderBoxText(r), caption,
                           os::kMbOk | os::kMbIconWarning);
      const std::wstring name = ShownProcess(r);
      Detail(window, TextPair{Fmt(L"[提示] 被系统关键进程 %s（PID %lu）占用，无法解除占用", name, r.pid),
                              Fmt(L"[Tip] Occupied by the critical system process %s (PID %lu); "
                                  L"cannot release",
                                  name, r.pid)});
      Summary(window, TextPair{Fmt(L"被系统关键进程 %s（PID %lu）占用，无法解除占用", name, r.pid),
                               Fmt(L"Occupied by the critical system process %s (PID %lu); "
                                   L"cannot release",
                                   name, r.pid)});
      continue;
    }
    const HolderQuestion q = BuildHolderQuestion(r, english);
    const int answer = boxes.AskChoice(window.Owner(), q.text, q.caption, q.buttons,
                                       os::kMbIconWarning);
    // Any answer outside the button range, such as a negative one, counts as Keep.
    const HolderAction action = answer >= 0 && answer < static_cast<int>(q.actions.size())
                                    ? q.actions[static_cast<size_t>(answer)]
                                    : HolderAction::Keep;
    if (action == HolderAction::Keep) {
      Detail(window, kDeclined);
      Summary(window, KeptLine(r));
      continue;
    }
    std::vector<RemedyResult> results;
    switch (action) {
      case HolderAction::StopService:
        // One result per stoppable service, each stopped separately.
        for (const HolderService& s : StoppableServices(r)) results.push_back(StopHolderService(r, s.name));
        break;
      case HolderAction::CloseHandle: results.push_back(CloseHolderHandles(r)); break;
      case HolderAction::EndProcess: results.push_back(EndHolderProcess(r)); break;
      case HolderAction::Keep: break;
    }
    for (const RemedyResult& result : results) {
      Detail(window, result.line);
      // Only results that are not Done reach the summary; every result goes to the detail view.
      if (result.outcome != RemedyOutcome::Done) Summary(window, result.line);
    }
    // Look again: a second holder, or the program restarted by its service, shows here.
    const ReleaseCheck check = LookAgain(r);
    Detail(window, check.line);
    Summary(window, check.line);
  }
  // Closes the section opened by the title above, after every holder has been handled.
  ReportSectionEnd(&sink);
}

}  // namespace mendaro::ui
