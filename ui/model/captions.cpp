/*
 * Builds the main window's language-dependent texts from rows of the interface table that
 * ExactTableB returns, choosing the Chinese or English column by one flag. The title and the
 * version status line join table rows with kVersion. The About texts and the hidden test button's
 * caption are fixed pairs. The control list and the menu-bar tree hold only row numbers, which
 * callers turn into text through InterfaceText.
 */
#include "ui/model/captions.h"

#include "core/format.h"
#include "core/translation_tables.h"
#include "ui/res/resource.h"

namespace mendaro::ui {

std::wstring InterfaceText(int row, bool english) {
  auto table = ExactTableB();
  // Rows count from 1, so row n reads table[n-1]; row 0, negative rows and rows past the end give
  // an empty string instead of an out-of-range index.
  if (row < 1 || static_cast<size_t>(row) > table.size()) return L"";
  const TranslationRow& r = table[row - 1];
  return english ? r.english : r.chinese;
}

// The Chinese name runs into the version as Chinese text does; the English one takes a blank.
std::wstring WindowTitle(bool english) { return InterfaceText(1, english) + (english ? L" " : L"") + kVersion; }

AboutTexts AboutBox(bool english) {
  // The number without its "v", as the version block of the file has it.
  const std::wstring number = std::wstring(kVersion).substr(1);
  if (english)
    return {L"About Mendaro", L"Mendaro, version " + number, L"Copyright (C) 2026", L"OK", L"&About Mendaro..."};
  return {L"关于 Mendaro", L"Mendaro，版本 " + number, L"版权所有 (C) 2026", L"确定", L"关于 Mendaro(&A)..."};
}

const std::vector<OwnCaption>& OwnCaptions() {
  static const std::vector<OwnCaption> rows = {{IDC_SHA2_TEST, L"测试", L"Test"}};
  return rows;
}

std::wstring VersionStatusText(bool english) { return Fmt(InterfaceText(26, english), kVersion); }

const std::vector<CaptionRow>& ControlCaptions() {
  static const std::vector<CaptionRow> rows = {
      {IDC_NORVA5_REPAIR, 3},   {IDC_NORVA4_REPAIR, 4}, {IDC_DETECT_OCCUPANCY, 5},
      {IDC_COLLECT_LOGS, 6},    {IDC_LIST_DONGLES, 7},  {IDC_GROUP_NORVA5, 8},
      {IDC_GROUP_NORVA4, 9},    {IDC_GROUP_ENVFIX, 10}, {IDC_GROUP_SETTINGS, 11},
      {IDC_UPDATE, 12},         {IDC_ENV_GROUP, 2}};
  return rows;
}

const std::vector<MenuBarPopup>& MenuBar() {
  static const std::vector<MenuBarPopup> bar = {
      {8, {{15, ID_MANUAL_INSTALL_KV, {}}, {16, ID_MANUAL_UNINSTALL_KV, {}},
           {17, ID_UNINSTALL_NORVA5_DRIVER, {}}}},
      {9, {{18, ID_UNINSTALL_NORVA4_DRIVER, {}}}},
      {10, {{19, ID_RESET_WINSOCK, {}}, {20, ID_REPAIR_TRUSTED, {}}, {21, ID_RUN_SFC, {}},
            {22, ID_DOMAIN_CHECK, {}}}},
      {11, {{23, 0, {{24, ID_LANG_CHINESE, {}}, {25, ID_LANG_ENGLISH, {}}}}}},
  };
  return bar;
}

}  // namespace mendaro::ui
