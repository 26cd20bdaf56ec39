/*
 * Maps an engine progress report to its activity-line pair: the Windows 7 SP1 download and install
 * stages have fixed wordings, a named stage shows its name and percent, and anything else shows a
 * plain percentage.
 */
#include "ui/model/sink_progress.h"

#include "core/format.h"
#include "os/text.h"

namespace mendaro::ui {

ProgressTexts SinkProgressTexts(const wchar_t* stage, int percent) {
  ProgressTexts t;
  const std::wstring s = stage ? stage : L"";
  if (stage && text::EqualsNoCase(s, L"download")) {
    t.pair = {Fmt(L"正在下载 Windows 7 SP1 %d%%", percent),
              Fmt(L"Downloading Windows 7 SP1 %d%%", percent)};
  } else if (stage && text::EqualsNoCase(s, L"install")) {
    // Only an unfinished install turns the dots on; at 100 the completed text shows without them.
    if (percent <= 99) {
      t.pair = {L"正在安装 Windows 7 SP1，请耐心等待", L"Installing Windows 7 SP1, please wait"};
      t.noDots = false;
    } else {
      t.pair = {L"Windows 7 SP1 安装完成", L"Windows 7 SP1 install completed"};
    }
  } else {
    t.pair = {Fmt(L"处理中 %d%%", percent), Fmt(L"Processing %d%%", percent)};
  }
  return t;
}

ProgressTexts StageProgressTexts(const wchar_t* stage, const wchar_t* english, int percent) {
  if (!stage || !*stage) return SinkProgressTexts(nullptr, percent);
  // A stage without an English name shows its Chinese name in both halves.
  const std::wstring en = english && *english ? english : stage;
  ProgressTexts t;
  t.pair = {Fmt(L"%s %d%%", std::wstring(stage), percent), Fmt(L"%s %d%%", en, percent)};
  return t;
}

}  // namespace mendaro::ui
