#include "ui/win32/lock_detect_prompt_dlg.h"

#include <utility>

#include "ui/res/resource.h"

namespace mendaro::win32ui {

CLockDetectPromptDlg::CLockDetectPromptDlg(HWND parent, std::wstring lockText,
                                           std::wstring actionText, std::wstring dongleText)
    : Dialog(IDD_LOCKDETECT_PROMPT, parent),
      lockText_(std::move(lockText)),
      actionText_(std::move(actionText)),
      dongleText_(std::move(dongleText)) {}

bool CLockDetectPromptDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                     LRESULT* result) {
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDC_PROMPT_YES) {
      End(kYes);
      *result = 0;
      return true;
    }
    if (LOWORD(wParam) == IDC_PROMPT_NO) {
      End(kNo);
      *result = 0;
      return true;
    }
  }
  return Dialog::OnMessage(message, wParam, lParam, result);
}

}  // namespace mendaro::win32ui
