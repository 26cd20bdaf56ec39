/*
 * Turns one PcState reading into bilingual findings in a fixed order: program data, runtime,
 * service, the SHA-2 patches only when the reading carries them, then one per plugged-in dongle
 * device. Each finding's problem flag and mender decide which repair plan later lists it, and its
 * fact joins a Chinese and an English sentence made from the same reading. RemedyContextOf gives
 * DecideRemedy what it needs to judge each device, and FindById and AnyProblem search the returned
 * list.
 */
#include "diagnosis/findings.h"

#include "core/format.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro::diagnosis {

namespace {

// NotFound, and any value the switch does not name, falls through to the "not installed" word.
const wchar_t* PatchWord(PatchState s) {
  switch (s) {
    case PatchState::Installed: return L"已安装";
    case PatchState::PendingReboot: return L"待重启生效";
    case PatchState::Staged: return L"仅暂存";
    case PatchState::NotFound: break;
  }
  return L"未安装";
}

const wchar_t* PatchWordEnglish(PatchState s) {
  switch (s) {
    case PatchState::Installed: return L"installed";
    case PatchState::PendingReboot: return L"active after a restart";
    case PatchState::Staged: return L"only staged";
    case PatchState::NotFound: break;
  }
  return L"missing";
}

// A device that could not be judged (StatusUnknown) is not reported as a problem, and neither is
// one that is not plugged in.
bool DeviceHasProblem(const DeviceHealthFinding& d, const Remedy& r) {
  return d.present && r.kind != RemedyKind::Working && r.kind != RemedyKind::StatusUnknown;
}

}  // namespace

// A SHA-2 reading already means the Windows 6.0/6.1 family, so the OS is not asked again;
// sha2PatchesPresent is set only when the patch list is non-empty. Without a reading the version
// decides: 6.1 gives true, 6.2 gives false.
RemedyContext RemedyContextOf(const PcState& s) {
  RemedyContext c;
  if (s.sha2) {
    c.win7Family = true;
    if (!s.sha2->updates.empty()) c.sha2PatchesPresent = s.sha2->allInstalled;
    return c;
  }
  const os::WindowsVersion v = os::os().system().Version();
  c.win7Family = v.major == 6 && v.minor <= 1;
  return c;
}

std::vector<Finding> FindingsOf(const PcState& s) {
  std::vector<Finding> out;
  out.push_back(ProgramDataFinding(s.programDataOk));
  {
    Finding f;
    f.id = kRuntime;
    f.problem = !s.runtime.installed;
    f.mender = Mender::Norva5;
    // The space goes in only with a known version, so the fact reads "Runtime: installed" alone
    // when the version is empty.
    const std::wstring version = s.runtime.version.empty() ? L"" : L" " + s.runtime.version;
    f.fact = s.runtime.installed ? TextPair{L"运行环境：已安装" + version, L"Runtime: installed" + version}
                                 : TextPair{L"运行环境：未安装", L"Runtime: not installed"};
    out.push_back(f);
  }
  {
    Finding f;
    f.id = kService;
    // A missing service and a stopped one are both problems; the fact tells them apart and, for a
    // stopped one, quotes stateName.
    f.problem = !s.service.found || !s.service.running;
    f.mender = Mender::Norva5;
    if (!s.service.found) f.fact = {L"Korvel Service：未安装", L"Korvel Service: not installed"};
    else if (s.service.running) f.fact = {L"Korvel Service：正在运行", L"Korvel Service: running"};
    else
      f.fact = {L"Korvel Service：未运行（" + s.service.stateName + L"）",
                L"Korvel Service: not running (" + s.service.stateName + L")"};
    out.push_back(f);
  }
  if (s.sha2) {
    Finding f;
    f.id = kSha2Patches;
    f.mender = Mender::Norva5;
    const Sha2Reading& p = *s.sha2;
    f.problem = !p.allInstalled;
    // Starts false for an empty list and stays true only while every patch is Installed or
    // PendingReboot. Together with a problem, not all are Installed, so at least one is pending
    // and only a restart remains.
    bool onlyPending = !p.updates.empty();
    std::wstring zh, en;
    for (const PatchReading& u : p.updates) {
      zh += (zh.empty() ? L"" : L"，") + u.name + L" " + PatchWord(u.state);
      en += (en.empty() ? L"" : L", ") + u.name + L" " + PatchWordEnglish(u.state);
      onlyPending = onlyPending && (u.state == PatchState::Installed || u.state == PatchState::PendingReboot);
    }
    // With no known patch list, allInstalled is false, so the finding is a problem whose fact says
    // the list is unknown.
    if (p.updates.empty()) {
      zh = L"本系统的补丁表未知";
      en = L"no patch list known for this Windows";
    }
    f.waitsForRestart = f.problem && onlyPending;
    f.fact = {L"SHA-2 补丁：" + zh, L"SHA-2 patches: " + en};
    out.push_back(f);
  }
  // A family's driver is judged per plugged-in device, by what Windows says about it (a
  // missing driver is problem 28 there): the driver files alone are found in too many places
  // to tell whether the device can use them.
  const RemedyContext context = RemedyContextOf(s);
  for (const DeviceHealthFinding& d : s.health) {
    if (!d.present) continue;
    const Remedy r = DecideRemedy(d, context);
    Finding f;
    f.id = kDevicePrefix + d.instanceId;
    f.problem = DeviceHasProblem(d, r);
    // Any other family gets Mender::None: it can still be a problem, but neither one-click plan
    // lists it.
    f.mender = d.family == DongleFamily::Norva5   ? Mender::Norva5
               : d.family == DongleFamily::Norva4 ? Mender::Norva4
                                                  : Mender::None;
    const TextPair name = FindingName(d);
    const TextPair state = StateText(d);
    f.fact = {name.chinese + L"：" + state.chinese, name.english + L": " + state.english};
    out.push_back(f);
  }
  return out;
}

Finding ProgramDataFinding(bool accessible) {
  Finding f;
  f.id = kProgramData;
  f.problem = !accessible;
  f.mender = Mender::Norva5;
  f.fact = accessible ? TextPair{L"程序数据目录 C:\\ProgramData：可访问", L"Program data C:\\ProgramData: accessible"}
                      : TextPair{L"程序数据目录 C:\\ProgramData：无法访问", L"Program data C:\\ProgramData: not accessible"};
  return f;
}

// No mender is set, so neither repair plan takes this finding up; allOk wins over offline, and
// offline wins over a partial failure.
Finding NetworkFinding(bool allOk, bool offline) {
  Finding f;
  f.id = kNetwork;
  f.problem = !allOk;
  f.fact = allOk     ? TextPair{L"网络：厂商站点均可访问", L"Network: every maker endpoint answers"}
           : offline ? TextPair{L"网络：离线", L"Network: offline"}
                     : TextPair{L"网络：部分厂商站点无法访问", L"Network: some maker endpoints do not answer"};
  return f;
}

// The first finding with that id, pointing into the caller's vector, so it is valid only while
// that vector is unchanged.
const Finding* FindById(const std::vector<Finding>& findings, const std::string& id) {
  for (const Finding& f : findings)
    if (f.id == id) return &f;
  return nullptr;
}

bool AnyProblem(const std::vector<Finding>& findings) {
  for (const Finding& f : findings)
    if (f.problem) return true;
  return false;
}

}  // namespace mendaro::diagnosis
