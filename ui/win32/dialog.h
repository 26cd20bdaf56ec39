// A small modal-dialog layer over Win32: a dialog runs a resource template modally and every
// message reaches one virtual handler, so each dialog class keeps its behaviour in one place.
#pragma once

#include <windows.h>

namespace mendaro::win32ui {

class Dialog {
 public:
  Dialog(int templateId, HWND parent) : templateId_(templateId), parent_(parent) {}
  virtual ~Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Runs the template modally; returns the value given to EndDialog (-1 when the dialog
  // could not be created).
  INT_PTR DoModal();
  HWND hwnd() const { return hwnd_; }
  HWND Item(int id) const { return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr; }

 protected:
  // WM_INITDIALOG; the return value is that of the message (TRUE: focus the default control).
  virtual BOOL OnInitDialog() { return TRUE; }
  // Every other message. Return true when handled and set *result: for ordinary messages it
  // is the message result (DWLP_MSGRESULT), for the few messages whose result a dialog
  // procedure returns directly it is returned as is.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // IDOK and IDCANCEL (Enter, Escape, the close box) end the dialog with their id.
  virtual void OnOK() { End(IDOK); }
  virtual void OnCancel() { End(IDCANCEL); }
  void End(INT_PTR result);

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  int templateId_;
  HWND parent_;
  HWND hwnd_ = nullptr;
};

// Instance handle of the executable (resources).
HINSTANCE ModuleInstance();

}  // namespace mendaro::win32ui
