// The main window: initialisation, captions in both languages, menu bar, layout, tab
// switching, painting while minimised, the About item, the language commands and the hidden
// gesture. The log views and the worker protocol are in log_views.cpp.
#include "ui/win32/mendaro_dlg.h"

#include <commctrl.h>
#include <richedit.h>

#include "core/repair_log.h"
#include "core/thread_guard.h"
#include "core/ui_language.h"
#include "os/Os.h"
#include "ui/model/captions.h"
#include "ui/model/close_rule.h"
#include "ui/model/env_panel.h"
#include "ui/model/layout.h"
#include "ui/model/messages.h"
#include "ui/res/resource.h"
#include "ui/win32/about_dlg.h"
#include "ui/win32/occupancy_command.h"

namespace mendaro::win32ui {

namespace {

void SetText(HWND control, const std::wstring& text) {
  if (control) SetWindowTextW(control, text.c_str());
}

// Hidden since the menu bar carries their commands; never shown.
constexpr int kNeverShown[] = {IDC_DOMAIN_CHECK,     IDC_UNINSTALL_NORVA4, IDC_SFC,
                               IDC_UNINSTALL_NORVA5, IDC_WINSOCK,          IDC_TRUSTED,
                               IDC_MANUAL_INSTALL,   IDC_MANUAL_UNINSTALL, IDC_GROUP_NORVA5,
                               IDC_GROUP_NORVA4,     IDC_GROUP_ENVFIX,     IDC_GROUP_SETTINGS,
                               IDC_SHA2_TEST,        IDC_UPDATE};

}  // namespace

CMendaroDlg::CMendaroDlg() : Dialog(IDD_MENDARO_DIALOG, nullptr) {}

CMendaroDlg::~CMendaroDlg() {
  if (envFont_) DeleteObject(envFont_);
  if (bigIcon_) DestroyIcon(bigIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
}

int CMendaroDlg::Dpi() const {
  // GetDpiForWindow exists from Windows 10 1607; before it the layout uses 96.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const GetDpiForWindowFn getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (!getDpi || !hwnd()) return 96;
  UINT dpi = getDpi(hwnd());
  return dpi ? static_cast<int>(dpi) : 96;
}

BOOL CMendaroDlg::OnInitDialog() {
  // 2. The language decides every caption below.
  const std::wstring languageDecision = DecideUiLanguage();

  // 3. About item of the system menu.
  if (HMENU sys = GetSystemMenu(hwnd(), FALSE)) {
    AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(sys, MF_STRING, IDM_ABOUTBOX, ui::AboutBox(IsEnglishUi()).menuItem.c_str());
  }

  // 4. Icons.
  bigIcon_ = static_cast<HICON>(LoadImageW(ModuleInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                           IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), 0));
  smallIcon_ = static_cast<HICON>(LoadImageW(ModuleInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                             IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

  // 5. Status line.
  ShowStatusLine(false, L"");

  // 6. Environment text font: SimSun 9 points at the screen's DPI.
  HDC screen = GetDC(nullptr);
  const int height = -MulDiv(90, GetDeviceCaps(screen, LOGPIXELSY), 720);
  ReleaseDC(nullptr, screen);
  envFont_ = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, L"宋体");
  if (HWND env = Item(IDC_ENV_TEXT)) SendMessageW(env, WM_SETFONT, reinterpret_cast<WPARAM>(envFont_), TRUE);
  // The panel describes the PC at once; the network is not checked yet.
  SystemEnvironment env;
  CollectEnvironment(env, 0);
  ShowEnvironmentText(env);
  uiThreadId_ = GetCurrentThreadId();
  workerTarget_.store(hwnd());

  // 7. Log views and their tabs.
  SetupLogView(View(ui::LogView::Summary));
  SetupLogView(View(ui::LogView::Detail));
  if (HWND tabs = Item(IDC_LOG_TABS)) {
    TabCtrl_DeleteAllItems(tabs);
    const bool english = IsEnglishUi();
    std::wstring brief = ui::InterfaceText(13, english);
    std::wstring detail = ui::InterfaceText(14, english);
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = brief.data();
    SendMessageW(tabs, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    item.pszText = detail.data();
    SendMessageW(tabs, TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&item));
    TabCtrl_SetCurSel(tabs, 0);
  }
  ShowWindow(View(ui::LogView::Summary), SW_SHOW);
  ShowWindow(View(ui::LogView::Detail), SW_HIDE);
  if (!languageDecision.empty())
    AddLogEntry(ui::LogView::Detail, languageDecision, languageDecision);

  // 8. Controls that start hidden or disabled.
  for (int id : kNeverShown)
    if (HWND c = Item(id)) ShowWindow(c, SW_HIDE);
  if (HWND c = Item(IDC_NORVA5_REPAIR)) EnableWindow(c, FALSE);
  if (HWND c = Item(IDC_NORVA4_REPAIR)) EnableWindow(c, FALSE);

  // 9, 10.
  ApplyUiLanguage();
  layoutReady_ = true;
  LayoutControls();

  // The PC is examined on a worker while the window already answers.
  if (examineAtStart && !StartWorker([](CMendaroDlg& d) { d.InitializationThread(); })) {
    LogError("UI", GetLastError(), L"start-up worker not started");
    EnableWindow(Item(IDC_NORVA5_REPAIR), TRUE);
    EnableWindow(Item(IDC_NORVA4_REPAIR), TRUE);
  }
  // Until N5 Repair is enabled the focus waits on the log tabs (never on the hidden button,
  // which is out of the tab order).
  SetFocus(Item(IDC_LOG_TABS));
  FocusFirstButton();
  return FALSE;  // the focus is set
}

void CMendaroDlg::FocusFirstButton() {
  HWND n5 = Item(IDC_NORVA5_REPAIR);
  HWND focus = GetFocus();
  if (!n5 || !IsWindowEnabled(n5) || (focus && focus != Item(IDC_LOG_TABS) && focus != hwnd())) return;
  SendMessageW(hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(n5), TRUE);
}

namespace {

// A multi-line edit in a dialog answers Escape with WM_CLOSE to its parent, which would end
// the window with its log; the read-only views have no use for Escape and swallow it.
LRESULT CALLBACK ViewKeys(HWND view, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if ((message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR) && wParam == VK_ESCAPE) return 0;
  return DefSubclassProc(view, message, wParam, lParam);
}

}  // namespace

void CMendaroDlg::SetupLogView(HWND view) {
  if (!view) return;
  SetWindowSubclass(view, &ViewKeys, 1, 0);
  // The default limit (32,767 characters) would silently drop later lines: take the largest.
  SendMessageW(view, EM_EXLIMITTEXT, 0, 0x7FFFFFFF);
  SendMessageW(view, EM_SETREADONLY, TRUE, 0);
  // Read-only: an undo history would only grow with the log.
  SendMessageW(view, EM_SETUNDOLIMIT, 0, 0);
  SendMessageW(view, EM_SETBKGNDCOLOR, 0, RGB(255, 255, 255));
  SendMessageW(view, EM_SETOPTIONS, ECOOP_OR, ECO_AUTOVSCROLL | ECO_SAVESEL);
  SendMessageW(view, EM_HIDESELECTION, TRUE, 0);
  CHARFORMAT2W cf = {};
  cf.cbSize = sizeof(cf);
  cf.dwMask = CFM_COLOR | CFM_BOLD | CFM_SIZE | CFM_FACE;
  cf.crTextColor = RGB(0, 0, 0);
  cf.yHeight = 180;
  lstrcpynW(cf.szFaceName, L"Microsoft YaHei UI", LF_FACESIZE);
  SendMessageW(view, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf));
}

void CMendaroDlg::ApplyUiLanguage() {
  const bool english = IsEnglishUi();
  SetWindowTextW(hwnd(), ui::WindowTitle(english).c_str());
  for (const ui::CaptionRow& c : ui::ControlCaptions())
    SetText(Item(c.controlId), ui::InterfaceText(c.row, english));
  for (const ui::OwnCaption& c : ui::OwnCaptions()) SetText(Item(c.controlId), english ? c.english : c.chinese);
  if (HMENU sys = GetSystemMenu(hwnd(), FALSE))
    ModifyMenuW(sys, IDM_ABOUTBOX, MF_BYCOMMAND | MF_STRING, IDM_ABOUTBOX, ui::AboutBox(english).menuItem.c_str());
  if (HWND tabs = Item(IDC_LOG_TABS); tabs && TabCtrl_GetItemCount(tabs) > 1) {
    for (int i = 0; i < 2; ++i) {
      std::wstring label = ui::InterfaceText(13 + i, english);
      TCITEMW item = {};
      item.mask = TCIF_TEXT;
      item.pszText = label.data();
      SendMessageW(tabs, TCM_SETITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
  }
  BuildMenuBar();
  LayoutControls();  // the buttons follow their new captions' widths
  // Both texts follow the language, with the values kept.
  ShowEnvironmentText(keptEnvironment_);
  ShowStatusLine(keptLocalIsNewer_, keptPublishedVersion_);
  RebuildLogView(ui::LogView::Summary);
  RebuildLogView(ui::LogView::Detail);
}

void CMendaroDlg::ShowEnvironmentText(const SystemEnvironment& env) {
  if (&env != &keptEnvironment_) keptEnvironment_ = env;
  SetText(Item(IDC_ENV_TEXT), EnvironmentSummaryText(keptEnvironment_, IsEnglishUi()));
}

void CMendaroDlg::ReportLowDiskSpace(const SystemEnvironment& env) {
  const std::wstring chinese = LowDiskWarningText(env, false);
  if (!chinese.empty()) AppendSummaryLine(chinese, LowDiskWarningText(env, true));
}

void CMendaroDlg::ShowStatusLine(bool localIsNewer, const std::wstring& publishedVersion) {
  keptLocalIsNewer_ = localIsNewer;
  if (&publishedVersion != &keptPublishedVersion_) keptPublishedVersion_ = publishedVersion;
  SetText(Item(IDC_STATUS_TEXT), ui::StatusLineText(localIsNewer, keptPublishedVersion_, IsEnglishUi()));
}

void CMendaroDlg::BuildMenuBar() {
  const bool english = IsEnglishUi();
  HMENU old = GetMenu(hwnd());

  HMENU bar = CreateMenu();
  for (const ui::MenuBarPopup& popup : ui::MenuBar()) {
    HMENU sub = CreatePopupMenu();
    for (const ui::MenuItem& item : popup.items) {
      if (item.commandId) {
        AppendMenuW(sub, MF_STRING, item.commandId, ui::InterfaceText(item.row, english).c_str());
        continue;
      }
      HMENU inner = CreatePopupMenu();
      for (const ui::MenuItem& leaf : item.items)
        AppendMenuW(inner, MF_STRING, leaf.commandId, ui::InterfaceText(leaf.row, english).c_str());
      AppendMenuW(sub, MF_POPUP, reinterpret_cast<UINT_PTR>(inner),
                  ui::InterfaceText(item.row, english).c_str());
    }
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub),
                ui::InterfaceText(popup.row, english).c_str());
  }
  CheckMenuItem(bar, ID_LANG_CHINESE, MF_BYCOMMAND | (english ? MF_UNCHECKED : MF_CHECKED));
  CheckMenuItem(bar, ID_LANG_ENGLISH, MF_BYCOMMAND | (english ? MF_CHECKED : MF_UNCHECKED));
  // The new bar replaces the old one in a single step: taking the old one off first would
  // grow the client area and shrink it again, and every resize makes the log views lay out
  // all their lines anew (a third of a second with thousands of lines).
  SetMenu(hwnd(), bar);
  if (old) DestroyMenu(old);
  menuBar_ = bar;
  DrawMenuBar(hwnd());
}

void CMendaroDlg::LayoutControls() {
  if (!layoutReady_ || !hwnd() || !IsWindow(hwnd())) return;
  RECT rc;
  GetClientRect(hwnd(), &rc);
  // Each caption measured in its button's own font, as it is drawn.
  std::map<int, int> captionWidths;
  for (int id : ui::CaptionSizedButtons()) {
    HWND button = Item(id);
    if (!button) continue;
    const int length = GetWindowTextLengthW(button);
    std::wstring caption(static_cast<size_t>(length) + 1, L'\0');
    caption.resize(static_cast<size_t>(GetWindowTextW(button, caption.data(), length + 1)));
    HDC dc = GetDC(button);
    if (!dc) continue;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(button, WM_GETFONT, 0, 0)));
    SIZE size = {};
    if (GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size))
      captionWidths[id] = size.cx;
    SelectObject(dc, old);
    ReleaseDC(button, dc);
  }
  auto places = ui::ComputeLayout(rc.right - rc.left, rc.bottom - rc.top, Dpi(), captionWidths);
  if (!places) return;
  for (const ui::ControlPlace& p : *places) {
    HWND c = Item(p.id);
    if (!c || p.width <= 0 || p.height <= 0) continue;
    MoveWindow(c, p.x, p.y, p.width, p.height, p.repaint ? TRUE : FALSE);
  }
  constexpr UINT kZOnly = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  for (HWND view : {View(ui::LogView::Summary), View(ui::LogView::Detail)})
    if (view) SetWindowPos(view, HWND_BOTTOM, 0, 0, 0, 0, kZOnly);
  for (int id : ui::LayoutZOrder())
    if (HWND c = Item(id)) SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, kZOnly);
  for (HWND view : {View(ui::LogView::Summary), View(ui::LogView::Detail)})
    if (view) InvalidateRect(view, nullptr, FALSE);
}

void CMendaroDlg::OnTabChanged() {
  HWND tabs = Item(IDC_LOG_TABS);
  const int sel = tabs ? TabCtrl_GetCurSel(tabs) : 0;
  ShowWindow(View(ui::LogView::Summary), sel == 0 ? SW_SHOW : SW_HIDE);
  ShowWindow(View(ui::LogView::Detail), sel == 1 ? SW_SHOW : SW_HIDE);
}

void CMendaroDlg::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd(), &ps);
  SendMessageW(hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int cx = GetSystemMetrics(SM_CXICON);
  const int cy = GetSystemMetrics(SM_CYICON);
  RECT rc;
  GetClientRect(hwnd(), &rc);
  const int x = (rc.right - rc.left - cx + 1) / 2;
  const int y = (rc.bottom - rc.top - cy + 1) / 2;
  DrawIcon(dc, x, y, bigIcon_);
  EndPaint(hwnd(), &ps);
}

void CMendaroDlg::OnSecretButton() {
  switch (gesture_.Click(os::os().clock().TickCount64())) {
    case ui::SecretGesture::Result::Show:
      ShowWindow(Item(IDC_SHA2_TEST), SW_SHOW);
      break;
    case ui::SecretGesture::Result::Hide:
      ShowWindow(Item(IDC_SHA2_TEST), SW_HIDE);
      break;
    case ui::SecretGesture::Result::None:
      break;
  }
}

void CMendaroDlg::OnChinese() {
  SetUiLanguage(UiLanguage::Chinese);
  ApplyUiLanguage();
}

void CMendaroDlg::OnEnglish() {
  SetUiLanguage(UiLanguage::English);
  ApplyUiLanguage();
}

void CMendaroDlg::OnCommand(int id) {
  switch (id) {
    case IDC_SECRET:
      OnSecretButton();
      break;
    case ID_LANG_CHINESE:
      OnChinese();
      break;
    case ID_LANG_ENGLISH:
      OnEnglish();
      break;
    case IDC_DETECT_OCCUPANCY:
      OnDetectOccupancy(*this);
      break;
    default:
      if (!OnDiagnosticCommand(id)) OnRepairCommand(id);
      break;
  }
}

void CMendaroDlg::RequestClose(INT_PTR result) {
  if (closePending_) return;
  if (ui::DecideWayOut(ui::WayOut::CloseBox, runningJobs_.load()) == ui::ExitStep::Now) {
    End(result);
    return;
  }
  // A job still runs: cutting it off half-way could leave the runtime half installed. Ask;
  // on yes the window goes away and the process ends when the last job has finished.
  const bool english = IsEnglishUi();
  const wchar_t* text =
      english ? L"An operation is still running.\nIf you close the window now, the operation "
                L"finishes in the background and Mendaro then exits.\n\nClose the window?"
              : L"当前操作仍在进行中。\n现在关闭窗口，操作会在后台继续完成，然后程序退出。\n\n是否关闭窗口？";
  const std::wstring caption = ui::WindowTitle(english);
  if (MessageBoxW(hwnd(), text, caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
      IDYES)
    return;
  closePending_ = true;
  closeResult_ = result;
  if (runningJobs_.load() == 0) {
    End(result);
    return;
  }
  ShowWindow(hwnd(), SW_HIDE);
}

void CMendaroDlg::OnWorkerDone() {
  if (runningJobs_.load() != 0) return;
  SetShutdownBlock(nullptr);
  if (closePending_) End(closeResult_);
}

void CMendaroDlg::SetShutdownBlock(const wchar_t* reason) {
  // From Windows Vista; the reason is what the sign-out screen shows beside the program.
  using CreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
  using DestroyFn = BOOL(WINAPI*)(HWND);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  static const CreateFn create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "ShutdownBlockReasonCreate")));
  static const DestroyFn destroy = reinterpret_cast<DestroyFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "ShutdownBlockReasonDestroy")));
  if (reason) {
    if (create) create(hwnd(), reason);
    shutdownBlocked_ = true;
  } else if (shutdownBlocked_) {
    if (destroy) destroy(hwnd());
    shutdownBlocked_ = false;
  }
}

bool CMendaroDlg::OnQueryEndSession() {
  if (ui::DecideWayOut(ui::WayOut::SessionQuery, runningJobs_.load()) == ui::ExitStep::Now) return true;
  const TextPair why = ui::RefusalText(ui::WayOut::SessionQuery);
  const std::wstring& text = IsEnglishUi() ? why.english : why.chinese;
  SetShutdownBlock(text.c_str());
  LogInfo("UI", L"session end refused while %d job(s) run", runningJobs_.load());
  return false;
}

void CMendaroDlg::OnEndSession(bool ending) {
  if (!ending) {
    SetShutdownBlock(nullptr);
    return;
  }
  if (ui::DecideWayOut(ui::WayOut::SessionEnding, runningJobs_.load()) == ui::ExitStep::Now) return;
  // The session ends anyway: the process may go once this returns, so the last job is
  // waited for here. The workers still send to this thread, so its messages keep flowing.
  LogInfo("UI", L"session ending: waiting for %d job(s)", runningJobs_.load());
  closePending_ = true;
  ShowWindow(hwnd(), SW_HIDE);
  while (runningJobs_.load() != 0) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

bool CMendaroDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED && layoutReady_) {
        LayoutControls();
        // The dialog class does not redraw itself when it shrinks, and the views move without
        // repaint: without this, stale pieces of the old places stay on screen.
        RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      }
      return true;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      ui::MinimumSize min = ui::MinimumTrackSize(Dpi());
      info->ptMinTrackSize.x = min.width;
      info->ptMinTrackSize.y = min.height;
      return true;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      if (hdr->idFrom == IDC_LOG_TABS && hdr->code == TCN_SELCHANGE) {
        OnTabChanged();
        return true;
      }
      return false;
    }
    case WM_PAINT:
      if (!IsIconic(hwnd())) return false;
      OnPaint();
      return true;
    case WM_QUERYENDSESSION:
      *result = OnQueryEndSession() ? TRUE : FALSE;
      return true;
    case WM_ENDSESSION:
      OnEndSession(wParam != FALSE);
      return true;
    case WM_QUERYDRAGICON:
      *result = reinterpret_cast<LRESULT>(bigIcon_);
      return true;
    case WM_CLOSE:  // the close box, the system menu's Close, Alt+F4
      RequestClose(IDCANCEL);
      *result = 0;
      return true;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(hwnd());
        about.DoModal();
        return true;
      }
      return false;
    case WM_TIMER:
      OnTimer(wParam);
      return true;
    case WM_COMMAND:
      if (lParam == 0 || HIWORD(wParam) == BN_CLICKED) {
        const int id = LOWORD(wParam);
        if (id == IDOK || id == IDCANCEL) return Dialog::OnMessage(message, wParam, lParam, result);
        OnCommand(id);
        return true;
      }
      return false;
    case ui::kWmLogLine: {
      std::unique_ptr<TextPair> pair(reinterpret_cast<TextPair*>(lParam));
      if (pair)
        AddLogEntry(wParam == 0 ? ui::LogView::Summary : ui::LogView::Detail, pair->chinese,
                    pair->english);
      *result = 1;  // the pair was taken
      return true;
    }
    case ui::kWmActivityBegin:
      OnActivityBegin(reinterpret_cast<TextPair*>(lParam));
      *result = 1;  // the pair was taken
      return true;
    case ui::kWmActivityUpdate:
      OnActivityUpdate(wParam != 0, reinterpret_cast<TextPair*>(lParam));
      *result = 1;
      return true;
    case ui::kWmActivityEnd:
      OnActivityEnd(reinterpret_cast<TextPair*>(lParam));
      *result = 1;
      return true;
    case ui::kWmInitBegin:
      OnInitBegin();
      return true;
    case ui::kWmInitProgressEnd:
      OnInitProgressEnd();
      return true;
    case ui::kWmListDongles:
      // The start-up sends what it has read of the dongles.
      ListDongleInfoCatchingAll(reinterpret_cast<const StartupDongles*>(lParam));
      return true;
    case ui::kWmInitResult:
      OnInitResult(reinterpret_cast<StartupResult*>(lParam));
      *result = 1;  // the record was taken
      return true;
    case ui::kWmWorkerDone:
      OnWorkerDone();
      return true;
    case ui::kWmRunOnInterfaceThread:
      // A job of a worker run here: what it throws must not end the interface thread.
      if (lParam) RunCatchingAll("UI", *reinterpret_cast<std::function<void()>*>(lParam));
      return true;
    case WM_DESTROY:
      DeleteInstallerAtExit();
      workerTarget_.store(nullptr);
      KillTimer(hwnd(), ui::kActivityTimerId);
      DropPendingLines();
      return false;
    default:
      return Dialog::OnMessage(message, wParam, lParam, result);
  }
}

}  // namespace mendaro::win32ui
