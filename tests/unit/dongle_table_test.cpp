// The dongle device table, its case-insensitive lookups and the family rules.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "dongle/device_table.h"

using namespace mendaro;

TEST(DongleTable, RowsAreWellFormedAndKeysUnique) {
  std::set<std::string> keys;
  for (size_t i = 0; i < kDongleDeviceRows; ++i) {
    const DongleDeviceRow& r = DongleDeviceTable[i];
    // ASSERT stops at the first row with a null key or name, before the string copy below would
    // read through it.
    ASSERT_NE(r.key, nullptr) << "row " << i + 1;
    ASSERT_NE(r.name, nullptr) << "row " << i + 1;
    std::string key = r.key;
    // "VID_xxxx&PID_xxxx", or "VID_xxxx&PID_" for a vendor-wide row.
    EXPECT_TRUE(key.size() == 17u || key.size() == 13u) << key;
    EXPECT_EQ(key.rfind("VID_", 0), 0u) << key;
    EXPECT_EQ(key.substr(8, 5), "&PID_") << key;
    // Offsets 4 to 7 hold the vendor digits and 13 to 16 the product digits. The size check skips
    // the product offsets for a 13-character key.
    for (size_t at : {4u, 5u, 6u, 7u, 13u, 14u, 15u, 16u})
      if (at < key.size()) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(key[at]))) << key;
    // insert returns false in second when the key is already in the set.
    EXPECT_TRUE(keys.insert(key).second) << "duplicate " << key;
  }
}

// Folding touches only ASCII letters. An empty needle is no match, and a needle longer than the
// text cannot match.
TEST(DongleTable, CaseFoldingIsAsciiOnly) {
  struct Case { const char* hay; const char* needle; bool contains; };
  const Case cases[] = {
      {"usb#vid_2e7b&pid_0055#6&1a2b3c&0&1", "VID_2E7B&PID_0055", true},
      {"ABC", "", false},
      {"", "a", false},
      {"ab", "abc", false},
      {"Korvel(Dravik) Norva5", "DRAVIK", true},
      // Bytes of UTF-8 sequences are not folded: "智能狗" contains itself only.
      {"智能狗,有驱型", "有驱型", true},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä stay different
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsNoCase(c.hay, c.needle), c.contains) << c.hay << " / " << c.needle;
  EXPECT_TRUE(EqualsNoCase("Usb#Vid_0471", "USB#VID_0471"));
  EXPECT_TRUE(EqualsNoCase("", ""));
  // The two strings differ only in a non-ASCII byte, so they stay unequal.
  EXPECT_FALSE(EqualsNoCase("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
}

TEST(DongleTable, LookupTakesTheFirstRowInTableOrder) {
  struct Case { const char* id; const char* name; };
  const Case hits[] = {
      {"usb#vid_2e7b&pid_0055#6&1a2b3c&0&1", "Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型"},
      {"USB\\VID_0471&PID_6E01&REV_0100", "Korvel(Dravik) Norva4(Ostra4)智能狗,无驱型"},
      // Row 50 is vendor-wide and comes before row 69.
      {"USB#VID_5149&PID_EACE#1", "江波龙(NetCom) 易锁(SimpleKey)加密狗,无驱型"},
      {"USB#VID_5042&PID_9999#x", "江波龙(NetCom) 安全芯(SChip)加密狗,有驱型"},
      {"USB\\VID_096E&PID_0006\\5&2c", "飞天诚信(FTSafe) Rockey4 ND加密狗,无驱型"},
      {"USBSTACK#USB#VID_04B9&PID_8001#HUB1/PORT2", "赛耐孚(SafeNet) Sentinel Hardware Key RTC"},
      {"x VID_F020&PID_F020", "深圳芯鸿伟业 XHWY_UKey2,无驱型"},
  };
  for (const Case& c : hits) {
    // The sentinel shows that a hit overwrites the output and a miss leaves it as it was.
    std::string name = "before";
    EXPECT_TRUE(LookupDongleName(c.id, name)) << c.id;
    EXPECT_EQ(name, c.name) << c.id;
  }
  // These are a known vendor with an unknown product, an empty id, a vendor id with no product
  // part, and a product id one digit short of a row's key.
  for (const char* miss : {"USB#VID_0471&PID_1234#1", "", "VID_2E7B", "HID#VID_2E7B&PID_005"}) {
    std::string name = "before";
    EXPECT_FALSE(LookupDongleName(miss, name)) << miss;
    EXPECT_EQ(name, "before");
  }
}

TEST(DongleTable, MakerDongles) {
  // A lower-case id with only the vendor part known is enough.
  EXPECT_TRUE(IsKorvelDongle({"usb#vid_2e7b&pid_9999#1", "", ""}));  // vendor id, no name
  // A lower-case name alone, with no id, is enough.
  EXPECT_TRUE(IsKorvelDongle({"", "", "korvel(x)"}));
  EXPECT_TRUE(IsKorvelDongle({"USB#VID_04B4&PID_7C11#1", "", ""}));
  // The same vendor 04B4 with another product is rejected even when it carries a name, so this
  // vendor is matched per product.
  EXPECT_FALSE(IsKorvelDongle({"USB#VID_04B4&PID_B830#1", "", "世纪龙脉(Century Longmai) Smart2000加密狗,无驱型"}));
  EXPECT_FALSE(IsKorvelDongle({"USB#VID_0471&PID_1234#1", "", ""}));
}

TEST(DongleTable, OccupationPromptFamilies) {
  struct Case { DongleDeviceEntry e; bool prompt; };
  const Case cases[] = {
      // Norva4 of the driver type, found by name alone: not offered; driverless: offered.
      {{"USB#1", "", "Korvel(Dravik) Norva4(Ostra4)智能狗,有驱型"}, false},
      {{"USB#1", "", "Korvel(Dravik) Norva4(Ostra4)智能狗,无驱型"}, true},
      {{"USB#VID_0471&PID_6E01#1", "", ""}, true},
      {{"USB#VID_2E7B&PID_8013#1", "", ""}, true},
      {{"USB#1", "", "Korvel(Dravik) NorvaE(Norva-E)智能狗,有驱型"}, false},
      {{"USB#VID_2E7B&PID_1001#1", "", ""}, true},
      {{"USB#2", "", "Korvel(Dravik) HX(国际版Haldor)加密狗,无驱型"}, true},
      {{"USBSTACK#USB#VID_2E7B&PID_0071#HUB1/PORT1", "", "x"}, true},
      // The family tests are case-sensitive, and "USB" must be in dos.
      {{"usb#vid_2e7b&pid_0071#1", "", ""}, false},
      {{"HID#VID_2E7B&PID_0071", "", "Korvel(Dravik) Pellin(Pellin)加密狗,无驱型"}, false},
      {{"USB#VID_2E7B&PID_0055#1", "", "Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型"}, false},
  };
  // The message prints dos and dogName so that a failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(IsOccupationPromptFamily(c.e), c.prompt) << c.e.dos << " " << c.e.dogName;
}
