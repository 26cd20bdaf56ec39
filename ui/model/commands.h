// The repair and environment commands of the main window: which controls start them, where
// the engine operation runs, what is disabled meanwhile, the activity line and the final
// line. The window's handlers (ui/win32/command_handlers.cpp) follow this table.
#pragma once

#include <string>
#include <vector>

#include "core/progress.h"
#include "drivers/driver_store.h"

namespace mendaro::ui {

enum class JobThread { Worker, Interface };

enum class CommandKind {
  Norva5Repair,
  Norva4Repair,
  ManualInstallKv,
  ManualUninstallKv,
  UninstallNorva5Driver,
  UninstallNorva4Driver,
  ResetWinsock,
  RepairTrustedInstaller,
  RunSfc,
};

struct CommandRow {
  CommandKind kind;
  std::vector<int> ids;        // the button and the menu item that start it
  JobThread thread;
  std::vector<int> disabled;   // controls turned off while it runs
  TextPair activity;
  TextPair success;
  TextPair failure;            // empty: no final line
  // Takes the process-wide repair slot: it changes the runtime, its drivers or the network.
  bool repairJob;
  const wchar_t* name;         // for the logs of the repair slot
};

const std::vector<CommandRow>& CommandTable();
// The row a button or menu id starts, or null.
const CommandRow* FindCommand(int id);

// The closing line of a driver uninstall from the menu: done, nothing to do, the listing that
// could not be read, or failed; row is the command's row (its success and failure pairs).
TextPair DriverRemovalClosing(DriverRemoval outcome, const CommandRow& row, bool norva4);

// Of the listed controls, those a job may turn off and must turn on again at its end: the
// ones enabled when it starts (one disabled by someone else stays theirs to enable).
std::vector<int> ControlsToDisable(const std::vector<int>& listed, const std::vector<bool>& enabled);

}  // namespace mendaro::ui
