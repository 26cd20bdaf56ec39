// The main window's worker protocol against the real dialog under Wine: lines and activity
// messages from worker threads, the views' text limit, and closing while a job runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <richedit.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/ui_language.h"
#include "net/self_update.h"
#include "os/text.h"
#include "os/win32/Win32Os.h"
#include "ui/model/log_model.h"
#include "ui/model/messages.h"
#include "ui/res/resource.h"
#include "ui/win32/lock_detect_prompt_dlg.h"
#include "ui/win32/mendaro_dlg.h"

using mendaro::win32ui::CMendaroDlg;
using mendaro::ui::LogView;

namespace {

std::wstring ViewText(HWND view) {
  LRESULT n = SendMessageW(view, WM_GETTEXTLENGTH, 0, 0);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  s.resize(static_cast<size_t>(SendMessageW(view, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()))));
  return s;
}

// What a view shows, read back as the control holds it: its text (paragraph ends as CR), the
// format of each paragraph's text, and where the caret is.
struct ViewState {
  std::wstring text;
  long length = 0;
  CHARRANGE caret = {-2, -2};
  struct Paragraph {
    bool uniform = false;  // one size, colour, face and bold state over the whole line
    COLORREF colour = 0;
    bool bold = false;
    LONG height = 0;
    std::wstring face;
  };
  std::vector<Paragraph> paragraphs;
};

ViewState ReadView(HWND view) {
  ViewState s;
  GETTEXTLENGTHEX len = {GTL_NUMCHARS | GTL_PRECISE, 1200};
  s.length = static_cast<long>(SendMessageW(view, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&len), 0));
  SendMessageW(view, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&s.caret));
  s.text.assign(static_cast<size_t>(s.length) + 1, L'\0');
  TEXTRANGEW range = {{0, s.length}, s.text.data()};
  s.text.resize(static_cast<size_t>(SendMessageW(view, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range))));
  long start = 0;
  for (long i = 0; i < static_cast<long>(s.text.size()); ++i) {
    if (s.text[i] != L'\r') continue;
    CHARRANGE r = {start, i};
    SendMessageW(view, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
    CHARFORMAT2W cf = {};
    cf.cbSize = sizeof(cf);
    SendMessageW(view, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    const DWORD all = CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_BOLD;
    s.paragraphs.push_back({(cf.dwMask & all) == all, cf.crTextColor, (cf.dwEffects & CFE_BOLD) != 0,
                            cf.yHeight, cf.szFaceName});
    start = i + 1;
  }
  SendMessageW(view, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&s.caret));
  return s;
}

constexpr UINT kReady = WM_APP + 1;
constexpr UINT kJobPosted = WM_APP + 2;
constexpr UINT kCloseWhenIdle = WM_APP + 3;

// A dialog that runs test bodies on the interface thread: once it is up, and when a job
// posts kJobPosted (after its own posted lines, so those have been handled by then).
class TestDlg : public CMendaroDlg {
 public:
  TestDlg() { examineAtStart = false; }
  std::function<void(TestDlg&)> onReady;
  std::function<void(TestDlg&)> onJobPosted;

 protected:
  BOOL OnInitDialog() override {
    BOOL r = CMendaroDlg::OnInitDialog();
    PostMessageW(hwnd(), kReady, 0, 0);
    return r;
  }
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (message == kReady) {
      if (onReady) onReady(*this);
      return true;
    }
    if (message == kJobPosted) {
      if (onJobPosted) onJobPosted(*this);
      return true;
    }
    if (message == kCloseWhenIdle) {
      // Closes without the running-job question once the job has let go of the dialog.
      if (RunningJobs() == 0) {
        PostMessageW(hwnd(), WM_CLOSE, 0, 0);
      } else {
        Sleep(5);
        PostMessageW(hwnd(), kCloseWhenIdle, 0, 0);
      }
      return true;
    }
    return CMendaroDlg::OnMessage(message, wParam, lParam, result);
  }
};

// Answers the question box the dialog shows (found by its owner) with the given button.
void AnswerBoxOf(HWND owner, int button, std::atomic<bool>* answered) {
  for (int i = 0; i < 200 && !*answered; ++i) {
    Sleep(50);
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
      if (GetWindow(box, GW_OWNER) == owner && IsWindowVisible(box)) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        *answered = true;
        return;
      }
    }
  }
}

// The text of the first visible message box the window owns (the box's static text), once
// one is shown (10 s at most); empty when none came.
std::wstring BoxTextOf(HWND owner) {
  for (int i = 0; i < 200; ++i) {
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
      if (GetWindow(box, GW_OWNER) != owner || !IsWindowVisible(box)) continue;
      wchar_t text[1024] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 1024);
      return text;
    }
    Sleep(50);
  }
  return L"";
}

// Until no box of the window is left and the window's thread has handled what came before
// (a message sent to it returns only once its own handler has run to its end).
void WaitUntilBoxesGoneAndHandled(HWND owner) {
  for (int i = 0; i < 500; ++i) {
    bool any = false;
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr)
      if (GetWindow(box, GW_OWNER) == owner && IsWindowVisible(box)) any = true;
    if (!any) break;
    Sleep(10);
  }
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(owner, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored);
}

// The close box as a user would use it: once the window is on screen (a modal dialog shows
// itself when its queue first runs empty, which would undo an earlier hide).
void CloseOnceShown(HWND dialog) {
  for (int i = 0; i < 500 && !IsWindowVisible(dialog); ++i) Sleep(10);
  Sleep(100);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
}

class WindowProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static win32::Win32Os machine;
    os::InstallOs(&machine);
    LoadLibraryW(L"riched20.dll");
  }
};

}  // namespace

TEST_F(WindowProtocol, WorkerLinesAndActivityReachTheViews) {
  TestDlg dlg;
  std::wstring summary, detail;
  size_t detailEntries = 0;
  dlg.onReady = [&](TestDlg& d) {
    d.StartWorker([&](CMendaroDlg& w) {
      w.BeginActivity(L"正在一键修复Norva5", L"");
      for (int i = 0; i < 3; ++i) w.AppendDetailLine(L"步骤 " + std::to_wstring(i), L"");
      mendaro::ProgressSink sink = w.MakeSink();
      sink.onProgress(nullptr, 42, sink.userData);
      // The activity line with its percentage is the last summary line while it runs.
      w.AppendSummaryLine(L"kv 安装失败\r\n", L"");
      w.EndActivity(true, L"Norva5修复成功", L"Norva5 repair succeeded");
      PostMessageW(w.hwnd(), kJobPosted, 0, 0);
    });
  };
  dlg.onJobPosted = [&](TestDlg& d) {
    summary = ViewText(GetDlgItem(d.hwnd(), IDC_SUMMARY_VIEW));
    detail = ViewText(GetDlgItem(d.hwnd(), IDC_DETAIL_VIEW));
    PostMessageW(d.hwnd(), kCloseWhenIdle, 0, 0);
  };
  dlg.DoModal();
  detailEntries = dlg.Entries(LogView::Detail).size();

  // Detail: the language decision (first start only), three steps, the final line.
  EXPECT_NE(detail.find(L"] 步骤 0\r"), std::wstring::npos) << detail.size();
  EXPECT_NE(detail.find(L"] 步骤 2\r"), std::wstring::npos);
  EXPECT_NE(detail.find(L"Norva5修复成功"), std::wstring::npos);
  EXPECT_GE(detailEntries, 4u);
  // Summary: the failed line once, without its CR LF, the final line; the activity line is gone.
  EXPECT_NE(summary.find(L"] kv 安装失败\r"), std::wstring::npos);
  EXPECT_EQ(summary.find(L"处理中"), std::wstring::npos);
  EXPECT_EQ(summary.find(L"正在一键修复Norva5"), std::wstring::npos);
  EXPECT_NE(summary.find(L"Norva5修复成功"), std::wstring::npos);
}

TEST_F(WindowProtocol, AJobThatThrowsEndsItsActivityWithTheFailurePair) {
  TestDlg dlg;
  std::wstring summary, detail;
  dlg.onReady = [&](TestDlg& d) {
    d.StartWorker(
        [&](CMendaroDlg& w) {
          w.BeginActivity(L"正在一键修复Norva5", L"");
          w.AppendDetailLine(L"开始", L"");
          throw std::runtime_error("boom in the repair");
        },
        {L"Norva5修复失败", L"Norva5 repair failed"});
  };
  dlg.onJobPosted = [&](TestDlg& d) {
    summary = ViewText(GetDlgItem(d.hwnd(), IDC_SUMMARY_VIEW));
    detail = ViewText(GetDlgItem(d.hwnd(), IDC_DETAIL_VIEW));
    PostMessageW(d.hwnd(), WM_CLOSE, 0, 0);
  };
  // The worker's end reaches the window after the failure line; then the views are read.
  std::thread watcher([&] {
    for (int i = 0; i < 500 && !dlg.hwnd(); ++i) Sleep(10);
    for (int i = 0; i < 500; ++i) {
      Sleep(10);
      if (dlg.hwnd() && dlg.RunningJobs() == 0 && !dlg.Entries(LogView::Detail).empty()) break;
    }
    Sleep(200);
    PostMessageW(dlg.hwnd(), kJobPosted, 0, 0);
  });
  dlg.DoModal();
  watcher.join();
  // The process is still here, the activity line is gone and the last line is the failure.
  EXPECT_EQ(dlg.RunningJobs(), 0);
  EXPECT_NE(summary.find(L"] Norva5修复失败\r"), std::wstring::npos) << std::string(summary.begin(), summary.end());
  EXPECT_EQ(summary.find(L"正在一键修复Norva5"), std::wstring::npos);
  EXPECT_NE(detail.find(L"] Norva5修复失败\r"), std::wstring::npos);
  const os::LocalTime t = os::os().clock().Now();
  uint32_t e = 0;
  auto log = os::os().files().ReadAll(
      L"C:\\ProgramData\\korvel\\RepairLog\\N5\\error_" + std::to_wstring(t.year * 10000 + t.month * 100 + t.day) +
          L".log",
      &e);
  ASSERT_TRUE(log.has_value()) << e;
  EXPECT_NE(log->find("[WorkerMain] uncaught exception: boom in the repair"), std::string::npos);
}

// Each line in its colour, bold state, face and size, the caret at the end: after appending,
// after a language switch re-creates the view, after appending once the user moved the caret.
TEST_F(WindowProtocol, ViewsShowEveryEntryInItsFormatAcrossALanguageSwitch) {
  TestDlg dlg;
  std::vector<std::pair<std::string, ViewState>> states;
  std::vector<std::vector<std::wstring>> expected;
  std::vector<std::vector<bool>> highlighted;
  auto snapshot = [&](TestDlg& d, const char* when) {
    std::vector<std::wstring> lines;
    std::vector<bool> marks;
    for (const auto& e : d.Entries(LogView::Detail)) {
      lines.push_back(mendaro::ui::RenderedLogLine(e, mendaro::IsEnglishUi()));
      marks.push_back(e.highlight);
    }
    expected.push_back(lines);
    highlighted.push_back(marks);
    states.emplace_back(when, ReadView(GetDlgItem(d.hwnd(), IDC_DETAIL_VIEW)));
  };
  dlg.onReady = [&](TestDlg& d) {
    mendaro::SetUiLanguage(mendaro::UiLanguage::Chinese);
    d.ApplyUiLanguage();
    const wchar_t* lines[] = {L"步骤 1", L"kv 安装失败\r\n", L"下载完成", L"WARNING: disk", L"pnputil -e",
                              L"Download failed", L"failure alone"};
    for (const wchar_t* line : lines) d.AddLogEntry(LogView::Detail, line, L"");
    snapshot(d, "after appending");
    mendaro::SetUiLanguage(mendaro::UiLanguage::English);
    d.ApplyUiLanguage();
    snapshot(d, "after the switch to English");
    // The user clicks into the middle of the view; the next line still goes to the end.
    HWND view = GetDlgItem(d.hwnd(), IDC_DETAIL_VIEW);
    CHARRANGE middle = {5, 9};
    SendMessageW(view, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&middle));
    d.AddLogEntry(LogView::Detail, L"安装失败", L"");
    d.AddLogEntry(LogView::Detail, L"ProgramData 目录可正常访问", L"");
    snapshot(d, "after appending in English");
    mendaro::SetUiLanguage(mendaro::UiLanguage::Chinese);
    d.ApplyUiLanguage();
    snapshot(d, "after the switch back to Chinese");
    PostMessageW(d.hwnd(), WM_CLOSE, 0, 0);
  };
  dlg.DoModal();

  ASSERT_EQ(states.size(), 4u);
  for (size_t k = 0; k < states.size(); ++k) {
    const ViewState& s = states[k].second;
    SCOPED_TRACE(states[k].first);
    std::wstring text;
    for (const auto& line : expected[k]) text += line;  // each ends in its CR
    EXPECT_EQ(s.text, text);
    EXPECT_EQ(s.length, static_cast<long>(text.size()));
    EXPECT_EQ(s.caret.cpMin, s.length);
    EXPECT_EQ(s.caret.cpMax, s.length);
    ASSERT_EQ(s.paragraphs.size(), expected[k].size());
    int red = 0;
    for (size_t i = 0; i < s.paragraphs.size(); ++i) {
      const auto& p = s.paragraphs[i];
      SCOPED_TRACE(i);
      EXPECT_TRUE(p.uniform);
      EXPECT_EQ(p.height, 180);
      EXPECT_EQ(p.face, L"Microsoft YaHei UI");
      EXPECT_EQ(p.colour, highlighted[k][i] ? RGB(200, 0, 0) : RGB(0, 0, 0));
      EXPECT_EQ(p.bold, highlighted[k][i]);
      red += highlighted[k][i];
    }
    EXPECT_GE(red, 3);  // the fixture does hold highlighted lines
  }
}

// The activity line as the summary view shows it, read back after every step of a job: it
// starts with one dot, stays below the lines that arrive meanwhile until a language switch
// rebuilds the view (then it is the last line again, and every line is in the new
// language), a percentage
// replaces it without dots, and an end without a final line leaves no trace of it.
TEST_F(WindowProtocol, ActivityLineThroughLinesALanguageSwitchAPercentageAndAnEmptyEnd) {
  TestDlg dlg;
  std::vector<std::pair<std::string, std::wstring>> views;
  // WM_GETTEXT ends the view's paragraphs with CR LF; compared as the view holds them (CR).
  auto summaryText = [](HWND dialog) {
    std::wstring text = ViewText(GetDlgItem(dialog, IDC_SUMMARY_VIEW));
    text.erase(std::remove(text.begin(), text.end(), L'\n'), text.end());
    return text;
  };
  // Posted lines and sent activity messages are handled in their own order: wait until the
  // view holds what the step wrote (or give up after 5 s and keep what it shows).
  auto readWhen = [&](HWND dialog, const char* step, const std::wregex& shape) {
    std::wstring text;
    for (int i = 0; i < 500; ++i) {
      text = summaryText(dialog);
      if (std::regex_search(text, shape)) break;
      Sleep(10);
    }
    views.emplace_back(step, text);
  };
  const std::wstring ts = L"\\[\\d\\d:\\d\\d:\\d\\d\\] ";
  const std::wregex begun(ts + L"正在测试活动\\.{1,3}\\r$");
  const std::wregex twoLines(ts + L"正在测试活动\\.{1,3}\\r" + ts + L"初始化已完成\\r" + ts + L"下载完成\\r$");
  const std::wregex switched(ts + L"Initialization completed\\r" + ts + L"Download completed\\r" + ts + L"Testing activity\\.{0,3}\\r$");
  const std::wregex percent(ts + L"Download completed\\r" + ts + L"Processing 42%\\r$");
  const std::wregex ended(ts + L"Download completed\\r$");
  dlg.onReady = [&](TestDlg& d) {
    mendaro::SetUiLanguage(mendaro::UiLanguage::Chinese);
    d.ApplyUiLanguage();
    d.StartWorker([&](CMendaroDlg& w) {
      const HWND dialog = w.hwnd();
      w.BeginActivity(L"正在测试活动", L"Testing activity");
      readWhen(dialog, "begun", begun);
      w.AppendSummaryLine(L"初始化已完成", L"");
      w.AppendSummaryLine(L"下载完成", L"");
      readWhen(dialog, "two lines", twoLines);
      w.RunOnInterfaceThread([&] {
        mendaro::SetUiLanguage(mendaro::UiLanguage::English);
        w.ApplyUiLanguage();
      });
      readWhen(dialog, "switched", switched);
      mendaro::ProgressSink sink = w.MakeSink();
      sink.onProgress(nullptr, 42, sink.userData);
      readWhen(dialog, "42 %", percent);
      w.EndActivity(true, L"", L"");
      readWhen(dialog, "ended", ended);
      PostMessageW(dialog, kCloseWhenIdle, 0, 0);
    });
  };
  dlg.DoModal();
  mendaro::SetUiLanguage(mendaro::UiLanguage::Chinese);

  ASSERT_EQ(views.size(), 5u);
  const std::wregex shapes[] = {begun, twoLines, switched, percent, ended};
  for (size_t k = 0; k < views.size(); ++k) {
    SCOPED_TRACE(views[k].first);
    const std::wstring& text = views[k].second;
    EXPECT_TRUE(std::regex_search(text, shapes[k])) << std::string(text.begin(), text.end());
  }
  // One activity line at a time, and none of it is left in the other language or at the end.
  auto count = [](const std::wstring& text, const std::wstring& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(views[1].second, L"正在测试活动"), 1u);
  EXPECT_EQ(count(views[2].second, L"正在测试活动"), 0u);
  EXPECT_EQ(count(views[2].second, L"初始化已完成"), 0u);
  EXPECT_EQ(count(views[2].second, L"Testing activity"), 1u);
  EXPECT_EQ(count(views[3].second, L"Testing activity"), 0u);
  EXPECT_EQ(count(views[4].second, L"Processing"), 0u);
  EXPECT_EQ(count(views[4].second, L"Testing activity"), 0u);
}

// The menu bar as the window holds it: every popup and item in order with its text, and the
// check mark on the language in use, after the language commands the menu itself sends.
TEST_F(WindowProtocol, MenuTextsAndTheLanguageCheckMarkFollowTheLanguageCommands) {
  TestDlg dlg;
  std::vector<std::pair<std::string, std::wstring>> bars;
  std::function<void(HMENU, int, std::wstring&)> describe = [&](HMENU menu, int depth, std::wstring& out) {
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
      wchar_t text[128] = {};
      MENUITEMINFOW info = {};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_SUBMENU;
      info.dwTypeData = text;
      info.cch = 127;
      if (!GetMenuItemInfoW(menu, i, TRUE, &info)) {
        out += L"?\n";
        continue;
      }
      out += std::wstring(depth * 2, L' ') + text;
      if (!info.hSubMenu) out += L" #" + std::to_wstring(info.wID);
      if (info.fState & MFS_CHECKED) out += L" [x]";
      out += L"\n";
      if (info.hSubMenu) describe(info.hSubMenu, depth + 1, out);
    }
  };
  auto read = [&](TestDlg& d, const char* when) {
    std::wstring out;
    describe(GetMenu(d.hwnd()), 0, out);
    bars.emplace_back(when, out);
  };
  dlg.onReady = [&](TestDlg& d) {
    SendMessageW(d.hwnd(), WM_COMMAND, MAKEWPARAM(ID_LANG_CHINESE, 0), 0);
    read(d, "Chinese");
    SendMessageW(d.hwnd(), WM_COMMAND, MAKEWPARAM(ID_LANG_ENGLISH, 0), 0);
    read(d, "English");
    SendMessageW(d.hwnd(), WM_COMMAND, MAKEWPARAM(ID_LANG_CHINESE, 0), 0);
    read(d, "Chinese again");
    PostMessageW(d.hwnd(), WM_CLOSE, 0, 0);
  };
  dlg.DoModal();

  auto bar = [](bool english) {
    auto id = [](int v) { return L" #" + std::to_wstring(v); };
    std::wstring b;
    b += L"Norva5\n";
    b += std::wstring(L"  ") + (english ? L"Manual Install KV" : L"手动安装 kv") + id(ID_MANUAL_INSTALL_KV) + L"\n";
    b += std::wstring(L"  ") + (english ? L"Manual Uninstall KV" : L"手动卸载 kv") + id(ID_MANUAL_UNINSTALL_KV) + L"\n";
    b += std::wstring(L"  ") + (english ? L"Uninstall Norva5 Driver" : L"卸载Norva5驱动") + id(ID_UNINSTALL_NORVA5_DRIVER) + L"\n";
    b += L"Norva4\n";
    b += std::wstring(L"  ") + (english ? L"Uninstall Norva4 Driver" : L"卸载Norva4驱动") + id(ID_UNINSTALL_NORVA4_DRIVER) + L"\n";
    b += std::wstring(english ? L"Environment Fix" : L"环境修复") + L"\n";
    b += std::wstring(L"  ") + (english ? L"Reset Winsock" : L"重启 Winsock") + id(ID_RESET_WINSOCK) + L"\n";
    b += std::wstring(L"  ") + (english ? L"Repair TrustedInstaller" : L"Trusted 修复") + id(ID_REPAIR_TRUSTED) + L"\n";
    b += std::wstring(L"  ") + (english ? L"Run SFC Scan" : L"SFC 修复命令") + id(ID_RUN_SFC) + L"\n";
    b += std::wstring(L"  ") + (english ? L"Domain Network Check" : L"域名网络检查") + id(ID_DOMAIN_CHECK) + L"\n";
    b += std::wstring(english ? L"Settings" : L"设置") + L"\n";
    b += std::wstring(L"  ") + (english ? L"Language" : L"语言") + L"\n";
    b += L"    中文" + id(ID_LANG_CHINESE) + (english ? L"" : L" [x]") + L"\n";
    b += L"    English" + id(ID_LANG_ENGLISH) + (english ? L" [x]" : L"") + L"\n";
    return b;
  };
  ASSERT_EQ(bars.size(), 3u);
  const bool english[] = {false, true, false};
  for (size_t k = 0; k < bars.size(); ++k) {
    SCOPED_TRACE(bars[k].first);
    EXPECT_EQ(bars[k].second, bar(english[k]));
  }
}

TEST_F(WindowProtocol, ViewsKeepLinesBeyondTheDefaultTextLimit) {
  TestDlg dlg;
  size_t length = 0;
  std::wstring tail;
  dlg.onReady = [&](TestDlg& d) {
    // About 60,000 characters: well past the 32,767 a rich edit takes by default.
    const std::wstring filler(90, L'x');
    for (int i = 0; i < 600; ++i)
      d.AddLogEntry(LogView::Detail, L"line " + std::to_wstring(i) + L" " + filler, L"");
    std::wstring text = ViewText(GetDlgItem(d.hwnd(), IDC_DETAIL_VIEW));
    length = text.size();
    tail = text.substr(text.size() > 120 ? text.size() - 120 : 0);
    PostMessageW(d.hwnd(), WM_CLOSE, 0, 0);
  };
  dlg.DoModal();
  EXPECT_GT(length, 60000u);
  EXPECT_NE(tail.find(L"line 599 "), std::wstring::npos);
}

TEST_F(WindowProtocol, ClosingWhileAJobRunsAsksAndWaitsForTheJob) {
  TestDlg dlg;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> jobFinished{false};
  std::atomic<bool> hiddenWhileRunning{false};
  std::atomic<bool> answered{false};
  std::thread answerer;
  int startedAfterClose = -1;
  dlg.onJobPosted = [&](TestDlg& d) { startedAfterClose = d.StartWorker([](CMendaroDlg&) {}); };
  dlg.onReady = [&](TestDlg& d) {
    d.StartWorker([&](CMendaroDlg& w) {
      w.BeginActivity(L"正在一键修复Norva5", L"");
      WaitForSingleObject(release, 20000);
      // The close is confirmed: the window refuses a new job.
      SendMessageW(w.hwnd(), kJobPosted, 0, 0);
      // The window is hidden now but still there: the sends and posts of the job's end
      // are handled, nothing touches a destroyed window.
      w.AppendDetailLine(L"收尾", L"");
      w.EndActivity(true, L"Norva5修复成功", L"");
      jobFinished = true;
    });
    answerer = std::thread([&, owner = d.hwnd()] {
      CloseOnceShown(owner);
      AnswerBoxOf(owner, IDYES, &answered);
      for (int i = 0; i < 500 && IsWindowVisible(owner); ++i) Sleep(20);
      hiddenWhileRunning = !IsWindowVisible(owner) && IsWindow(owner) && !jobFinished;
      SetEvent(release);
    });
  };
  dlg.DoModal();
  answerer.join();
  CloseHandle(release);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(hiddenWhileRunning);
  // The dialog ended only after the job had finished; its last lines were still handled.
  EXPECT_TRUE(jobFinished);
  EXPECT_EQ(dlg.RunningJobs(), 0);
  EXPECT_EQ(startedAfterClose, 0);
  // Both of the job's last lines were handled (the sent final line overtakes the posted one).
  int lastLines = 0;
  for (const auto& e : dlg.Entries(LogView::Detail))
    lastLines += e.text == L"收尾" || e.text == L"Norva5修复成功";
  EXPECT_EQ(lastLines, 2);

  // After the window is gone a late line is dropped, and a send does not block or crash.
  std::thread late([&] {
    dlg.AppendDetailLine(L"迟到的行", L"");
    dlg.BeginActivity(L"正在一键修复Norva5", L"");
  });
  late.join();
  for (const auto& e : dlg.Entries(LogView::Detail)) EXPECT_NE(e.text, L"迟到的行");
}

TEST_F(WindowProtocol, DecliningTheCloseKeepsTheWindowAndTheJob) {
  TestDlg dlg;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> answered{false};
  std::atomic<bool> stillVisible{false};
  std::thread answerer;
  dlg.onReady = [&](TestDlg& d) {
    d.StartWorker([&](CMendaroDlg&) { WaitForSingleObject(release, 20000); });
    answerer = std::thread([&, owner = d.hwnd()] {
      CloseOnceShown(owner);
      AnswerBoxOf(owner, IDNO, &answered);
      WaitUntilBoxesGoneAndHandled(owner);
      stillVisible = IsWindowVisible(owner) != FALSE;
      SetEvent(release);
      for (int i = 0; i < 100 && dlg.RunningJobs() != 0; ++i) Sleep(20);
      PostMessageW(owner, WM_CLOSE, 0, 0);  // no job now: closes without a question
    });
  };
  dlg.DoModal();
  answerer.join();
  CloseHandle(release);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(stillVisible);
}

// The dongle prompt shows the three texts it is given in red and nothing else: the line
// break between its two lines must not shift the red runs.
TEST(DonglePrompt, ExactlyTheThreeTextsAreRed) {
  LoadLibraryW(L"riched20.dll");
  std::wstring red, all;
  std::atomic<bool> found{false};
  std::thread reader([&] {
    HWND box = nullptr;
    for (int i = 0; i < 500 && !box; ++i) {
      HWND w = FindWindowW(L"#32770", L"检测到加密锁");
      if (w && IsWindowVisible(w)) box = w;
      else Sleep(10);
    }
    if (!box) return;
    found = true;
    HWND edit = GetDlgItem(box, IDC_PROMPT_TEXT);
    GETTEXTLENGTHEX len = {GTL_NUMCHARS | GTL_PRECISE, 1200};
    const LONG n = static_cast<LONG>(SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&len), 0));
    for (LONG i = 0; i < n; ++i) {
      CHARRANGE one = {i, i + 1};
      SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&one));
      wchar_t c[4] = {};
      SendMessageW(edit, EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(c));
      CHARFORMAT2W cf = {};
      cf.cbSize = sizeof(cf);
      cf.dwMask = CFM_COLOR;
      SendMessageW(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
      all += c[0];
      if (!(cf.dwEffects & CFE_AUTOCOLOR) && cf.crTextColor != RGB(0, 0, 0)) red += c[0];
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDC_PROMPT_NO, BN_CLICKED), 0);
  });
  const INT_PTR answer = mendaro::win32ui::ShowDonglePrompt(nullptr, L"Norva5加密锁", L"一键修复", L"Norva5加密狗");
  reader.join();
  ASSERT_TRUE(found);
  EXPECT_EQ(answer, mendaro::win32ui::CLockDetectPromptDlg::kNo);
  EXPECT_EQ(red, L"Norva5加密锁一键修复Norva5加密狗") << "text: " << all.size();
}

// The update button ends the process for the update batch: while a job runs it is refused
// with its line, and no update question is asked.
TEST_F(WindowProtocol, UpdateIsRefusedWhileAJobRuns) {
  TestDlg dlg;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::wstring boxText;
  std::atomic<bool> answered{false};
  std::atomic<bool> stillOpen{false};
  std::thread clicker;
  dlg.onReady = [&](TestDlg& d) {
    mendaro::UpdateCheckResult update;
    update.newerAvailable = true;
    update.downloaded = true;
    update.publishedVersion = L"3.700";
    update.downloadedFile = L"C:\\nowhere\\Mendaro_x86_v3.700.exe";
    d.KeepDownloadedUpdate(update);
    d.StartWorker([&](CMendaroDlg&) { WaitForSingleObject(release, 20000); });
    clicker = std::thread([&, owner = d.hwnd()] {
      PostMessageW(owner, WM_COMMAND, MAKEWPARAM(IDC_UPDATE, BN_CLICKED), 0);
      boxText = BoxTextOf(owner);
      AnswerBoxOf(owner, IDOK, &answered);
      WaitUntilBoxesGoneAndHandled(owner);
      stillOpen = IsWindow(owner) && IsWindowVisible(owner);
      SetEvent(release);
      for (int i = 0; i < 100 && dlg.RunningJobs() != 0; ++i) Sleep(20);
      PostMessageW(owner, WM_CLOSE, 0, 0);
    });
  };
  dlg.DoModal();
  clicker.join();
  CloseHandle(release);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(boxText == L"请等待当前操作完成后再更新" ||
              boxText == L"Please wait until the current operation has finished")
      << text::ToUtf8(boxText);
  EXPECT_TRUE(stillOpen);
}

// Windows asks whether the session may end: not while a job runs, and yes once it has ended.
TEST_F(WindowProtocol, TheSessionEndIsRefusedOnlyWhileAJobRuns) {
  TestDlg dlg;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<LRESULT> duringJob{-1}, afterJob{-1};
  std::thread asker;
  dlg.onReady = [&](TestDlg& d) {
    d.StartWorker([&](CMendaroDlg&) { WaitForSingleObject(release, 20000); });
    asker = std::thread([&, owner = d.hwnd()] {
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutW(owner, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 10000, &answer))
        duringJob = static_cast<LRESULT>(answer);
      SendMessageTimeoutW(owner, WM_ENDSESSION, FALSE, 0, SMTO_NORMAL, 10000, &answer);
      SetEvent(release);
      for (int i = 0; i < 100 && dlg.RunningJobs() != 0; ++i) Sleep(20);
      WaitUntilBoxesGoneAndHandled(owner);  // the job's end has been handled too
      if (SendMessageTimeoutW(owner, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 10000, &answer))
        afterJob = static_cast<LRESULT>(answer);
      PostMessageW(owner, WM_CLOSE, 0, 0);
    });
  };
  dlg.DoModal();
  asker.join();
  CloseHandle(release);
  EXPECT_EQ(duringJob.load(), FALSE);
  EXPECT_EQ(afterJob.load(), TRUE);
}

// Work a worker hands to the interface thread runs inside the window procedure: what it
// throws must end neither the window nor the worker that asked.
TEST_F(WindowProtocol, InterfaceThreadWorkThatThrowsLeavesTheWindowAndTheWorker) {
  TestDlg dlg;
  std::atomic<bool> workerWentOn{false};
  dlg.onReady = [&](TestDlg& d) {
    d.StartWorker([&](CMendaroDlg& w) {
      w.RunOnInterfaceThread([] { throw std::runtime_error("boom on the interface thread"); });
      workerWentOn = true;
      PostMessageW(w.hwnd(), kCloseWhenIdle, 0, 0);
    });
  };
  dlg.DoModal();
  EXPECT_TRUE(workerWentOn);
  EXPECT_EQ(dlg.RunningJobs(), 0);
}

// The start-up result that arrives after the user closed the window and agreed: nothing more
// is offered or announced over the window that has gone (here the update notice).
TEST_F(WindowProtocol, AStartUpResultAfterAConfirmedCloseOffersNothing) {
  TestDlg dlg;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> answered{false};
  std::atomic<LRESULT> taken{0};
  std::atomic<bool> buttonShown{true};
  std::thread closer;
  dlg.onReady = [&](TestDlg& d) {
    d.StartWorker([&](CMendaroDlg&) { WaitForSingleObject(release, 20000); });
    closer = std::thread([&, owner = d.hwnd()] {
      CloseOnceShown(owner);
      AnswerBoxOf(owner, IDYES, &answered);
      WaitUntilBoxesGoneAndHandled(owner);
      // Sent as the start-up worker sends it: the handler owns the record once it answers 1.
      auto* result = new mendaro::StartupResult();
      result->programDataOk = true;
      result->update.checked = true;
      result->update.newerAvailable = true;
      result->update.downloaded = true;
      result->update.publishedVersion = L"3.700";
      result->update.downloadedFile = L"C:\\nowhere\\Mendaro_x86_v3.700.exe";
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutW(owner, mendaro::ui::kWmInitResult, 0, reinterpret_cast<LPARAM>(result),
                              SMTO_NORMAL, 10000, &answer))
        taken = static_cast<LRESULT>(answer);
      if (taken != 1) delete result;
      // Its own style: the hidden window hides every child anyway.
      buttonShown = (GetWindowLongPtrW(GetDlgItem(owner, IDC_UPDATE), GWL_STYLE) & WS_VISIBLE) != 0;
      SetEvent(release);
    });
  };
  dlg.DoModal();
  closer.join();
  CloseHandle(release);
  EXPECT_TRUE(answered);
  EXPECT_EQ(taken.load(), 1);
  EXPECT_FALSE(buttonShown);
  for (const auto& e : dlg.Entries(LogView::Summary))
    EXPECT_EQ(e.text.find(L"发现新版本"), std::wstring::npos) << text::ToUtf8(e.text);
}
