// The one rule for every way the program can end while a repair or collection runs: the
// close box, the update button, the session ending and the command line's console signals.
// A job cut off half-way leaves the runtime half installed or its service stopped, so no
// way out ends the process before the last job has finished.
#pragma once

#include "core/progress.h"

namespace mendaro::ui {

enum class WayOut {
  CloseBox,          // the window's close box, its system menu's Close, Alt+F4 (never Esc or Enter)
  Update,            // the update button: the update batch replaces the running program
  SessionQuery,      // Windows asks whether the session may end
  SessionEnding,     // the session ends whatever the answer was
  ConsoleInterrupt,  // Ctrl+C or Ctrl+Break in the console of a command-line run
  ConsoleClose,      // the console window closes, the user logs off or Windows shuts down
};

enum class ExitStep {
  Now,          // nothing runs: go at once
  AskThenWait,  // ask; on yes the window goes and the process ends after the last job
  Refuse,       // stay, and say why (the line of RefusalText)
  WaitThenEnd,  // cannot be refused: wait for the last job, then end
};

ExitStep DecideWayOut(WayOut way, int runningJobs);

// Why the way out was refused while a job runs, in both languages.
TextPair RefusalText(WayOut way);

}  // namespace mendaro::ui
