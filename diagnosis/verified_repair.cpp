/*
 * Runs one repair end to end: it reads the PC's findings, builds a plan from them, runs the repair
 * flow, waits for services to settle, reads again and derives verdicts and an overall result.
 * Verdict lines go to the progress sink unless the flow stopped early. Each verdict is logged, and
 * the whole run is kept as the process's last repair behind a mutex.
 */
#include "diagnosis/verified_repair.h"

#include <mutex>

#include "core/repair_log.h"
#include "os/Os.h"
#include "os/text.h"
#include "runtime/norva4_repair.h"
#include "runtime/one_click_repair.h"

namespace mendaro::diagnosis {

namespace {

// Guards g_last, which RunVerifiedRepair writes, LastRepair reads and ForgetLastRepairForTest
// clears.
std::mutex g_lastLock;
std::optional<RepairRun> g_last;

}  // namespace

bool RunRepairFlow(RepairKind kind, const ProgressSink* sink, RepairEffects& effects, bool& stoppedEarly) {
  // The Norva4 flow reports only success, so effects and stoppedEarly keep whatever values the
  // caller passed in.
  if (kind == RepairKind::Norva4) return N5ProOneClickRepairNorva4Drivers(sink);
  RuntimeRepairReport report;
  const bool ok = N5ProOneClickRepairNorva5Full(sink, &report);
  effects.networkRepairsRan = report.networkRepairsRan;
  effects.restartPending = report.restartPending;
  stoppedEarly = report.stoppedEarly;
  return ok;
}

RepairRun RunVerifiedRepair(RepairKind kind, const ProgressSink* sink, const RepairFlow& flow) {
  RepairRun run;
  run.kind = kind;
  run.before = FindingsOf(ReadPcState());
  run.plan = BuildPlan(kind, run.before, ReadPlanFacts(std::nullopt));
  RepairEffects effects;
  run.flowSucceeded = flow(kind, sink, effects, run.stoppedEarly);
  const Mender mender = kind == RepairKind::Norva4 ? Mender::Norva4 : Mender::Norva5;
  if (!run.stoppedEarly) {
    ReportSectionTitle(sink, L"修复验证：", L"Repair verification:");
    ReportLine(sink, L"正在复查修复前发现的问题（约 3 秒）...",
               L"Checking again the problems found before the repair (about 3 seconds)...");
    // A service that starts and falls over again must be seen stopped, not running.
    os::os().clock().Sleep(kSettleMs);
  }
  // The second read and the verdicts happen even when the flow stopped early; only the settling
  // sleep and the report to the sink are skipped then.
  run.verdicts = Verify(run.before, FindingsOf(ReadPcState()), mender, effects);
  run.overall = OverallOf(run.verdicts, run.flowSucceeded);
  if (!run.stoppedEarly) {
    if (run.verdicts.empty())
      ReportLine(sink, L"修复前未发现此修复能处理的问题", L"No problem this repair mends was found before it");
    for (const VerdictLine& line : VerdictLines(run.verdicts)) ReportLine(sink, line.text);
    ReportSectionEnd(sink);
  }
  for (const Verdict& v : run.verdicts)
    LogInfo("RepairVerification", L"%s: %s", text::FromUtf8(v.finding), text::Widen(VerdictWord(v.verdict)));
  {
    std::lock_guard<std::mutex> g(g_lastLock);
    // Stored under the lock so LastRepair cannot see a half-written run.
    g_last = run;
  }
  return run;
}

std::optional<RepairRun> LastRepair() {
  std::lock_guard<std::mutex> g(g_lastLock);
  return g_last;
}

void ForgetLastRepairForTest() {
  std::lock_guard<std::mutex> g(g_lastLock);
  g_last.reset();
}

TextPair ClosingLine(const RepairRun& run) {
  const bool n4 = run.kind == RepairKind::Norva4;
  switch (run.overall) {
    case Overall::Fixed:
      return n4 ? TextPair{L"Norva4驱动修复成功", L"Norva4 driver repair succeeded"}
                : TextPair{L"Norva5修复成功", L"Norva5 repair succeeded"};
    case Overall::NeedsRestart:
      return n4 ? TextPair{L"Norva4驱动修复完成，请重启电脑后生效", L"Norva4 driver repair done; restart the PC to finish"}
                : TextPair{L"Norva5修复完成，请重启电脑后生效", L"Norva5 repair done; restart the PC to finish"};
    // NotFixed, and any value outside the enum, falls through to the failure pair.
    case Overall::NotFixed: break;
  }
  return n4 ? TextPair{L"Norva4驱动修复失败", L"Norva4 driver repair failed"}
            : TextPair{L"Norva5修复失败", L"Norva5 repair failed"};
}

}  // namespace mendaro::diagnosis
