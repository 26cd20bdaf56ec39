// Drives the Mendaro main window from a second process:
//   e2e_driver wait                     wait (30 s) until the window and its views exist
//   e2e_driver title | text <id>        print a caption or a control's text (UTF-8)
//   e2e_driver tab-label <index>        print a tab label (read through memory in the target)
//   e2e_driver visible <id>             print 1 or 0
//   e2e_driver click <id> [times]       BM_CLICK
//   e2e_driver command <id>             WM_COMMAND (menu ids)
//   e2e_driver tab <index>              select a tab as a click would (TCN_SELCHANGE)
//   e2e_driver resize <width> <height>  the whole window, then check-layout
//   e2e_driver check-layout             compare every control's place with the layout rules
//                                       (caption-sized buttons with their measured captions)
//   e2e_driver key <id> <virtual key>   the key pressed and released on that control, through
//                                       the dialog's own message loop
//   e2e_driver focus                    the id of the control that has the keyboard focus
//   e2e_driver log-order <id> <zh|en>   the view's lines (after the language decision) are
//                                       the newest UI lines of today's repair log, in order, as
//                                       the language shows them (the English twin, else the
//                                       tables); the first difference on stderr
//   e2e_driver close                    WM_CLOSE and wait (10 s) until the window is gone
//   e2e_driver box-text <caption>       wait (60 s) for a message box, print its text
//   e2e_driver box-answer <caption> <button id>   press a button of that message box
//   e2e_driver box-all <caption>        wait (60 s) for that dialog, print the text of every
//                                       control in it, one after the other (a task dialog's
//                                       content and its buttons)
//   e2e_driver enabled <id>            1 when the control is enabled, else 0
//   e2e_driver box-item <caption> <id>  wait (60 s) for that dialog, print a control's text
//   e2e_driver wait-enabled <id>        wait (120 s) until a control is enabled
//   e2e_driver watch-enabled <ready file> <id>...   started before the program: says it is
//                                       ready (the file), then waits (120 s) for the window and
//                                       every control enabled, checking every 5 ms, and prints
//                                       the wall-clock time it saw that, in Unix milliseconds
//                                       (the benchmark's end mark, without this process's own
//                                       start or a 100 ms poll in it)
// Exit code 0 on success; failures print a reason on stderr.
#include <windows.h>
#include <commctrl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ui/model/layout.h"
#include "ui/model/log_model.h"
#include "ui/res/resource.h"

namespace {

void Print(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                              0, nullptr, nullptr);
  std::string bytes(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  bytes += "\n";
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

int Fail(const char* what) {
  fprintf(stderr, "e2e_driver: %s\n", what);
  return 1;
}

BOOL CALLBACK FindMain(HWND hwnd, LPARAM param) {
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (lstrcmpW(cls, L"#32770") != 0) return TRUE;
  if (!GetDlgItem(hwnd, IDC_LOG_TABS) || !GetDlgItem(hwnd, IDC_DETAIL_VIEW)) return TRUE;
  *reinterpret_cast<HWND*>(param) = hwnd;
  return FALSE;
}

HWND MainWindow() {
  HWND found = nullptr;
  EnumWindows(&FindMain, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring TextOf(HWND hwnd) {
  // WM_GETTEXT is marshalled across processes, rich edits included.
  LRESULT n = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  LRESULT got = SendMessageW(hwnd, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(got));
  return s;
}

int Dpi(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  auto f = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = f ? f(hwnd) : 0;
  return dpi ? static_cast<int>(dpi) : 96;
}

// Tab labels live in the other process: TCM_GETITEMW needs its item and buffer there.
bool TabLabel(HWND tabs, int index, std::wstring* label) {
  DWORD pid = 0;
  GetWindowThreadProcessId(tabs, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return false;
  constexpr size_t kChars = 256;
  const size_t size = sizeof(TCITEMW) + kChars * sizeof(wchar_t);
  auto* remote = static_cast<char*>(
      VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  bool ok = false;
  if (remote) {
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(TCITEMW));
    item.cchTextMax = kChars;
    std::vector<wchar_t> buffer(kChars, L'\0');
    if (WriteProcessMemory(process, remote, &item, sizeof(item), nullptr) &&
        SendMessageW(tabs, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(remote)) &&
        ReadProcessMemory(process, remote + sizeof(TCITEMW), buffer.data(),
                          kChars * sizeof(wchar_t), nullptr)) {
      buffer.back() = L'\0';
      *label = buffer.data();
      ok = true;
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  CloseHandle(process);
  return ok;
}

// Each caption-sized button's caption measured here in the dialog's font (the template's
// 9-point "MS Shell Dlg", made the way the dialog manager makes it): a font handle of the
// other process means nothing in this one.
std::map<int, int> CaptionWidths(HWND main) {
  std::map<int, int> widths;
  HDC screen = GetDC(nullptr);
  const int pixelsPerInch = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  HFONT font = CreateFontW(-MulDiv(9, pixelsPerInch, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, L"MS Shell Dlg");
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  for (int id : mendaro::ui::CaptionSizedButtons()) {
    HWND button = GetDlgItem(main, id);
    if (!button) continue;
    const std::wstring caption = TextOf(button);
    SIZE size = {};
    if (GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size)) widths[id] = size.cx;
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  return widths;
}

// Today's repair-log info file, decoded; the UI lines with their English twins.
std::vector<std::pair<std::wstring, std::wstring>> UiLogLines() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t path[MAX_PATH];
  swprintf(path, MAX_PATH, L"C:\\ProgramData\\korvel\\RepairLog\\N5\\info_%04d%02d%02d.log", t.wYear,
           t.wMonth, t.wDay);
  std::vector<std::pair<std::wstring, std::wstring>> lines;
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return lines;
  std::string bytes;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n) bytes.append(buf, n);
  CloseHandle(f);
  std::wstring text(bytes.size(), L'\0');
  text.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                      text.data(), static_cast<int>(text.size()))));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring l = text.substr(start, end - start);
    start = end + 1;
    if (!l.empty() && l.back() == L'\r') l.pop_back();
    const size_t ui = l.find(L"] [UI] "), en = l.find(L"] [UI-en] ");
    if (ui == 20) lines.push_back({l.substr(27), L""});
    else if (en == 20 && !lines.empty()) lines.back().second = l.substr(30);
  }
  return lines;
}

int LogOrder(const std::wstring& viewText, bool english) {
  std::vector<std::wstring> shown;
  size_t start = 0;
  while (start < viewText.size()) {
    size_t end = viewText.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = viewText.size();
    std::wstring l = viewText.substr(start, end - start);
    start = end + 1;
    if (l.size() >= 11 && l[0] == L'[' && l[9] == L']') l = l.substr(11);
    if (!l.empty()) shown.push_back(l);
  }
  // The language decision is the window's own first line, not a line of the log.
  if (!shown.empty() && shown[0].rfind(L"UI language auto:", 0) == 0) shown.erase(shown.begin());
  std::vector<std::wstring> logged;
  for (const auto& [zh, en] : UiLogLines()) {
    const std::wstring as = english ? mendaro::ui::EnglishOrTranslation(zh, en) : zh;
    size_t s = 0;
    while (s <= as.size()) {
      size_t e = as.find(L'\n', s);
      if (e == std::wstring::npos) e = as.size();
      std::wstring l = as.substr(s, e - s);
      if (!l.empty() && l.back() == L'\r') l.pop_back();
      if (!l.empty()) logged.push_back(l);
      s = e + 1;
    }
  }
  if (shown.empty() || logged.size() < shown.size())
    return Fail(("the view holds more lines than the log (" + std::to_string(shown.size()) + " > " +
                 std::to_string(logged.size()) + ")").c_str());
  const size_t offset = logged.size() - shown.size();
  for (size_t i = 0; i < shown.size(); ++i)
    if (shown[i] != logged[offset + i]) {
      Print(L"view line " + std::to_wstring(i + 1) + L": " + shown[i] + L"\n  log line: " + logged[offset + i] + L"\n");
      return Fail("the view and the log differ");
    }
  Print(std::to_wstring(shown.size()) + L" lines in the log's order");
  return 0;
}

int CheckLayout(HWND main) {
  RECT client;
  GetClientRect(main, &client);
  const std::map<int, int> captions = CaptionWidths(main);
  auto places = mendaro::ui::ComputeLayout(client.right, client.bottom, Dpi(main), captions);
  if (!places) return Fail("client area below the design size");
  int bad = 0;
  for (const auto& p : *places) {
    HWND c = GetDlgItem(main, p.id);
    if (!c) continue;
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    if (r.left != p.x || r.top != p.y || r.right - r.left != p.width ||
        r.bottom - r.top != p.height) {
      fprintf(stderr, "e2e_driver: control %d at %ld,%ld %ldx%ld, expected %d,%d %dx%d\n", p.id,
              r.left, r.top, r.right - r.left, r.bottom - r.top, p.x, p.y, p.width, p.height);
      ++bad;
    }
  }
  Print(L"client " + std::to_wstring(client.right) + L"x" + std::to_wstring(client.bottom) +
        L" dpi " + std::to_wstring(Dpi(main)));
  return bad ? 1 : 0;
}

struct BoxSearch {
  HWND main;
  const wchar_t* caption;
  HWND found;
};

BOOL CALLBACK FindBox(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (hwnd == search->main || lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(hwnd)) return TRUE;
  if (TextOf(hwnd) != search->caption) return TRUE;
  search->found = hwnd;
  return FALSE;
}

HWND WaitForBox(HWND main, const wchar_t* caption) {
  for (int i = 0; i < 600; ++i) {
    BoxSearch search{main, caption, nullptr};
    EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      Sleep(300);  // let it finish drawing (screenshots)
      return search.found;
    }
    Sleep(100);
  }
  return nullptr;
}

}  // namespace

// EnumChildWindows' callback (a stdcall function: the i686 build cannot pass a lambda).
BOOL CALLBACK AppendChildText(HWND child, LPARAM out) {
  *reinterpret_cast<std::wstring*>(out) += TextOf(child) + L"\n";
  return TRUE;
}

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) return Fail("no command");
  const std::wstring cmd = argv[1];
  auto arg = [&](int i) { return i < argc ? _wtoi(argv[i]) : 0; };

  if (cmd == L"watch-enabled") {
    if (argc < 4) return Fail("ready file or control missing");
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return Fail("cannot write the ready file");
    CloseHandle(ready);
    const ULONGLONG until = GetTickCount64() + 120000;
    HWND main = nullptr;
    int next = 3;
    while (GetTickCount64() < until) {
      if (!main || !IsWindow(main)) {
        main = MainWindow();
        if (main && !IsWindowVisible(main)) main = nullptr;
      }
      while (main && next < argc) {
        HWND c = GetDlgItem(main, arg(next));
        if (!c || !IsWindowEnabled(c)) break;
        ++next;
      }
      if (main && next == argc) {
        FILETIME now;
        GetSystemTimePreciseAsFileTime(&now);
        const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        Print(std::to_wstring((ticks - 116444736000000000ULL) / 10000));  // 100 ns since 1601
        return 0;
      }
      Sleep(5);
    }
    return Fail("window or controls not ready within 120 s");
  }

  if (cmd == L"wait") {
    for (int i = 0; i < 600; ++i) {
      HWND main = MainWindow();
      if (main && IsWindowVisible(main)) return 0;
      Sleep(100);
    }
    return Fail("no main window within 60 s");
  }

  HWND main = MainWindow();
  if (!main) return Fail("main window not found");

  if (cmd == L"title") {
    Print(TextOf(main));
  } else if (cmd == L"text") {
    HWND c = GetDlgItem(main, arg(2));
    if (!c) return Fail("no such control");
    Print(TextOf(c));
  } else if (cmd == L"tab-label") {
    std::wstring label;
    if (!TabLabel(GetDlgItem(main, IDC_LOG_TABS), arg(2), &label)) return Fail("tab label unreadable");
    Print(label);
  } else if (cmd == L"visible") {
    HWND c = GetDlgItem(main, arg(2));
    if (!c) return Fail("no such control");
    Print(IsWindowVisible(c) ? L"1" : L"0");
  } else if (cmd == L"click") {
    HWND c = GetDlgItem(main, arg(2));
    if (!c) return Fail("no such control");
    int times = argc > 3 ? arg(3) : 1;
    for (int i = 0; i < times; ++i) SendMessageW(c, BM_CLICK, 0, 0);
  } else if (cmd == L"command") {
    SendMessageW(main, WM_COMMAND, MAKEWPARAM(arg(2), 0), 0);
  } else if (cmd == L"tab") {
    HWND tabs = GetDlgItem(main, IDC_LOG_TABS);
    SendMessageW(tabs, TCM_SETCURFOCUS, arg(2), 0);
  } else if (cmd == L"resize") {
    SetWindowPos(main, nullptr, 0, 0, arg(2), arg(3), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return CheckLayout(main);
  } else if (cmd == L"check-layout") {
    return CheckLayout(main);
  } else if (cmd == L"key") {
    HWND c = GetDlgItem(main, arg(2));
    if (!c) return Fail("no such control");
    PostMessageW(c, WM_KEYDOWN, static_cast<WPARAM>(arg(3)), 1);
    PostMessageW(c, WM_KEYUP, static_cast<WPARAM>(arg(3)), 0xC0000001);
    Sleep(500);  // posted: handled after this returns
    if (!IsWindow(main)) return Fail("the window is gone");
  } else if (cmd == L"focus") {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) return Fail("no thread info");
    Print(info.hwndFocus ? std::to_wstring(GetDlgCtrlID(info.hwndFocus)) : L"none");
  } else if (cmd == L"log-order") {
    if (argc < 4) return Fail("view or language missing");
    HWND c = GetDlgItem(main, arg(2));
    if (!c) return Fail("no such control");
    return LogOrder(TextOf(c), std::wstring(argv[3]) == L"en");
  } else if (cmd == L"close") {
    PostMessageW(main, WM_CLOSE, 0, 0);
    for (int i = 0; i < 100; ++i) {
      if (!IsWindow(main)) return 0;
      Sleep(100);
    }
    return Fail("window still there 10 s after WM_CLOSE");
  } else if (cmd == L"enabled") {
    HWND c = GetDlgItem(main, arg(2));
    if (!c) return Fail("no such control");
    Print(IsWindowEnabled(c) ? L"1" : L"0");
  } else if (cmd == L"box-item") {
    if (argc < 4) return Fail("caption or control missing");
    HWND box = WaitForBox(main, argv[2]);
    if (!box) return Fail("no dialog with that caption within 60 s");
    Print(TextOf(GetDlgItem(box, arg(3))));
  } else if (cmd == L"box-all") {
    if (argc < 3) return Fail("caption missing");
    HWND box = WaitForBox(main, argv[2]);
    if (!box) return Fail("no dialog with that caption within 60 s");
    std::wstring all;
    EnumChildWindows(box, AppendChildText, reinterpret_cast<LPARAM>(&all));
    Print(all);
  } else if (cmd == L"box-text" || cmd == L"box-answer") {
    if (argc < 3) return Fail("caption missing");
    HWND box = WaitForBox(main, argv[2]);
    if (!box) return Fail("no message box with that caption within 60 s");
    if (cmd == L"box-text") {
      // The text of a message box is its static control 0xFFFF.
      Print(TextOf(GetDlgItem(box, 0xFFFF)));
    } else {
      HWND button = GetDlgItem(box, arg(3));
      if (!button) return Fail("no such button in the box");
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(arg(3), BN_CLICKED), reinterpret_cast<LPARAM>(button));
      for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(100);
      if (IsWindow(box)) return Fail("the box is still open");
    }
  } else if (cmd == L"wait-enabled") {
    HWND c = GetDlgItem(main, arg(2));
    if (!c) return Fail("no such control");
    for (int i = 0; i < 1200; ++i) {
      if (IsWindowEnabled(c)) return 0;
      Sleep(100);
    }
    return Fail("control still disabled after 120 s");
  } else {
    return Fail("unknown command");
  }
  return 0;
}
