#include "ui/win32/about_dlg.h"

#include "core/ui_language.h"
#include "ui/model/captions.h"
#include "ui/res/resource.h"

namespace mendaro::win32ui {

CAboutDlg::CAboutDlg(HWND parent) : Dialog(IDD_ABOUTBOX, parent) {}

BOOL CAboutDlg::OnInitDialog() {
  // Every text comes from one lookup, so the caption and all three controls always show the same
  // language.
  const ui::AboutTexts t = ui::AboutBox(IsEnglishUi());
  SetWindowTextW(hwnd(), t.caption.c_str());
  SetWindowTextW(Item(IDC_ABOUT_VERSION), t.version.c_str());
  SetWindowTextW(Item(IDC_ABOUT_COPYRIGHT), t.copyright.c_str());
  SetWindowTextW(Item(IDOK), t.ok.c_str());
  return TRUE;
}

}  // namespace mendaro::win32ui
