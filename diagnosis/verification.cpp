/*
 * Turns the findings read before and after a repair into one verdict for each finding the repair
 * was meant to mend. It then folds those verdicts into one overall result and renders them as
 * Chinese and English lines, flagging the ones that need attention. Verify runs first; OverallOf
 * and VerdictLines each read its output and share no state.
 */
#include "diagnosis/verification.h"

namespace mendaro::diagnosis {

namespace {

// A finding whose mender is Both counts for either repair; otherwise the repair's mender must
// match exactly.
bool Mends(Mender of, Mender repair) { return of == repair || of == Mender::Both; }

}  // namespace

const char* VerdictWord(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::Fixed: return "fixed";
    case VerdictKind::NotFixed: return "notFixed";
    case VerdictKind::NeedsRestart: return "needsRestart";
    // NotRecheckable and any value outside the enum both fall through to the last word.
    case VerdictKind::NotRecheckable: break;
  }
  return "notRecheckable";
}

std::vector<Verdict> Verify(const std::vector<Finding>& before, const std::vector<Finding>& after,
                            Mender mender, const RepairEffects& effects) {
  std::vector<Verdict> out;
  for (const Finding& b : before) {
    // Findings that were fine before, or that belong to the other repair, get no verdict at all,
    // so an empty result means nothing this repair handles was wrong.
    if (!b.problem || !Mends(b.mender, mender)) continue;
    Verdict v;
    v.finding = b.id;
    v.before = b.fact;
    // The after-list is matched by id, not by position; a finding missing from it cannot be
    // judged, and an id starting with kDevicePrefix gets the text that the device is gone.
    const Finding* a = FindById(after, b.id);
    if (!a) {
      v.verdict = VerdictKind::NotRecheckable;
      v.after = b.id.rfind(kDevicePrefix, 0) == 0
                    ? TextPair{L"设备已不在本机（已拔出或未再列出），无法复查", L"the device is no longer present; it cannot be checked again"}
                    : TextPair{L"无法再次读取", L"could not be read again"};
    } else {
      v.after = a->fact;
      // Order matters: a finding that cleared is Fixed even when a restart is pending, and only
      // one still wrong is checked for a restart wait.
      if (!a->problem) v.verdict = VerdictKind::Fixed;
      else if (a->waitsForRestart || (b.id == kSha2Patches && effects.restartPending))
        v.verdict = VerdictKind::NeedsRestart;
      else {
        v.verdict = VerdictKind::NotFixed;
        // Still wrong after the Winsock reset: the restart that finishes it is the one thing left.
        if (effects.networkRepairsRan && b.id == kService) {
          v.after.chinese += L"（已重置 Winsock：重启电脑后再检查一次）";
          v.after.english += L" (Winsock was reset: restart the PC, then check once more)";
        }
      }
    }
    out.push_back(v);
  }
  return out;
}

Overall OverallOf(const std::vector<Verdict>& verdicts, bool flowSucceeded) {
  if (verdicts.empty()) return flowSucceeded ? Overall::Fixed : Overall::NotFixed;
  bool restart = false;
  for (const Verdict& v : verdicts) {
    // The first NotFixed or NotRecheckable ends the scan: Fixed, NeedsRestart, NotRecheckable
    // gives NotFixed, while Fixed, NeedsRestart gives NeedsRestart.
    if (v.verdict == VerdictKind::NotFixed || v.verdict == VerdictKind::NotRecheckable) return Overall::NotFixed;
    restart = restart || v.verdict == VerdictKind::NeedsRestart;
  }
  return restart ? Overall::NeedsRestart : Overall::Fixed;
}

std::vector<VerdictLine> VerdictLines(const std::vector<Verdict>& verdicts) {
  std::vector<VerdictLine> out;
  for (const Verdict& v : verdicts) {
    VerdictLine line;
    switch (v.verdict) {
      case VerdictKind::Fixed:
        line.text = {L"已修复：" + v.after.chinese, L"Fixed: " + v.after.english};
        break;
      case VerdictKind::NotFixed:
        line.text = {L"未修复：" + v.after.chinese, L"Not fixed: " + v.after.english};
        line.attention = true;
        break;
      case VerdictKind::NeedsRestart:
        line.text = {L"需重启电脑后复查：" + v.after.chinese, L"Restart the PC to check again: " + v.after.english};
        line.attention = true;
        break;
      case VerdictKind::NotRecheckable:
        // Here the after text holds only the reason it could not be read, so the earlier fact
        // leads and the reason follows in brackets.
        line.text = {L"无法复查：" + v.before.chinese + L"（" + v.after.chinese + L"）",
                     L"Not re-checkable: " + v.before.english + L" (" + v.after.english + L")"};
        line.attention = true;
        break;
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace mendaro::diagnosis
