// Timing of the real log views under wine64 (Google Benchmark is not available for MinGW):
// the language switch of a view holding 5,000 entries, and appending a line to a view that
// already holds many. Prints milliseconds; run by hand:
//   wine64 build/win64/bin/log_view_timing.exe
#include <windows.h>

#include <cstdio>
#include <vector>

#include "bench/sample_lines.h"
#include "core/ui_language.h"
#include "os/win32/Win32Os.h"
#include "ui/win32/mendaro_dlg.h"

using mendaro::ui::LogView;
using mendaro::win32ui::CMendaroDlg;

namespace {

// Converts two performance-counter readings to milliseconds; the counter frequency is queried
// once, on the first call, and kept in the function-local static. Example: 10,000 ticks apart at a
// 10,000,000 Hz frequency gives 1000 * 10000 / 10000000 = 1 ms.
double Ms(LARGE_INTEGER a, LARGE_INTEGER b) {
  static LARGE_INTEGER f = [] {
    LARGE_INTEGER q;
    QueryPerformanceFrequency(&q);
    return q;
  }();
  return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

LARGE_INTEGER Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t;
}

// Posted from OnInitDialog, so Run starts only once the modal loop is handling messages, with the
// dialog fully set up.
constexpr UINT kRun = WM_APP + 1;
constexpr int kEntries = 5000;

class TimingDlg : public CMendaroDlg {
 public:
  TimingDlg() { examineAtStart = false; }

 protected:
  BOOL OnInitDialog() override {
    BOOL r = CMendaroDlg::OnInitDialog();
    PostMessageW(hwnd(), kRun, 0, 0);
    return r;
  }
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    // Every other message goes to the base dialog; kRun runs the whole measurement on the
    // interface thread, then WM_CLOSE lets DoModal return.
    if (message != kRun) return CMendaroDlg::OnMessage(message, wParam, lParam, result);
    Run();
    PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    return true;
  }

 private:
  void Run() {
    mendaro::SetUiLanguage(mendaro::UiLanguage::Chinese);
    ApplyUiLanguage();
    std::vector<double> append;
    for (int i = 0; i < kEntries; ++i) {
      LARGE_INTEGER a = Now();
      AddLogEntry(LogView::Detail, bench::SampleLine(i), L"");
      append.push_back(Ms(a, Now()));
    }
    auto average = [&](int from, int to) {
      double sum = 0;
      for (int i = from; i < to; ++i) sum += append[i];
      return sum / (to - from);
    };
    printf("append: lines 1-100 average %.3f ms, lines 4901-5000 average %.3f ms, the 5000th %.3f ms\n",
           average(0, 100), average(kEntries - 100, kEntries), append.back());

    for (auto language : {mendaro::UiLanguage::English, mendaro::UiLanguage::Chinese}) {
      // The language is set before the clock starts, so only the detail view's rebuild is timed,
      // not captions or menu.
      mendaro::SetUiLanguage(language);
      LARGE_INTEGER a = Now();
      RebuildLogView(LogView::Detail);
      double ms = Ms(a, Now());
      printf("rebuild of %d entries in %s: %.1f ms\n", kEntries,
             language == mendaro::UiLanguage::English ? "English" : "Chinese", ms);
    }
    mendaro::SetUiLanguage(mendaro::UiLanguage::English);
    LARGE_INTEGER a = Now();
    ApplyUiLanguage();  // what the menu command does: captions, menu bar, both views
    printf("whole language switch (ApplyUiLanguage) with %d entries: %.1f ms\n", kEntries, Ms(a, Now()));
    a = Now();
    // One more append, to compare with the averages above once the view has been rebuilt.
    AddLogEntry(LogView::Detail, bench::SampleLine(kEntries), L"");
    printf("append after the switch (entry %d): %.3f ms\n", kEntries + 1, Ms(a, Now()));
    fflush(stdout);
  }
};

}  // namespace

int wmain() {
  win32::HardenProcess();
  // Static, so the installed object outlives the dialog and everything it calls.
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  // Loaded before DoModal so the rich edit window class exists when the dialog's views are
  // created.
  LoadLibraryW(L"riched20.dll");
  TimingDlg dlg;
  dlg.DoModal();
  return 0;
}
