// The language-dependent texts of the main window: title, control captions, tab labels and
// the menu bar, all rows of the interface table taken in the current language.
#pragma once

#include <string>
#include <vector>

namespace mendaro::ui {

constexpr const wchar_t* kVersion = L"v3.627";

// Row n (from 1) of the interface table in the chosen language.
std::wstring InterfaceText(int row, bool english);

std::wstring WindowTitle(bool english);  // "Korvel一键修复工具v3.627" / "Korvel Mendaro v3.627"

// The About box and its system-menu item in the interface language, with the real version.
struct AboutTexts {
  std::wstring caption, version, copyright, ok, menuItem;
};
AboutTexts AboutBox(bool english);

// Captions of controls the interface table has no row for (the hidden SHA-2 test button).
struct OwnCaption {
  int controlId;
  const wchar_t* chinese;
  const wchar_t* english;
};
const std::vector<OwnCaption>& OwnCaptions();
std::wstring VersionStatusText(bool english);

struct CaptionRow {
  int controlId;
  int row;
};
// Control captions set by the language switch, in the order they are set.
const std::vector<CaptionRow>& ControlCaptions();

struct MenuItem {
  int row;        // caption row; for the language sub-menu the heading row
  int commandId;  // 0 for a sub-menu
  std::vector<MenuItem> items;
};
struct MenuBarPopup {
  int row;
  std::vector<MenuItem> items;
};
// The menu bar, top-level pop-ups in order.
const std::vector<MenuBarPopup>& MenuBar();

}  // namespace mendaro::ui
