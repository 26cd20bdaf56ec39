// The main window (dialog 102): layout, menus, both interface languages, the two log views
// and the protocol through which worker threads reach them.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/progress.h"
#include "dongle/device_health.h"
#include "net/self_update.h"
#include "runtime/startup_examination.h"
#include "sysinfo/system_environment.h"
#include "ui/model/activity.h"
#include "ui/model/gesture.h"
#include "ui/model/log_model.h"
#include "ui/win32/dialog.h"

namespace mendaro::win32ui {

class CMendaroDlg : public Dialog {
 public:
  CMendaroDlg();
  ~CMendaroDlg() override;

  // --- callable from any thread -------------------------------------------------------
  void AppendSummaryLine(const std::wstring& text, const std::wstring& english);
  void AppendDetailLine(const std::wstring& text, const std::wstring& english);
  // Sent: the calling worker waits until the interface thread has drawn the change.
  void BeginActivity(const std::wstring& text, const std::wstring& english);
  void UpdateActivity(const std::wstring& text, const std::wstring& english, bool noDots);
  void EndActivity(bool success, const std::wstring& text, const std::wstring& english);

  // The sink engine operations receive: lines and progress reach this window.
  ProgressSink MakeSink();
  static void SinkDetailLine(const wchar_t* text, void* dialog);
  static void SinkSummaryLine(const wchar_t* text, void* dialog);
  static void SinkProgress(const wchar_t* stage, int percent, void* dialog);
  static void SinkDetailPair(const wchar_t* text, const wchar_t* english, void* dialog);
  static void SinkSummaryPair(const wchar_t* text, const wchar_t* english, void* dialog);
  static void SinkStageProgress(const wchar_t* stage, const wchar_t* english, int percent,
                                void* dialog);

  // Starts a job on a worker thread of normal priority (interface thread only). Closing the
  // window while jobs run asks first, and the dialog stays alive until they have ended; once
  // the close is confirmed no new job starts (false). A job that throws is logged and its
  // activity ends with the failure pair, so that no action is left without a last line.
  bool StartWorker(std::function<void(CMendaroDlg&)> job,
                   TextPair failure = {L"操作失败", L"Operation failed"});
  int RunningJobs() const { return runningJobs_.load(); }

  // "N5 Repair" (button 1001); the start-up prompt runs this same handler.
  void OnNorva5Repair();

  // The start-up sequence sets this while it reports its own summary.
  std::atomic<bool> initializing{false};
  // Whether the window examines the PC when it opens; programs that drive the window for
  // other checks turn it off before the dialog is created.
  bool examineAtStart = true;

  // --- interface thread only ------------------------------------------------------------
  void ApplyUiLanguage();
  void BuildMenuBar();
  void LayoutControls();
  void AddLogEntry(ui::LogView view, const std::wstring& text, const std::wstring& english);
  void RenderLogEntry(ui::LogView view, const ui::LogEntry& entry);
  void RebuildLogView(ui::LogView view);
  void StartActivityLine(const std::wstring& text, const std::wstring& english);
  void RedrawActivityLine();
  void RemoveActivityLine();
  const std::vector<ui::LogEntry>& Entries(ui::LogView view) const {
    return entries_[static_cast<int>(view)];
  }

  // The environment panel (control 1028) and the version line (1026): the values are kept
  // so that a language switch shows them again in the new language.
  void ShowEnvironmentText(const SystemEnvironment& env);
  void ReportLowDiskSpace(const SystemEnvironment& env);
  void ShowStatusLine(bool localIsNewer, const std::wstring& publishedVersion);

 protected:
  BOOL OnInitDialog() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  // Enter and Escape never end the window (the log in it would be lost with one key): only
  // the close box, the system menu's Close and Alt+F4 do, through WM_CLOSE.
  void OnOK() override {}
  void OnCancel() override {}
  // The first focus: N5 Repair once it is enabled, unless the user has moved it meanwhile.
  void FocusFirstButton();

 private:
  void AppendLine(ui::LogView view, const std::wstring& text, const std::wstring& english);
  void SendPair(UINT message, WPARAM wParam, std::unique_ptr<TextPair> pair);
  void SetupLogView(HWND view);
  HWND RecreateView(HWND old);
  void OnCommand(int id);
  void OnSecretButton();
  void OnChinese();
  void OnEnglish();
  void OnTabChanged();
  void OnPaint();
  void OnTimer(UINT_PTR id);
  void OnActivityBegin(TextPair* pair);
  void OnActivityUpdate(bool noDots, TextPair* pair);
  void OnActivityEnd(TextPair* pair);
  void OnInitProgressEnd();
  void StopActivity();
  void SetActivityActive(bool active);
  void RequestClose(INT_PTR result);
  void OnWorkerDone();
  // The session's end, under the same rule as the close box (ui/model/close_rule.h).
  bool OnQueryEndSession();
  void OnEndSession(bool ending);
  void SetShutdownBlock(const wchar_t* reason);  // null: the block is lifted
  bool shutdownBlocked_ = false;
  void DropPendingLines();
  HWND View(ui::LogView view) const;
  int Dpi() const;
  void ReplaceRange(HWND view, long from, long to, const std::wstring& text);
  long TextEnd(HWND view) const;

  static unsigned __stdcall WorkerMain(void* param);

  // --- repair and environment commands (command_handlers.cpp)
  bool OnRepairCommand(int id);
  void OnNorva4Repair();
  void OnManualInstallKv();
  void OnManualUninstallKv();
  void OnUninstallNorva5Driver();
  void OnUninstallNorva4Driver();
  void OnResetWinsock();
  void OnRepairTrustedInstaller();
  void OnRunSfc();
  void OnGroupButton(int id);
  // The common pattern of a command: the repair slot, the controls, the activity line, the
  // engine operation on its thread and the final line. `beforeStart` runs on the interface
  // thread once the slot is taken and before anything is disabled.
  // A job whose closing pair is its own (a repair's follows from its verdicts): it returns
  // success and sets the pair.
  void RunCommandWithClosing(int id, std::function<bool(const ProgressSink*, TextPair& closing)> operation,
                             std::function<void()> beforeStart = {});
  void RunCommand(int id, std::function<bool(const ProgressSink*)> operation,
                  std::function<void()> beforeStart = {});
  void ReportRepairBusy();

  // --- start-up sequence (startup_sequence.cpp)
  void InitializationThread();
  void OnInitBegin();
  void OnInitResult(StartupResult* result);
  void ReportStartupSummary(const StartupResult& result);
  void OfferRepairsAfterStartup(const StartupResult& result);
  void ShowUpdateNotice(const UpdateCheckResult& update);
  void DeleteInstallerAtExit();
  size_t initSummaryCount_ = 0;
  std::wstring keptInstallerPath_;
  std::string keptInstallerSha256_;
  bool deleteInstallerAtExit_ = false;

  // --- diagnostic commands (diagnostic_handlers.cpp)
 public:
  // The dongle listing; also asked for by the start-up sequence, with what it has read of
  // the dongles (otherwise they are read here).
  void ListDongleInfo(const StartupDongles* read = nullptr);
  // The same on the interface thread, where an exception would end the program: it is
  // caught and the listing ends with its failure line.
  void ListDongleInfoCatchingAll(const StartupDongles* read = nullptr);
  // The update the start-up check downloaded, for the update button.
  void KeepDownloadedUpdate(const UpdateCheckResult& update);
  // Runs work on the interface thread and waits for it (from a worker), or at once.
  void RunOnInterfaceThread(std::function<void()> work);

 private:
  bool OnDiagnosticCommand(int id);
  void OnDomainCheck();
  void OnCollectLogs();
  void OnListDongles();
  void OnSha2Test();
  void OnUpdate();
  // True (and says why) while a job runs or a close is pending: no update then.
  bool RefuseUpdateWhileBusy();
  void RunDiagnostic(int control, std::function<void(CMendaroDlg&)> job);
  std::wstring keptUpdateFile_, keptUpdateVersion_, keptUpdateName_;

  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HFONT envFont_ = nullptr;
  HMENU menuBar_ = nullptr;
  bool layoutReady_ = false;
  DWORD uiThreadId_ = 0;
  // The handle workers post and send to; cleared when the window goes so that late lines
  // are dropped instead of sent to a dead (or reused) handle.
  std::atomic<HWND> workerTarget_{nullptr};

  std::vector<ui::LogEntry> entries_[2];
  ui::ActivityState activity_;
  std::atomic<bool> activityActive_{false};  // read by SinkProgress on workers
  ui::SecretGesture gesture_;

  SystemEnvironment keptEnvironment_;
  bool keptLocalIsNewer_ = false;
  std::wstring keptPublishedVersion_;

  std::atomic<int> runningJobs_{0};
  bool closePending_ = false;
  INT_PTR closeResult_ = IDCANCEL;
};

}  // namespace mendaro::win32ui
