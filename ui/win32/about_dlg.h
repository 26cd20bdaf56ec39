// The About box (dialog 100): icon, name and version line, OK.
#pragma once

#include "ui/win32/dialog.h"

namespace mendaro::win32ui {

class CAboutDlg : public Dialog {
 public:
  explicit CAboutDlg(HWND parent);
};

}  // namespace mendaro::win32ui
