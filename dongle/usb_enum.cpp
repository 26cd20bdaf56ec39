/*
 * Finds the plugged-in dongles by trying three sources in turn. First come the DOS device names
 * matched against the dongle table, then present USB devices matched by instance and hardware ids,
 * then a walk of the USB hub tree that reads each port's vendor and product ids. A later source
 * runs only when the earlier ones matched nothing. Each public enumeration is wrapped so that an
 * exception ends as an empty list with an error line. g_fullLog makes the first enumeration of the
 * process write per-device lines, and later ones only summaries. The helpers at the end reduce an
 * entry list to the family flags their callers ask about.
 */
#include "dongle/usb_enum.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/repair_log.h"
#include "dongle/usb_buffers.h"
#include "os/text.h"

namespace mendaro {

namespace {

// True until the first enumeration of the process has finished. Races are harmless: at worst
// a second concurrent call also writes its per-device lines.
std::atomic<bool> g_fullLog{true};

constexpr const char* kTagDos = "GetGlobalDosDevices";
constexpr const char* kTagSetupDi = "EnumerateDonglesViaSetupDiUsb";
constexpr const char* kTagHubStack = "EnumerateDonglesViaUsbHubStack";

std::wstring W(const std::string& utf8) { return text::FromUtf8(utf8); }

// Case-sensitive substring test, unlike the NoCase helpers used elsewhere.
bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Closes a device on every path.
class OpenedDevice {
 public:
  // A default object holds no device and closes nothing.
  OpenedDevice() = default;
  explicit OpenedDevice(os::DeviceHandle h) : h_(h) {}
  ~OpenedDevice() {
    if (h_ != os::kNoDevice) os::os().devices().CloseDevice(h_);
  }
  // Copying is disabled so that exactly one owner closes the handle.
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;
  os::DeviceHandle get() const { return h_; }

 private:
  os::DeviceHandle h_ = os::kNoDevice;
};

// Hub drivers differ in what they let a caller open: read-write first, then write only.
os::DeviceHandle OpenHub(const std::wstring& path, uint32_t* error) {
  auto& dev = os::os().devices();
  uint32_t e = 0;
  // e keeps the error of the last attempt, so a failure reports the error from the write-only
  // open.
  os::DeviceHandle h = dev.OpenDevice(path, os::DeviceAccess::ReadWrite, &e);
  if (h == os::kNoDevice) h = dev.OpenDevice(path, os::DeviceAccess::WriteOnly, &e);
  // On success *error is set to 0; callers may pass null to ignore it.
  if (error) *error = h == os::kNoDevice ? e : 0;
  return h;
}

// Walks every DOS device name, counting each one into *totalDos, and keeps the names the dongle
// table recognizes together with the first target of their link. A name whose targets cannot be
// read is kept with an empty target. totalDos must point to a counter; it is incremented, never
// reset.
std::vector<DongleDeviceEntry> EnumerateDosNames(bool fullLog, size_t* totalDos) {
  std::vector<DongleDeviceEntry> list;
  auto& dev = os::os().devices();
  os::DeviceAnswer names = dev.DosDeviceNames();
  if (!names.ok) {
    LogDebug(kTagDos, L"QueryDosDeviceA(NULL) failed win32=%lu", names.error);
    LogError(kTagDos, names.error, L"QueryDosDeviceA enum failed");
    return list;
  }
  for (const std::string& name : SplitZeroList(names.data)) {
    ++*totalDos;
    std::string dogName;
    if (LookupDongleName(name, dogName)) {
      os::DeviceAnswer targets = dev.DosDeviceTargets(name);
      std::string primary = targets.ok ? FirstOfZeroList(targets.data) : std::string();
      if (fullLog)
        LogDebug(kTagDos, L"[MATCH] dos=%s dogName=%s primaryTarget=%s", W(name), W(dogName),
                 W(primary));
      list.push_back({name, primary, dogName});
    } else if (fullLog && (Contains(name, "VID_") || name.rfind("USB#", 0) == 0 ||
                           name.rfind("USB\\", 0) == 0)) {
      LogDebug(kTagDos, L"[UNMATCHED_USB] dos=%s (VID/PID not in dongle table)", W(name));
    }
  }
  return list;
}

// The fallbacks run only on an empty list, so a SetupDi match means the hub walk never runs.
// matched counts the entries from whichever source filled the list.
std::vector<DongleDeviceEntry> GlobalDosDevices() {
  const bool fullLog = g_fullLog.load();
  LogDebug(kTagDos, L"=== start enumerate DOS devices (\\\\GLOBAL?? namespace) fullLog=%d ===",
           fullLog ? 1 : 0);
  size_t totalDos = 0;
  std::vector<DongleDeviceEntry> list = EnumerateDosNames(fullLog, &totalDos);
  size_t matched = list.size();
  if (list.empty()) {
    LogDebug(kTagDos, L"GLOBAL?? 未识别到加密狗，回退 SetupDi 枚举当前 USB 设备(HardwareID)...");
    for (auto& e : EnumerateDonglesViaSetupDiUsb(fullLog)) {
      list.push_back(std::move(e));
      ++matched;
    }
  }
  if (list.empty()) {
    LogDebug(kTagDos,
             L"SetupDi 未识别到加密狗，回退 USB 核心栈读取设备描述符(usbhub/usbport)...");
    for (auto& e : EnumerateDonglesViaUsbHubStack(fullLog)) {
      list.push_back(std::move(e));
      ++matched;
    }
  }
  // Cleared only after the whole chain has run, so every source used by the first call logs per
  // device.
  g_fullLog.store(false);
  LogDebug(kTagDos,
           L"=== end: total_dos=%zu matched_dongle=%zu returned=%zu (incl USB stack fallback) ===",
           totalDos, matched, list.size());
  LogInfo(kTagDos, L"dos_devices=%zu matched_dongles=%zu", totalDos, matched);
  for (size_t i = 0; i < list.size(); ++i)
    LogDebug(kTagDos, L"[RESULT %zu] dos=%s target=%s dogName=%s", i + 1, W(list[i].dos),
             W(list[i].target), W(list[i].dogName));
  return list;
}

// Matches each present USB device first by its instance id, then by the first of its hardware ids
// that the table knows. The entry's dos field is the instance id (or the matched id when there is
// none), and its target is the matched id. A (matched id, dog name) pair is kept only once, so two
// identical dongles matched through a shared hardware id give a single entry.
std::vector<DongleDeviceEntry> SetupDiUsb(bool fullLog) {
  LogDebug(kTagSetupDi, L"=== start SetupDi USB present-device enum (no hub IOCTL) ===");
  std::vector<DongleDeviceEntry> result;
  uint32_t error = 0;
  auto devices = os::os().devices().PresentUsbDevices(&error);
  if (!devices) {
    LogDebug(kTagSetupDi, L"SetupDiGetClassDevs(USB) failed win32=%lu", error);
    return result;
  }
  std::set<std::string> seen;
  for (const os::UsbPresentDevice& d : *devices) {
    std::string instanceId = text::ToUtf8(d.instanceId);
    std::string matchedId, dogName;
    if (!instanceId.empty() && LookupDongleName(instanceId, dogName)) matchedId = instanceId;
    // hardwareIds is split only when it was actually read; it is a zero-separated wide list.
    if (matchedId.empty() && d.hardwareIdsRead) {
      for (const std::wstring& hw : SplitZeroList(d.hardwareIds)) {
        std::string id = text::ToUtf8(hw);
        if (LookupDongleName(id, dogName)) {
          matchedId = id;
          break;
        }
      }
    }
    if (matchedId.empty()) {
      if (fullLog && Contains(instanceId, "VID_"))
        LogDebug(kTagSetupDi, L"[UNMATCHED_USB] instanceId=%s", W(instanceId));
      continue;
    }
    if (!seen.insert(matchedId + "|" + dogName).second) continue;
    result.push_back({instanceId.empty() ? matchedId : instanceId, matchedId, dogName});
    LogDebug(kTagSetupDi, L"[MATCH] dogName=%s instanceId=%s from=%s", W(dogName),
             instanceId.empty() ? std::wstring(L"(none)") : W(instanceId), W(matchedId));
  }
  LogDebug(kTagSetupDi, L"=== end SetupDi USB enum: present_usb=%lu matched=%zu ===",
           devices->size(), result.size());
  LogInfo(kTagSetupDi, L"present_usb=%lu matched_dongles=%zu", devices->size(), result.size());
  return result;
}

// Walks the hub tree from two starting points: every hub interface, then each host controller's
// root hub, found by its name. Both walks share result and seen, so a vendor and product pair
// reached from either start is added once. A failure to list the hubs still lets the controller
// pass run.
std::vector<DongleDeviceEntry> HubStack(bool fullLog) {
  LogDebug(kTagHubStack, L"=== start USB hub stack enum (usbhub.sys IOCTL, UsbTreeView style) ===");
  std::vector<DongleDeviceEntry> result;
  std::set<std::string> seen;
  auto& dev = os::os().devices();

  uint32_t error = 0;
  auto hubs = dev.InterfacePaths(os::DeviceInterfaceClass::UsbHub, &error);
  if (!hubs) {
    LogDebug(kTagHubStack, L"SetupDiGetClassDevs USB_HUB failed win32=%lu", error);
  } else {
    size_t n = 0;
    for (const std::wstring& path : *hubs) {
      ++n;
      if (IsSkippedHubPath(path)) {
        if (fullLog) LogDebug(kTagHubStack, L"skip crashy/third-party hub path=%s", path);
        continue;
      }
      if (fullLog) LogDebug(kTagHubStack, L"open hub path=%s", path);
      uint32_t openError = 0;
      OpenedDevice hub(OpenHub(path, &openError));
      if (hub.get() == os::kNoDevice) {
        if (fullLog) LogDebug(kTagHubStack, L"Open hub failed path=%s win32=%lu", path, openError);
        continue;
      }
      // n counts every listed path, skipped ones included. Labels such as HUB2/PORT3 record where
      // a device was found and become part of the entry's name.
      EnumerateHubPorts(hub.get(), path, "HUB" + std::to_string(n), result, seen, fullLog, 0);
    }
  }

  if (auto controllers = dev.InterfacePaths(os::DeviceInterfaceClass::UsbHostController, &error)) {
    size_t m = 0;
    for (const std::wstring& path : *controllers) {
      ++m;
      if (IsSkippedHubPath(path)) continue;
      // Controllers and root hubs that fail to open are skipped without a log line.
      OpenedDevice controller(OpenHub(path, nullptr));
      if (controller.get() == os::kNoDevice) continue;
      // The controller answers with its root hub's name, which RootHubPath turns into a path that
      // can be opened.
      os::DeviceAnswer a = dev.IoControl(controller.get(), kIoctlUsbGetRootHubName,
                                         std::string(kRootHubNameSize, '\0'), kRootHubNameSize);
      if (!a.ok) continue;
      std::wstring name = DecodeRootHubName(a.data);
      if (name.empty()) continue;
      std::wstring rootPath = RootHubPath(name);
      // The root hub path comes from the controller's answer, so it is checked against the skip
      // list again.
      if (IsSkippedHubPath(rootPath)) continue;
      OpenedDevice root(OpenHub(rootPath, nullptr));
      if (root.get() == os::kNoDevice) continue;
      EnumerateHubPorts(root.get(), rootPath, "ROOTHC" + std::to_string(m), result, seen,
                        fullLog, 0);
    }
  }
  LogDebug(kTagHubStack, L"=== end USB hub stack enum matched=%zu ===", result.size());
  LogInfo(kTagHubStack, L"matched_dongles=%zu", result.size());
  return result;
}

// No exception leaves an enumeration (an allocation failure, a bad string index in a
// decoder): it ends as an empty answer with an error line.
template <class F>
std::vector<DongleDeviceEntry> Guarded(const char* tag, F f) {
  try {
    return f();
  } catch (const std::exception& e) {
    LogError(tag, 0, L"enumeration aborted: %s", text::FromUtf8(e.what()));
  } catch (...) {
    LogError(tag, 0, L"enumeration aborted");
  }
  return {};
}

}  // namespace

// The public entry points wrap the internal enumerations in Guarded. GlobalDosDevices also calls
// the fallbacks through their guarded forms, so an exception inside one fallback ends only that
// fallback.
std::vector<DongleDeviceEntry> GetGlobalDosDevices() {
  return Guarded(kTagDos, [] { return GlobalDosDevices(); });
}

std::vector<DongleDeviceEntry> EnumerateDonglesViaSetupDiUsb(bool fullLog) {
  return Guarded(kTagSetupDi, [&] { return SetupDiUsb(fullLog); });
}

std::vector<DongleDeviceEntry> EnumerateDonglesViaUsbHubStack(bool fullLog) {
  return Guarded(kTagHubStack, [&] { return HubStack(fullLog); });
}

// Reads a hub's node information, then queries each port from 1 to its port count. A connected
// port's ids are matched against the table, and a port that holds a hub is opened and walked one
// level deeper. Recursion stops past depth 8, and a port count of 0 or above 64 ends this hub. A
// composite parent's interface count is used as its port count.
void EnumerateHubPorts(os::DeviceHandle hub, const std::wstring& path, const std::string& label,
                       std::vector<DongleDeviceEntry>& result, std::set<std::string>& seen,
                       bool fullLog, int depth) {
  if (hub == os::kNoDevice || depth > 8) return;
  auto& dev = os::os().devices();
  os::DeviceAnswer a = dev.IoControl(hub, kIoctlUsbGetNodeInformation,
                                     std::string(kNodeInformationSize, '\0'), kNodeInformationSize);
  HubNodeInformation node = a.ok ? DecodeNodeInformation(a.data) : HubNodeInformation{};
  if (!a.ok) {
    if (fullLog)
      LogDebug(kTagHubStack, L"IOCTL_USB_GET_NODE_INFORMATION failed/access-violated hub=%s win32=%lu",
               path, a.error);
    return;
  }
  // A short answer or an unknown node type ends this hub without a log line.
  if (!node.valid) return;
  if (node.portCount == 0 || node.portCount > 64) {
    if (fullLog) LogDebug(kTagHubStack, L"hub=%s ignore abnormal portCount=%lu", path, node.portCount);
    return;
  }
  if (fullLog) LogDebug(kTagHubStack, L"hub=%s ports=%lu depth=%d", path, node.portCount, depth);
  for (uint32_t i = 1; i <= node.portCount; ++i) {
    uint16_t vid = 0, pid = 0;
    bool isHub = false;
    uint32_t status = 0, error = 0;
    if (!QueryPortConnection(hub, i, &vid, &pid, &isHub, &status, &error)) {
      if (fullLog) LogDebug(kTagHubStack, L"port=%lu connection query failed win32=%lu", i, error);
      continue;
    }
    // Status 0 is skipped; any other status value is matched.
    if (status == 0) continue;
    std::string portLabel = label + "/PORT" + std::to_string(i);
    MatchHubStackDevice(result, seen, vid, pid, portLabel, fullLog);
    std::wstring childPath;
    // Each child hub handle closes at the end of its loop step, so at most one child handle per
    // depth is open at a time.
    if (isHub && NormalizeDevicePath(hub, i, childPath) && !IsSkippedHubPath(childPath)) {
      OpenedDevice child(OpenHub(childPath, nullptr));
      if (child.get() != os::kNoDevice)
        EnumerateHubPorts(child.get(), childPath, portLabel + "/HUB", result, seen, fullLog,
                          depth + 1);
    }
  }
}

// Tries the plain connection request, then the extended one, and keeps the first answer long
// enough to decode. The outputs are zeroed first, so a failure leaves them at 0 or false. *error,
// when given, receives 0 on success. Otherwise it gets the last request's error, or the bad-length
// code when a request succeeded with a short answer.
bool QueryPortConnection(os::DeviceHandle hub, uint32_t port, uint16_t* vendorId,
                         uint16_t* productId, bool* isHub, uint32_t* connectionStatus,
                         uint32_t* error) {
  *vendorId = *productId = 0;
  *isHub = false;
  *connectionStatus = 0;
  auto& dev = os::os().devices();
  PortConnection c;
  uint32_t lastError = 0;
  for (uint32_t code : {kIoctlUsbGetNodeConnectionInformation, kIoctlUsbGetNodeConnectionInformationEx}) {
    os::DeviceAnswer a = dev.IoControl(hub, code, PortRequest(port, kConnectionInformationSize),
                                       kConnectionInformationSize);
    if (!a.ok) {
      lastError = a.error;
      continue;
    }
    c = DecodeConnectionInformation(a.data);
    if (c.valid) break;
    lastError = 24;  // ERROR_BAD_LENGTH: an answer too short to hold the descriptor
  }
  if (error) *error = c.valid ? 0 : lastError;
  if (!c.valid) return false;
  *vendorId = c.vendorId;
  *productId = c.productId;
  *isHub = c.isHub;
  *connectionStatus = c.connectionStatus;
  return true;
}

void MatchHubStackDevice(std::vector<DongleDeviceEntry>& result, std::set<std::string>& seen,
                         uint16_t vendorId, uint16_t productId, const std::string& portLabel,
                         bool fullLog) {
  // All-zero ids are never looked up.
  if (vendorId == 0 && productId == 0) return;
  char vidPid[24];
  snprintf(vidPid, sizeof vidPid, "VID_%04X&PID_%04X", vendorId, productId);
  // seen is keyed by the ids alone, so once one port matches a dongle model, later ports with the
  // same model add no entry.
  if (seen.count(vidPid)) return;
  // The name has the shape USBSTACK#USB#VID_xxxx&PID_xxxx#<port label>, for example
  // USBSTACK#USB#VID_1234&PID_5678#HUB1/PORT2. LookupDongleName is given it as it would be given a
  // DOS name, and the entry has no target.
  std::string name = std::string("USBSTACK#USB#") + vidPid + "#" + portLabel;
  std::string dogName;
  if (!LookupDongleName(name, dogName)) return;  // not remembered: tried again on the next port
  seen.insert(vidPid);
  result.push_back({name, std::string(), dogName});
  if (fullLog)
    LogDebug(kTagHubStack, L"[USBSTACK MATCH] hubPort=%s vidPid=%s dogName=%s desc=USB_DEVICE_DESCRIPTOR",
             W(portLabel), W(vidPid), W(dogName));
}

// Asks the hub for the name of what sits on the port and turns it into a path that can be opened;
// path is left unchanged on failure.
bool NormalizeDevicePath(os::DeviceHandle hub, uint32_t port, std::wstring& path) {
  os::DeviceAnswer a = os::os().devices().IoControl(
      hub, kIoctlUsbGetNodeConnectionName, PortRequest(port, kConnectionNameSize), kConnectionNameSize);
  if (!a.ok) return false;
  std::wstring name = DecodeConnectionName(a.data);
  if (name.empty()) return false;
  path = ChildHubPath(name);
  return true;
}

UsbDongleSummary N5ProDetectUsbDongles() { return SummarizeUsbDongles(GetGlobalDosDevices()); }

// Counts only entries whose dos name contains USB, each target (or the dos name when the target is
// empty) once. An entry sets hasNorva4 or hasNorva5 either by its dog name or by vendor and
// product strings in its dos name. hasAny is set when either flag is set.
UsbDongleSummary SummarizeUsbDongles(const std::vector<DongleDeviceEntry>& entries) {
  UsbDongleSummary s;
  std::vector<std::string> seen;
  for (const DongleDeviceEntry& e : entries) {
    if (!Contains(e.dos, "USB")) continue;
    const std::string& key = e.target.empty() ? e.dos : e.target;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    if (Contains(e.dos, "VID_0471") || Contains(e.dogName, "Norva4") || Contains(e.dogName, "Ostra4"))
      s.hasNorva4 = 1;
    if (Contains(e.dogName, "Norva5") || Contains(e.dogName, "Norva-5") ||
        Contains(e.dos, "VID_2E7B&PID_0055") || Contains(e.dos, "VID_2E7B&PID_0000"))
      s.hasNorva5 = 1;
  }
  s.hasAny = (s.hasNorva4 || s.hasNorva5) ? 1 : 0;
  LogDebug("N5ProDetectUsbDongles", L"hasAny=%d hasNorva4=%d hasNorva5=%d uniqueUsbTargets=%zu",
           s.hasAny, s.hasNorva4, s.hasNorva5, seen.size());
  return s;
}

bool N5ProShouldPromptOccupationRepair() { return OccupationPromptFamilyIn(GetGlobalDosDevices()); }

// Unlike the summary, duplicates here are keyed by target alone, so all USB entries with an empty
// target count as one.
bool OccupationPromptFamilyIn(const std::vector<DongleDeviceEntry>& entries) {
  bool result = false;
  std::vector<std::string> seen;
  for (const DongleDeviceEntry& e : entries) {
    if (!Contains(e.dos, "USB")) continue;
    if (std::find(seen.begin(), seen.end(), e.target) != seen.end()) continue;
    seen.push_back(e.target);
    if (IsOccupationPromptFamily(e)) result = true;
  }
  LogDebug("N5ProShouldPromptOccupationRepair", L"result=%d uniqueUsbTargets=%zu", result ? 1 : 0,
           seen.size());
  return result;
}

bool N5ProHasAnyUsbDongle() { return AnyUsbDongleIn(GetGlobalDosDevices()); }

// Returns true at the first USB entry; no deduplication happens here.
bool AnyUsbDongleIn(const std::vector<DongleDeviceEntry>& entries) {
  for (const DongleDeviceEntry& e : entries) {
    if (!Contains(e.dos, "USB")) continue;
    LogDebug("N5ProHasAnyUsbDongle", L"result=1 uniqueUsbTargets=%zu", size_t{1});
    return true;
  }
  LogDebug("N5ProHasAnyUsbDongle", L"result=0");
  return false;
}

// Makes the next enumeration log per device again, as the first one of the process does.
void ResetDongleEnumerationLogForTest() { g_fullLog.store(true); }

}  // namespace mendaro
