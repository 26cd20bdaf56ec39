/*
 * Turns device health findings plus a remedy context into output: bilingual lines for the device
 * listing, start-up warnings, a list of remedy offers without repeats, and a JSON record. Each of
 * these calls DecideRemedy per finding with the same context, so all four agree on every device's
 * remedy. CurrentRemedyContext builds that context from the SHA-2 patch findings when they exist,
 * and from the Windows version otherwise.
 */
#include "ui/model/device_health_view.h"

#include <algorithm>

#include "core/format.h"
#include "os/Os.h"
#include "os/text.h"
#include "ui/model/findings.h"

namespace mendaro::ui {

namespace {

using nlohmann::json;

// An absent value and an empty string both show the fallback word, so a blank driver field reads
// as unknown instead of leaving a gap in the line.
std::wstring Known(const std::optional<std::wstring>& v, const wchar_t* unknown) {
  return v && !v->empty() ? *v : std::wstring(unknown);
}

// An absent value becomes JSON null, so the record tells "not reported" apart from a reported
// empty string; a present wide string is written as UTF-8.
json Opt(const std::optional<std::wstring>& v) {
  if (!v) return nullptr;
  return text::ToUtf8(*v);
}

json Opt(const std::optional<uint32_t>& v) {
  if (!v) return nullptr;
  return *v;
}

// Gives the remedy kind's word for the JSON record; StatusUnknown and any unlisted value give
// "unknown".
const char* KindWord(RemedyKind k) {
  switch (k) {
    case RemedyKind::Working: return "working";
    case RemedyKind::NotPluggedIn: return "not-plugged-in";
    case RemedyKind::InstallDriver: return "install-driver";
    case RemedyKind::Sha2ThenDriverRepair: return "sha2-patches-then-driver-repair";
    case RemedyKind::DriverRepair: return "driver-repair";
    case RemedyKind::Replug: return "replug";
    case RemedyKind::Enable: return "enable";
    case RemedyKind::BlockedByPolicy: return "blocked-by-policy";
    case RemedyKind::OtherProblem: return "other-problem";
    case RemedyKind::StatusUnknown: break;
  }
  return "unknown";
}

// Returns nullptr for None and for any unlisted value; DeviceHealthJson writes that as null.
const char* OfferWord(RemedyOffer o) {
  switch (o) {
    case RemedyOffer::RepairN5: return "repair-n5";
    case RemedyOffer::RepairN4: return "repair-n4";
    case RemedyOffer::Sha2Patches: return "sha2-patches";
    case RemedyOffer::None: break;
  }
  return nullptr;
}

// A state the system did not report is no evidence of a problem: the report stays quiet.
bool HasProblem(const DeviceHealthFinding& f, const Remedy& r) {
  // A device that is not present never counts, so a remembered but unplugged dongle raises no
  // start-up warning.
  return f.present && r.kind != RemedyKind::Working && r.kind != RemedyKind::StatusUnknown;
}

// signatureValid is an optional bool: empty means no catalog was checked; otherwise its value
// picks "valid" or "not valid".
TextPair Signature(const DeviceHealthFinding& f) {
  if (!f.signatureValid) return {L"签名：未检查（未找到驱动目录文件）", L"signature: not checked (no catalog found)"};
  return *f.signatureValid ? TextPair{L"签名：有效", L"signature: valid"} : TextPair{L"签名：无效", L"signature: not valid"};
}

}  // namespace

RemedyContext CurrentRemedyContext() {
  RemedyContext c;
  const json patches = Sha2PatchFindings();
  // Non-null patch findings mark the Windows 7 family outright and skip the version query.
  // sha2PatchesPresent is set only when the updates list is non-empty, taking allInstalled with
  // false as the default; otherwise it stays unset.
  if (!patches.is_null()) {
    c.win7Family = true;
    if (!patches["updates"].empty()) c.sha2PatchesPresent = patches.value("allInstalled", false);
    return c;
  }
  const os::WindowsVersion v = os::os().system().Version();
  // Only 6.0 and 6.1 count (6.1 yes, 6.2 no); on this path sha2PatchesPresent stays unset.
  c.win7Family = v.major == 6 && v.minor <= 1;
  return c;
}

std::vector<TextPair> DeviceHealthLines(const std::vector<DeviceHealthFinding>& findings,
                                        const RemedyContext& context) {
  std::vector<TextPair> out;
  // An empty list gives a single line saying no dongle device is known, rather than an empty
  // section.
  if (findings.empty()) {
    out.push_back({L"系统中没有已知的加密锁设备（当前或以前插过的）", L"The system knows no dongle device (now or before)"});
    return out;
  }
  int n = 0;
  for (const DeviceHealthFinding& f : findings) {
    const TextPair state = StateText(f);
    const TextPair port = PortText(f.locationInfo);
    const TextPair sig = Signature(f);
    const TextPair name = FindingName(f);
    const std::wstring id = text::FromUtf8(f.instanceId);
    // Each device yields four pairs: heading, driver, location and remedy. n is incremented in the
    // Chinese line and reused in the English one; a braced list evaluates left to right, so both
    // lines carry the same number, counting from 1.
    out.push_back({Fmt(L"[%d] %s：%s（%s）", ++n, name.chinese, state.chinese, id),
                   Fmt(L"[%d] %s: %s (%s)", n, name.english, state.english, id)});
    out.push_back({Fmt(L"    驱动：服务 %s，INF %s，提供商 %s，版本 %s，日期 %s；%s",
                       Known(f.service, L"无/未知"), Known(f.infPath, L"未知"), Known(f.provider, L"未知"),
                       Known(f.driverVersion, L"未知"), Known(f.driverDate, L"未知"), sig.chinese),
                   Fmt(L"    Driver: service %s, INF %s, provider %s, version %s, date %s; %s",
                       Known(f.service, L"none/unknown"), Known(f.infPath, L"unknown"), Known(f.provider, L"unknown"),
                       Known(f.driverVersion, L"unknown"), Known(f.driverDate, L"unknown"), sig.english)});
    const TextPair speed = UsbSpeedText(f.usbSpeed);
    // An absent portStatus reads unknown, the two named constants get their own words, and any
    // other reported value reads normal.
    const TextPair power = !f.portStatus                          ? TextPair{L"未知", L"unknown"}
                           : *f.portStatus == kPortOverCurrent    ? TextPair{L"过流", L"over-current"}
                           : *f.portStatus == kPortNotEnoughPower ? TextPair{L"供电不足", L"not enough power"}
                                                                  : TextPair{L"正常", L"normal"};
    out.push_back({Fmt(L"    位置：%s；路径 %s；速度 %s；端口供电 %s", port.chinese, Known(f.locationPath, L"未知"),
                       speed.chinese, power.chinese),
                   Fmt(L"    Location: %s; path %s; speed %s; port power %s", port.english,
                       Known(f.locationPath, L"unknown"), speed.english, power.english)});
    const Remedy r = DecideRemedy(f, context);
    out.push_back({L"    处理：" + r.line.chinese, L"    Remedy: " + r.line.english});
  }
  return out;
}

std::vector<TextPair> StartupHealthLines(const std::vector<DeviceHealthFinding>& findings,
                                         const RemedyContext& context) {
  std::vector<TextPair> out;
  for (const DeviceHealthFinding& f : findings) {
    const Remedy r = DecideRemedy(f, context);
    // Only devices that HasProblem accepts get a line, so with none of them the result is empty.
    if (!HasProblem(f, r)) continue;
    const TextPair state = StateText(f);
    const TextPair name = FindingName(f);
    out.push_back({Fmt(L"异常：%s %s —— %s", name.chinese, state.chinese, r.line.chinese),
                   Fmt(L"Warning: %s %s: %s", name.english, state.english, r.line.english)});
  }
  return out;
}

std::vector<RemedyOffer> HealthOffers(const std::vector<DeviceHealthFinding>& findings,
                                      const RemedyContext& context) {
  std::vector<RemedyOffer> offers;
  for (const DeviceHealthFinding& f : findings) {
    // Absent devices offer nothing. Each offer appears once, at the position of the first device
    // that wants it; for example, devices wanting RepairN5, Sha2Patches and RepairN5 give
    // {RepairN5, Sha2Patches}.
    if (!f.present) continue;
    const RemedyOffer o = DecideRemedy(f, context).offer;
    if (o != RemedyOffer::None && std::find(offers.begin(), offers.end(), o) == offers.end()) offers.push_back(o);
  }
  return offers;
}

json DeviceHealthJson(const std::vector<DeviceHealthFinding>& findings, const RemedyContext& context) {
  json devices = json::array();
  for (const DeviceHealthFinding& f : findings) {
    const Remedy r = DecideRemedy(f, context);
    const TextPair state = StateText(f);
    // The offer word is fetched before the object is built, so that a None offer can be written as
    // null.
    const char* offer = OfferWord(r.offer);
    devices.push_back({
        {"instanceId", f.instanceId},
        {"name", text::ToUtf8(FindingName(f).chinese)},
        {"nameEnglish", text::ToUtf8(FindingName(f).english)},
        {"family", f.family == DongleFamily::None ? json(nullptr) : json(text::ToUtf8(FamilyName(f.family)))},
        {"present", f.present},
        {"failedEnumeration", f.failedEnumeration},
        {"status", Opt(f.status)},
        {"problemCode", Opt(f.problem)},
        {"state", text::ToUtf8(state.chinese)},
        {"stateEnglish", text::ToUtf8(state.english)},
        {"driver", {{"service", Opt(f.service)}, {"inf", Opt(f.infPath)}, {"provider", Opt(f.provider)},
                    {"version", Opt(f.driverVersion)}, {"date", Opt(f.driverDate)},
                    {"signatureValid", f.signatureValid ? json(*f.signatureValid) : json(nullptr)}}},
        {"location", {{"information", Opt(f.locationInfo)}, {"path", Opt(f.locationPath)}, {"hub", Opt(f.hubId)},
                      {"usbSpeed", Opt(f.usbSpeed)}, {"portStatus", Opt(f.portStatus)}}},
        {"blockedByPolicy", f.blockedByPolicy},
        {"remedy", {{"kind", KindWord(r.kind)}, {"offer", offer ? json(offer) : json(nullptr)},
                    {"zh", text::ToUtf8(r.line.chinese)}, {"en", text::ToUtf8(r.line.english)}}},
    });
  }
  // The context is written next to the devices, so a reader sees the facts the remedies were based
  // on; an unset patch state is written as null.
  return {{"win7Family", context.win7Family},
          {"sha2PatchesPresent", context.sha2PatchesPresent ? json(*context.sha2PatchesPresent) : json(nullptr)},
          {"devices", devices}};
}

}  // namespace mendaro::ui
