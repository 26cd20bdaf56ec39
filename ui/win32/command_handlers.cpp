// The repair and environment commands of the main window (the table in ui/model/commands),
// the group buttons' pop-up menus.
#include <memory>

#include "core/process_runner.h"
#include "core/repair_job_guard.h"
#include "core/repair_log.h"
#include "core/ui_language.h"
#include "diagnosis/verified_repair.h"
#include "drivers/driver_store.h"
#include "runtime/norva4_repair.h"
#include "runtime/one_click_repair.h"
#include "runtime/runtime_install.h"
#include "runtime/system_repairs.h"
#include "runtime/win7_strategy.h"
#include "ui/model/captions.h"
#include "ui/model/commands.h"
#include "ui/res/resource.h"
#include "ui/win32/mendaro_dlg.h"

namespace mendaro::win32ui {

namespace {

// A repair ends with its verdicts; the closing pair follows from them, not from the service
// alone. A repair that waits only for a restart is no failure.
bool VerifiedRepair(diagnosis::RepairKind kind, const ProgressSink* sink, TextPair& closing) {
  const diagnosis::RepairRun run = diagnosis::RunVerifiedRepair(kind, sink);
  closing = diagnosis::ClosingLine(run);
  return run.overall != diagnosis::Overall::NotFixed;
}

}  // namespace

bool CMendaroDlg::OnRepairCommand(int id) {
  if (id >= IDC_GROUP_NORVA5 && id <= IDC_GROUP_SETTINGS) {
    OnGroupButton(id);
    return true;
  }
  const ui::CommandRow* row = ui::FindCommand(id);
  if (!row) return false;
  switch (row->kind) {
    case ui::CommandKind::Norva5Repair: OnNorva5Repair(); break;
    case ui::CommandKind::Norva4Repair: OnNorva4Repair(); break;
    case ui::CommandKind::ManualInstallKv: OnManualInstallKv(); break;
    case ui::CommandKind::ManualUninstallKv: OnManualUninstallKv(); break;
    case ui::CommandKind::UninstallNorva5Driver: OnUninstallNorva5Driver(); break;
    case ui::CommandKind::UninstallNorva4Driver: OnUninstallNorva4Driver(); break;
    case ui::CommandKind::ResetWinsock: OnResetWinsock(); break;
    case ui::CommandKind::RepairTrustedInstaller: OnRepairTrustedInstaller(); break;
    case ui::CommandKind::RunSfc: OnRunSfc(); break;
  }
  return true;
}

void CMendaroDlg::ReportRepairBusy() {
  AddLogEntry(ui::LogView::Summary, kRepairJobBusyLine, kRepairJobBusyLineEnglish);
  AddLogEntry(ui::LogView::Detail, kRepairJobBusyLine, kRepairJobBusyLineEnglish);
}

void CMendaroDlg::RunCommand(int id, std::function<bool(const ProgressSink*)> operation,
                             std::function<void()> beforeStart) {
  const ui::CommandRow* row = ui::FindCommand(id);
  if (!row) return;
  RunCommandWithClosing(
      id,
      [row, operation](const ProgressSink* s, TextPair& closing) {
        const bool ok = operation(s);
        closing = ok ? row->success : row->failure;
        return ok;
      },
      beforeStart);
}

void CMendaroDlg::RunCommandWithClosing(int id, std::function<bool(const ProgressSink*, TextPair& closing)> operation,
                                        std::function<void()> beforeStart) {
  const ui::CommandRow* row = ui::FindCommand(id);
  if (!row) return;
  // After a confirmed close no job starts, and none of its questions is asked.
  if (closePending_) return;
  // Refused before anything changes: the controls stay as they are.
  auto lease = std::make_shared<RepairJobLease>();
  if (row->repairJob) {
    *lease = RepairJobLease::TryTake(row->name);
    if (!*lease) {
      ReportRepairBusy();
      return;
    }
  }
  if (beforeStart) beforeStart();

  std::vector<bool> enabled;
  for (int c : row->disabled) enabled.push_back(Item(c) && IsWindowEnabled(Item(c)));
  const std::vector<int> ours = ui::ControlsToDisable(row->disabled, enabled);
  for (int c : ours) EnableWindow(Item(c), FALSE);

  auto job = [row, operation, ours, lease](CMendaroDlg& dlg) {
    dlg.BeginActivity(row->activity.chinese, row->activity.english);
    ProgressSink sink = dlg.MakeSink();
    TextPair final;
    const bool ok = operation(&sink, final);
    dlg.EndActivity(ok, final.chinese, final.english);
    // Every job gives back what it turned off, whatever its result. From a worker this
    // goes through the window's own cross-thread handling of the enable message.
    if (dlg.workerTarget_.load())
      for (int c : ours)
        if (HWND h = dlg.Item(c)) EnableWindow(h, TRUE);
    lease->Release();
  };
  if (row->thread == ui::JobThread::Interface) {
    job(*this);
    return;
  }
  if (!StartWorker(job)) {
    LogError("UI", GetLastError(), L"worker for %s not started", row->name);
    for (int c : ours) EnableWindow(Item(c), TRUE);
    lease->Release();
  }
}

void CMendaroDlg::OnNorva5Repair() {
  RunCommandWithClosing(
      IDC_NORVA5_REPAIR, [](const ProgressSink* s, TextPair& closing) { return VerifiedRepair(diagnosis::RepairKind::Norva5, s, closing); },
      [this] {
        // The Windows 7 questions are message boxes: asked here, on the interface thread and
        // before any control changes, so that the worker only reads the answers.
        ProgressSink sink = MakeSink();
        sink.window = hwnd();
        EnsureWin7Sp1Choice(&sink);
        N5ProEnsureWin7KvStrategy(&sink);
      });
}

void CMendaroDlg::OnManualInstallKv() {
  // Its controls come back whatever the result: a failed install must not lock the main
  // repair out until the program is restarted.
  RunCommand(ID_MANUAL_INSTALL_KV,
             [](const ProgressSink* s) { return N5ProCheckAndInstallKorvel(s).succeeded; });
}

void CMendaroDlg::OnManualUninstallKv() {
  // An empty folder: the uninstaller is found through the install folder of the registry.
  RunCommand(ID_MANUAL_UNINSTALL_KV, [](const ProgressSink* s) { return N5ProRunKVUninstaller(L"", s); });
}

void CMendaroDlg::OnNorva4Repair() {
  RunCommandWithClosing(IDC_NORVA4_REPAIR, [](const ProgressSink* s, TextPair& closing) {
    return VerifiedRepair(diagnosis::RepairKind::Norva4, s, closing);
  });
}

void CMendaroDlg::OnUninstallNorva5Driver() {
  RunCommandWithClosing(ID_UNINSTALL_NORVA5_DRIVER, [](const ProgressSink* s, TextPair& closing) {
    const DriverRemoval r = RemoveKorvelDrivers(s);
    closing = ui::DriverRemovalClosing(r, *ui::FindCommand(ID_UNINSTALL_NORVA5_DRIVER), false);
    return r == DriverRemoval::Removed || r == DriverRemoval::NoneFound;
  });
}

void CMendaroDlg::OnUninstallNorva4Driver() {
  RunCommandWithClosing(ID_UNINSTALL_NORVA4_DRIVER, [](const ProgressSink* s, TextPair& closing) {
    const DriverRemoval r = RemoveDravikDrivers(s);
    closing = ui::DriverRemovalClosing(r, *ui::FindCommand(ID_UNINSTALL_NORVA4_DRIVER), true);
    return r == DriverRemoval::Removed || r == DriverRemoval::NoneFound;
  });
}

void CMendaroDlg::OnResetWinsock() {
  RunCommand(ID_RESET_WINSOCK, [](const ProgressSink* s) { return N5ProResetWinsock(s); });
}

void CMendaroDlg::OnRepairTrustedInstaller() {
  RunCommand(ID_REPAIR_TRUSTED, [](const ProgressSink* s) { return N5ProRepairTrustedInstaller(s); });
}

void CMendaroDlg::OnRunSfc() {
  RunCommand(ID_RUN_SFC, [](const ProgressSink* s) {
    return RunInConsoleWindow(L"sfc /scannow", L"系统文件检查器 - SFC /SCANNOW", s);
  });
}

void CMendaroDlg::OnGroupButton(int id) {
  HWND button = Item(id);
  // The group buttons are hidden (the menu bar carries their items): then nothing happens.
  if (!button || !IsWindowVisible(button)) return;
  const size_t index = static_cast<size_t>(id - IDC_GROUP_NORVA5);
  const auto& bar = ui::MenuBar();
  if (index >= bar.size()) return;
  const bool english = IsEnglishUi();
  HMENU popup = CreatePopupMenu();
  for (const ui::MenuItem& item : bar[index].items) {
    if (item.commandId) {
      AppendMenuW(popup, MF_STRING, item.commandId, ui::InterfaceText(item.row, english).c_str());
      continue;
    }
    // The settings button opens the language sub-menu itself.
    for (const ui::MenuItem& leaf : item.items)
      AppendMenuW(popup, MF_STRING, leaf.commandId, ui::InterfaceText(leaf.row, english).c_str());
  }
  RECT rc;
  GetWindowRect(button, &rc);
  TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, rc.left, rc.bottom, 0,
                 hwnd(), nullptr);
  DestroyMenu(popup);
}

}  // namespace mendaro::win32ui
