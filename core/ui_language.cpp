/*
 * Decides the interface language once per process from the system's language IDs, its preferred UI
 * language lists and its install language, and keeps the answer in an atomic flag that
 * SetUiLanguage can override. Message boxes read that flag to pick or order their two texts.
 * TranslateToEnglish turns Chinese text into English in three steps: exact table lookup first,
 * then the fixed security prefix, then fragment replacement over the whole string. Until
 * DecideUiLanguage or SetUiLanguage runs, the flag reads Chinese.
 */
#include "core/ui_language.h"

#include <atomic>
#include <cstdint>

#include "core/repair_log.h"
#include "core/translation_tables.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

// Written by the interface thread; atomics so that a stray read elsewhere is still defined.
std::atomic<bool> g_english{false};
std::atomic<bool> g_decided{false};

// This is read through the 64-bit view, so a 32-bit build sees the machine's value instead of a
// redirected one.
constexpr const wchar_t* kNlsLanguageKey = L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language";
// The value is read into a buffer of this many wide characters; a longer one does not count.
constexpr size_t kInstallLanguageMaxChars = 16;

constexpr const wchar_t* kSecurityPrefix = L"异常：检测到安全软件 ";
constexpr const wchar_t* kSecurityPrefixEnglish = L"Warning: security software detected: ";

// Only the primary language, the low ten bits, is compared with 0x09 (LANG_ENGLISH). So 0x0409 and
// 0x0809 match, while 0x0804 gives 0x004 and does not.
bool IsEnglishLanguageId(uint16_t id) { return (id & 0x3FF) == 0x09; }

bool StartsWithEn(const std::wstring& name) {
  // Any name beginning with en in any case counts, such as en-US or EN-gb.
  return name.size() >= 2 && text::StartsWithNoCase(name, L"en");
}

// The language the system was installed with ("0409", "0804"), from the 64-bit view so that
// the 32-bit product sees the machine's value; empty when missing or not a short string.
std::wstring InstallLanguage() {
  uint32_t error = 0;
  auto value = os::os().registry().ReadValue(os::RegRoot::LocalMachine, kNlsLanguageKey,
                                             L"InstallLanguage", os::RegView::Bits64, &error);
  // Only REG_SZ is taken; any other type gives empty text.
  if (!value || value->type != os::kRegSz) return L"";
  // Data over 32 bytes (16 wide characters) counts as missing rather than being cut short.
  if (value->data.size() > kInstallLanguageMaxChars * 2) return L"";
  std::string bytes = value->data;
  // An odd byte count drops its last byte, so the data splits into whole UTF-16 units.
  if (bytes.size() % 2) bytes.pop_back();
  std::wstring s = text::FromUtf16LeBytes(bytes);
  // The terminating zero, and anything after it, is cut off.
  size_t zero = s.find(L'\0');
  if (zero != std::wstring::npos) s.resize(zero);
  return s;
}

std::wstring OrNone(const std::wstring& s) { return s.empty() ? std::wstring(L"(none)") : s; }

// Replaces every occurrence of `from` in `s`, left to right, without re-scanning the
// replacement. Returns whether anything was replaced.
bool ReplaceAll(std::wstring& s, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return false;
  bool any = false;
  size_t pos = 0;
  // pos moves past the inserted text, so a `to` that contains `from` is not matched again.
  // Replacing a by aa in aa goes 0→aaa, pos 2→aaaa, pos 4, end.
  while ((pos = s.find(from, pos)) != std::wstring::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
    any = true;
  }
  return any;
}

}  // namespace

std::wstring PreferredUiLanguage(bool user) {
  os::PreferredLanguages list = os::os().system().PreferredUiLanguages(user);
  // A failed query or a buffer under two characters gives empty text. The buffer holds
  // zero-separated names, and only the first is returned.
  if (!list.ok || list.buffer.size() < 2) return L"";
  if (list.buffer[0] == L'\0') return L"";
  size_t zero = list.buffer.find(L'\0');
  return zero == std::wstring::npos ? list.buffer : list.buffer.substr(0, zero);
}

std::wstring DecideUiLanguage() {
  // exchange makes this one-shot even with concurrent callers. Only the first caller decides;
  // later ones get empty text and leave the flag alone.
  if (g_decided.exchange(true)) return L"";

  os::LanguageIds ids = os::os().system().Languages();
  std::wstring userPreferred = PreferredUiLanguage(true);
  std::wstring systemPreferred = PreferredUiLanguage(false);
  std::wstring install = InstallLanguage();

  // Any single English signal wins. A Chinese UI with an English user locale still gives English.
  bool english = IsEnglishLanguageId(ids.userUi) || IsEnglishLanguageId(ids.systemUi) ||
                 IsEnglishLanguageId(ids.userLang) || IsEnglishLanguageId(ids.systemLang) ||
                 StartsWithEn(userPreferred) || StartsWithEn(systemPreferred) ||
                 text::EqualsNoCase(install, L"0409");
  g_english.store(english);

  std::wstring line = Fmt(
      L"UI language auto: userUI=%04X sysUI=%04X userLang=%04X sysLang=%04X "
      L"userPreferred=%s sysPreferred=%s install=%s -> %s",
      ids.userUi, ids.systemUi, ids.userLang, ids.systemLang, OrNone(userPreferred),
      OrNone(systemPreferred), OrNone(install), english ? L"English" : L"Chinese");
  LogInfo("UiLang", L"%s", line);
  LogDebug("UiLang", L"%s", line);
  return line;
}

bool IsEnglishUi() { return g_english.load(); }

int ShowBox(void* owner, const TextPair& text, const TextPair& caption, uint32_t flags) {
  return os::os().dialogs().ShowBilingualMessageBox(IsEnglishUi(), owner, text.chinese, text.english,
                                                    caption.chinese, caption.english, flags);
}

int ShowBoxInBoth(void* owner, const TextPair& text, const TextPair& caption, uint32_t flags) {
  const bool english = IsEnglishUi();
  // In English the text reads English, a blank line, then Chinese; the Chinese interface gets the
  // reverse order.
  const std::wstring both = english ? text.english + L"\r\n\r\n" + text.chinese
                                    : text.chinese + L"\r\n\r\n" + text.english;
  // Equal captions are shown once; otherwise both are shown, interface language first, joined by "
  // / ".
  const std::wstring title = caption.chinese == caption.english ? caption.chinese
                             : english ? caption.english + L" / " + caption.chinese
                                       : caption.chinese + L" / " + caption.english;
  // The combined text is passed as both language versions, so whichever one the dialog picks shows
  // both.
  return os::os().dialogs().ShowBilingualMessageBox(english, owner, both, both, title, title, flags);
}

void SetUiLanguage(UiLanguage language) { g_english.store(language == UiLanguage::English); }

std::wstring TranslateToEnglish(const std::wstring& text) {
  // The exact tables are tried in this order and the first match wins, so a text found in two
  // tables gets the earlier table's English.
  for (const TranslationRow& row : ExactTableA())
    if (text == row.chinese) return row.english;
  for (const TranslationRow& row : ExactTableB())
    if (text == row.chinese) return row.english;
  for (const TranslationRow& row : OwnExactTable())
    if (text == row.chinese) return row.english;

  const std::wstring prefix = kSecurityPrefix;
  // Only the prefix is translated; the rest of the text is kept as it stands after the English
  // prefix.
  if (text.compare(0, prefix.size(), prefix) == 0)
    return kSecurityPrefixEnglish + text.substr(prefix.size());

  std::wstring copy = text;
  bool replaced = false;
  // Fragments are replaced in table order over the same copy, own table first. A text that matches
  // no fragment gives empty text, not the untranslated Chinese.
  for (const TranslationRow& row : OwnFragmentTable())
    replaced |= ReplaceAll(copy, row.chinese, row.english);
  for (const TranslationRow& row : FragmentTable())
    replaced |= ReplaceAll(copy, row.chinese, row.english);
  return replaced ? copy : std::wstring();
}

void ResetUiLanguageForTests() {
  g_decided.store(false);
  g_english.store(false);
}

}  // namespace mendaro
