// The activity texts that engine progress reports (stage, percent) turn into.
#pragma once

#include <string>

#include "core/progress.h"

namespace mendaro::ui {

struct ProgressTexts {
  TextPair pair;
  bool noDots = true;
};

// stage may be null (a plain percentage).
ProgressTexts SinkProgressTexts(const wchar_t* stage, int percent);

// A named stage with its English name: "导出事件日志 30%" / "Exporting event logs 30%".
// Without a name it is the plain percentage above.
ProgressTexts StageProgressTexts(const wchar_t* stage, const wchar_t* english, int percent);

}  // namespace mendaro::ui
