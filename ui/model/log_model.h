// The log entries the main window keeps for its two views and the text each one shows.
// Engine lines are Chinese; the window shows them in the interface language at display time.
#pragma once

#include <cstdint>
#include <string>

namespace mendaro::ui {

enum class LogView { Summary = 0, Detail = 1 };

struct LogEntry {
  uint16_t hour = 0, minute = 0, second = 0;
  std::wstring text;     // Chinese, trailing CR/LF removed
  std::wstring english;  // the given English, else the translation, else the text
  bool highlight = false;
  // What the line shows in English: the given English, else the translation of text, else
  // text. Worked out once, so a language switch only re-renders.
  std::wstring shownEnglish;
};

std::wstring StripTrailingCrLf(std::wstring s);

// Lines that call for attention (shown red and bold).
bool IsHighlightedText(const std::wstring& text);

// The English form of a line: the given one, else the translation, else the line itself.
std::wstring EnglishOrTranslation(const std::wstring& text, const std::wstring& english);

LogEntry MakeLogEntry(int hour, int minute, int second, const std::wstring& text,
                      const std::wstring& english);

// What the entry shows in the given interface language, without time stamp.
std::wstring LogDisplayText(const LogEntry& entry, bool englishUi);

// "[hh:mm:ss] " + display text + "\r": the run of text the view receives for one entry.
std::wstring RenderedLogLine(const LogEntry& entry, bool englishUi);

std::wstring TimeStamp(int hour, int minute, int second);

}  // namespace mendaro::ui
