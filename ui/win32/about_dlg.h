// The About box (dialog 100): icon, name and version line, OK; in the interface language.
#pragma once

#include "ui/win32/dialog.h"

namespace mendaro::win32ui {

class CAboutDlg : public Dialog {
 public:
  explicit CAboutDlg(HWND parent);

 protected:
  BOOL OnInitDialog() override;
};

}  // namespace mendaro::win32ui
