// The decisions of the window's diagnostic commands: the dongle listing lines, the families
// they name, the domain check's final line and the SHA-2 test's result text.
#include <gtest/gtest.h>

#include "ui/model/diagnostics.h"

using namespace mendaro;
using namespace mendaro::ui;

// ListUsbDongles keeps the USB entries and drops a second entry with an already seen target. It
// numbers the rest from 1 and shows, in full-width brackets, up to 18 characters of the name
// starting at index 4.
TEST(DiagnosticsModel, DongleListingNumbersUsbEntriesOfDistinctTargets) {
  std::vector<DongleDeviceEntry> entries = {
      {"Global\\USB#VID_096E&PID_0006#123456789", "\\Device\\USBPDO-7", "Norva5"},
      {"Global\\HID#VID_1234", "\\Device\\HID-1", "Other"},               // not USB
      {"Global\\USB#VID_096E&PID_0006#second", "\\Device\\USBPDO-7", "Norva5"},  // same target
      {"USB", "\\Device\\USBPDO-9", "Pellin Token"},                        // shorter than four
      {"\\??\\USB#VID_0529&PID_0001", "\\Device\\USBPDO-8", "Norva4 中文"},
  };
  const auto lines = ListUsbDongles(entries);
  ASSERT_EQ(lines.size(), 3u);
  // From Global\USB#VID_096E&PID_0006#123456789, the 18 characters from index 4 are
  // al\USB#VID_096E&PI. The three-character name USB leaves the brackets empty.
  EXPECT_EQ(lines[0], L"[1] Norva5  （al\\USB#VID_096E&PI）");
  EXPECT_EQ(lines[1], L"[2] Pellin Token  （）");
  EXPECT_EQ(lines[2], L"[3] Norva4 中文  （USB#VID_0529&PID_0）");

  // With no USB entry, or no entry at all, the listing is the single kNoDongleLine.
  const auto none = ListUsbDongles({{"Global\\HID#x", "t", "n"}});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0], kNoDongleLine);
  EXPECT_EQ(ListUsbDongles({}), std::vector<std::wstring>{kNoDongleLine});
}

TEST(DiagnosticsModel, FamiliesNamedByTheListing) {
  // FamiliesNamedBy reads family names from listing lines: Ostra4 sets norva4, Norva-E sets norvaE
  // and Pellin sets pellin.
  NamedFamilies f = FamiliesNamedBy({L"[1] Ostra4 key  （x）", L"[2] Norva-E  （y）"});
  EXPECT_TRUE(f.norva4);
  EXPECT_TRUE(f.norvaE);
  EXPECT_FALSE(f.pellin);
  f = FamiliesNamedBy({L"[1] Pellin token"});
  EXPECT_FALSE(f.norva4);
  EXPECT_TRUE(f.pellin);
}

TEST(DiagnosticsModel, DomainCheckFinalLine) {
  struct Case {
    bool allOk, offline;
    const wchar_t* chinese;
    bool success;
  } cases[] = {
      {true, false, L"域名网络检查完成", true},
      {false, false, L"Korvel域名异常，公网正常", false},
      {false, true, L"当前网络：离线", false},
      {true, true, L"当前网络：离线", false},
  };
  // offline outweighs allOk: the last case is still a failure with the offline line.
  for (const auto& c : cases) {
    NetworkCheckResult r;
    r.allOk = c.allOk;
    r.offline = c.offline;
    // ok starts opposite the expected value, so the check proves DomainCheckFinal writes it.
    bool ok = !c.success;
    EXPECT_EQ(DomainCheckFinal(r, &ok).chinese, c.chinese);
    EXPECT_EQ(ok, c.success);
  }
}

TEST(DiagnosticsModel, Sha2TestResultTextByCode) {
  struct Case {
    int code;
    const wchar_t* prefix;
    bool success;
  } cases[] = {
      {0, L"SHA-2 补丁修复测试完成：成功", true},
      {1, L"SHA-2 补丁修复测试：当前系统无需安装补丁（已下载补丁并生成 PatchMap.json）", true},
      {2, L"SHA-2 补丁修复测试失败：需先升级到 SP1/SP2", false},
      {3, L"SHA-2 补丁修复测试失败，请查看当前目录 win7log.txt", false},
      {4, L"SHA-2 补丁已安装，请重启后生效", true},
      {9, L"SHA-2 补丁修复测试失败，请查看当前目录 win7log.txt", false},
  };
  for (const auto& c : cases) {
    bool ok = !c.success;
    TextPair t = Sha2TestResultText(c.code, L"D:\\w", L"D:\\w\\win7log.txt", &ok);
    EXPECT_EQ(t.chinese, std::wstring(c.prefix) + L"\r\n工作目录: D:\\w\r\n日志: D:\\w\\win7log.txt") << c.code;
    // The English suffix is 39 characters: 2 for CRLF, 10 for "Work dir: ", 4 for D:\w, 2 for
    // CRLF, 5 for "Log: " and 16 for the path. Finding it at size() - 39 proves it ends the text.
    EXPECT_EQ(t.english.find(L"\r\nWork dir: D:\\w\r\nLog: D:\\w\\win7log.txt"), t.english.size() - 39)
        << c.code;
    EXPECT_EQ(ok, c.success) << c.code;
  }
}
