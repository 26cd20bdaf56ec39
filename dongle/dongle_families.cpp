/*
 * Decides at start-up whether to ask about occupation. It combines two reports: which dongle
 * families the libraries can open, and which families appear among the USB DOS devices. The check
 * is needed when a family is present but unreadable, and always when a Haldor is present.
 */
#include "dongle/dongle_families.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dongle/device_table.h"
#include "dongle/lock_info.h"
#include "dongle/usb_enum.h"

namespace mendaro {

namespace {

template <typename Info>
bool AnyWithoutError(const std::vector<Info>& locks) {
  // An empty list gives false, so a library that finds no device counts as unreadable.
  return std::any_of(locks.begin(), locks.end(), [](const Info& i) { return i.openError.empty(); });
}

}  // namespace

ReadableFamilies DetectReadableFamilies() {
  ReadableFamilies r;
  r.norva4 = AnyWithoutError(EnumerateLocalNorva4Locks());
  r.norvaE = AnyWithoutError(EnumerateLocalNorvaELocks());
  r.pellin = AnyWithoutError(EnumerateLocalPellinLocks());
  return r;
}

UsbFamilies DetectUsbFamilies() {
  UsbFamilies f;
  std::vector<std::string> seen;
  for (const DongleDeviceEntry& e : GetGlobalDosDevices()) {
    if (e.dos.find("USB") == std::string::npos) continue;
    // The key is the NT target when it is known and dos otherwise, so several DOS names that point
    // at one device are tested only once.
    const std::string& key = e.target.empty() ? e.dos : e.target;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    f.haldor = f.haldor || IsHaldorFamily(e);
    f.pellin = f.pellin || IsPellinFamily(e);
    f.driverlessNorva4 = f.driverlessNorva4 || IsDriverlessNorva4Family(e);
    f.norvaE = f.norvaE || IsDriverlessNorvaEFamily(e);
  }
  return f;
}

bool NeedsOccupationCheck(const UsbFamilies& f, const ReadableFamilies& readable) {
  // There is no readable flag for Haldor, so a Haldor on the USB always asks. Each other family
  // asks only when it is seen on the USB but its library cannot open one.
  return f.haldor || (f.pellin && !readable.pellin) || (f.driverlessNorva4 && !readable.norva4) ||
         (f.norvaE && !readable.norvaE);
}

bool NeedsOccupationCheck(const ReadableFamilies& readable) {
  return NeedsOccupationCheck(DetectUsbFamilies(), readable);
}

}  // namespace mendaro
