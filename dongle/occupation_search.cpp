// The occupation search over the maker's plugged-in dongles: the fast path over programs
// known to hold dongles, the full handle scan for what it left open, the binding of raw hits
// to devices and the probe for devices the kernel holds.
#include <algorithm>

#include "core/repair_log.h"
#include "dongle/handle_scan.h"
#include "dongle/usb_enum.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

// Turns a UTF-8 field into wide text for the wide-string log lines.
std::wstring W(const std::string& utf8) { return text::FromUtf8(utf8); }

// True when some record already names this device path, compared without case; the search uses it
// to find the device paths the fast path left without a holder.
bool Covered(const std::vector<OccupationRecord>& results, const std::string& target) {
  return std::any_of(results.begin(), results.end(), [&](const OccupationRecord& r) {
    return EqualsNoCase(r.handle, target);
  });
}

}  // namespace

// Binds each raw hit to a maker device. An exact path match wins at once; otherwise the device
// whose path is the longest one contained in the hit's handle name wins. For example, with targets
// \Device\A and \Device\AB, a hit naming \Device\AB1 binds to \Device\AB. Hits that match no
// device are dropped. A bound record takes the device's name and path in place of the raw handle
// name.
void BindHitsToDevices(const std::vector<OccupationRecord>& raw,
                       const std::vector<DongleDeviceEntry>& makers,
                       std::vector<OccupationRecord>& results, SeenPairs& seen) {
  for (const OccupationRecord& hit : raw) {
    OccupationRecord copy = hit;
    // Pid 4 is labelled System, matching the label the kernel probe gives its own records.
    if (copy.pid == 4) copy.process = "System";
    const DongleDeviceEntry* device = nullptr;
    size_t longest = 0;
    for (const DongleDeviceEntry& m : makers) {
      // A device with no target path is skipped, since an empty path would be contained in every
      // handle name.
      if (m.target.empty()) continue;
      if (EqualsNoCase(m.target, hit.handle)) {
        device = &m;
        break;
      }
      if (ContainsNoCase(hit.handle, m.target) && m.target.size() > longest) {
        device = &m;
        longest = m.target.size();
      }
    }
    if (!device) continue;
    copy.type = device->dogName;
    copy.handle = device->target;
    // seen carries (pid, device path) pairs across all calls of one search, so the fast path and
    // the full scan never add a second record for the same pair.
    const bool repeat = std::any_of(seen.begin(), seen.end(), [&](const auto& p) {
      return p.first == copy.pid && EqualsNoCase(p.second, device->target);
    });
    if (repeat) {
      // One record per process and device: a second handle on it joins the record, so that
      // closing "the dongle's handles" closes every one of them.
      for (OccupationRecord& r : results)
        if (r.pid == copy.pid && EqualsNoCase(r.handle, device->target))
          for (const HeldHandle& held : hit.handles) {
            // Handles are merged by value, so a handle that is found again is not listed twice.
            const bool known = std::any_of(r.handles.begin(), r.handles.end(),
                                           [&](const HeldHandle& k) { return k.value == held.value; });
            if (!known) r.handles.push_back(held);
          }
      continue;
    }
    seen.emplace_back(copy.pid, device->target);
    LogDebug("SearchAllDravikDog", L"occupied PID:%lu process:%s type:%s handle:%s", copy.pid,
             W(copy.process), W(copy.type), W(copy.handle));
    results.push_back(std::move(copy));
  }
}

// Probes each maker device that no record names yet by opening it exclusively. A sharing violation
// means something holds the device although no process handle was found, so it is recorded as held
// by System (pid 4). Any other result, including success, adds nothing. Returns whether a record
// was added.
bool DetectSystemOccupationFallback(const std::vector<DongleDeviceEntry>& makers,
                                    std::vector<OccupationRecord>& results) {
  bool added = false;
  os::Handles& h = os::os().handles();
  for (const DongleDeviceEntry& m : makers) {
    if (m.target.empty()) continue;
    // A device counts as known when its path and a record's handle are equal, or when either one
    // contains the other.
    const bool known = std::any_of(results.begin(), results.end(), [&](const OccupationRecord& r) {
      return EqualsNoCase(r.handle, m.target) || ContainsNoCase(r.handle, m.target) ||
             ContainsNoCase(m.target, r.handle);
    });
    if (known) continue;
    // Physical device objects of USB devices cannot be opened this way.
    if (ContainsNoCase(m.target, "USBPDO")) continue;
    // The device object path is opened through the global root prefix of the object namespace.
    const uint32_t error = h.TryOpenExclusive(L"\\\\?\\GLOBALROOT" + W(m.target));
    if (error != os::kErrorSharingViolation) continue;
    OccupationRecord r;
    r.pid = 4;
    r.process = "System";
    // A device without a name is shown with the unknown-dongle name.
    r.type = m.dogName.empty() ? kUnknownDongleName : m.dogName;
    r.handle = m.target;
    LogDebug("DetectSystemOccupationFallback",
             L"device occupied by System(PID 4), exclusive open failed sharing_violation, "
             L"target=%s dog=%s",
             W(m.target), W(r.type));
    results.push_back(std::move(r));
    added = true;
  }
  return added;
}

// Lists the maker devices, then scans handles only in the processes found by
// FindRunningPidsByImageNames. Next it runs a full handle scan for what stays unheld (all devices
// when the fast path bound nothing), then the kernel probe, then the service lookup. The callback
// goes to the handle scans; the fast path reports (0, 0) once before it starts. Returns empty when
// no device or no maker device is present.
std::vector<OccupationRecord> SearchAllDravikDog(ScanProgressCallback callback, void* context) {
  constexpr const char* kTag = "SearchAllDravikDog";
  LogInfo(kTag, L"start");
  std::vector<OccupationRecord> results;
  const std::vector<DongleDeviceEntry> all = GetGlobalDosDevices();
  if (all.empty()) {
    LogInfo(kTag, L"no dongle device detected");
    return results;
  }
  std::vector<DongleDeviceEntry> makers;
  for (const DongleDeviceEntry& e : all)
    if (IsKorvelDongle(e) && !e.target.empty()) makers.push_back(e);
  if (makers.empty()) {
    LogInfo(kTag, L"no Korvel dongle among %zu detected devices", all.size());
    return results;
  }
  std::vector<std::string> targets;
  for (const DongleDeviceEntry& m : makers) targets.push_back(m.target);
  LogDebug(kTag, L"Korvel device paths=%zu (from %zu total)", targets.size(), all.size());

  SeenPairs seen;
  // The candidate pids restrict SearchHandlesCore to those processes; the full scans pass null to
  // cover every process.
  const std::set<uint32_t> candidates = FindRunningPidsByImageNames();
  if (!candidates.empty()) {
    LogDebug(kTag, L"fast path: scanning %zu running common occupation process(es)",
             candidates.size());
    if (callback) callback(0, 0, context);
    BindHitsToDevices(SearchHandlesCore(targets, &candidates, nullptr, nullptr), makers, results,
                      seen);
    LogDebug(kTag, L"fast path done: bound hits=%zu", results.size());
  } else {
    LogDebug(kTag, L"fast path: no common occupation process is running");
  }

  // When the fast path bound nothing, every device path gets the full scan.
  if (results.empty()) {
    LogDebug(kTag, L"fallback: start full system handle scan");
    BindHitsToDevices(SearchHandlesCore(targets, nullptr, callback, context), makers, results,
                      seen);
  } else {
    // A second dongle held by a program outside the list must not end up blamed on the
    // kernel by the probe below: the devices the fast path left without holder get the
    // full scan.
    std::vector<std::string> open;
    for (const std::string& t : targets)
      if (!Covered(results, t)) open.push_back(t);
    if (open.empty()) {
      LogDebug(kTag, L"skip full system handle scan (common process already matched)");
    } else {
      LogDebug(kTag, L"full system handle scan for %zu device path(s) the fast path left open",
               open.size());
      BindHitsToDevices(SearchHandlesCore(open, nullptr, callback, context), makers, results,
                        seen);
    }
  }
  // The probe runs after all scans, so it only tests devices that no process was found holding;
  // its return value is not needed here.
  DetectSystemOccupationFallback(makers, results);
  AttachHolderServices(results);
  return results;
}

// Fills each record's services with the running services hosted by its process, using the service
// name when there is no display name. Pids 0 and 4 get an empty list. When no record has a real
// process, the service list is not read at all. When reading it fails, the records keep whatever
// services they already had.
void AttachHolderServices(std::vector<OccupationRecord>& records) {
  const bool any = std::any_of(records.begin(), records.end(),
                               [](const OccupationRecord& r) { return r.pid != 0 && r.pid != 4; });
  if (!any) return;
  uint32_t error = 0;
  const auto services = os::os().services().Enumerate(&error);
  if (!services) {
    LogError("SearchAllDravikDog", error, L"EnumServicesStatusEx failed; holders' services unknown");
    return;
  }
  for (OccupationRecord& r : records) {
    // The list is rebuilt, so a second call does not add the same services again.
    r.services.clear();
    if (r.pid == 0 || r.pid == 4) continue;
    for (const os::ServiceInfo& s : *services)
      if (s.processId == r.pid && s.state != os::kServiceStopped)
        r.services.push_back({s.serviceName, s.displayName.empty() ? s.serviceName : s.displayName});
  }
}

}  // namespace mendaro
