// What the system's device lists say about the seeded USB nodes, and the lines the engine
// makes of them: what is answered is shown, what is not is "unknown", never a guess.
#include <gtest/gtest.h>

#include <algorithm>

#include "dongle/device_health.h"
#include "dongle/usb_tree.h"
#include "os/Os.h"
#include "os/text.h"
#include "tests/contract/machine.h"

using namespace mendaro;

namespace {

const os::DeviceNodeFacts* Node(const std::vector<os::DeviceNodeFacts>& nodes, const std::wstring& id) {
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const os::DeviceNodeFacts& n) { return text::Upper(n.instanceId) == text::Upper(id); });
  return it == nodes.end() ? nullptr : &*it;
}

const DeviceHealthFinding* Finding(const std::vector<DeviceHealthFinding>& found, const std::string& id) {
  auto it = std::find_if(found.begin(), found.end(), [&](const DeviceHealthFinding& f) { return f.instanceId == id; });
  return it == found.end() ? nullptr : &*it;
}

}  // namespace

TEST(ContractDeviceHealth, TheTreeNodesCarryWhatTheRegistryHolds) {
  uint32_t error = 0;
  auto nodes = os::os().devices().UsbTreeNodes(&error);
  ASSERT_TRUE(nodes) << error;
  const os::DeviceNodeFacts* key = Node(*nodes, L"USB\\VID_2E7B&PID_0055\\HEALTH1");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->present);
  EXPECT_EQ(key->description, std::optional<std::wstring>(L"Korvel Norva5 Key"));  // the friendly name wins
  EXPECT_EQ(key->service, std::optional<std::wstring>(L"KvUsbDrv"));
  EXPECT_EQ(key->infPath, std::optional<std::wstring>(L"oem12.inf"));
  EXPECT_EQ(key->provider, std::optional<std::wstring>(L"Korvel"));
  EXPECT_EQ(key->driverVersion, std::optional<std::wstring>(L"2.4.1.7"));
  EXPECT_EQ(key->driverDate, std::optional<std::wstring>(L"5-17-2023"));
  EXPECT_EQ(key->locationInfo, std::optional<std::wstring>(L"Port_#0003.Hub_#0001"));
  ASSERT_TRUE(key->hardwareIds);
  EXPECT_EQ(key->hardwareIds->rfind(L"USB\\VID_2E7B&PID_0055", 0), 0u);
  ASSERT_TRUE(key->classGuid);
  EXPECT_EQ(text::Upper(*key->classGuid), L"{36FC9E60-C465-11CF-8056-444553540000}");
  // A node seeded only in the registry has no status, no parent and no location paths here.
  EXPECT_FALSE(key->status.has_value());
  EXPECT_FALSE(key->problem.has_value());
  EXPECT_FALSE(key->parentId.has_value());
  EXPECT_FALSE(key->locationPath.has_value());

  const os::DeviceNodeFacts* failed = Node(*nodes, L"USB\\VID_0000&PID_0002\\5&DESC&0&4");
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(failed->service.has_value());
  EXPECT_FALSE(failed->driverVersion.has_value());
}

TEST(ContractDeviceHealth, UnansweredFactsAreShownAsUnknownAndTheRemedyFollowsWhatIsKnown) {
  const std::vector<DeviceHealthFinding> found = ReadDongleHealth();
  const DeviceHealthFinding* key = Finding(found, "USB\\VID_2E7B&PID_0055\\HEALTH1");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->family, DongleFamily::Norva5);
  EXPECT_FALSE(key->signatureValid.has_value());  // no catalog in this machine's catalog folder
  const TextPair state = StateText(*key);
  EXPECT_EQ(state.english, L"status unknown (the system did not report it)");
  const Remedy r = DecideRemedy(*key, {});
  EXPECT_EQ(r.kind, RemedyKind::StatusUnknown);
  EXPECT_EQ(r.offer, RemedyOffer::None);
  EXPECT_NE(r.line.english.find(L"(unknown)"), std::wstring::npos);
  EXPECT_EQ(PortText(key->locationInfo).english, L"port 3 of hub 1");

  // The failed enumeration is known by its id alone: its remedy needs no status.
  const DeviceHealthFinding* failed = Finding(found, "USB\\VID_0000&PID_0002\\5&DESC&0&4");
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->failedEnumeration);
  const Remedy replug = DecideRemedy(*failed, {});
  EXPECT_EQ(replug.kind, RemedyKind::Replug);
  EXPECT_NE(replug.line.english.find(L"now at: port 4 of hub 1"), std::wstring::npos);

  const std::wstring file = DevicesFileText();
  EXPECT_NE(file.find(L"USB\\VID_2E7B&PID_0055\\HEALTH1  VID:PID 2E7B:0055"), std::wstring::npos);
  EXPECT_NE(file.find(L"驱动/Driver: KvUsbDrv 2.4.1.7 (oem12.inf, Korvel)"), std::wstring::npos);
  EXPECT_NE(file.find(L"问题代码/Problem: 未知/unknown"), std::wstring::npos);
}
