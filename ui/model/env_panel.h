// The texts of the environment panel and the version status line, in either language.
#pragma once

#include <string>

namespace mendaro::ui {

// "版本：v3.627（当前为内测版）" when this build is newer than the published one; otherwise the
// published version when known, else this build's.
std::wstring StatusLineText(bool localIsNewer, const std::wstring& publishedVersion, bool english);

}  // namespace mendaro::ui
