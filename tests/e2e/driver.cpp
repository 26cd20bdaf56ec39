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
#include <string>
#include <vector>

#include "ui/model/layout.h"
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

int CheckLayout(HWND main) {
  RECT client;
  GetClientRect(main, &client);
  auto places = mendaro::ui::ComputeLayout(client.right, client.bottom, Dpi(main));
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
    EnumChildWindows(
        box,
        [](HWND child, LPARAM out) -> BOOL {
          *reinterpret_cast<std::wstring*>(out) += TextOf(child) + L"\n";
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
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
