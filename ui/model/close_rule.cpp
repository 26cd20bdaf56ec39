/*
 * Maps a way out and the number of running jobs to an exit step, and gives the bilingual line for
 * each way that is refused.
 */
#include "ui/model/close_rule.h"

namespace mendaro::ui {

ExitStep DecideWayOut(WayOut way, int runningJobs) {
  // Zero or a negative count means nothing runs, so every way out ends at once and the switch is
  // never reached.
  if (runningJobs <= 0) return ExitStep::Now;
  switch (way) {
    case WayOut::CloseBox: return ExitStep::AskThenWait;
    case WayOut::Update:
    case WayOut::SessionQuery:
    case WayOut::ConsoleInterrupt: return ExitStep::Refuse;
    case WayOut::SessionEnding:
    case WayOut::ConsoleClose: return ExitStep::WaitThenEnd;
  }
  // Reached only for a value outside the listed enumerators, which is treated as an end that
  // cannot be refused.
  return ExitStep::WaitThenEnd;
}

TextPair RefusalText(WayOut way) {
  switch (way) {
    case WayOut::Update:
      return {L"请等待当前操作完成后再更新", L"Please wait until the current operation has finished"};
    case WayOut::SessionQuery:
      return {L"Mendaro 正在修复，请等待当前操作完成后再注销或关机",
              L"Mendaro is repairing; please wait until the current operation has finished before "
              L"signing out or shutting down"};
    case WayOut::ConsoleInterrupt:
      return {L"当前操作仍在进行中，请等待其完成；完成后程序自行退出",
              L"An operation is still running; please wait until it has finished, Mendaro then exits"};
    default:
      return {L"请等待当前操作完成", L"Please wait until the current operation has finished"};
  }
}

}  // namespace mendaro::ui
