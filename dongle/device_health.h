// What Windows itself says about each dongle: present or only remembered, the node's status
// and problem code, the bound driver and where the device sits; and the one remedy a user
// can follow for what was found, decided by a table. Every line carries its Chinese and its
// English. A fact the system did not give stays unknown and is shown as unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "os/Os.h"

namespace mendaro {

// Problem codes of the configuration manager that the remedies tell apart.
namespace prob {
constexpr uint32_t kNotConfigured = 1;
constexpr uint32_t kFailedStart = 10;
constexpr uint32_t kDisabled = 22;
constexpr uint32_t kFailedInstall = 28;
constexpr uint32_t kFailedAdd = 31;
constexpr uint32_t kDriverFailedLoad = 39;
constexpr uint32_t kFailedPostStart = 43;
constexpr uint32_t kPhantom = 45;
constexpr uint32_t kDriverBlocked = 48;
constexpr uint32_t kUnsignedDriver = 52;
}  // namespace prob

// Status word flags used here.
constexpr uint32_t kDnStarted = 0x00000008;
constexpr uint32_t kDnHasProblem = 0x00000400;

// Which repair installs the dongle's driver; None for another maker's dongle and for a
// device that failed enumeration.
enum class DongleFamily { Norva5, Norva4, None };

struct DeviceHealthFinding {
  std::string instanceId;   // UTF-8
  std::string dogName;      // table name; empty for a device that failed enumeration
  DongleFamily family = DongleFamily::None;
  bool present = false;
  bool failedEnumeration = false;  // "Unknown USB Device (Device Descriptor Request Failed)" and kin
  std::optional<uint32_t> status, problem;
  std::optional<std::wstring> description, service, infPath, provider, driverVersion, driverDate;
  std::optional<std::wstring> locationInfo, locationPath, hubId;
  // What the parent hub says about the device's port (USB speed, connection status: 4 the
  // device caused an over-current, 5 not enough power); nullopt when the hub could not be
  // asked (no parent known, the hub not opened, the request refused).
  std::optional<uint32_t> usbSpeed, portStatus;
  // The driver's catalog checked through file verification; nullopt when no catalog was found.
  std::optional<bool> signatureValid;
  bool blockedByPolicy = false;  // device installation restrictions name it
};

// The node lists the system gave; nullopt when it could not be read (*error set).
std::optional<std::vector<os::DeviceNodeFacts>> ReadUsbTree(uint32_t* error);

// The nodes that matter to a dongle user: devices of the enumerator "USB" that the device
// table names (one finding per device, interfaces of a composite device left out) and
// every device that failed enumeration.
std::vector<DeviceHealthFinding> DongleHealthFindings(const std::vector<os::DeviceNodeFacts>& nodes);
// Asks the parent hub of each present finding about its port.
void AddPortFacts(std::vector<DeviceHealthFinding>& findings);
// The hub's instance id in an interface path ("\\?\usb#root_hub30#4&1#{guid}").
std::wstring HubInstanceFromPath(const std::wstring& path);
// ReadUsbTree, DongleHealthFindings and AddPortFacts; an empty list when the tree cannot be read.
std::vector<DeviceHealthFinding> ReadDongleHealth();
// "1.5 Mbit/s (low speed)" and so on; unknown for none.
TextPair UsbSpeedText(const std::optional<uint32_t>& speed);

constexpr uint32_t kPortOverCurrent = 4;
constexpr uint32_t kPortNotEnoughPower = 5;

bool IsFailedEnumerationId(const std::string& instanceId);

// What the remedy depends on beyond the device: the Windows 7 SHA-2 patch state.
struct RemedyContext {
  bool win7Family = false;                // Windows 6.0 or 6.1
  std::optional<bool> sha2PatchesPresent;  // nullopt: not read
};

enum class RemedyKind {
  Working,
  NotPluggedIn,
  InstallDriver,           // 28, 1, no driver: the family's repair installs it
  Sha2ThenDriverRepair,    // 52 on Windows 7 without the patches
  DriverRepair,            // 52 elsewhere, 31, 39, 48
  Replug,                  // 10, 43, failed enumeration
  Enable,                  // 22
  BlockedByPolicy,
  OtherProblem,
  StatusUnknown,
};

// What the start-up offers for a remedy.
enum class RemedyOffer { None, RepairN5, RepairN4, Sha2Patches };

struct Remedy {
  RemedyKind kind = RemedyKind::StatusUnknown;
  RemedyOffer offer = RemedyOffer::None;
  TextPair line;
};

Remedy DecideRemedy(const DeviceHealthFinding& finding, const RemedyContext& context);

// The problem code's short text; a generic text for codes without one.
TextPair ProblemCodeText(uint32_t problem);
// "Port 2, Hub 3" from the location information; the raw text when it has another form;
// unknown when there is none.
TextPair PortText(const std::optional<std::wstring>& locationInfo);
// The device's name in lines: the table name, the system's description or the instance id;
// the table's names come in Chinese only and are translated for the English line.
TextPair FindingName(const DeviceHealthFinding& finding);
// "Norva5" / "Norva4" / empty.
const wchar_t* FamilyName(DongleFamily family);
// A one-line state: "working", "problem code 28 (...)", "not plugged in now", "unknown".
TextPair StateText(const DeviceHealthFinding& finding);

}  // namespace mendaro
