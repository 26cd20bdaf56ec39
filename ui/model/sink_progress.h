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

}  // namespace mendaro::ui
