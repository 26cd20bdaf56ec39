#include "ui/win32/about_dlg.h"

#include "ui/res/resource.h"

namespace mendaro::win32ui {

CAboutDlg::CAboutDlg(HWND parent) : Dialog(IDD_ABOUTBOX, parent) {}

}  // namespace mendaro::win32ui
