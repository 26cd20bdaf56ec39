/*
 * Turns engine lines into log entries. Each entry trims line ends, picks its English text once
 * (the given English, else a translation, else the Chinese itself) and flags lines that need
 * attention. Entries render as time-stamped runs in either interface language.
 */
#include "ui/model/log_model.h"

#include "core/format.h"
#include "core/ui_language.h"
#include "os/text.h"

namespace mendaro::ui {

// Removes any number of CR and LF characters from the end, in any mix.
std::wstring StripTrailingCrLf(std::wstring s) {
  while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n')) s.pop_back();
  return s;
}

// Chinese words are matched as plain substrings; English words only after lowering the text, so
// case does not matter.
bool IsHighlightedText(const std::wstring& text) {
  if (text.empty()) return false;
  static const wchar_t* const kChinese[] = {L"异常",     L"失败",     L"错误",     L"中止",
                                            L"无法访问", L"无法解除", L"请先重启", L"修复暂停",
                                            L"安装失败", L"下载失败", L"权限不足",
                                            L"未修复：", L"需重启电脑后复查：", L"无法复查："};
  for (const wchar_t* word : kChinese)
    if (text.find(word) != std::wstring::npos) return true;
  const std::wstring lower = text::Lower(text);
  static const wchar_t* const kEnglish[] = {L"error", L"failed", L"fail:", L"warning", L"not fixed:",
                                            L"restart the pc to check again:", L"not re-checkable:"};
  for (const wchar_t* word : kEnglish)
    if (lower.find(word) != std::wstring::npos) return true;
  return false;
}

// Unlike MakeLogEntry, this trims nothing.
std::wstring EnglishOrTranslation(const std::wstring& text, const std::wstring& english) {
  if (!english.empty()) return english;
  if (!text.empty()) {
    std::wstring translated = TranslateToEnglish(text);
    if (!translated.empty()) return translated;
  }
  return text;
}

LogEntry MakeLogEntry(int hour, int minute, int second, const std::wstring& text,
                      const std::wstring& english) {
  LogEntry e;
  e.hour = static_cast<uint16_t>(hour);
  e.minute = static_cast<uint16_t>(minute);
  e.second = static_cast<uint16_t>(second);
  e.text = StripTrailingCrLf(text);
  // A line of our own shows the English it came with; the tables are for lines that come in
  // Chinese only (command output, the maker's texts).
  const std::wstring given = StripTrailingCrLf(english);
  // Translation is attempted only when no English was given and the text is not empty.
  const std::wstring translated =
      !given.empty() || e.text.empty() ? std::wstring() : TranslateToEnglish(e.text);
  // Example: text "修复暂停", no English and an empty translation leave english equal to "修复暂停", which
  // still highlights through the Chinese list.
  e.english = !given.empty() ? given : !translated.empty() ? StripTrailingCrLf(translated) : e.text;
  e.shownEnglish = e.english;
  // Both forms are checked, so a word found only in the English still highlights.
  e.highlight = IsHighlightedText(e.text) || IsHighlightedText(e.english);
  return e;
}

std::wstring LogDisplayText(const LogEntry& entry, bool englishUi) {
  return englishUi ? entry.shownEnglish : entry.text;
}

std::wstring TimeStamp(int hour, int minute, int second) {
  return Fmt(L"[%02d:%02d:%02d] ", hour, minute, second);
}

// Ends with a lone "\r", not CR LF.
std::wstring RenderedLogLine(const LogEntry& entry, bool englishUi) {
  return TimeStamp(entry.hour, entry.minute, entry.second) + LogDisplayText(entry, englishUi) +
         L"\r";
}

}  // namespace mendaro::ui
