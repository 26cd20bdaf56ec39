// The question shown when a plugged-in dongle needs a repair (dialog 103): a sentence built
// from three texts of the caller, and Yes / No.
#pragma once

#include <string>

#include "ui/win32/dialog.h"

namespace mendaro::win32ui {

class CLockDetectPromptDlg : public Dialog {
 public:
  CLockDetectPromptDlg(HWND parent, std::wstring lockText, std::wstring actionText,
                       std::wstring dongleText);

  static constexpr INT_PTR kYes = 6;
  static constexpr INT_PTR kNo = 7;

 protected:
  BOOL OnInitDialog() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  std::wstring lockText_;
  std::wstring actionText_;
  std::wstring dongleText_;
};

// Runs dialog 103 modally: 6 (yes), 7 (no), or the cancel value when it was closed otherwise
// (callers treat that as no).
INT_PTR ShowDonglePrompt(HWND owner, const std::wstring& lockText, const std::wstring& actionText,
                         const std::wstring& dongleText);

}  // namespace mendaro::win32ui
