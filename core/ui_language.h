// The interface language: decided once per process from the PC's language settings, kept in
// one process-wide flag (the language menu may change it), and the translation of Chinese
// interface text into English at display time.
#pragma once

#include <string>

#include "core/progress.h"

namespace mendaro {

enum class UiLanguage { Chinese, English };

// The automatic decision: sets the flag, logs the text (tag "UiLang", info and dbg) and
// returns it; a second call returns empty text and changes nothing.
std::wstring DecideUiLanguage();
bool IsEnglishUi();
void SetUiLanguage(UiLanguage language);
// The English form of a Chinese text, or empty text when no table applies.
std::wstring TranslateToEnglish(const std::wstring& text);
// The first name of the user's (true) or the system's preferred UI language list, or empty.
std::wstring PreferredUiLanguage(bool user);

// A message box of this program's own in the interface language (flags and answers as
// os::Dialogs): an English user is never asked a question they cannot read.
int ShowBox(void* owner, const TextPair& text, const TextPair& caption, uint32_t flags);
// Shown before the language is decided: both languages, the interface's first.
int ShowBoxInBoth(void* owner, const TextPair& text, const TextPair& caption, uint32_t flags);

}  // namespace mendaro

namespace mendaro {

// Tests only: forgets the decision and sets the flag back to Chinese, as in a new process.
void ResetUiLanguageForTests();

}  // namespace mendaro
