#include "ui/win32/lock_detect_prompt_dlg.h"

#include <richedit.h>

#include <utility>

#include "ui/res/resource.h"

namespace mendaro::win32ui {

namespace {

constexpr COLORREF kRed = 0x0000C8;
constexpr LONG kTwips = 220;  // 11 points
constexpr const wchar_t* kFace = L"Microsoft YaHei UI";

CHARFORMAT2W PieceFormat(bool emphasised) {
  CHARFORMAT2W cf = {};
  cf.cbSize = sizeof(cf);
  cf.dwMask = CFM_COLOR | CFM_BOLD | CFM_SIZE | CFM_FACE;
  cf.crTextColor = emphasised ? kRed : RGB(0, 0, 0);
  cf.dwEffects = emphasised ? CFE_BOLD : 0;
  cf.yHeight = kTwips;
  lstrcpynW(cf.szFaceName, kFace, LF_FACESIZE);
  return cf;
}

// The end in character positions: a paragraph break is one position, while the window text
// length counts it as CR LF and would shift every piece after the break by one.
LRESULT EndPosition(HWND edit) {
  GETTEXTLENGTHEX length = {GTL_NUMCHARS | GTL_PRECISE, 1200};
  return SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
}

// Appends one piece at the end and formats exactly what was inserted.
void AppendPiece(HWND edit, const std::wstring& text, bool emphasised) {
  const LRESULT start = EndPosition(edit);
  SendMessageW(edit, EM_SETSEL, start, start);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  const LRESULT end = EndPosition(edit);
  SendMessageW(edit, EM_SETSEL, start, end);
  CHARFORMAT2W cf = PieceFormat(emphasised);
  SendMessageW(edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
}

// Moves the text down so that its lines sit in the middle of the control.
void CentreVertically(HWND edit) {
  LRESULT lines = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
  if (lines < 1) lines = 1;
  HDC dc = GetDC(edit);
  const int dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  HFONT font = CreateFontW(-MulDiv(11, dpiY, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFace);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(edit, dc);
  const LONG lineHeight = tm.tmHeight + tm.tmExternalLeading;
  RECT rc;
  GetClientRect(edit, &rc);
  LONG offset = (rc.bottom - rc.top - lineHeight * static_cast<LONG>(lines)) / 2;
  if (offset < 0) offset = 0;
  rc.top += offset;
  SendMessageW(edit, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&rc));
}

}  // namespace

CLockDetectPromptDlg::CLockDetectPromptDlg(HWND parent, std::wstring lockText,
                                           std::wstring actionText, std::wstring dongleText)
    : Dialog(IDD_LOCKDETECT_PROMPT, parent),
      lockText_(std::move(lockText)),
      actionText_(std::move(actionText)),
      dongleText_(std::move(dongleText)) {}

BOOL CLockDetectPromptDlg::OnInitDialog() {
  HWND edit = Item(IDC_PROMPT_TEXT);
  if (edit) {
    SendMessageW(edit, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
    SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    SendMessageW(edit, EM_HIDESELECTION, TRUE, 0);
    SendMessageW(edit, EM_SETTARGETDEVICE, 0, 0);  // wrap at the control's width
    SendMessageW(edit, EM_SETSEL, 0, 0);
    PARAFORMAT2 pf = {};
    pf.cbSize = sizeof(pf);
    pf.dwMask = PFM_ALIGNMENT;
    pf.wAlignment = PFA_CENTER;
    SendMessageW(edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
    CHARFORMAT2W cf = PieceFormat(false);
    SendMessageW(edit, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf));

    // The fixed pieces stay Chinese in both languages; the three texts follow the caller.
    AppendPiece(edit, L"已检测到 ", false);
    AppendPiece(edit, lockText_, true);
    AppendPiece(edit, L"\r", false);
    AppendPiece(edit, L"是否执行 '", false);
    AppendPiece(edit, actionText_, true);
    AppendPiece(edit, L"' 解决", false);
    AppendPiece(edit, dongleText_, true);
    AppendPiece(edit, L"问题？", false);
    // Every paragraph centred, the one after the line break included.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));

    CentreVertically(edit);
    SendMessageW(edit, EM_SETSEL, -1, 0);
  }
  if (HWND yes = Item(IDC_PROMPT_YES)) SetFocus(yes);
  return FALSE;  // the focus is set
}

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

INT_PTR ShowDonglePrompt(HWND owner, const std::wstring& lockText, const std::wstring& actionText,
                         const std::wstring& dongleText) {
  CLockDetectPromptDlg dialog(owner, lockText, actionText, dongleText);
  return dialog.DoModal();
}

}  // namespace mendaro::win32ui
