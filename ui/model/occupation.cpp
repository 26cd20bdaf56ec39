#include "ui/model/occupation.h"

#include "core/format.h"
#include "core/repair_log.h"
#include "core/ui_language.h"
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
const TextPair kTerminated{L"[确定] 进程终止成功，加密狗已释放",
                           L"[OK] Process terminated; dongle released"};
const TextPair kNotTerminated{L"[确定] 进程终止失败，权限不足或PID无效",
                              L"[OK] Failed to terminate process (access denied or invalid PID)"};
const TextPair kExited{L"[确定] 进程已退出，未结束任何进程",
                       L"[OK] The process has already exited; nothing was terminated"};
const TextPair kDeclined{L"[取消] 未结束进程", L"[Cancel] Process not terminated"};
const TextPair kCaption{L"占用检测无驱锁", L"Dongle Occupation"};

std::wstring W(const std::string& utf8) { return text::FromUtf8(utf8); }

// The device table's names come in Chinese: the tables translate them.
std::wstring DongleNameEnglish(const std::wstring& name) {
  std::wstring english = TranslateToEnglish(name);
  return english.empty() ? name : english;
}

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

ProgressTexts ScanProgressTexts(uint64_t done, uint64_t total) {
  ProgressTexts t;
  if (total == 0) {
    t.pair = kFastPath;
    t.noDots = false;
    return t;
  }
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

void ReportScanProgress(uint64_t done, uint64_t total, void* context) {
  if (!context) return;
  ProgressTexts t = ScanProgressTexts(done, total);
  static_cast<OccupationWindow*>(context)->UpdateActivity(t.pair, t.noDots);
}

std::wstring KernelHolderBoxText(const OccupationRecord& r) {
  return Fmt(L"检测到Korvel加密锁被 System（PID 4）占用，无法解除占用。\n\n占用详情：\n     加密狗名称：%s\n"
             L"     占用进程名：System\n     进程PID：4\n     句柄对象路径：%s\n\n"
             L"建议：拔插锁、重启电脑，或检查是否有驱动/杀软长期占用设备。",
             W(r.type), W(r.handle));
}

std::wstring HolderQuestionText(const OccupationRecord& r) {
  return Fmt(L"已检测到Korvel加密锁被进程占用，是否结束该进程？\n占用进程详情：\n     加密狗名称：%s\n"
             L"     占用进程名：%s\n     进程PID：%lu\n     句柄对象路径：%s\n",
             W(r.type), W(r.process), r.pid, W(r.handle));
}

std::wstring CriticalHolderBoxText(const OccupationRecord& r) {
  return Fmt(L"检测到Korvel加密锁被系统关键进程占用，无法解除占用。\n\n占用详情：\n     加密狗名称：%s\n"
             L"     占用进程名：%s\n     进程PID：%lu\n     句柄对象路径：%s\n\n"
             L"建议：拔插锁、重启电脑，或检查是否有驱动/杀软长期占用设备。",
             W(r.type), W(r.process), r.pid, W(r.handle));
}

void RunOccupationDetection(OccupationWindow& window) {
  ProgressSink sink = window.Sink();
  window.BeginActivity(kActivity);
  const std::vector<OccupationRecord> records = SearchAllDravikDog(&ReportScanProgress, &window);
  RememberOccupancyScan(records);
  window.EndActivity(true, TextPair{});
  ReportSectionTitle(&sink, L"占用检测无驱锁：", L"Dongle occupation:");
  Detail(window, TextPair{CenterTitle(kHeading.chinese), CenterTitle(kHeading.english)});
  if (records.empty()) {
    Detail(window, kNothingFound);
    window.SummaryPair(kNothingFound);
  }
  os::Dialogs& boxes = os::os().dialogs();
  const std::wstring caption = IsEnglishUi() ? kCaption.english : kCaption.chinese;
  int number = 0;
  for (const OccupationRecord& r : records) {
    ++number;
    ReportLine(&sink, Fmt(L"[%d] 加密狗名称：%s", number, W(r.type)), Fmt(L"[%d] Dongle name: %s", number, DongleNameEnglish(W(r.type))));
    ReportLine(&sink, Fmt(L"     占用进程名：%s", ShownProcess(r)), Fmt(L"     Occupying process: %s", ShownProcess(r)));
    ReportLine(&sink, Fmt(L"     进程PID：%lu", r.pid), Fmt(L"     Process PID: %lu", r.pid));
    ReportLine(&sink, Fmt(L"     句柄对象路径：%s", W(r.handle)), Fmt(L"     Handle object path: %s", W(r.handle)));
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
    const int answer = boxes.ShowMessageBox(window.Owner(), HolderQuestionText(r), caption,
                                            os::kMbOkCancel | os::kMbIconQuestion);
    if (answer != os::kIdOk) {
      Detail(window, kDeclined);
      continue;
    }
    switch (KillProcessByPID(r)) {
      case KillResult::Terminated:
        Detail(window, kTerminated);
        break;
      case KillResult::Exited:
        Detail(window, kExited);
        break;
      case KillResult::Failed:
      case KillResult::Protected:
        Detail(window, kNotTerminated);
        break;
    }
  }
  ReportSectionEnd(&sink);
}

}  // namespace mendaro::ui
