/*
 * Tests the automatic choice of interface language and the Chinese-to-English text translation
 * against a simulated machine. Each test makes a SimPc current through os::ScopedOs, so the
 * decision reads language ids, preferred-language lists and the registry install language from the
 * simulation. The once-per-process language state is cleared before and after each test so that no
 * decision carries over. Decision rows check the returned summary line, the flag and the same line
 * in both repair logs. Translation rows check exact English output and that fragment translations
 * leave no CJK characters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/translation_tables.h"
#include "core/ui_language.h"
#include "os/sim/SimPc.h"
#include "os/text.h"

using namespace mendaro;

namespace {

// Registry key under the local machine root, always written through the 64-bit view. The decision
// looks here for the InstallLanguage value, and each install case below shapes that value.
constexpr const wchar_t* kNls = L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language";

// Fixture whose simulated machine is current for the whole test. Its language state is cleared on
// both sides, so a decision made by one test is never seen by the next.
class UiLanguageTest : public ::testing::Test {
 protected:
  sim::SimPc pc;
  // Members are built in declaration order, so pc exists before ScopedOs binds to it and outlives
  // it on teardown. Swapping the two lines would bind a machine that is not built yet.
  os::ScopedOs use{pc};
  void SetUp() override { ResetUiLanguageForTests(); }
  void TearDown() override { ResetUiLanguageForTests(); }

  // Counts the hits of needle in one repair log. The search resumes one character after each hit,
  // so overlapping hits count; for example, "aa" in "aaa" gives 2. The tests use it to prove that
  // a line was logged exactly once.
  size_t Count(const std::wstring& level, const std::wstring& needle) {
    std::wstring log = pc.RepairLogText(level);
    size_t n = 0;
    for (size_t p = log.find(needle); p != std::wstring::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  }
};

// How the install language value is left on the machine.
enum class Install { String, Missing, Dword, TooLong };

// One row of the decision table. It holds the simulated language settings, how InstallLanguage is
// stored, the expected verdict, and the exact summary line the decision must return and log.
struct DecisionCase {
  const char* name;
  // Four ids, which the summary prints in this order as userUI, sysUI, userLang and sysLang, each
  // as four hex digits.
  os::LanguageIds ids;
  std::vector<std::wstring> userPreferred, systemPreferred;
  Install install;
  std::wstring installValue;
  // Makes the simulated preferred-list calls fail. The summary then prints (none) for both lists
  // even when they hold names.
  bool preferredFails;
  UiLanguage expected;
  std::wstring line;
};

}  // namespace

// Rows vary inputs on an otherwise Chinese machine. Any of these turns the verdict to English: an
// English user UI id, a system language with an English sub-language, the first name of either
// preferred list, or an English install string. Other languages, German included, stay Chinese.
TEST_F(UiLanguageTest, DecisionFollowsTheLanguageSettings) {
  // Baseline with all four ids Chinese. Rows that use it differ only in their lists or install
  // value.
  const os::LanguageIds zh{0x0804, 0x0804, 0x0804, 0x0804};
  const std::vector<std::wstring> zhList{L"zh-CN"};
  const std::vector<DecisionCase> cases = {
      {"English (United States) user UI wins over everything else",
       {0x0409, 0x0804, 0x0804, 0x0804}, zhList, zhList, Install::String, L"0804", false,
       UiLanguage::English,
       L"UI language auto: userUI=0409 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=zh-CN sysPreferred=zh-CN install=0804 -> English"},
      {"any English sub-language of the system language counts (low 10 bits)",
       {0x0804, 0x0804, 0x0804, 0x0809}, zhList, zhList, Install::String, L"0804", false,
       UiLanguage::English,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0809 "
       L"userPreferred=zh-CN sysPreferred=zh-CN install=0804 -> English"},
      {"Chinese machine with an en-GB user preferred list",
       zh, {L"en-GB", L"zh-CN"}, zhList, Install::String, L"0804", false, UiLanguage::English,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=en-GB sysPreferred=zh-CN install=0804 -> English"},
      {"system preferred list compared without case",
       zh, zhList, {L"EN-us"}, Install::String, L"0804", false, UiLanguage::English,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=zh-CN sysPreferred=EN-us install=0804 -> English"},
      {"only the first name of a list counts",
       zh, {L"zh-CN", L"en-US"}, {L"zh-CN", L"en-US"}, Install::String, L"0804", false,
       UiLanguage::Chinese,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=zh-CN sysPreferred=zh-CN install=0804 -> Chinese"},
      {"Chinese settings on an English-installed system",
       zh, zhList, zhList, Install::String, L"0409", false, UiLanguage::English,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=zh-CN sysPreferred=zh-CN install=0409 -> English"},
      {"Chinese machine", zh, zhList, zhList, Install::String, L"0804", false,
       UiLanguage::Chinese,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=zh-CN sysPreferred=zh-CN install=0804 -> Chinese"},
      {"German machine gets the Chinese interface",
       {0x0407, 0x0407, 0x0407, 0x0407}, {L"de-DE"}, {L"de-DE"}, Install::String, L"0407",
       false, UiLanguage::Chinese,
       L"UI language auto: userUI=0407 sysUI=0407 userLang=0407 sysLang=0407 "
       L"userPreferred=de-DE sysPreferred=de-DE install=0407 -> Chinese"},
      {"empty lists and no install language print (none)",
       zh, {}, {}, Install::Missing, L"", false, UiLanguage::Chinese,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=(none) sysPreferred=(none) install=(none) -> Chinese"},
      {"failing list calls and an install language of another type",
       zh, zhList, zhList, Install::Dword, L"", true, UiLanguage::Chinese,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=(none) sysPreferred=(none) install=(none) -> Chinese"},
      {"an install language longer than its buffer does not count",
       zh, zhList, zhList, Install::TooLong, L"0409", false, UiLanguage::Chinese,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=zh-CN sysPreferred=zh-CN install=(none) -> Chinese"},
      {"a one-letter list name is no English",
       zh, {L"e"}, {L"e"}, Install::String, L"0804", false, UiLanguage::Chinese,
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=e sysPreferred=e install=0804 -> Chinese"},
  };

  // Each row gets its own machine and ScopedOs, which take over from the fixture's pc for the
  // row's scope. This keeps one row's settings out of the next.
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPc machine;
    os::ScopedOs useMachine(machine);
    // The decision runs once per process. Without this reset only the first row would decide, and
    // every later DecideUiLanguage would return an empty string.
    ResetUiLanguageForTests();
    machine.sys().languages = c.ids;
    machine.sys().userPreferred = c.userPreferred;
    machine.sys().systemPreferred = c.systemPreferred;
    machine.sys().preferredFails = c.preferredFails;
    switch (c.install) {
      case Install::String:
        machine.reg().SetString(os::RegRoot::LocalMachine, kNls, L"InstallLanguage",
                                c.installValue, os::RegView::Bits64);
        break;
      case Install::Missing:
        machine.reg().RemoveValue(os::RegRoot::LocalMachine, kNls, L"InstallLanguage",
                                  os::RegView::Bits64);
        break;
      // A DWORD holding the English id still prints install=(none) and gives Chinese. Only a
      // string value counts.
      case Install::Dword:
        machine.reg().SetDword(os::RegRoot::LocalMachine, kNls, L"InstallLanguage", 0x0409,
                               os::RegView::Bits64);
        break;
      case Install::TooLong:  // "0409" followed by blanks up to 16 characters and the zero
        // Four plus twelve is 16 characters, which need 17 slots with the terminator. That is one
        // past the 16 the next test fills exactly, so the whole value is dropped rather than cut
        // to "0409", and the verdict stays Chinese.
        machine.reg().SetString(os::RegRoot::LocalMachine, kNls, L"InstallLanguage",
                                c.installValue + std::wstring(12, L' '), os::RegView::Bits64);
        break;
    }

    // The return value is the summary line itself, so this compares every printed field, not only
    // the verdict.
    EXPECT_EQ(DecideUiLanguage(), c.line);
    EXPECT_EQ(IsEnglishUi(), c.expected == UiLanguage::English);
    // The info log must hold the same line behind a "[UiLang] " tag, ended by CRLF.
    EXPECT_NE(machine.RepairLogText(L"info").find(L"[UiLang] " + c.line + L"\r\n"),
              std::wstring::npos);
    // The dbg log gets an identical copy, so the decision writes to both logs.
    EXPECT_NE(machine.RepairLogText(L"dbg").find(L"[UiLang] " + c.line + L"\r\n"),
              std::wstring::npos);
  }
}

// Boundary twin of the TooLong row: four plus eleven is 15 characters, which fit with the
// terminator. The value is kept and printed with its trailing blanks.
TEST_F(UiLanguageTest, InstallLanguageOfFifteenCharactersStillCounts) {
  // Fifteen characters and the terminating zero fill the buffer exactly.
  const std::wstring value = L"0409" + std::wstring(11, L' ');
  pc.reg().SetString(os::RegRoot::LocalMachine, kNls, L"InstallLanguage", value,
                     os::RegView::Bits64);
  // The searched text carries all 11 blanks, proving the value is reported untrimmed.
  EXPECT_NE(DecideUiLanguage().find(L" install=" + value + L" -> Chinese"), std::wstring::npos);
}

// DecideUiLanguage acts only on its first call per process. Later calls return an empty string,
// log nothing and leave whatever SetUiLanguage chose.
TEST_F(UiLanguageTest, DecisionRunsOncePerProcess) {
  EXPECT_FALSE(IsEnglishUi());  // Chinese before the decision
  pc.sys().languages = {0x0409, 0x0409, 0x0409, 0x0409};
  std::wstring first = DecideUiLanguage();
  // A non-empty result marks the call that actually decided.
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(IsEnglishUi());

  // The menu may change the flag; a second decision neither runs nor overrides it.
  SetUiLanguage(UiLanguage::Chinese);
  EXPECT_FALSE(IsEnglishUi());
  // The second call does nothing: it returns an empty result, and the menu's Chinese choice
  // survives.
  EXPECT_EQ(DecideUiLanguage(), L"");
  EXPECT_FALSE(IsEnglishUi());
  // One "UI language auto:" entry in each log after two calls shows that the second call wrote
  // nothing.
  EXPECT_EQ(Count(L"info", L"[UiLang] UI language auto:"), 1u);
  EXPECT_EQ(Count(L"dbg", L"[UiLang] UI language auto:"), 1u);

  // SetUiLanguage still works after the decision, in both directions.
  SetUiLanguage(UiLanguage::English);
  EXPECT_TRUE(IsEnglishUi());
}

// PreferredUiLanguage(true) reads the user list and PreferredUiLanguage(false) the system list,
// and each returns only the first name. An empty list or a failing call gives an empty string.
TEST_F(UiLanguageTest, PreferredUiLanguageGivesTheFirstNameOfEachList) {
  pc.sys().userPreferred = {L"en-GB", L"zh-CN"};
  pc.sys().systemPreferred = {L"zh-TW", L"en-US"};
  EXPECT_EQ(PreferredUiLanguage(true), L"en-GB");
  EXPECT_EQ(PreferredUiLanguage(false), L"zh-TW");
  pc.sys().userPreferred = {};
  EXPECT_EQ(PreferredUiLanguage(true), L"");
  // With the calls failing, the system list's names are ignored even though they are still set.
  pc.sys().preferredFails = true;
  EXPECT_EQ(PreferredUiLanguage(false), L"");
}

// Rows run from whole-text matches, through the security-software prefix that copies the names
// after it unchanged, to the ordered fragment table. A text that no table touches translates to an
// empty string, not to itself.
TEST_F(UiLanguageTest, TranslationOfWholeTextsPrefixAndFragments) {
  struct Case {
    std::wstring chinese, english;
  };
  const std::vector<Case> cases = {
      // whole texts of the exact tables
      {L"初始化已完成", L"Initialization completed"},
      {L"[提示] 被 System PID 4 占用，无法解除占用", L"[Tip] Occupied by System (PID 4); cannot release"},
      {L"Korvel一键修复工具", L"Korvel Mendaro"},
      {L" 系统环境", L" System Environment"},
      {L"版本：%s（当前为内测版）", L"Version: %s (beta)"},
      {L"发现新版本 %s，是否立即更新？\n更新后将自动重启本工具。",
       L"New version %s found. Update now?\nThe tool will restart after update."},
      {L"Norva4 / NorvaE / Pellin可通过「列举锁信息」查看详情",
       L"Norva4 / NorvaE / Pellin details are available via \"List Dongle Info\""},
      {L"中文", L"中文"},
      // the first of two equal rows wins
      {L"占用检测无驱锁", L"Detect Occupancy"},
      // the security-software prefix keeps the product names as they are
      {L"异常：检测到安全软件 360安全卫士", L"Warning: security software detected: 360安全卫士"},
      {L"异常：检测到安全软件 火绒安全软件、金山毒霸",
       L"Warning: security software detected: 火绒安全软件、金山毒霸"},
      // a whole message of the fragment table, not word by word
      {L"Norva5驱动卸载完成", L"Norva5 driver uninstall completed"},
      // longer phrases listed first win over the words and punctuation inside them
      {L"[Korvel Service] 当前状态：RUNNING，启动类型：自动",
       L"[Korvel Service] current state: RUNNING, start type: Automatic"},
      {L"[Korvel Service] 当前状态：STOPPED，启动类型：Boot",
       L"[Korvel Service] current state: STOPPED, start type: Boot"},
      {L"错误码: 2,未知错误\r\n① kv安装包可能不完整\r\n② kv_cloud.xml 写入失败，请删除 "
       L"ProgramData/korvel/common/kv_cloud.xml 后重试",
       L"Error code: 2, unknown error\r\n① The KV installer may be incomplete\r\n② Failed to "
       L"write kv_cloud.xml. Delete ProgramData/korvel/common/kv_cloud.xml and retry"},
      {L"④ 安全软件检查：检测到 360安全卫士、腾讯电脑管家",
       L"④ Security software check: detected 360 Security、Tencent PC Manager"},
      {L"---------- 第2把Pellin锁 ----------", L"---------- #2 Pellin lock ----------"},
      // an empty replacement deletes its fragment; the rows after it see the result
      {L"正在安装 kv", L"install kv"},
      // single words and the Chinese punctuation tidy up what is left
      {L"Norva4驱动（失败）", L"Norva4 driver (failed)"},
      // no table applies
      {L"pnputil -e", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE needs narrow text, so the Chinese source is converted to UTF-8 for the failure
    // message.
    SCOPED_TRACE(text::ToUtf8(c.chinese));
    EXPECT_EQ(TranslateToEnglish(c.chinese), c.english);
  }
}

// Checks every English fragment, and a set of repair failure lines, for characters in these
// ranges. This keeps Chinese out of the English interface.
TEST_F(UiLanguageTest, TheFragmentsLeaveNoChinese) {
  auto isChinese = [](wchar_t c) {
    // The ranges are the CJK symbols and punctuation block, CJK extension A, the unified
    // ideographs, the halfwidth and fullwidth forms, and the curly double quotes. Circled digits
    // such as ④ fall outside them and may pass through.
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF) || c == 0x201C ||
           c == 0x201D;
  };
  // The failure message numbers rows from 1.
  for (size_t i = 0; i < FragmentTable().size(); ++i) {
    std::wstring english = FragmentTable()[i].english;
    for (wchar_t c : english)
      EXPECT_FALSE(isChinese(c)) << "fragment row " << i + 1 << ": " << text::ToUtf8(english);
  }
  // Failure lines the repairs report, with their numbers: nothing Chinese is left in English.
  const std::wstring lines[] = {
      L"删除驱动失败: oem7.inf (退出码 5)",
      L"删除驱动失败: oem7.inf",
      L"netsh winsock reset 执行失败，退出码 1",
      L"netsh winsock reset 执行失败，错误 2",
      L"netsh winsock reset 执行完成",
      L"TrustedInstaller服务修复失败，错误 1060",
      L"TrustedInstaller服务修复完成",
      L"无法启动: C:\\Windows\\Sysnative\\takeown.exe，错误 2",
      L"日志文件夹不可用，日志未写入: C:\\ProgramData\\korvel (是重解析点（联接或链接）)",
      L"日志文件夹不可用，日志未写入: C:\\ProgramData\\korvel\\RepairLog (所有者不是系统或管理员)",
      L"日志文件夹不可用，日志未写入: C:\\ProgramData\\korvel (无法创建)",
      L"正在修复 ProgramData 目录权限（takeown + icacls，每条命令最多 120 秒）...",
      L"命令超过 120 秒未完成，已停止: \"C:\\Windows\\Sysnative\\takeown.exe\" /f \"C:\\ProgramData\"",
      L"ProgramData 权限修复本次运行已执行过，不再重复",
      L"跳过 C:\\ProgramData\\korvel（是重解析点（联接或链接））",
      L"目标目录: C:\\ProgramData",
      L"ProgramData 权限修复命令已执行完成",
      L"[vlock] 未能解析 STATE，跳过停止操作",
      L"[vguard] 已停止，继续下一步",
      L"[vlock] 处于 STOP_PENDING（服务可能已转内核）",
      L"执行: sc stop vguard（非 RUNNING/STOPPED，尝试停止）",
      L"[vlock] 停止后 STATE : 1 STOPPED",
      L"[vlock] 服务未安装，跳过",
      L"异常：检测到 vlock/vguard 处于 STOP_PENDING（服务可能已转内核），请先重启电脑后再安装 kv；本次仍继续尝试安装",
  };
  // Each line must translate to something and keep nothing in the ranges. The fragments must cover
  // every Chinese piece, while paths, commands and numbers pass through as they are.
  for (const std::wstring& line : lines) {
    const std::wstring english = TranslateToEnglish(line);
    // An empty result would mean that no table applied at all.
    EXPECT_FALSE(english.empty()) << text::ToUtf8(line);
    for (wchar_t c : english) EXPECT_FALSE(isChinese(c)) << text::ToUtf8(line) << " -> " << text::ToUtf8(english);
  }
  // Exact outputs confirm that numbers and file names stay in place, for example exit code 5 and
  // oem7.inf.
  EXPECT_EQ(TranslateToEnglish(L"删除驱动失败: oem7.inf (退出码 5)"), L"Failed to delete driver: oem7.inf (exit code 5)");
  EXPECT_EQ(TranslateToEnglish(L"netsh winsock reset 执行失败，退出码 1"), L"netsh winsock reset failed, exit code 1");
  EXPECT_EQ(TranslateToEnglish(L"TrustedInstaller服务修复失败，错误 1060"),
            L"TrustedInstaller service repair failed, error 1060");
}
