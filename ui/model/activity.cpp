/*
 * Builds the activity line's text: SetTexts stores both languages, ActivityShownText picks one,
 * and the start and redraw lines put a time stamp before it and end with a carriage return.
 */
#include "ui/model/activity.h"

#include "ui/model/log_model.h"

namespace mendaro::ui {

void ActivityState::SetTexts(const std::wstring& chinese, const std::wstring& englishText) {
  text = chinese;
  english = EnglishOrTranslation(chinese, englishText);
}

std::wstring ActivityShownText(const ActivityState& state, bool englishUi) {
  // An empty English text falls back to the Chinese one, even in an English interface.
  return englishUi && !state.english.empty() ? state.english : state.text;
}

std::wstring ActivityStartLine(const ActivityState& state, int hour, int minute, int second,
                               bool englishUi) {
  return TimeStamp(hour, minute, second) + ActivityShownText(state, englishUi) + L".\r";
}

std::wstring ActivityRedrawLine(const ActivityState& state, int hour, int minute, int second,
                                bool englishUi) {
  static const wchar_t* const kDots[] = {L".", L"..", L"..."};
  std::wstring line = TimeStamp(hour, minute, second) + ActivityShownText(state, englishUi);
  // Wraps any dot index into 0..2, negatives too: -1 gives (-1 + 3) % 3 = 2, so "...".
  if (!state.noDots) line += kDots[(state.dotIndex % 3 + 3) % 3];
  return line + L"\r";
}

}  // namespace mendaro::ui
