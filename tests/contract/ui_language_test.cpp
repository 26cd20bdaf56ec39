// The interface language decision on the machine the suite runs on.
//
// The run says which machine it faces: MENDARO_UI_SESSION=Chinese for a process started under
// a Chinese (PRC) locale (anything else: English, United States, the default run), and
// MENDARO_INSTALL_LANGUAGE for the install language the machine was seeded with (default
// "0409", what a Wine prefix always holds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/repair_log.h"
#include "core/ui_language.h"
#include "os/Os.h"
#include "os/text.h"

using namespace mendaro;

namespace {

bool ChineseSession() {
  const char* v = std::getenv("MENDARO_UI_SESSION");
  return v && std::string(v) == "Chinese";
}

std::wstring SeededInstallLanguage() {
  const char* v = std::getenv("MENDARO_INSTALL_LANGUAGE");
  return v && *v ? text::Widen(v) : std::wstring(L"0409");
}

std::wstring LogText(const wchar_t* level) {
  auto t = os::os().clock().Now();
  std::wstring path = Fmt(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\%s_%04d%02d%02d.log", level,
                          t.year, t.month, t.day);
  uint32_t e = 0;
  auto bytes = os::os().files().ReadAll(path, &e);
  return bytes ? text::FromUtf8(*bytes) : std::wstring();
}

}  // namespace

TEST(ContractUiLanguage, SessionLanguageSettings) {
  const bool chinese = ChineseSession();
  const uint16_t id = chinese ? 0x0804 : 0x0409;
  const std::wstring name = chinese ? L"zh-CN" : L"en-US";
  os::LanguageIds ids = os::os().system().Languages();
  EXPECT_EQ(ids.userUi, id);
  EXPECT_EQ(ids.systemUi, id);
  EXPECT_EQ(ids.userLang, id);
  EXPECT_EQ(ids.systemLang, id);
  EXPECT_EQ(PreferredUiLanguage(true), name);
  EXPECT_EQ(PreferredUiLanguage(false), name);

  uint32_t e = 0;
  auto install = os::os().registry().ReadValue(
      os::RegRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language",
      L"InstallLanguage", os::RegView::Bits64, &e);
  ASSERT_TRUE(install.has_value()) << "error " << e;
  EXPECT_EQ(install->type, os::kRegSz);
  EXPECT_EQ(install->data, text::ToUtf16LeBytes(SeededInstallLanguage()));
}

TEST(ContractUiLanguage, DecisionOfThisMachine) {
  struct Machine {
    bool chinese;
    std::wstring install;
    std::wstring line;
    bool english;
  };
  const Machine machines[] = {
      // English session: the user's UI language decides at once.
      {false, L"0409",
       L"UI language auto: userUI=0409 sysUI=0409 userLang=0409 sysLang=0409 "
       L"userPreferred=en-US sysPreferred=en-US install=0409 -> English",
       true},
      // Chinese session on a system installed in English: the install language decides.
      {true, L"0409",
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=zh-CN sysPreferred=zh-CN install=0409 -> English",
       true},
      // Chinese session on a system installed in Chinese.
      {true, L"0804",
       L"UI language auto: userUI=0804 sysUI=0804 userLang=0804 sysLang=0804 "
       L"userPreferred=zh-CN sysPreferred=zh-CN install=0804 -> Chinese",
       false},
  };
  const Machine* machine = nullptr;
  for (const Machine& m : machines)
    if (m.chinese == ChineseSession() && m.install == SeededInstallLanguage()) machine = &m;
  ASSERT_NE(machine, nullptr) << "no expectation for this session and install language";

  ResetUiLanguageForTests();
  EXPECT_FALSE(IsEnglishUi());
  EXPECT_EQ(DecideUiLanguage(), machine->line);
  EXPECT_EQ(IsEnglishUi(), machine->english);
  EXPECT_EQ(DecideUiLanguage(), L"");
  EXPECT_NE(LogText(L"info").find(L"[UiLang] " + machine->line + L"\r\n"), std::wstring::npos);
  EXPECT_NE(LogText(L"dbg").find(L"[UiLang] " + machine->line + L"\r\n"), std::wstring::npos);
  ResetUiLanguageForTests();
}
