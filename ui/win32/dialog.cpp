/*
 * Implements the modal dialog layer. DoModal passes the object's address to DialogBoxParamW, and
 * Proc stores it in DWLP_USER at WM_INITDIALOG. Proc then routes every later message to the
 * virtual OnMessage. It hands back the handler's result either as its own return value or through
 * DWLP_MSGRESULT, depending on the message.
 */
#include "ui/win32/dialog.h"

namespace mendaro::win32ui {

HINSTANCE ModuleInstance() { return GetModuleHandleW(nullptr); }

INT_PTR Dialog::DoModal() {
  return DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(templateId_), parent_, &Dialog::Proc,
                         reinterpret_cast<LPARAM>(this));
}

// Does nothing while no window is attached, that is before WM_INITDIALOG or after WM_NCDESTROY.
void Dialog::End(INT_PTR result) {
  if (hwnd_) EndDialog(hwnd_, result);
}

// The base class handles only button clicks of IDOK and IDCANCEL. Every other message returns
// false, so the system's default dialog handling applies.
bool Dialog::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      OnOK();
      *result = 0;
      return true;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      OnCancel();
      *result = 0;
      return true;
    }
  }
  return false;
}

namespace {

// Messages whose result a dialog procedure returns directly instead of through DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) {
  switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

INT_PTR CALLBACK Dialog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Dialog* self = nullptr;
  // Messages that arrive before WM_INITDIALOG find DWLP_USER still zero and get FALSE below.
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lParam);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    return self->OnInitDialog();
  }
  self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!self) return FALSE;

  LRESULT result = 0;
  bool handled = self->OnMessage(message, wParam, lParam, &result);
  // OnMessage has already seen WM_NCDESTROY by the time the link is cut.
  if (message == WM_NCDESTROY) {
    // Nothing reaches the object after its window is gone.
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->hwnd_ = nullptr;
  }
  if (!handled) return FALSE;
  // For example, a handled WM_CTLCOLORSTATIC returns its brush here, while a handled WM_COMMAND
  // stores 0 in DWLP_MSGRESULT and returns TRUE.
  if (ReturnsDirectly(message)) return static_cast<INT_PTR>(result);
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace mendaro::win32ui
