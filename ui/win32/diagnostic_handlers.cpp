// The diagnostic commands of the main window: collecting the logs, listing the dongles, the
// domain check, the hidden SHA-2 patch test and applying a downloaded update.
#include "core/format.h"
#include "core/repair_log.h"
#include "core/thread_guard.h"
#include "core/ui_language.h"
#include "dongle/device_health.h"
#include "dongle/lock_info.h"
#include "dongle/usb_enum.h"
#include "net/domain_check.h"
#include "net/self_update.h"
#include "os/Os.h"
#include "sysinfo/log_collection.h"
#include "sysinfo/system_environment.h"
#include "ui/model/captions.h"
#include "ui/model/close_rule.h"
#include "ui/model/device_health_view.h"
#include "ui/model/diagnostics.h"
#include "ui/model/messages.h"
#include "ui/model/support_page.h"
#include "ui/res/resource.h"
#include "ui/win32/mendaro_dlg.h"
#include "win7patch/sha2_patch.h"

namespace mendaro::win32ui {

// Returns false for ids that are not diagnostic commands, so the caller can route them elsewhere.
// Both domain-check ids lead to the same handler.
bool CMendaroDlg::OnDiagnosticCommand(int id) {
  switch (id) {
    case IDC_DOMAIN_CHECK:
    case ID_DOMAIN_CHECK: OnDomainCheck(); return true;
    case IDC_COLLECT_LOGS: OnCollectLogs(); return true;
    case IDC_LIST_DONGLES: OnListDongles(); return true;
    case IDC_SHA2_TEST: OnSha2Test(); return true;
    case IDC_UPDATE: OnUpdate(); return true;
    default: return false;
  }
}

// Off the interface thread, the address of the local `work` travels in a sent message.
// SendMessageW waits until the window has run it, so the pointer stays valid for the whole call.
// When workerTarget_ is null the work is dropped without running.
void CMendaroDlg::RunOnInterfaceThread(std::function<void()> work) {
  if (GetCurrentThreadId() == uiThreadId_) {
    work();
    return;
  }
  if (HWND target = workerTarget_.load())
    SendMessageW(target, ui::kWmRunOnInterfaceThread, 0, reinterpret_cast<LPARAM>(&work));
}

// Starts a worker that turns `control` off for its run and on again at its end, whatever the
// job's result. A control already off stays someone else's.
void CMendaroDlg::RunDiagnostic(int control, std::function<void(CMendaroDlg&)> job) {
  HWND item = Item(control);
  // This keeps one run per control at a time. For example, ID_DOMAIN_CHECK arriving while the
  // domain-check button is off starts nothing.
  if (item && !IsWindowEnabled(item)) return;
  if (item) EnableWindow(item, FALSE);
  // control and job are captured by value because the worker outlives this call. The control is
  // turned on again only while workerTarget_ still names a window.
  const bool started = StartWorker([control, job](CMendaroDlg& dlg) {
    job(dlg);
    if (dlg.workerTarget_.load())
      if (HWND h = dlg.Item(control)) EnableWindow(h, TRUE);
  });
  // StartWorker also returns false when a close is pending. In either case the job never runs, so
  // the control must be turned back on here or it would stay off.
  if (!started) {
    LogError("UI", GetLastError(), L"worker for command %d not started", control);
    if (item) EnableWindow(item, TRUE);
  }
}

void CMendaroDlg::OnDomainCheck() {
  RunDiagnostic(IDC_DOMAIN_CHECK, [](CMendaroDlg& dlg) {
    dlg.BeginActivity(L"正在进行域名网络检查，请稍候", L"Checking domain network, please wait");
    ProgressSink sink = dlg.MakeSink();
    NetworkCheckResult result = CheckNetwork(&sink, false);
    // The panel shows what the check just learnt about the network.
    auto env = std::make_shared<SystemEnvironment>();
    CollectEnvironment(*env, result.offline ? 2 : 1);
    // When the window is gone this step does nothing, but the check still reaches EndActivity
    // below.
    dlg.RunOnInterfaceThread([&dlg, env] {
      dlg.ShowEnvironmentText(*env);
      dlg.ReportLowDiskSpace(*env);
    });
    bool ok = false;
    // DomainCheckFinal sets ok and gives the closing text. EndActivity then stops the activity
    // line and, because the text is not empty, appends it to both views.
    const TextPair final = ui::DomainCheckFinal(result, &ok);
    dlg.EndActivity(ok, final.chinese, final.english);
  });
}

void CMendaroDlg::OnCollectLogs() {
  RunDiagnostic(IDC_COLLECT_LOGS, [](CMendaroDlg& dlg) {
    dlg.BeginActivity(L"正在进行系统信息收集，请稍候", L"Collecting system information, please wait");
    ProgressSink sink = dlg.MakeSink();
    LogPackageResult r = CollectLogsAndOpenFolder(&sink, &ui::WriteCollectionSupportPage);
    // There are three outcomes: complete, done but incomplete, and neither. With empty texts,
    // EndActivity only stops the activity line and adds no line.
    if (r.complete) dlg.EndActivity(true, L"系统信息收集完成！", L"System information collected");
    else if (r.done) dlg.EndActivity(false, L"系统信息收集未完成，请发送日志文件夹", L"System information collected incompletely; send the log folder");
    else dlg.EndActivity(false, L"", L"");
    // The rule line goes to the detail view after every outcome. The same text is passed as both
    // languages.
    dlg.AppendDetailLine(ui::kCollectLogsRule, ui::kCollectLogsRule);
  });
}

// Runs synchronously on the interface thread rather than on a worker. The button always comes back
// on, because ListDongleInfoCatchingAll catches every exception.
void CMendaroDlg::OnListDongles() {
  HWND item = Item(IDC_LIST_DONGLES);
  if (item) EnableWindow(item, FALSE);
  ListDongleInfoCatchingAll();
  if (item) EnableWindow(item, TRUE);
}

// A null `read` makes the listing read the devices itself. If the listing throws, a failure text
// goes to both views, and that step is guarded too, so nothing escapes.
void CMendaroDlg::ListDongleInfoCatchingAll(const StartupDongles* read) {
  if (RunCatchingAll("UI", [this, read] { ListDongleInfo(read); })) return;
  RunCatchingAll("UI", [this] {
    const TextPair failed = ui::DongleListingFailedText();
    AppendSummaryLine(failed.chinese, failed.english);
    AppendDetailLine(failed.chinese, failed.english);
  });
}

void CMendaroDlg::ListDongleInfo(const StartupDongles* read) {
  ProgressSink sink = MakeSink();
  ReportSectionTitle(&sink, ui::kListDonglesTitle.chinese, ui::kListDonglesTitle.english);
  // One reading of the plugged-in dongles for every question of this listing.
  const std::vector<DongleDeviceEntry> dongles = read ? read->entries : GetGlobalDosDevices();
  const std::vector<std::wstring> lines = ui::ListUsbDongles(dongles);
  // A line of the listing: both views and the log; the summary gets it directly as well.
  auto show = [&](const TextPair& line) {
    NotifyLineObserver(line.chinese, line.english);
    SinkDetailPair(line.chinese.c_str(), line.english.c_str(), this);
    if (IsSummaryLine(line.chinese)) SinkSummaryPair(line.chinese.c_str(), line.english.c_str(), this);
    LogUiLine(line.chinese, line.english);
    AppendSummaryLine(line.chinese, line.english);
  };
  // When the only line is the no-dongle line, advice replaces it in the summary, the detail view
  // and the log. That line itself is not shown.
  if (lines.size() == 1 && lines[0] == ui::kNoDongleLine) {
    AppendSummaryLine(ui::kNoDongleAdvice, ui::kNoDongleAdviceEnglish);
    AppendDetailLine(ui::kNoDongleAdvice, ui::kNoDongleAdviceEnglish);
    LogUiLine(ui::kNoDongleAdvice, ui::kNoDongleAdviceEnglish);
  } else {
    // The device table's names come in Chinese only: the tables translate them.
    for (const auto& line : lines) show(TextPair{line, L""});
  }
  const ui::NamedFamilies named = ui::FamiliesNamedBy(lines);
  // Opens a section for a lock family only when wanted, shows each pair from `list`, then closes
  // the section.
  auto family = [&](bool wanted, const TextPair& title, std::vector<TextPair> (*list)()) {
    if (!wanted) return;
    ReportSectionTitle(&sink, title.chinese, title.english);
    for (const auto& line : list()) show(line);
    ReportSectionEnd(&sink);
  };
  // Each family is wanted when either the device list or the names found in the listing lines
  // point to it.
  family(SummarizeUsbDongles(dongles).hasNorva4 != 0 || named.norva4, ui::kNorva4LocksTitle, &ListNorva4LockPairs);
  family(named.norvaE || HasNorvaEDongleIn(dongles), ui::kNorvaELocksTitle, &ListNorvaELockPairs);
  family(named.pellin || HasPellinDongleIn(dongles), ui::kPellinLocksTitle, &ListPellinLockPairs);
  // What Windows says about each dongle: the summary gets each device's state and remedy,
  // the detail view its driver and place as well.
  ReportSectionTitle(&sink, ui::kDeviceHealthTitle.chinese, ui::kDeviceHealthTitle.english);
  const std::vector<DeviceHealthFinding> health = read ? read->health : ReadDongleHealth();
  for (const TextPair& line : ui::DeviceHealthLines(health, ui::CurrentRemedyContext())) {
    // Lines starting with four spaces are sub-lines of a device. Only remedy sub-lines, and
    // unindented lines, reach the summary. With no findings at all, every line goes to the detail
    // view and the log only.
    const bool indented = line.chinese.rfind(L"    ", 0) == 0;
    const bool remedy = line.chinese.rfind(L"    处理：", 0) == 0;
    if (!health.empty() && (!indented || remedy)) {
      show(line);
    } else {
      NotifyLineObserver(line.chinese, line.english);
      SinkDetailPair(line.chinese.c_str(), line.english.c_str(), this);
      LogUiLine(line.chinese, line.english);
    }
  }
  // The first call closes the device-health section, and the second closes the listing title
  // opened at the start.
  ReportSectionEnd(&sink);
  ReportSectionEnd(&sink);
}

void CMendaroDlg::OnSha2Test() {
  RunDiagnostic(IDC_SHA2_TEST, [](CMendaroDlg& dlg) {
    dlg.BeginActivity(L"正在执行 SHA-2 补丁修复测试", L"Running SHA-2 patch repair test");
    const wchar_t* start = L"======== SHA-2 补丁修复测试开始（详情见 win7log.txt）========";
    const wchar_t* startEn = L"======== SHA-2 patch repair test started (see win7log.txt) ========";
    dlg.AppendSummaryLine(start, startEn);
    dlg.AppendDetailLine(start, startEn);
    Sha2PatchEngine engine(L"");
    const int code = static_cast<int>(engine.RunSha2PatchRepairTest());
    bool ok = false;
    // The engine's numeric result, work directory and log path choose the text and set ok.
    const TextPair text = ui::Sha2TestResultText(code, engine.workDir, engine.logPath, &ok);
    dlg.AppendSummaryLine(text.chinese, text.english);
    dlg.AppendDetailLine(text.chinese, text.english);
    dlg.EndActivity(ok, text.chinese, text.english);
  });
}

// Only a completed download with a path replaces what was kept; otherwise the earlier values stay.
void CMendaroDlg::KeepDownloadedUpdate(const UpdateCheckResult& update) {
  if (!update.downloaded || update.downloadedFile.empty()) return;
  keptUpdateFile_ = update.downloadedFile;
  keptUpdateVersion_ = update.publishedVersion;
  const size_t slash = keptUpdateFile_.find_last_of(L"\\/");
  // The name is the part after the last slash or backslash. For example, "C:\\dl\\tool.exe" gives
  // "tool.exe", and a path with neither gives the whole path.
  keptUpdateName_ = slash == std::wstring::npos ? keptUpdateFile_ : keptUpdateFile_.substr(slash + 1);
}

// Returns true when the update must wait. An update is allowed only while no close is pending and
// DecideWayOut answers Now for the current job count; otherwise the reason goes to the summary,
// the log and a message box.
bool CMendaroDlg::RefuseUpdateWhileBusy() {
  if (!closePending_ &&
      ui::DecideWayOut(ui::WayOut::Update, runningJobs_.load()) == ui::ExitStep::Now)
    return false;
  // The update batch replaces this program once it has ended: ending now would cut a
  // repair or collection off half-way.
  const bool english = IsEnglishUi();
  const TextPair why = ui::RefusalText(ui::WayOut::Update);
  AppendSummaryLine(why.chinese, why.english);
  LogInfo("UI", L"update refused while %d job(s) run", runningJobs_.load());
  const std::wstring caption = ui::WindowTitle(english);
  MessageBoxW(hwnd(), (english ? why.english : why.chinese).c_str(), caption.c_str(),
              MB_OK | MB_ICONINFORMATION);
  return true;
}

void CMendaroDlg::OnUpdate() {
  // Nothing is offered until KeepDownloadedUpdate has stored a file and its name.
  if (keptUpdateFile_.empty() || keptUpdateName_.empty()) return;
  if (RefuseUpdateWhileBusy()) return;
  const bool english = IsEnglishUi();
  // Without a published version, the question names kLocalToolVersion.
  const std::wstring version = keptUpdateVersion_.empty() ? std::wstring(kLocalToolVersion) : keptUpdateVersion_;
  const std::wstring caption = ui::WindowTitle(english);
  const std::wstring question =
      english ? Fmt(L"New version %s found. Update now?\nThe tool will restart after update.", version)
              : Fmt(L"发现新版本 %s，是否立即更新？\n更新后将自动重启本工具。", version);
  if (MessageBoxW(hwnd(), question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // A job may have started while the question was open (the start-up's own offer).
  if (RefuseUpdateWhileBusy()) return;
  HWND button = Item(IDC_UPDATE);
  // Off while the update is applied, so a second click cannot start another apply.
  if (button) EnableWindow(button, FALSE);
  // On failure the program runs on as it was, and says why.
  std::wstring message;
  const bool replaced = ApplyDownloadedUpdate(keptUpdateFile_, keptUpdateName_, &message);
  if (!message.empty()) {
    // The message is translated when the interface is in English.
    const std::wstring shown = english ? TranslateToEnglish(message) : message;
    MessageBoxW(hwnd(), shown.c_str(), caption.c_str(), MB_OK | (replaced ? MB_ICONINFORMATION : MB_ICONERROR));
  }
  // On success the button stays off, and the quit message ends the message loop. On failure the
  // kept file remains, so the button can try again.
  if (replaced) {
    PostQuitMessage(0);
    return;
  }
  if (button) EnableWindow(button, TRUE);
}

}  // namespace mendaro::win32ui
