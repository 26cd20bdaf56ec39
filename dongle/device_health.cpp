/*
 * Reads the USB device tree from the system and keeps the nodes that the device table names as
 * dongles, plus devices that failed enumeration. Each kept node becomes a finding filled with
 * status, driver, catalog signature and device-installation policy facts. AddPortFacts then asks
 * each parent hub about the device's port for speed and power state. The text helpers turn these
 * facts into Chinese and English lines, and DecideRemedy walks an ordered set of checks over one
 * finding to pick the single remedy and what the start-up may offer for it.
 */
#include "dongle/device_health.h"

#include <cstring>
#include <cwchar>

#include "core/format.h"
#include "core/repair_log.h"
#include "core/ui_language.h"
#include "dongle/device_table.h"
#include "dongle/usb_buffers.h"
#include "os/text.h"

namespace mendaro {

namespace {

constexpr const char* kTag = "N5ProDeviceHealth";
// The catalogs of installed third-party packages ("oemNN.cat" beside the system's own).
constexpr const wchar_t* kCatalogFolder = L"\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\";
constexpr const wchar_t* kRestrictionsKey =
    L"SOFTWARE\\Policies\\Microsoft\\Windows\\DeviceInstall\\Restrictions";
// Caps the numbered values read from the DenyDeviceIDs list at 1 through 256.
constexpr int kMaxPolicyIds = 256;

// ASCII-only upper-casing: bytes outside a to z, including UTF-8 multibyte sequences, are left as
// they are.
std::string Upper8(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Splits a multi-string of null-terminated strings; an empty string ends the list, so A\0B\0\0
// gives A and B and nothing after the double null is read.
std::vector<std::wstring> SplitMulti(const std::wstring& multi) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start < multi.size()) {
    size_t end = multi.find(L'\0', start);
    if (end == std::wstring::npos) end = multi.size();
    if (end == start) break;
    out.push_back(multi.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Reads a DWORD value under the restrictions key; a missing value, another type or fewer than four
// bytes all give nullopt, which callers treat as 0.
std::optional<uint32_t> PolicyDword(const std::wstring& name) {
  uint32_t e = 0;
  auto v = os::os().registry().ReadValue(os::RegRoot::LocalMachine, kRestrictionsKey, name,
                                         os::RegView::Default, &e);
  if (!v || v->type != os::kRegDword || v->data.size() < 4) return std::nullopt;
  uint32_t d = 0;
  memcpy(&d, v->data.data(), 4);
  return d;
}

// Device installation restrictions: every device refused, or this one by a hardware id.
bool PolicyBlocks(const os::DeviceNodeFacts& node) {
  // DenyAll set to 1 blocks every device without looking at ids; the id list is consulted only
  // when DenyDeviceIDs is exactly 1.
  if (PolicyDword(L"DenyAll").value_or(0) == 1) return true;
  if (PolicyDword(L"DenyDeviceIDs").value_or(0) != 1) return false;
  std::vector<std::wstring> ids = node.hardwareIds ? SplitMulti(*node.hardwareIds) : std::vector<std::wstring>{};
  // The instance id is compared as well as every hardware id.
  ids.push_back(node.instanceId);
  const std::wstring listKey = std::wstring(kRestrictionsKey) + L"\\DenyDeviceIDs";
  // Values are named 1, 2 and so on; the first missing number ends the scan, values of a
  // non-string type are skipped, the comparison ignores case, and an empty denied entry never
  // matches.
  for (int i = 1; i <= kMaxPolicyIds; ++i) {
    uint32_t e = 0;
    auto v = os::os().registry().ReadValue(os::RegRoot::LocalMachine, listKey, std::to_wstring(i),
                                           os::RegView::Default, &e);
    if (!v) break;
    if (v->type != os::kRegSz && v->type != os::kRegExpandSz) continue;
    const std::wstring denied = text::Upper(text::FromUtf16LeBytes(v->data));
    for (const std::wstring& id : ids)
      if (!denied.empty() && text::Upper(id) == denied) return true;
  }
  return false;
}

// The catalog that signs an installed third-party package, checked as any file we verify.
std::optional<bool> CatalogSignature(const std::optional<std::wstring>& infPath) {
  if (!infPath || infPath->empty()) return std::nullopt;
  std::wstring inf = *infPath;
  const size_t slash = inf.find_last_of(L"\\/");
  if (slash != std::wstring::npos) inf = inf.substr(slash + 1);
  const std::wstring upper = text::Upper(inf);
  // Only a file name of the form OEM...INF, after the directory is stripped, is looked up; for
  // example a path ending in oem12.inf leads to oem12.cat in the catalog folder.
  if (upper.rfind(L"OEM", 0) != 0 || upper.size() < 5 || upper.substr(upper.size() - 4) != L".INF")
    return std::nullopt;  // an inbox driver is signed by the system's own catalogs
  const std::wstring catalog = os::os().system().FolderPath(os::Folder::System) + kCatalogFolder +
                               inf.substr(0, inf.size() - 4) + L".cat";
  // A catalog that is missing, could not be opened or was not checked gives nullopt rather than
  // false, so unknown stays apart from an invalid signature.
  if (!os::os().files().Exists(catalog)) return std::nullopt;
  os::VerifiedFile v = os::os().verification().Verify(catalog, true);
  if (!v.result.opened || v.result.trustResult == os::trust::kNotChecked) return std::nullopt;
  return v.result.signatureValid();
}

// The maker's generation-4 dongles have their own driver repair; its other dongles get
// their drivers with the runtime. Another maker's dongle has no repair here.
DongleFamily FamilyOf(const std::string& id, const std::string& dogName) {
  // The Norva4 test comes first, so a device matching both it and IsKorvelDongle is classed
  // Norva4; the name is matched case-sensitively, only the id is upper-cased.
  const std::string upper = Upper8(id);
  if (upper.find("VID_0471") != std::string::npos || dogName.find("Norva4") != std::string::npos ||
      dogName.find("Ostra4") != std::string::npos)
    return DongleFamily::Norva4;
  if (IsKorvelDongle(DongleDeviceEntry{id, std::string(), dogName})) return DongleFamily::Norva5;
  return DongleFamily::None;
}

TextPair Unknown() { return {L"未知", L"unknown"}; }

// Absent and empty both fall back to otherwise.
std::wstring Or(const std::optional<std::wstring>& v, const wchar_t* otherwise) {
  return v && !v->empty() ? *v : std::wstring(otherwise);
}

}  // namespace

bool IsFailedEnumerationId(const std::string& instanceId) {
  const std::string id = Upper8(instanceId);
  if (!StartsWith(id, "USB\\")) return false;
  // Windows 7 names a device whose descriptors could not be read by vendor 0000; later
  // releases name the failing step.
  if (StartsWith(id, "USB\\VID_0000&PID_")) return true;
  const std::string device = id.substr(4, id.find('\\', 4) == std::string::npos ? std::string::npos : id.find('\\', 4) - 4);
  return device.size() > 8 && device.compare(device.size() - 8, 8, "_FAILURE") == 0;
}

// Logs and passes out the error only when the listing fails; on success *error is left untouched,
// and error may be null.
std::optional<std::vector<os::DeviceNodeFacts>> ReadUsbTree(uint32_t* error) {
  uint32_t e = 0;
  auto nodes = os::os().devices().UsbTreeNodes(&e);
  if (!nodes) {
    LogError(kTag, e, L"USB tree nodes could not be listed (Win32=%lu)", e);
    if (error) *error = e;
  }
  return nodes;
}

std::vector<DeviceHealthFinding> DongleHealthFindings(const std::vector<os::DeviceNodeFacts>& nodes) {
  std::vector<DeviceHealthFinding> out;
  for (const os::DeviceNodeFacts& n : nodes) {
    const std::string id = text::ToUtf8(n.instanceId);
    const std::string upper = Upper8(id);
    if (!StartsWith(upper, "USB\\")) continue;
    if (upper.find("&MI_") != std::string::npos) continue;  // an interface of a composite device
    DeviceHealthFinding f;
    // A device that failed enumeration is kept without a table lookup, so its name stays empty and
    // its family None.
    f.failedEnumeration = IsFailedEnumerationId(id);
    if (!f.failedEnumeration) {
      std::string name;
      // The instance id is tried first, then each hardware id in order until one is named; a
      // device that no id names is dropped.
      bool named = LookupDongleName(id, name);
      if (!named && n.hardwareIds)
        for (const std::wstring& hw : SplitMulti(*n.hardwareIds))
          if ((named = LookupDongleName(text::ToUtf8(hw), name))) break;
      if (!named) continue;
      f.dogName = name;
      f.family = FamilyOf(id, name);
    }
    f.instanceId = id;
    f.present = n.present;
    f.status = n.status;
    f.problem = n.problem;
    // A remembered node has no status of its own; what the call returned for it is not news.
    if (!n.present) f.status.reset(), f.problem.reset();
    f.description = n.description;
    f.service = n.service;
    f.infPath = n.infPath;
    f.provider = n.provider;
    f.driverVersion = n.driverVersion;
    f.driverDate = n.driverDate;
    f.locationInfo = n.locationInfo;
    f.locationPath = n.locationPath;
    f.hubId = n.parentId;
    f.signatureValid = CatalogSignature(n.infPath);
    const bool noDriver = !n.service || n.service->empty();
    // The policy registry is read only for a present node with no service or problem 28, the cases
    // where installation restrictions could explain the state.
    if (n.present && (noDriver || n.problem.value_or(0) == prob::kFailedInstall)) f.blockedByPolicy = PolicyBlocks(n);
    LogInfo(kTag, L"device=%s present=%d status=%s problem=%s service=%s version=%s location=%s",
            n.instanceId, n.present ? 1 : 0,
            n.status ? Fmt(L"0x%08x", *n.status) : std::wstring(L"unknown"),
            n.problem ? std::to_wstring(*n.problem) : std::wstring(L"unknown"), Or(n.service, L"-"),
            Or(n.driverVersion, L"-"), Or(n.locationInfo, L"-"));
    out.push_back(std::move(f));
  }
  return out;
}

std::wstring HubInstanceFromPath(const std::wstring& path) {
  std::wstring p = path;
  if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0) p = p.substr(4);
  const size_t guid = p.find(L"#{");
  if (guid != std::wstring::npos) p.resize(guid);
  for (wchar_t& c : p)
    if (c == L'#') c = L'\\';
  return text::Upper(p);
}

void AddPortFacts(std::vector<DeviceHealthFinding>& findings) {
  auto& dev = os::os().devices();
  bool wanted = false;
  // Hub interfaces are listed only when some present finding knows both its parent hub and its
  // location.
  for (const DeviceHealthFinding& f : findings) wanted = wanted || (f.present && f.hubId && f.locationInfo);
  if (!wanted) return;
  uint32_t e = 0;
  auto hubs = dev.InterfacePaths(os::DeviceInterfaceClass::UsbHub, &e);
  if (!hubs) return;
  for (const std::wstring& path : *hubs) {
    if (IsSkippedHubPath(path)) continue;
    const std::wstring hubId = HubInstanceFromPath(path);
    // Each hub is opened lazily, at most once, for the first finding on it with a usable port, and
    // closed after all findings are walked.
    os::DeviceHandle hub = os::kNoDevice;
    for (DeviceHealthFinding& f : findings) {
      if (!f.present || !f.hubId || text::Upper(*f.hubId) != hubId) continue;
      unsigned port = 0;
      // The port number comes from location text such as Port_#0002.Hub_#0003; text that does not
      // start that way, or port 0, is skipped.
      if (!f.locationInfo || swscanf(f.locationInfo->c_str(), L"Port_#%u", &port) != 1 || port == 0) continue;
      if (hub == os::kNoDevice) hub = dev.OpenDevice(path, os::DeviceAccess::ReadWrite, &e);
      // Read-write access is tried first, then write-only; if neither opens, the remaining
      // findings on this hub are left without port facts.
      if (hub == os::kNoDevice) hub = dev.OpenDevice(path, os::DeviceAccess::WriteOnly, &e);
      if (hub == os::kNoDevice) break;
      os::DeviceAnswer a = dev.IoControl(hub, kIoctlUsbGetNodeConnectionInformationEx,
                                         PortRequest(port, kConnectionInformationSize), kConnectionInformationSize);
      const PortConnection c = a.ok ? DecodeConnectionInformation(a.data) : PortConnection{};
      // A refused request or an answer that does not decode leaves the finding's speed and port
      // status as they were.
      if (!c.valid) continue;
      f.usbSpeed = c.speed;
      f.portStatus = c.connectionStatus;
    }
    if (hub != os::kNoDevice) dev.CloseDevice(hub);
  }
}

std::vector<DeviceHealthFinding> ReadDongleHealth() {
  auto nodes = ReadUsbTree(nullptr);
  // An unreadable tree yields an empty list, which callers here cannot tell from a tree with no
  // dongles.
  if (!nodes) return {};
  std::vector<DeviceHealthFinding> findings = DongleHealthFindings(*nodes);
  AddPortFacts(findings);
  return findings;
}

TextPair UsbSpeedText(const std::optional<uint32_t>& speed) {
  if (!speed) return Unknown();
  switch (*speed) {
    case 0: return {L"低速 1.5 Mbit/s", L"low speed, 1.5 Mbit/s"};
    case 1: return {L"全速 12 Mbit/s", L"full speed, 12 Mbit/s"};
    case 2: return {L"高速 480 Mbit/s", L"high speed, 480 Mbit/s"};
    case 3: return {L"超高速 5 Gbit/s", L"SuperSpeed, 5 Gbit/s"};
    default: break;
  }
  // Codes beyond 3 are shown by number, such as speed code 4.
  return {Fmt(L"速度代码 %u", *speed), Fmt(L"speed code %u", *speed)};
}

const wchar_t* FamilyName(DongleFamily family) {
  switch (family) {
    case DongleFamily::Norva5: return L"Norva5";
    case DongleFamily::Norva4: return L"Norva4";
    case DongleFamily::None: break;
  }
  // None and any value outside the enum give an empty name.
  return L"";
}

TextPair ProblemCodeText(uint32_t problem) {
  switch (problem) {
    case 0: return {L"无问题", L"no problem"};
    case prob::kNotConfigured: return {L"设备未配置", L"the device is not configured"};
    case 3: return {L"驱动程序可能已损坏或内存不足", L"the driver may be corrupted or memory is low"};
    case prob::kFailedStart: return {L"设备无法启动", L"the device cannot start"};
    case 12: return {L"资源不足", L"not enough free resources"};
    case 14: return {L"需要重新启动电脑", L"the PC must be restarted"};
    case 18: return {L"需要重新安装驱动程序", L"the driver must be reinstalled"};
    case 19: return {L"注册表中的配置信息不完整或已损坏", L"its registry configuration is incomplete or damaged"};
    case prob::kDisabled: return {L"设备已被禁用", L"the device is disabled"};
    case 24: return {L"设备不存在或未正常工作", L"the device is not present or not working properly"};
    case prob::kFailedInstall: return {L"未安装驱动程序", L"no driver is installed"};
    case 29: return {L"设备固件未提供所需资源", L"the firmware did not give the device its resources"};
    case prob::kFailedAdd: return {L"无法加载所需的驱动程序", L"Windows cannot load the drivers it needs"};
    case 32: return {L"驱动服务已被禁用", L"the driver's service is disabled"};
    case 33: return {L"无法确定所需资源", L"Windows cannot determine its resources"};
    case 37: return {L"驱动程序初始化失败", L"the driver failed to initialise"};
    case 38: return {L"旧的驱动程序实例仍在内存中", L"a previous instance of the driver is still in memory"};
    case prob::kDriverFailedLoad: return {L"驱动程序已损坏或丢失", L"the driver is corrupted or missing"};
    case 41: return {L"驱动程序已加载但找不到设备", L"the driver loaded but cannot find the device"};
    case prob::kFailedPostStart: return {L"设备报告了故障，已被停止", L"the device reported a failure and was stopped"};
    case prob::kPhantom: return {L"设备当前未连接", L"the device is not connected now"};
    case 47: return {L"设备已准备好安全移除", L"the device was prepared for safe removal"};
    case prob::kDriverBlocked: return {L"驱动程序因已知问题被阻止启动", L"the driver is blocked from starting because of known problems"};
    case prob::kUnsignedDriver: return {L"无法验证驱动程序的数字签名", L"the driver's digital signature cannot be verified"};
    case 54: return {L"设备正在重置", L"the device is being reset"};
    default: break;
  }
  // Any code without its own case gets the generic text.
  return {L"其他问题", L"another problem"};
}

TextPair PortText(const std::optional<std::wstring>& info) {
  if (!info || info->empty()) return Unknown();
  // "Port_#0002.Hub_#0003"
  unsigned port = 0, hub = 0;
  wchar_t tail = 0;
  // The trailing %lc matches only when text follows the hub number, making the count 3, so only an
  // exact Port_#n.Hub_#m form is rewritten: Port_#0002.Hub_#0003 gives port 2 of hub 3, and
  // anything else is shown raw in both languages.
  if (swscanf(info->c_str(), L"Port_#%4u.Hub_#%4u%lc", &port, &hub, &tail) == 2)
    return {Fmt(L"集线器 %u 的端口 %u", hub, port), Fmt(L"port %u of hub %u", port, hub)};
  return {*info, *info};
}

TextPair FindingName(const DeviceHealthFinding& f) {
  // The table name is Chinese, so the English side is its translation; the description and the
  // instance id serve both languages unchanged.
  if (!f.dogName.empty()) {
    const std::wstring name = text::FromUtf8(f.dogName);
    return {name, TranslateToEnglish(name)};
  }
  if (f.description && !f.description->empty()) return {*f.description, *f.description};
  const std::wstring id = text::FromUtf8(f.instanceId);
  return {id, id};
}

TextPair StateText(const DeviceHealthFinding& f) {
  if (!f.present) return {L"当前未插入（以前插过）", L"not plugged in now (plugged in before)"};
  if (!f.problem || !f.status) return {L"状态未知（系统未报告）", L"status unknown (the system did not report it)"};
  // Problem 0 without the has-problem flag is healthy, and it reads working only when the started
  // flag is also set.
  if (*f.problem == 0 && (*f.status & kDnHasProblem) == 0) {
    if (*f.status & kDnStarted) return {L"工作正常", L"working"};
    return {L"未启动", L"not started"};
  }
  const TextPair t = ProblemCodeText(*f.problem);
  return {Fmt(L"问题代码 %u（%s）", *f.problem, t.chinese), Fmt(L"problem code %u (%s)", *f.problem, t.english)};
}

Remedy DecideRemedy(const DeviceHealthFinding& f, const RemedyContext& c) {
  const TextPair port = PortText(f.locationInfo);
  const bool n4 = f.family == DongleFamily::Norva4;
  // familyRepair is the offer for remedies the family's own repair handles; another maker's dongle
  // gets no offer and a line pointing to the maker's driver.
  const RemedyOffer familyRepair = f.family == DongleFamily::None ? RemedyOffer::None
                                   : n4                           ? RemedyOffer::RepairN4
                                                                  : RemedyOffer::RepairN5;
  const TextPair repairName = n4 ? TextPair{L"一键修复Norva4", L"N4 Repair"} : TextPair{L"一键修复Norva5", L"N5 Repair"};
  const bool ours = f.family != DongleFamily::None;
  const TextPair makerDriver = {L"请安装该加密锁厂商提供的驱动程序", L"install the driver from the dongle's maker"};
  const TextPair repairStep = ours ? TextPair{Fmt(L"运行「%s」", repairName.chinese), Fmt(L"run \"%s\"", repairName.english)} : makerDriver;
  const TextPair replug = {
      Fmt(L"请拔下它，插到电脑机身上的另一个USB口（不要用Hub或前面板）；当前位置：%s", port.chinese),
      Fmt(L"Unplug it and plug it into another USB port directly on the PC (not a hub or the front panel); now at: %s", port.english)};

  // Checks run in a fixed order and the first match wins: absence, then the hub's power report,
  // then failed enumeration, then unknown status, before any problem code is looked at.
  if (!f.present) return {RemedyKind::NotPluggedIn, RemedyOffer::None, {L"当前未插入", L"Not plugged in now"}};
  // A portStatus of nullopt matches neither constant, so a hub that could not be asked skips this
  // step.
  if (f.portStatus == kPortOverCurrent || f.portStatus == kPortNotEnoughPower) {
    const bool over = f.portStatus == kPortOverCurrent;
    return {RemedyKind::Replug, RemedyOffer::None,
            {Fmt(L"%s：请拔下它，插到电脑机身上的另一个USB口（不要用Hub或前面板）；当前位置：%s",
                 over ? L"该USB口报告过流" : L"该USB口供电不足", port.chinese),
             Fmt(L"%s: unplug it and plug it into another USB port directly on the PC (not a hub or the front panel); now at: %s",
                 over ? L"The port reports an over-current" : L"The port reports not enough power", port.english)}};
  }
  if (f.failedEnumeration) return {RemedyKind::Replug, RemedyOffer::None, replug};
  if (!f.problem || !f.status)
    return {RemedyKind::StatusUnknown, RemedyOffer::None,
            {L"系统未报告设备状态，无法判断（未知）", L"The system did not report the device's state; no remedy can be chosen (unknown)"}};

  const uint32_t p = *f.problem;
  const bool noDriver = !f.service || f.service->empty();
  // Policy comes before InstallDriver, so a blocked device with problem 28 gets the administrator
  // line rather than the repair offer.
  if (f.blockedByPolicy && (p == prob::kFailedInstall || p == prob::kNotConfigured || noDriver))
    return {RemedyKind::BlockedByPolicy, RemedyOffer::None,
            {L"驱动安装被系统策略（设备安装限制）阻止：请联系电脑管理员解除限制",
             L"Driver installation is blocked by system policy (device installation restrictions): ask the PC's administrator to lift it"}};
  // Problem 0 counts as a missing driver only when no service is bound and the device is not
  // started; problem 0 with no service but the started flag set falls through to later checks.
  if (p == prob::kFailedInstall || p == prob::kNotConfigured || (p == 0 && noDriver && !(*f.status & kDnStarted)))
    return {RemedyKind::InstallDriver, familyRepair,
            ours ? TextPair{Fmt(L"未安装驱动：请运行「%s」安装驱动", repairName.chinese),
                            Fmt(L"No driver installed: run \"%s\" to install it", repairName.english)}
                 : TextPair{L"未安装驱动：" + makerDriver.chinese, L"No driver installed: " + makerDriver.english}};
  if (p == prob::kUnsignedDriver) {
    // The first check, sha2PatchesPresent == false, holds only when the state was read and is
    // false, giving Sha2ThenDriverRepair with the patch offer; the second, !sha2PatchesPresent,
    // then holds only when the state was not read. Patches present, or a system outside the
    // Windows 7 family, give the plain driver repair.
    if (c.win7Family && c.sha2PatchesPresent == false)
      return {RemedyKind::Sha2ThenDriverRepair, RemedyOffer::Sha2Patches,
              {Fmt(L"驱动签名无法验证：此 Windows 7 缺少 SHA-2 补丁，请先安装 SHA-2 补丁（重启后），再%s", repairStep.chinese),
               Fmt(L"The driver's signature cannot be verified: this Windows 7 lacks the SHA-2 patches; install them first (and restart), then %s", repairStep.english)}};
    if (c.win7Family && !c.sha2PatchesPresent)
      return {RemedyKind::DriverRepair, familyRepair,
              {Fmt(L"驱动签名无法验证：SHA-2 补丁状态未能读取，请%s", repairStep.chinese),
               Fmt(L"The driver's signature cannot be verified (the SHA-2 patch state could not be read): %s", repairStep.english)}};
    return {RemedyKind::DriverRepair, familyRepair,
            ours ? TextPair{Fmt(L"驱动签名无法验证：请运行「%s」修复驱动", repairName.chinese),
                            Fmt(L"The driver's signature cannot be verified: run \"%s\" to repair the driver", repairName.english)}
                 : TextPair{L"驱动签名无法验证：" + makerDriver.chinese, L"The driver's signature cannot be verified: " + makerDriver.english}};
  }
  if (p == prob::kFailedStart || p == prob::kFailedPostStart) return {RemedyKind::Replug, RemedyOffer::None, replug};
  if (p == prob::kDisabled)
    return {RemedyKind::Enable, RemedyOffer::None,
            {Fmt(L"设备已被禁用：请在设备管理器的「通用串行总线控制器」或「人体学输入设备」中找到「%s」，右键选择「启用设备」", FindingName(f).chinese),
             Fmt(L"The device is disabled: in Device Manager, find \"%s\" under Universal Serial Bus controllers or Human Interface Devices, right-click it and choose Enable device", FindingName(f).english)}};
  if (p == prob::kFailedAdd || p == prob::kDriverFailedLoad || p == prob::kDriverBlocked)
    return {RemedyKind::DriverRepair, familyRepair,
            ours ? TextPair{Fmt(L"驱动程序无法加载：请运行「%s」修复驱动", repairName.chinese),
                            Fmt(L"The driver cannot be loaded: run \"%s\" to repair the driver", repairName.english)}
                 : TextPair{L"驱动程序无法加载：" + makerDriver.chinese, L"The driver cannot be loaded: " + makerDriver.english}};
  // Reached with problem 0 only when a service is bound or the device is started; it is Working
  // unless the has-problem flag is set, which falls to OtherProblem.
  if (p == 0 && !(*f.status & kDnHasProblem)) {
    const TextPair family = ours ? TextPair{FamilyName(f.family), FamilyName(f.family)} : FindingName(f);
    const std::wstring version = Or(f.driverVersion, L"");
    return {RemedyKind::Working, RemedyOffer::None,
            {Fmt(L"工作正常（%s，驱动版本 %s）", family.chinese, version.empty() ? Unknown().chinese : version),
             Fmt(L"Working (%s, driver version %s)", family.english, version.empty() ? Unknown().english : version)}};
  }
  const TextPair t = ProblemCodeText(p);
  return {RemedyKind::OtherProblem, RemedyOffer::None,
          {Fmt(L"问题代码 %u（%s）：请重新插拔；仍未解决请收集日志联系技术支持", p, t.chinese),
           Fmt(L"Problem code %u (%s): unplug and replug it; if it stays, collect the logs and contact support", p, t.english)}};
}

}  // namespace mendaro
