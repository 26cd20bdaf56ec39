/*
 * Builds the version status line: this build's version when it is newer than the published one,
 * otherwise the published version, or this build's when none is known.
 */
#include "ui/model/env_panel.h"

#include "core/format.h"
#include "ui/model/captions.h"

namespace mendaro::ui {

std::wstring StatusLineText(bool localIsNewer, const std::wstring& publishedVersion, bool english) {
  if (localIsNewer) return Fmt(InterfaceText(27, english), kVersion);
  return Fmt(InterfaceText(26, english), publishedVersion.empty() ? std::wstring(kVersion) : publishedVersion);
}

}  // namespace mendaro::ui
