// The animated "please wait" line at the end of the summary view. It is not a log entry:
// the window re-creates it from this state whenever the view is rebuilt.
#pragma once

#include <string>

namespace mendaro::ui {

constexpr unsigned kActivityTimerId = 1;
constexpr unsigned kActivityTimerMs = 400;

struct ActivityState {
  bool active = false;
  std::wstring text;     // Chinese
  std::wstring english;  // the given English, else the translation, else the text
  long start = 0;        // character position in the summary view where the line begins
  bool noDots = false;
  int dotIndex = 0;      // 0, 1, 2: ".", "..", "..."

  // Sets both texts as a new activity line or an update of it does.
  void SetTexts(const std::wstring& chinese, const std::wstring& englishText);
  void NextDot() { dotIndex = (dotIndex + 1) % 3; }
};

// The text the line shows in the interface language.
std::wstring ActivityShownText(const ActivityState& state, bool englishUi);

// The first drawing when the line starts: one dot, whatever the dot index.
std::wstring ActivityStartLine(const ActivityState& state, int hour, int minute, int second,
                               bool englishUi);

// A redraw: the dots of the dot index, or none for percentages.
std::wstring ActivityRedrawLine(const ActivityState& state, int hour, int minute, int second,
                                bool englishUi);

}  // namespace mendaro::ui
