// Which dongle-family drivers this PC has and in which version, answered from INF files
// alone: the driver store's oem INFs in the Windows INF folder, the former provider's default
// driver folders and the driver folders of the runtime's install folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mendaro {

enum class DriverFamily { Norva5, Gen4, Pellin };

// The largest INF file that is read; anything bigger is not a driver's INF.
constexpr uint64_t kInfMaxBytes = 4u << 20;
constexpr const wchar_t* kDriverStoreLabel = L"系统驱动库";

struct DriverFamilyStatus {
  // The driver store (from the oem INF scan).
  bool inDriverStore = false;
  std::wstring storeInfPath;
  std::wstring storeVersion;
  bool storeVersionKnown = false;
  std::wstring storeLocation;  // "系统驱动库" when in the store
  // The scan's raw findings.
  bool oemFound = false;
  std::wstring oemVersion;
  std::wstring oemPath;
  // The former provider's default driver folder.
  bool inDefaultFolder = false;
  std::wstring defaultInfPath;
  std::wstring defaultVersion;
  // The runtime's install folder.
  bool inRuntimeFolder = false;
  std::wstring runtimeInfPath;
  std::wstring runtimeVersion;
};

// The text of an INF file in any of its usual encodings (UTF-16 LE with byte-order mark,
// UTF-8 with or without one, the ANSI code page); empty when it is missing, empty, larger
// than kInfMaxBytes or unreadable.
std::wstring ReadInfText(const std::wstring& path);
// The version after the date of the first "DriverVer = date,version" entry outside a
// comment: two to four dot-separated numbers.
bool ParseDriverVer(const std::wstring& text, std::wstring& version);
// False when the file does not exist; otherwise true, with parsed telling whether a version
// was found.
bool InfDriverVersion(const std::wstring& path, std::wstring& version, bool& parsed);
// Whether the header (first 20 lines) names the source INF after its "file name" line.
bool InfMentionsSourceName(const std::wstring& text, const std::wstring& sourceName);

// The former provider's default driver folders, in search order, without duplicates.
std::vector<std::wstring> DravikDriverFolders();

// Scans the oem INFs once per process; concurrent callers wait until the scan has ended.
void ScanOemInfs();
struct OemInfEntry {
  bool found = false;
  std::wstring path;
  std::wstring version;
};
// What the scan found for a family (runs the scan first when it has not run).
OemInfEntry OemInfOf(DriverFamily family);
// Tests only: forget the scan so that the next call scans again. Not thread-safe.
void ResetOemInfCacheForTest();

bool DetectNorva5Driver(DriverFamilyStatus& status);
bool DetectGen4Driver(DriverFamilyStatus& status);
bool DetectPellinDriver(DriverFamilyStatus& status);

std::wstring DriverStatusText(const DriverFamilyStatus& status);
// The same in English, part for part.
std::wstring DriverStatusTextEnglish(const DriverFamilyStatus& status);

}  // namespace mendaro
