// Dongle enumeration on both backends: DOS names of the object namespace with their NT
// targets first; the USB devices SetupAPI lists when no name matches; the lock listing when
// the maker's libraries are absent.
#include <gtest/gtest.h>

#include <algorithm>

#include "dongle/lock_info.h"
#include "dongle/usb_enum.h"
#include "tests/contract/dos_devices.h"

using namespace mendaro;

namespace {

const char* const kNorva5Name = "USB#VID_2E7B&PID_0055#6&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char* const kRockeyName = "USB#VID_096E&PID_0006#7&2b4c&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char* const kUnknownName = "USB#VID_1234&PID_5678#8&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char* const kNorva5Target = "\\??\\C:\\contract\\devices\\USBPDO-7";
const char* const kRockeyTarget = "\\??\\C:\\contract\\devices\\USBPDO-8";

// Instance ids may come back in another case from the system.
const DongleDeviceEntry* Find(const std::vector<DongleDeviceEntry>& list, const std::string& dos) {
  for (auto& e : list)
    if (EqualsNoCase(e.dos, dos)) return &e;
  return nullptr;
}

}  // namespace

TEST(ContractDongle, DosNamesAreFoundWithTheirTargets) {
  uint32_t error = 0;
  auto norva5 = contract::CreateTestDosDevice(kNorva5Name, kNorva5Target, &error);
  ASSERT_TRUE(norva5) << error;
  auto rockey = contract::CreateTestDosDevice(kRockeyName, kRockeyTarget, &error);
  ASSERT_TRUE(rockey) << error;
  auto unknown = contract::CreateTestDosDevice(kUnknownName, kRockeyTarget, &error);
  ASSERT_TRUE(unknown) << error;

  // The handle-scan area's dongles are named on this machine too; ours must be there, the
  // unknown device must not, and the seeded USB devices are not asked for once names match.
  auto list = GetGlobalDosDevices();
  EXPECT_EQ(Find(list, kUnknownName), nullptr);
  EXPECT_EQ(Find(list, "USB\\VID_2E7B&PID_0071\\PL0001"), nullptr);
  const DongleDeviceEntry* n = Find(list, kNorva5Name);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->target, kNorva5Target);
  EXPECT_EQ(n->dogName, "Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型");
  EXPECT_TRUE(IsKorvelDongle(*n));
  const DongleDeviceEntry* r = Find(list, kRockeyName);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->target, kRockeyTarget);
  EXPECT_EQ(r->dogName, "飞天诚信(FTSafe) Rockey4 ND加密狗,无驱型");
  EXPECT_FALSE(IsKorvelDongle(*r));

  UsbDongleSummary s = N5ProDetectUsbDongles();
  EXPECT_GE(s.hasNorva5, 1u);
  EXPECT_FALSE(HasPellinDongle());
}

TEST(ContractDongle, TheUsbDevicesOfSetupApiAnswer) {
  // What the second strategy finds when no DOS name matches (other areas keep dongle names
  // on this machine, so it is asked directly).
  auto list = EnumerateDonglesViaSetupDiUsb(true);
  // The device health area's Norva5 key is a present USB device of this machine too.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NE(Find(list, "USB\\VID_2E7B&PID_0055\\HEALTH1"), nullptr);
  const DongleDeviceEntry* p = Find(list, "USB\\VID_2E7B&PID_0071\\PL0001");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(EqualsNoCase(p->target, p->dos)) << p->target;  // the instance id matched itself
  EXPECT_EQ(p->dogName, "Korvel(Dravik) Pellin(Pellin)加密狗,无驱型");
  const DongleDeviceEntry* s = Find(list, "USB\\VID_04B9&PID_8001\\SN77");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->dogName, "赛耐孚(SafeNet) Sentinel Hardware Key RTC");
}

TEST(ContractDongle, HubWalkFindsNothingWithoutHubs) {
  // No hub can be opened on this machine: the walk ends empty, without failing.
  EXPECT_TRUE(EnumerateDonglesViaUsbHubStack(true).empty());
}

TEST(ContractDongle, LockListingSaysTheLibrariesAreNotInstalled) {
  struct Case { std::vector<std::wstring> lines; const wchar_t* none; const wchar_t* prefix; };
  const Case cases[] = {
      {ListNorva4LockLines(), L"Ostra4 API：未枚举到本地Norva4锁（可能驱动未就绪或锁被占用）", L"Ostra4 API："},
      {ListNorvaELockLines(), L"Norvae API：未枚举到本地NorvaE锁（可能驱动未就绪或锁被占用）", L"Norvae API："},
      {ListPellinLockLines(), L"Pellin API：未枚举到本地Pellin锁（可能驱动未就绪或锁被占用）", L"Pellin API："}};
  for (const Case& c : cases) {
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0], c.none);
    // The runtime folder of this machine lies outside Program Files: nothing is loaded from it.
    EXPECT_EQ(c.lines[1].rfind(std::wstring(c.prefix) + L"运行环境目录不在 Program Files 下", 0), 0u) << c.lines[1];
  }
}
