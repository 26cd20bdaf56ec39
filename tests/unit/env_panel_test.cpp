// The version status line of the main window in both languages.
#include <gtest/gtest.h>

#include "ui/model/env_panel.h"

using namespace mendaro;

TEST(EnvPanel, StatusLine) {
  struct Case {
    bool newer;
    const wchar_t* published;
    const wchar_t *chinese, *english;
  } cases[] = {
      {false, L"", L"版本：v3.627", L"Version: v3.627"},              // before the update check
      {true, L"v3.600", L"版本：v3.627（当前为内测版）", L"Version: v3.627 (beta)"},
      {false, L"v3.700", L"版本：v3.700", L"Version: v3.700"},        // published, not installed
      {true, L"", L"版本：v3.627（当前为内测版）", L"Version: v3.627 (beta)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::StatusLineText(c.newer, c.published, false), c.chinese);
    EXPECT_EQ(ui::StatusLineText(c.newer, c.published, true), c.english);
  }
}
