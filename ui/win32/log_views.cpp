// The two log views and the worker protocol: lines travel to the interface thread as posted
// messages, activity changes as sent ones; every view change happens on the interface thread.
#include <process.h>
#include <richedit.h>

#include <cstring>
#include <string>

#include "core/thread_guard.h"
#include "core/ui_language.h"
#include "os/Os.h"
#include "ui/model/messages.h"
#include "ui/model/sink_progress.h"
#include "ui/res/resource.h"
#include "ui/win32/mendaro_dlg.h"

namespace mendaro::win32ui {

namespace {

constexpr COLORREF kHighlightColour = 0x0000C8;  // red 200

// The view stores paragraph ends as CR; a CRLF or LF inside a line would become one CR there
// and shift every position computed from the text we inserted.
std::wstring AsViewText(std::wstring s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n') continue;
    out.push_back(s[i] == L'\n' ? L'\r' : s[i]);
  }
  return out;
}

void Select(HWND view, long from, long to) {
  CHARRANGE r = {from, to};
  SendMessageW(view, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
}

void FormatSelection(HWND view, bool highlight) {
  CHARFORMAT2W cf = {};
  cf.cbSize = sizeof(cf);
  cf.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_BOLD;
  cf.yHeight = 180;
  cf.crTextColor = highlight ? kHighlightColour : RGB(0, 0, 0);
  cf.dwEffects = highlight ? CFE_BOLD : 0;
  lstrcpynW(cf.szFaceName, L"Microsoft YaHei UI", LF_FACESIZE);
  SendMessageW(view, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
}

// Setting a selection makes the control look the position up from the first paragraph, so
// it costs more the longer the log: the caret is moved only when it is not at the end already
// (it is, after our own insertions, unless the user clicked into the view). Reading the
// selection costs nothing.
void CaretToEnd(HWND view, long end) {
  CHARRANGE r = {};
  SendMessageW(view, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
  if (r.cpMin != end || r.cpMax != end) Select(view, end, end);
}

// With the caret on the last line, scrolling it into view is scrolling to the bottom.
void CaretToEndAndScroll(HWND view, long end) {
  CaretToEnd(view, end);
  SendMessageW(view, EM_SCROLLCARET, 0, 0);
}

// The lines of a whole view as one rich-text document, so that a rebuild is a single load
// instead of an insertion plus one selection and format per highlighted line (each of which
// costs more the longer the view). The document carries the line format and nothing more:
// the face, 9 points, and per line black or red 200 with bold; colour 1 and 2 of its table.
constexpr char kRtfHead[] =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Microsoft YaHei UI;}}"
    "{\\colortbl;\\red0\\green0\\blue0;\\red200\\green0\\blue0;}\\f0\\fs18 ";

void AppendRtfLine(std::string& out, const std::wstring& viewText, bool highlight) {
  out += highlight ? "\\cf2\\b " : "\\cf1\\b0 ";
  for (wchar_t c : viewText) {
    if (c == L'\\' || c == L'{' || c == L'}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == L'\r') {
      out += "\\par\n";
    } else if (c >= 0x20 && c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // \uN takes a signed 16-bit number; the ? is what a reader without Unicode shows.
      out += "\\u";
      out += std::to_string(static_cast<int>(static_cast<short>(c)));
      out += '?';
    }
  }
}

struct RtfSource {
  const std::string* text;
  size_t pos;
};

DWORD CALLBACK ReadRtf(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* got) {
  auto* src = reinterpret_cast<RtfSource*>(cookie);
  size_t n = src->text->size() - src->pos;
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  memcpy(buffer, src->text->data() + src->pos, n);
  src->pos += n;
  *got = static_cast<LONG>(n);
  return 0;
}

os::LocalTime Now() { return os::os().clock().Now(); }

}  // namespace

HWND CMendaroDlg::View(ui::LogView view) const {
  return Item(view == ui::LogView::Summary ? IDC_SUMMARY_VIEW : IDC_DETAIL_VIEW);
}

long CMendaroDlg::TextEnd(HWND view) const {
  GETTEXTLENGTHEX len = {GTL_NUMCHARS | GTL_PRECISE, 1200};
  return static_cast<long>(SendMessageW(view, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&len), 0));
}

void CMendaroDlg::ReplaceRange(HWND view, long from, long to, const std::wstring& text) {
  Select(view, from, to);
  SendMessageW(view, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// ---------------------------------------------------------------- from any thread

void CMendaroDlg::AppendLine(ui::LogView view, const std::wstring& text,
                             const std::wstring& english) {
  if (GetCurrentThreadId() == uiThreadId_) {
    AddLogEntry(view, text, english);
    return;
  }
  // Sent, as the activity and the start-up steps are: a posted line would wait behind every
  // message sent meanwhile (the dongle listing of the start-up, an activity's end) and land
  // below lines told after it. One ordered path keeps the views in the engine's order.
  // A window that is gone leaves the line to the repair log alone.
  SendPair(ui::kWmLogLine, static_cast<WPARAM>(view), std::make_unique<TextPair>(TextPair{text, english}));
}

void CMendaroDlg::AppendSummaryLine(const std::wstring& text, const std::wstring& english) {
  AppendLine(ui::LogView::Summary, text, english);
}

void CMendaroDlg::AppendDetailLine(const std::wstring& text, const std::wstring& english) {
  AppendLine(ui::LogView::Detail, text, english);
}

void CMendaroDlg::SendPair(UINT message, WPARAM wParam, std::unique_ptr<TextPair> pair) {
  HWND target = workerTarget_.load();
  if (!target) return;
  // On the interface thread this is a direct call; from a worker it waits for the window.
  // The handlers answer 1 once they own the pair; anything else (a window that is gone or
  // went away before handling it) leaves the pair with us.
  LRESULT taken = SendMessageW(target, message, wParam, reinterpret_cast<LPARAM>(pair.get()));
  if (taken == 1 || !pair) {
    pair.release();
  }
}

void CMendaroDlg::BeginActivity(const std::wstring& text, const std::wstring& english) {
  SendPair(ui::kWmActivityBegin, 0, std::make_unique<TextPair>(TextPair{text, english}));
}

void CMendaroDlg::UpdateActivity(const std::wstring& text, const std::wstring& english,
                                 bool noDots) {
  SendPair(ui::kWmActivityUpdate, noDots ? 1 : 0,
           std::make_unique<TextPair>(TextPair{text, english}));
}

void CMendaroDlg::EndActivity(bool success, const std::wstring& text,
                              const std::wstring& english) {
  std::unique_ptr<TextPair> pair;
  if (!text.empty() || !english.empty()) pair = std::make_unique<TextPair>(TextPair{text, english});
  SendPair(ui::kWmActivityEnd, success ? 1 : 0, std::move(pair));
}

ProgressSink CMendaroDlg::MakeSink() {
  ProgressSink sink;
  sink.onDetailLine = &CMendaroDlg::SinkDetailLine;
  sink.onSummaryLine = &CMendaroDlg::SinkSummaryLine;
  sink.userData = this;
  sink.window = workerTarget_.load();
  sink.onProgress = &CMendaroDlg::SinkProgress;
  sink.onDetailPair = &CMendaroDlg::SinkDetailPair;
  sink.onSummaryPair = &CMendaroDlg::SinkSummaryPair;
  sink.onStageProgress = &CMendaroDlg::SinkStageProgress;
  return sink;
}

void CMendaroDlg::SinkDetailLine(const wchar_t* text, void* dialog) {
  if (!dialog || !text) return;
  static_cast<CMendaroDlg*>(dialog)->AppendDetailLine(text, L"");
}

void CMendaroDlg::SinkSummaryLine(const wchar_t* text, void* dialog) {
  if (!dialog || !text) return;
  auto* self = static_cast<CMendaroDlg*>(dialog);
  if (self->initializing.load()) return;
  self->AppendSummaryLine(text, L"");
}

void CMendaroDlg::SinkDetailPair(const wchar_t* text, const wchar_t* english, void* dialog) {
  if (!dialog || !text) return;
  static_cast<CMendaroDlg*>(dialog)->AppendDetailLine(text, english ? english : L"");
}

void CMendaroDlg::SinkSummaryPair(const wchar_t* text, const wchar_t* english, void* dialog) {
  if (!dialog || !text) return;
  auto* self = static_cast<CMendaroDlg*>(dialog);
  if (self->initializing.load()) return;
  self->AppendSummaryLine(text, english ? english : L"");
}

void CMendaroDlg::SinkStageProgress(const wchar_t* stage, const wchar_t* english, int percent,
                                    void* dialog) {
  if (!dialog) return;
  auto* self = static_cast<CMendaroDlg*>(dialog);
  ui::ProgressTexts t = ui::StageProgressTexts(stage, english, percent);
  if (!self->activityActive_.load()) self->BeginActivity(t.pair.chinese, t.pair.english);
  self->UpdateActivity(t.pair.chinese, t.pair.english, t.noDots);
}

void CMendaroDlg::SinkProgress(const wchar_t* stage, int percent, void* dialog) {
  if (!dialog) return;
  auto* self = static_cast<CMendaroDlg*>(dialog);
  ui::ProgressTexts t = ui::SinkProgressTexts(stage, percent);
  if (!self->activityActive_.load()) self->BeginActivity(t.pair.chinese, t.pair.english);
  self->UpdateActivity(t.pair.chinese, t.pair.english, t.noDots);
}

// ---------------------------------------------------------------- workers

namespace {
struct WorkerStart {
  CMendaroDlg* dialog;
  std::function<void(CMendaroDlg&)> job;
  TextPair failure;
};
}  // namespace

bool CMendaroDlg::StartWorker(std::function<void(CMendaroDlg&)> job, TextPair failure) {
  // The user has agreed to let the window go when the running jobs end: nothing new.
  if (closePending_) return false;
  auto start = std::make_unique<WorkerStart>(WorkerStart{this, std::move(job), std::move(failure)});
  runningJobs_.fetch_add(1);
  uintptr_t thread = _beginthreadex(nullptr, 0, &CMendaroDlg::WorkerMain, start.get(), 0, nullptr);
  if (!thread) {
    runningJobs_.fetch_sub(1);
    return false;
  }
  start.release();
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

unsigned __stdcall CMendaroDlg::WorkerMain(void* param) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(param));
  CMendaroDlg* dialog = start->dialog;
  if (!RunCatchingAll("WorkerMain", [&] { start->job(*dialog); })) {
    RunCatchingAll("WorkerMain", [&] {
      dialog->EndActivity(false, start->failure.chinese, start->failure.english);
    });
  }
  start.reset();
  // Last touch of the dialog: once the count drops, a pending close may end the dialog and
  // the object goes away, so only the handle read before is used afterwards.
  HWND target = dialog->workerTarget_.load();
  dialog->runningJobs_.fetch_sub(1);
  if (target) PostMessageW(target, ui::kWmWorkerDone, 0, 0);
  return 0;
}

void CMendaroDlg::DropPendingLines() {
  // Lines are sent, so none should wait here; any still queued when the window goes is ours.
  MSG msg;
  while (PeekMessageW(&msg, hwnd(), ui::kWmLogLine, ui::kWmLogLine, PM_REMOVE))
    delete reinterpret_cast<TextPair*>(msg.lParam);
}

// ---------------------------------------------------------------- interface thread

void CMendaroDlg::AddLogEntry(ui::LogView view, const std::wstring& text,
                              const std::wstring& english) {
  os::LocalTime t = Now();
  entries_[static_cast<int>(view)].push_back(
      ui::MakeLogEntry(t.hour, t.minute, t.second, text, english));
  RenderLogEntry(view, entries_[static_cast<int>(view)].back());
}

void CMendaroDlg::RenderLogEntry(ui::LogView view, const ui::LogEntry& entry) {
  HWND v = View(view);
  if (!v) return;
  const std::wstring line = AsViewText(ui::RenderedLogLine(entry, IsEnglishUi()));
  // Every message that changes the text or the selection costs time in proportion to the
  // length of the log, so one line is one insertion: the format is set on the empty selection
  // at the end first (the text inserted there takes it), instead of selecting the new line
  // afterwards and formatting it. A shown view is frozen meanwhile and repainted once: left
  // to itself it repaints at every step, again slower the longer the log.
  const bool visible = IsWindowVisible(v) != FALSE;
  if (visible) SendMessageW(v, WM_SETREDRAW, FALSE, 0);
  CaretToEnd(v, TextEnd(v));
  FormatSelection(v, entry.highlight);
  SendMessageW(v, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
  if (visible) SendMessageW(v, WM_SETREDRAW, TRUE, 0);
  SendMessageW(v, EM_SCROLLCARET, 0, 0);
  // The frame too: the scroll bar changed while the view was frozen.
  if (visible) RedrawWindow(v, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
}

HWND CMendaroDlg::RecreateView(HWND old) {
  const int id = GetDlgCtrlID(old);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(old, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(old, GWL_EXSTYLE));
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&r), 2);
  wchar_t cls[64] = {};
  GetClassNameW(old, cls, 64);
  HWND fresh = CreateWindowExW(exStyle, cls, L"", style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               ModuleInstance(), nullptr);
  if (!fresh) return old;  // emptied the slow way instead
  const bool hadFocus = GetFocus() == old;
  SendMessageW(fresh, WM_SETFONT, SendMessageW(old, WM_GETFONT, 0, 0), FALSE);
  SetWindowPos(fresh, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(old);
  SetupLogView(fresh);
  if (hadFocus) SetFocus(fresh);
  return fresh;
}

void CMendaroDlg::RebuildLogView(ui::LogView view) {
  HWND v = View(view);
  if (!v) return;
  const bool summary = view == ui::LogView::Summary;
  const bool hadActivity = summary && activity_.active;
  if (hadActivity) {
    KillTimer(hwnd(), ui::kActivityTimerId);
    SetActivityActive(false);
  }

  // Emptying a rich edit that holds thousands of paragraphs costs seconds (it joins them one
  // by one); a fresh control in the same place costs nothing.
  if (TextEnd(v) != 0) v = RecreateView(v);
  // WM_SETREDRAW TRUE also makes a window visible: only a shown view is frozen.
  const bool visible = IsWindowVisible(v) != FALSE;
  if (visible) SendMessageW(v, WM_SETREDRAW, FALSE, 0);
  const bool english = IsEnglishUi();
  const auto& list = entries_[static_cast<int>(view)];
  std::wstring expected;  // the text the view must hold afterwards
  std::string rtf = kRtfHead;
  for (const ui::LogEntry& e : list) {
    const std::wstring line = AsViewText(ui::RenderedLogLine(e, english));
    AppendRtfLine(rtf, line, e.highlight);
    expected += line;
  }
  rtf += "}";
  // Loading replaces the whole text (also of a view that could not be re-created).
  RtfSource source{&rtf, 0};
  EDITSTREAM stream = {reinterpret_cast<DWORD_PTR>(&source), 0, &ReadRtf};
  SendMessageW(v, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
  long end = TextEnd(v);
  if (!list.empty() && end + 1 == static_cast<long>(expected.size())) {
    // A loaded document's last paragraph mark becomes the text's own final mark, which the
    // text length does not count: the last line's CR goes in afterwards, in its format.
    CaretToEnd(v, end);
    FormatSelection(v, list.back().highlight);
    SendMessageW(v, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"\r"));
    end = TextEnd(v);
  }
  if (end != static_cast<long>(expected.size())) {
    // A loader that drops or alters something (a final paragraph mark, say): the plain
    // way instead, so the view never shows other text than the entries.
    SetWindowTextW(v, L"");
    Select(v, 0, 0);
    FormatSelection(v, false);
    ReplaceRange(v, 0, 0, expected);
    end = TextEnd(v);
    long from = 0;
    for (const ui::LogEntry& e : list) {
      const long to = from + static_cast<long>(AsViewText(ui::RenderedLogLine(e, english)).size());
      if (e.highlight) {
        Select(v, from, to);
        FormatSelection(v, true);
      }
      from = to;
    }
  }
  if (visible) SendMessageW(v, WM_SETREDRAW, TRUE, 0);
  CaretToEndAndScroll(v, end);
  SendMessageW(v, WM_VSCROLL, SB_BOTTOM, 0);
  if (visible) RedrawWindow(v, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);

  if (hadActivity) {
    activity_.start = TextEnd(v);
    SetActivityActive(true);
    RedrawActivityLine();
    SetTimer(hwnd(), ui::kActivityTimerId, ui::kActivityTimerMs, nullptr);
  }
}

void CMendaroDlg::SetActivityActive(bool active) {
  activity_.active = active;
  activityActive_.store(active);
}

void CMendaroDlg::StartActivityLine(const std::wstring& text, const std::wstring& english) {
  HWND v = View(ui::LogView::Summary);
  if (!v) return;
  activity_.SetTexts(text, english);
  activity_.noDots = false;
  activity_.start = TextEnd(v);
  os::LocalTime t = Now();
  const std::wstring line =
      AsViewText(ui::ActivityStartLine(activity_, t.hour, t.minute, t.second, IsEnglishUi()));
  ReplaceRange(v, activity_.start, activity_.start, line);
  const long end = TextEnd(v);
  Select(v, activity_.start, end);
  FormatSelection(v, false);
  CaretToEndAndScroll(v, end);
  SetActivityActive(true);
  activity_.dotIndex = 0;
  SetTimer(hwnd(), ui::kActivityTimerId, ui::kActivityTimerMs, nullptr);
}

namespace {
// From the start of the activity line to the start of the next paragraph, or to the end of
// the text (lines that arrived during the activity follow it).
long ActivityLineEnd(HWND view, long start, long textEnd) {
  constexpr long kChunk = 256;
  wchar_t buffer[kChunk + 1];
  for (long from = start; from < textEnd; from += kChunk) {
    const long to = from + kChunk < textEnd ? from + kChunk : textEnd;
    TEXTRANGEW range = {{from, to}, buffer};
    const long n = static_cast<long>(SendMessageW(view, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)));
    for (long i = 0; i < n; ++i)
      if (buffer[i] == L'\r') return from + i + 1;
  }
  return textEnd;
}
}  // namespace

void CMendaroDlg::RedrawActivityLine() {
  HWND v = View(ui::LogView::Summary);
  if (!v || !activity_.active) return;
  const long textEnd = TextEnd(v);
  if (activity_.start > textEnd) return;
  os::LocalTime t = Now();
  const std::wstring line =
      AsViewText(ui::ActivityRedrawLine(activity_, t.hour, t.minute, t.second, IsEnglishUi()));
  ReplaceRange(v, activity_.start, ActivityLineEnd(v, activity_.start, textEnd), line);
  const long end = TextEnd(v);
  Select(v, activity_.start, activity_.start + static_cast<long>(line.size()));
  FormatSelection(v, false);
  CaretToEndAndScroll(v, end);
}

void CMendaroDlg::RemoveActivityLine() {
  HWND v = View(ui::LogView::Summary);
  if (!v) return;
  const long textEnd = TextEnd(v);
  if (activity_.start > textEnd) return;
  ReplaceRange(v, activity_.start, ActivityLineEnd(v, activity_.start, textEnd), L"");
  CaretToEndAndScroll(v, TextEnd(v));
}

void CMendaroDlg::StopActivity() {
  if (!activity_.active) return;
  KillTimer(hwnd(), ui::kActivityTimerId);
  SetActivityActive(false);
  activity_.noDots = false;
  RemoveActivityLine();
}

void CMendaroDlg::OnTimer(UINT_PTR id) {
  if (id != ui::kActivityTimerId || !activity_.active) return;
  activity_.NextDot();
  RedrawActivityLine();
}

void CMendaroDlg::OnActivityBegin(TextPair* raw) {
  std::unique_ptr<TextPair> pair(raw);
  if (pair) StartActivityLine(pair->chinese, pair->english);
}

void CMendaroDlg::OnActivityUpdate(bool noDots, TextPair* raw) {
  std::unique_ptr<TextPair> pair(raw);
  if (!pair) return;
  if (activity_.active) {
    activity_.SetTexts(pair->chinese, pair->english);
    activity_.noDots = noDots;
    RedrawActivityLine();
    return;
  }
  StartActivityLine(pair->chinese, pair->english);
  activity_.noDots = noDots;
  if (noDots) RedrawActivityLine();
}

void CMendaroDlg::OnActivityEnd(TextPair* raw) {
  std::unique_ptr<TextPair> pair(raw);
  const std::wstring text = pair ? pair->chinese : L"";
  const std::wstring english = pair ? pair->english : L"";
  pair.reset();
  StopActivity();
  if (!text.empty() || !english.empty()) {
    AppendSummaryLine(text, english);
    AppendDetailLine(text, english);
  }
}

void CMendaroDlg::OnInitProgressEnd() { StopActivity(); }

}  // namespace mendaro::win32ui
