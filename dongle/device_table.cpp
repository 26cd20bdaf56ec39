/*
 * Names USB dongles from a fixed, ordered table of key-to-name rows, and sorts detected entries
 * into the maker's dongles and the families that call for an occupation check. LookupDongleName
 * walks the rows in order with ContainsNoCase and copies the first name that matches.
 * IsKorvelDongle and the family tests then read an entry's dos text and the dogName that came from
 * the table. Naming and the Korvel test ignore ASCII case, while the family tests use a plain
 * case-sensitive find.
 */
#include "dongle/device_table.h"

namespace mendaro {

// Rows 1 to 13 are the maker's own dongles; the rest name other vendors' devices so that a
// scan can say what kind of device a process holds. Order matters: the first match wins.
const DongleDeviceRow DongleDeviceTable[kDongleDeviceRows] = {
    {"VID_2E7B&PID_0055", "Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型"},
    {"VID_2E7B&PID_0000", "Korvel(Dravik) Norva5(Norva-5)智能狗,无驱型"},
    {"VID_0471&PID_6E00", "Korvel(Dravik) Norva4(Ostra4)智能狗,有驱型"},
    {"VID_0471&PID_6E01", "Korvel(Dravik) Norva4(Ostra4)智能狗,无驱型"},
    {"VID_04B4&PID_7C10", "Korvel(Dravik) Ostra3(Ostra3)加密狗,无驱型"},
    {"VID_04B4&PID_7C11", "Korvel(Dravik) Ostra3(Ostra3)加密狗,有驱型"},
    {"VID_2E7B&PID_8013", "Korvel(Dravik) NorvaE(Norva-E)智能狗,无驱型"},
    {"VID_2E7B&PID_0013", "Korvel(Dravik) NorvaE(Norva-E)智能狗,有驱型"},
    {"VID_2E7B&PID_1001", "Korvel(Dravik) HaldorI(Haldor)加密狗,无驱型"},
    {"VID_2E7B&PID_8113", "Korvel(Dravik) Tamrin Pro,无驱型"},
    {"VID_2E7B&PID_8101", "Korvel(Dravik) HX(国际版Haldor)加密狗,无驱型"},
    {"VID_2E7B&PID_8100", "Korvel(Dravik) RV(国际版)加密狗,无驱型"},
    {"VID_2E7B&PID_0071", "Korvel(Dravik) Pellin(Pellin)加密狗,无驱型"},
    {"VID_096E&PID_0001", "飞天诚信(FTSafe) Rockey4加密狗,有驱型"},
    {"VID_096E&PID_0006", "飞天诚信(FTSafe) Rockey4 ND加密狗,无驱型"},
    {"VID_096E&PID_0201", "飞天诚信(FTSafe) Rockey2加密狗,无驱型"},
    {"VID_096E&PID_0202", "飞天诚信(FTSafe) Rockey3智能狗,无驱型"},
    {"VID_096E&PID_0205", "飞天诚信(FTSafe) Rockey1加密狗,无驱型"},
    {"VID_096E&PID_0403", "飞天诚信(FTsafe) Rockey6/ePass3000智能狗,无驱型"},
    {"VID_096E&PID_0304", "飞天诚信(ftsafe) ePass1000/ET199智能狗,无驱型"},
    {"VID_096E&PID_0207", "飞天诚信(FTSafe) Rockey1 ILG加密狗,无驱型"},
    {"VID_096E&PID_0209", "坚石诚信(FTSafe) Rockey ARM"},
    {"VID_096E&PID_0303", "坚石诚信(Rockey) ET99/ET299加密狗,无驱型"},
    {"VID_1199&PID_8282", "域之天(YuTian) 域天简单型加密狗,无驱型"},
    {"VID_3689&PID_8762", "域之天(YuTian) 域天密码型加密狗,无驱型"},
    {"VID_3689&PID_3689", "域之天(YuTian) 域天简单型(带密码)加密狗,无驱型(F2K)"},
    {"VID_3689&PID_2020", "域之天(YuTian) 域天iKey,无驱型"},
    {"VID_83D3&PID_3773", "域之天(YuTian) 域天易用经济型/专业型加密狗,无驱型"},
    {"VID_1312&PID_2012", "域之天(YuTian) 域天32智能狗,无驱型"},
    {"VID_3672&PID_8762", "域之天(YuTian) 域天DSmart加密狗,无驱型"},
    {"VID_08E2&PID_0002", "赛耐孚(SafeNet) 微狗UMI(MicroDog),有驱型"},
    {"VID_08E2&PID_0004", "赛耐孚(SafeNet) 软件狗UDA(SoftDog),有驱型"},
    {"VID_08E2&PID_0005", "赛耐孚(SafeNet) 精灵狗UGA(GeniusDog),有驱型"},
    {"VID_08E2&PID_0006", "赛耐孚(SafeNet) 宏狗(GrandDog),有驱型"},
    {"VID_08E2&PID_0008", "safenet superdog超级狗,无驱型"},
    {"VID_04B9&PID_0300", "赛耐孚(SafeNet) USB SuperPro/UltraPro"},
    {"VID_04B9&PID_0301", "赛耐孚(SafeNet) USB Security Token"},
    {"VID_04B9&PID_0302", "赛耐孚(SafeNet) USB Security Token"},
    {"VID_04B9&PID_0303", "赛耐孚(SafeNet) USB Security Token"},
    {"VID_04B9&PID_0304", "赛耐孚(SafeNet) USB Security Token"},
    {"VID_04B9&PID_8000", "赛耐孚(SafeNet) Sentinel Hardware Key"},
    {"VID_04B9&PID_8001", "赛耐孚(SafeNet) Sentinel Hardware Key RTC"},
    {"VID_04B9&PID_8002", "赛耐孚(SafeNet) Sentinel Hardware Key Mega-Memory"},
    {"VID_04B9&PID_8003", "赛耐孚(SafeNet) Sentinel Hardware Key Mega-Memory RTC"},
    {"VID_04B9&PID_8004", "赛耐孚(SafeNet) Sentinel Dual Hardware Key"},
    {"VID_04B9&PID_8005", "赛耐孚(SafeNet) Sentinel Dual Hardware Key RTC"},
    {"VID_0529&PID_0003", "赛耐孚(SafeNet) Sentinel LDK,无驱型"},
    {"VID_0529&PID_0001", "阿拉丁(Aladdin) HASP HL Time/HandLock,有驱型"},
    {"VID_5042&PID_", "江波龙(NetCom) 安全芯(SChip)加密狗,有驱型"},
    {"VID_5149&PID_", "江波龙(NetCom) 易锁(SimpleKey)加密狗,无驱型"},
    {"VID_0925&PID_6B05", "世纪龙脉(Century Longmai) NOX加密狗,无驱型"},
    {"VID_0925&PID_7A21", "世纪龙脉(Century Longmai) NOX2加密狗,无驱型"},
    {"VID_0925&PID_7816", "世纪龙脉(Century Longmai) NOXtime时钟加密狗,无驱型"},
    {"VID_0925&PID_7122", "世纪龙脉(Century Longmai) DAM2+加密狗,无驱型"},
    {"VID_0925&PID_5906", "世纪龙脉(Century Longmai) DAM2精简型加密狗,无驱型"},
    {"VID_0925&PID_8705", "世纪龙脉(Century Longmai) NOX5智能狗,无驱型"},
    {"VID_0925&PID_9627", "世纪龙脉(Century Longmai) NOX+单机狗,无驱型"},
    {"VID_0925&PID_7A13", "世纪龙脉(Century Longmai) DAM2+网络狗,无驱型"},
    {"VID_0925&PID_5624", "世纪龙脉(Century Longmai) DAM2单机狗,无驱型"},
    {"VID_0925&PID_7504", "世纪龙脉(Century Longmai) NOX5主锁"},
    {"VID_0925&PID_A821", "世纪龙脉(Century Longmai) Smart1000加密狗,无驱型"},
    {"VID_0925&PID_A508", "磐石科技 NT77/NT88/NT119加密狗,无驱型"},
    {"VID_04B4&PID_B830", "世纪龙脉(Century Longmai) Smart2000加密狗,无驱型"},
    {"VID_04B4&PID_D316", "世纪龙脉(Century Longmai) Smart x1加密狗,无驱型"},
    {"VID_04B4&PID_C604", "世纪龙脉(Century Longmai) Smart x3加密狗,无驱型"},
    {"VID_04B4&PID_C810", "世纪龙脉(Century Longmai) Smart x5加密狗,无驱型"},
    {"VID_04B4&PID_C329", "世纪龙脉(Century Longmai) Smart x5加密狗,无驱型"},
    {"VID_0830&PID_2002", "和升达 SK-USB180,无驱型"},
    {"VID_5149&PID_EACE", "杭州唯赛 易锁(Simple Key),无驱型(失效连接)"},
    {"VID_6A75&PID_9801", "上海十条电子 JSP-C USB Key,有驱型"},
    {"VID_10F7&PID_8469", "MegaLock,无驱型"},
    {"VID_064F&PID_0BD8", "WIBU WIBU RU+加密狗,有驱型"},
    {"VID_064F&PID_0BD7", "WIBU WIBU U+加密狗,有驱型"},
    {"VID_055C&PID_B3AB", "磐石科技 NT158加密狗,无驱型"},
    {"VID_7F5E&PID_DE5D", "广州飞盾 NT112/FD181智能狗,无驱型"},
    {"VID_04B4&PID_0316", "北京蓝宇风 金色盾牌IV型 CDLL5,无驱型"},
    {"VID_2044&PID_1044", "山寨域天狗"},
    {"VID_1987&PID_0922", "Vikey标准版/App,无驱型"},
    {"VID_F020&PID_F020", "深圳芯鸿伟业 XHWY_UKey2,无驱型"},
};

// Callers set a name to this before calling LookupDongleName, which leaves the name alone on a
// miss; MakeHit does this.
const char* const kUnknownDongleName = "未知加密狗";

namespace {

// Bytes outside A-Z pass through unchanged, including the bytes of UTF-8 sequences (negative when
// char is signed), so multibyte names compare byte for byte.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-sensitive, unlike ContainsNoCase, so a lower-case id such as vid_2e7b&pid_1001 fails the
// dos part of the family tests.
bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

bool ContainsNoCase(const std::string& haystack, const std::string& needle) {
  // Checking the sizes first keeps haystack.size() - needle.size() below from wrapping around as
  // an unsigned value.
  if (needle.empty() || needle.size() > haystack.size()) return false;
  // A plain windowed compare: no copies, so a lookup walking 79 rows allocates nothing.
  const size_t last = haystack.size() - needle.size();
  // Tries every start where the needle still fits: a 20-byte haystack and a 17-byte key give last
  // = 3, so four windows, starting at 0 to 3.
  for (size_t start = 0; start <= last; ++start) {
    size_t i = 0;
    while (i < needle.size() && LowerAscii(haystack[start + i]) == LowerAscii(needle[i])) ++i;
    // i reaches needle.size() only when every byte of the window matched; otherwise the next start
    // begins from scratch.
    if (i == needle.size()) return true;
  }
  return false;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // Different lengths can never be equal, and this check keeps the indexed loop inside b; two
  // empty strings compare equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool LookupDongleName(const std::string& identifier, std::string& name) {
  for (const DongleDeviceRow& row : DongleDeviceTable) {
    // A key may sit anywhere in the identifier, so an instance id such as
    // USB\VID_096E&PID_0006\... finds its row, and a vendor-wide key ending in PID_ matches any
    // product of that vendor that no earlier row names.
    if (ContainsNoCase(identifier, row.key)) {
      name = row.name;
      return true;
    }
  }
  return false;
}

// The entry counts when its table name holds either maker name in any case, or when its dos text
// holds the whole VID_2E7B vendor or one of the four other keys among the maker's rows; target is
// never read.
bool IsKorvelDongle(const DongleDeviceEntry& entry) {
  if (ContainsNoCase(entry.dogName, "Korvel") || ContainsNoCase(entry.dogName, "Dravik"))
    return true;
  for (const char* k : {"VID_2E7B", "VID_0471&PID_6E00", "VID_0471&PID_6E01",
                        "VID_04B4&PID_7C10", "VID_04B4&PID_7C11"})
    if (ContainsNoCase(entry.dos, k)) return true;
  return false;
}

namespace {

// dogName holds a table row's text, so a name test catches every row that mentions the family:
// both the HaldorI row (PID_1001) and the HX row (PID_8101) contain Haldor.
bool HaldorByName(const DongleDeviceEntry& e) { return Contains(e.dogName, "Haldor"); }
bool PellinByName(const DongleDeviceEntry& e) { return Contains(e.dogName, "Pellin"); }
// The name needs both the 无驱型 marker and a generation-4 name: the PID_6E01 row passes, the
// PID_6E00 row carries a different marker, and the Ostra3 rows do not contain Ostra4.
bool Norva4DriverlessByName(const DongleDeviceEntry& e) {
  return Contains(e.dogName, "无驱型") &&
         (Contains(e.dogName, "Norva4") || Contains(e.dogName, "Ostra4"));
}
// The PID_8013 row qualifies by its name; the PID_0013 row does not.
bool NorvaEDriverlessByName(const DongleDeviceEntry& e) {
  return Contains(e.dogName, "无驱型") &&
         (Contains(e.dogName, "NorvaE") || Contains(e.dogName, "Norva-E"));
}

}  // namespace

// Either test is enough, so an entry matched only by its dos id still counts when its dogName is
// empty or unknown.
bool IsHaldorFamily(const DongleDeviceEntry& e) {
  return HaldorByName(e) || Contains(e.dos, "VID_2E7B&PID_1001");
}
bool IsPellinFamily(const DongleDeviceEntry& e) {
  return PellinByName(e) || Contains(e.dos, "VID_2E7B&PID_0071");
}
bool IsDriverlessNorva4Family(const DongleDeviceEntry& e) {
  return Norva4DriverlessByName(e) || Contains(e.dos, "VID_0471&PID_6E01");
}
bool IsDriverlessNorvaEFamily(const DongleDeviceEntry& e) {
  return NorvaEDriverlessByName(e) || Contains(e.dos, "VID_2E7B&PID_8013");
}

// This is the union of the four family tests above, but only for entries whose dos text holds USB
// in upper case; any other entry never prompts, whatever its name.
bool IsOccupationPromptFamily(const DongleDeviceEntry& e) {
  if (!Contains(e.dos, "USB")) return false;
  if (HaldorByName(e) || PellinByName(e) || Norva4DriverlessByName(e) || NorvaEDriverlessByName(e))
    return true;
  return Contains(e.dos, "VID_0471&PID_6E01") || Contains(e.dos, "VID_2E7B&PID_8013") ||
         Contains(e.dos, "VID_2E7B&PID_1001") || Contains(e.dos, "VID_2E7B&PID_0071");
}

}  // namespace mendaro
