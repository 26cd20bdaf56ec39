// What every attached lock of the maker's three library-reachable families reports about
// itself, and the display lines of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"
#include "dongle/device_table.h"

namespace mendaro {

struct Norva4LockInfo {
  uint32_t index = 0;
  uint32_t version = 0;
  std::wstring versionName;
  std::wstring deviceId;
  std::wstring atr;
  std::wstring lockType;
  uint32_t vmType = 0;
  bool vmTypeValid = false;
  uint32_t usableSpace = 0;
  bool usableSpaceValid = false;
  std::wstring serial;
  std::wstring customerNumber;
  std::wstring productionDate;
  std::wstring openError;
};

struct NorvaELockInfo {
  uint32_t index = 0;
  std::wstring serial;
  std::wstring vendorDescription;
  std::wstring developerId;
  uint32_t version = 0;
  std::wstring versionText;
  std::wstring features;
  std::wstring interfaceName;  // "USB", "HID" or unknown
  std::wstring productionDate;
  std::wstring openError;
};

struct PellinLockInfo {
  uint32_t index = 0;
  uint32_t productId = 0;
  std::wstring serial;
  std::wstring usbPath;
  uint32_t protocolId = 0, locationId = 0;
  bool infoValid = false;
  uint32_t productionTime = 0;
  uint32_t totalCapacity = 0, freeCapacity = 0;
  uint32_t version = 0;
  std::wstring versionText;
  uint32_t upgradeCode = 0;
  uint8_t upgradeControl = 0;
  uint8_t statusFlags = 0;
  std::wstring statusText;
  std::wstring openError;
};

}  // namespace mendaro

namespace os {
class Norva4Library;
class NorvaELibrary;
class PellinLibrary;
}  // namespace os

namespace mendaro {

std::vector<Norva4LockInfo> EnumerateLocalNorva4Locks();
std::vector<NorvaELockInfo> EnumerateLocalNorvaELocks();
std::vector<PellinLockInfo> EnumerateLocalPellinLocks();
// The same with a given library.
std::vector<Norva4LockInfo> ReadNorva4Locks(os::Norva4Library& library);
std::vector<NorvaELockInfo> ReadNorvaELocks(os::NorvaELibrary& library);
std::vector<PellinLockInfo> ReadPellinLocks(os::PellinLibrary& library);

// The display lines of a reader's records. notInstalled (optional) is the line that says why
// the family's library could not be used; it follows the "nothing found" line.
std::vector<std::wstring> FormatNorva4LockLines(const std::vector<Norva4LockInfo>& locks,
                                                const std::wstring& notInstalled = {});
std::vector<std::wstring> FormatNorvaELockLines(const std::vector<NorvaELockInfo>& locks,
                                                const std::wstring& notInstalled = {});
std::vector<std::wstring> FormatPellinLockLines(const std::vector<PellinLockInfo>& locks,
                                                const std::wstring& notInstalled = {});

// The same lines with their English forms, for the window and the command line.
std::vector<TextPair> FormatNorva4LockPairs(const std::vector<Norva4LockInfo>& locks,
                                            const TextPair& notInstalled = {});
std::vector<TextPair> FormatNorvaELockPairs(const std::vector<NorvaELockInfo>& locks,
                                            const TextPair& notInstalled = {});
std::vector<TextPair> FormatPellinLockPairs(const std::vector<PellinLockInfo>& locks,
                                            const TextPair& notInstalled = {});
std::vector<TextPair> ListNorva4LockPairs();
std::vector<TextPair> ListNorvaELockPairs();
std::vector<TextPair> ListPellinLockPairs();

std::vector<std::wstring> ListNorva4LockLines();
std::vector<std::wstring> ListNorvaELockLines();
std::vector<std::wstring> ListPellinLockLines();

bool HasNorvaEDongle();
bool HasPellinDongle();
// The same from a listing the caller has already read.
bool HasNorvaEDongleIn(const std::vector<DongleDeviceEntry>& entries);
bool HasPellinDongleIn(const std::vector<DongleDeviceEntry>& entries);

// Texts of the libraries' codes and versions.
std::wstring Norva4ErrorText(uint32_t code);
std::wstring NorvaEErrorText(uint32_t code);
std::wstring Norva4VersionName(uint32_t version);
std::wstring HexBytes(const std::string& bytes);
// Seconds since 1970 shifted to Beijing time (UTC+8), as year, month, day, hour, minute, second.
void BeijingTime(uint32_t seconds, uint32_t* y, uint32_t* mo, uint32_t* d, uint32_t* h,
                 uint32_t* mi, uint32_t* s);

}  // namespace mendaro
