// The fixed table that names a dongle from a USB identifier, the ASCII-only case-insensitive
// string tests every matching step uses, and the rules that tell the maker's dongles and the
// families worth an occupation check.
#pragma once

#include <cstddef>
#include <string>

namespace mendaro {

struct DongleDeviceRow {
  const char* key;   // "VID_xxxx&PID_yyyy", or "VID_xxxx&PID_" for a whole vendor
  const char* name;  // UTF-8
};

constexpr size_t kDongleDeviceRows = 79;
extern const DongleDeviceRow DongleDeviceTable[kDongleDeviceRows];

// The name shown when a handle or device cannot be looked up.
extern const char* const kUnknownDongleName;

// One detected dongle device (UTF-8 strings).
struct DongleDeviceEntry {
  std::string dos;      // DOS name, instance id, or "USBSTACK#USB#..." name
  std::string target;   // NT path behind the DOS name, or the matched id; may be empty
  std::string dogName;  // name of the first table row that matched
};

// Lower-cases only A-Z, byte by byte, so UTF-8 sequences stay untouched. An empty needle
// never matches.
bool ContainsNoCase(const std::string& haystack, const std::string& needle);
bool EqualsNoCase(const std::string& a, const std::string& b);

// First row (in table order) whose key the identifier contains; name untouched on a miss.
bool LookupDongleName(const std::string& identifier, std::string& name);

bool IsKorvelDongle(const DongleDeviceEntry& entry);

// Per-family tests of the occupation check (plain, case-sensitive substring tests).
bool IsHaldorFamily(const DongleDeviceEntry& entry);
bool IsPellinFamily(const DongleDeviceEntry& entry);
bool IsDriverlessNorva4Family(const DongleDeviceEntry& entry);
bool IsDriverlessNorvaEFamily(const DongleDeviceEntry& entry);
bool IsOccupationPromptFamily(const DongleDeviceEntry& entry);

}  // namespace mendaro
