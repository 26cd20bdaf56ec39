// The start-up sequence of the main window: the examination on its worker, then on the
// interface thread the short report, the environment panel, the repair questions, the
// version line and the update button; at the end of the window the installer this start
// downloaded is deleted again.
#include <memory>

#include "core/repair_log.h"
#include "core/runtime_detect.h"
#include "core/service_control.h"
#include "core/ui_language.h"
#include "dongle/device_health.h"
#include "dongle/dongle_families.h"
#include "dongle/usb_enum.h"
#include "ui/model/device_health_view.h"
#include "ui/model/diagnostics.h"
#include "ui/model/messages.h"
#include "ui/model/startup_report.h"
#include "ui/res/resource.h"
#include "ui/win32/lock_detect_prompt_dlg.h"
#include "ui/win32/mendaro_dlg.h"
#include "ui/win32/occupancy_command.h"

namespace mendaro::win32ui {

void CMendaroDlg::InitializationThread() {
  ProgressSink sink = MakeSink();
  // Every step is sent: the window has done its part before the examination goes on.
  auto send = [this](UINT message, WPARAM wParam, LPARAM lParam = 0) {
    if (HWND target = workerTarget_.load()) SendMessageW(target, message, wParam, lParam);
  };
  StartupWindowSteps steps;
  steps.begin = [&] { send(ui::kWmInitBegin, 0); };
  steps.listDongles = [&](const StartupDongles& read) {
    send(ui::kWmListDongles, 0, reinterpret_cast<LPARAM>(&read));
  };
  steps.progressEnd = [&](bool ready) { send(ui::kWmInitProgressEnd, ready ? 1 : 0); };
  auto result = std::make_unique<StartupResult>(RunStartupExamination(&sink, steps));
  HWND target = workerTarget_.load();
  if (!target) return;
  // The handler answers 1 once the record is its own; otherwise it is still ours.
  if (SendMessageW(target, ui::kWmInitResult, 0, reinterpret_cast<LPARAM>(result.get())) == 1)
    result.release();
}

void CMendaroDlg::OnInitBegin() {
  initializing.store(true);
  initSummaryCount_ = Entries(ui::LogView::Summary).size();
  StartActivityLine(ui::kStartupActivity, L"Initializing");
}

void CMendaroDlg::OnInitResult(StartupResult* raw) {
  std::unique_ptr<StartupResult> result(raw);
  initializing.store(false);
  if (!result) return;
  // The installer this start downloaded is still deleted at the end, whatever follows.
  const ui::KeptInstaller kept = ui::InstallerToKeep(*result);
  keptInstallerPath_ = kept.path;
  keptInstallerSha256_ = kept.sha256;
  deleteInstallerAtExit_ = kept.deleteAtExit;
  // The user closed the window during the start-up and agreed: nothing more is asked or
  // offered over a window that has gone.
  if (closePending_) {
    LogInfo("UI", L"start-up result after a confirmed close: no questions");
    return;
  }
  if (result->programDataOk)
    ReportStartupSummary(*result);
  else
    AddLogEntry(ui::LogView::Summary, ui::kProgramDataAbortLine,
                TranslateToEnglish(ui::kProgramDataAbortLine));
  ShowEnvironmentText(result->environment);
  ReportLowDiskSpace(result->environment);
  // The repair buttons come on before the questions: a repair a question starts then takes
  // them as its own, keeps them off while it runs and gives them back when it ends.
  if (HWND c = Item(IDC_NORVA5_REPAIR)) EnableWindow(c, TRUE);
  if (HWND c = Item(IDC_NORVA4_REPAIR)) EnableWindow(c, TRUE);
  FocusFirstButton();
  if (result->installerReady) OfferRepairsAfterStartup(*result);
  ShowStatusLine(result->update.localIsNewer, result->update.publishedVersion);
  ShowUpdateNotice(result->update);
}

void CMendaroDlg::ReportStartupSummary(const StartupResult& result) {
  // The start-up lines that reached the summary view are replaced by the report.
  auto& summary = entries_[static_cast<int>(ui::LogView::Summary)];
  if (initSummaryCount_ < summary.size()) summary.resize(initSummaryCount_);
  RebuildLogView(ui::LogView::Summary);
  const bool anyDongle = AnyUsbDongleIn(result.dongles.entries);
  std::vector<std::wstring> dongleLines;
  if (anyDongle)
    dongleLines = ui::ListUsbDongles(result.dongles.entries);
  const std::vector<TextPair> health = ui::StartupHealthLines(result.dongles.health, ui::CurrentRemedyContext());
  for (const TextPair& line :
       ui::StartupSummaryEntries(result, anyDongle, dongleLines, DetectReadableFamilies(), health))
    AddLogEntry(ui::LogView::Summary, line.chinese, line.english);
}

void CMendaroDlg::OfferRepairsAfterStartup(const StartupResult& result) {
  ui::StartupQuestionFacts facts;
  // A dongle without its driver has no device name yet; its remedy still asks.
  facts.healthOffers = ui::HealthOffers(result.dongles.health, ui::CurrentRemedyContext());
  if (!AnyUsbDongleIn(result.dongles.entries) && facts.healthOffers.empty()) return;
  facts.dongles = SummarizeUsbDongles(result.dongles.entries);
  facts.readable = DetectReadableFamilies();
  const KvInstallation runtime = DetectKvInstallation();
  const KorvelServiceStatus service = QueryKorvelServiceStatus();
  facts.runtimeOk = runtime.installed && service.found && service.running;
  facts.occupationFamilyPresent = OccupationPromptFamilyIn(result.dongles.entries);
  facts.occupationCheckNeeded = facts.occupationFamilyPresent && NeedsOccupationCheck(facts.readable);
  for (ui::StartupQuestion q : ui::StartupQuestions(facts)) {
    if (closePending_) return;
    const ui::QuestionTexts t = ui::StartupQuestionTexts(q, IsEnglishUi());
    LogInfo("UI", L"start-up question: %s", t.lock);
    if (ShowDonglePrompt(hwnd(), t.lock, t.action, t.dongle) != CLockDetectPromptDlg::kYes) continue;
    // Each goes the way its button goes, through the one repair slot: a second repair is
    // refused with its line while the first runs.
    switch (q) {
      case ui::StartupQuestion::Sha2Patches: OnCommand(IDC_SHA2_TEST); break;
      case ui::StartupQuestion::Norva5Repair: OnCommand(IDC_NORVA5_REPAIR); break;
      case ui::StartupQuestion::Norva4Repair: OnNorva4Repair(); break;
      case ui::StartupQuestion::OccupationCheck: OnDetectOccupancy(*this); break;
    }
  }
}

void CMendaroDlg::ShowUpdateNotice(const UpdateCheckResult& update) {
  keptUpdateFile_.clear();
  keptUpdateVersion_.clear();
  keptUpdateName_.clear();
  HWND button = Item(IDC_UPDATE);
  if (button) ShowWindow(button, SW_HIDE);
  if (!update.newerAvailable || !update.downloaded || update.downloadedFile.empty()) return;
  KeepDownloadedUpdate(update);
  if (button) {
    ShowWindow(button, SW_SHOW);
    EnableWindow(button, TRUE);
  }
  AddLogEntry(ui::LogView::Summary, ui::kUpdateNoticeLine, TranslateToEnglish(ui::kUpdateNoticeLine));
}

void CMendaroDlg::DeleteInstallerAtExit() {
  if (!deleteInstallerAtExit_ || keptInstallerPath_.empty()) return;
  deleteInstallerAtExit_ = false;
  uint32_t error = 0;
  const ExitDeleteOutcome outcome =
      DeleteStartupInstallerIfUnchanged(keptInstallerPath_, keptInstallerSha256_, &error);
  const TextPair line = ui::ExitDeletionLine(outcome, error);
  if (line.chinese.empty()) return;
  // The window is going: nobody sees the views any more, the entries and the log keep it.
  AddLogEntry(ui::LogView::Summary, line.chinese, line.english);
  AddLogEntry(ui::LogView::Detail, line.chinese, line.english);
  LogUiLine(line.chinese, line.english);
}

}  // namespace mendaro::win32ui
