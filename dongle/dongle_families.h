// Which plugged-in dongle families the device libraries can read, and which families on
// the USB call for the occupation question at start-up.
#pragma once

namespace mendaro {

struct ReadableFamilies {
  bool norva4 = false;  // generation 4
  bool norvaE = false;
  bool pellin = false;
};

struct UsbFamilies {
  bool haldor = false;
  bool pellin = false;
  bool driverlessNorva4 = false;
  bool norvaE = false;
};

// A family is readable when its library enumerates at least one device without an error.
ReadableFamilies DetectReadableFamilies();
// From the DOS device entries on the USB, one per distinct target.
UsbFamilies DetectUsbFamilies();
bool NeedsOccupationCheck(const ReadableFamilies& readable);
bool NeedsOccupationCheck(const UsbFamilies& families, const ReadableFamilies& readable);

}  // namespace mendaro
