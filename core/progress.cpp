/*
 * Routes progress lines to a sink's callbacks, the process-wide line observer and the repair log.
 * ReportLine is the hub. It notifies the observer and sends the pair to the detail view. It adds
 * the pair to the summary when IsSummaryLine accepts the Chinese text, then logs it. Finally it
 * hands on any pending log-refusal notice and mended-folder notices. Pair callbacks take
 * precedence over plain ones. HeldLines is a sink that queues everything under a mutex and later
 * replays it to another sink without logging or observing it again.
 */
#include "core/progress.h"

#include <atomic>

#include "core/repair_log.h"
#include "core/trust/safe_folders.h"

namespace mendaro {

namespace {

constexpr size_t kTitleWidth = 40;

// Atomic, so installing or removing the observer on one thread does not race with reporting
// threads reading it.
std::atomic<LineObserver> g_observer{nullptr};

// A sink with the pair callback gets both texts; a sink with only the plain callback gets the
// Chinese alone; a null sink gets nothing.
void ToDetail(const ProgressSink* sink, const std::wstring& chinese, const std::wstring& english) {
  if (!sink) return;
  if (sink->onDetailPair)
    sink->onDetailPair(chinese.c_str(), english.c_str(), sink->userData);
  else if (sink->onDetailLine)
    sink->onDetailLine(chinese.c_str(), sink->userData);
}

void ToSummary(const ProgressSink* sink, const std::wstring& chinese, const std::wstring& english) {
  if (!sink) return;
  if (sink->onSummaryPair)
    sink->onSummaryPair(chinese.c_str(), english.c_str(), sink->userData);
  else if (sink->onSummaryLine)
    sink->onSummaryLine(chinese.c_str(), sink->userData);
}

bool ContainsAny(const std::wstring& text, std::initializer_list<const wchar_t*> needles) {
  for (const wchar_t* n : needles)
    if (text.find(n) != std::wstring::npos) return true;
  return false;
}

}  // namespace

bool IsSummaryLine(const std::wstring& text) {
  // The rules are tried in order; the first that applies decides.
  if (ContainsAny(text, {L"错误码", L"域名检查完成", L"未检测到加密狗硬件", L"已获取到本地安装包",
                         L"ProgramData 目录可正常访问", L"ProgramData 权限修复成功",
                         L"ProgramData 仍无法访问", L"ProgramData 权限修复失败", L"初始化完成",
                         L"全部初始化完成", L"已修复：", L"未修复：", L"需重启电脑后复查：", L"无法复查：",
                         L"修复前未发现此修复能处理的问题"}))
    return true;
  if (ContainsAny(text, {L"下载完成", L"已保存"})) return false;
  // Lines starting "[1/" to "[3/" are kept out even when they contain a word of the last list:
  // "[2/3] 下载 kv 失败" returns false. A line starting "[4/" is not excluded.
  if (text.rfind(L"[1/", 0) == 0 || text.rfind(L"[2/", 0) == 0 || text.rfind(L"[3/", 0) == 0)
    return false;
  return ContainsAny(text, {L"失败", L"未全部成功", L"未检测到任何Korvel系列加密狗占用进程",
                            L"修复成功", L"离线状态", L"公网连通", L"安装成功", L"下载 kv 失败",
                            L"重新下载", L"未知错误", L"kv安装包可能不完整", L"kv_cloud.xml",
                            L"Korvel Service", L"安全软件", L"Tessium用户工具", L"环境检查",
                            L"STOP_PENDING", L"请先重启", L"vlock", L"vguard"});
}

// Pads to 40 code units, with any odd unit going to the right: a 10-unit title gets 15 '=' on each
// side, and an 11-unit title gets 14 on the left and 15 on the right. A title of 40 units or more
// is returned unchanged.
std::wstring CenterTitle(const std::wstring& title) {
  const size_t len = title.size();
  if (len >= kTitleWidth) return title;
  const size_t c = kTitleWidth - len;
  return std::wstring(c / 2, L'=') + title + std::wstring(c - c / 2, L'=');
}

void SetLineObserver(LineObserver observer) { g_observer.store(observer); }

void NotifyLineObserver(const std::wstring& chinese, const std::wstring& english) {
  // Loaded once, so a concurrent removal cannot clear the pointer between the test and the call.
  if (LineObserver o = g_observer.load()) o(chinese, english);
}

// An empty English form marks the line as Chinese-only for the observer, the sink and the log.
void ReportLine(const ProgressSink* sink, const std::wstring& text) { ReportLine(sink, text, L""); }

void ReportLine(const ProgressSink* sink, const TextPair& line) {
  ReportLine(sink, line.chinese, line.english);
}

void ReportLine(const ProgressSink* sink, const std::wstring& chinese, const std::wstring& english) {
  NotifyLineObserver(chinese, english);
  ToDetail(sink, chinese, english);
  // The summary rule reads the Chinese, so both views hold the same lines in both languages.
  if (IsSummaryLine(chinese)) ToSummary(sink, chinese, english);
  // The log keeps the Chinese (support reads it) and the English the window showed with it.
  LogUiLine(chinese, english);
  // Once per process: the user learns that the log is not being written.
  const std::wstring notice = TakeLogRefusalNotice();
  // The notice goes to the observer, the detail view and the summary directly. It bypasses the
  // summary rule and is not passed to LogUiLine.
  if (!notice.empty()) {
    NotifyLineObserver(notice, L"");
    ToDetail(sink, notice, L"");
    ToSummary(sink, notice, L"");
  }
  // A folder of the work area that had to be mended is told once, with the line after it.
  for (const std::wstring& mended : TakeFolderNotices()) {
    // Mended-folder notices reach only the plain detail callback and the log, never a pair
    // callback, the summary or the observer.
    if (sink && sink->onDetailLine) sink->onDetailLine(mended.c_str(), sink->userData);
    LogInfo("UI", L"%s", mended);
  }
}

void ReportSectionTitle(const ProgressSink* sink, const std::wstring& title) {
  ReportLine(sink, CenterTitle(title));
}

void ReportSectionTitle(const ProgressSink* sink, const std::wstring& title,
                        const std::wstring& englishTitle) {
  ReportLine(sink, CenterTitle(title), CenterTitle(englishTitle));
}

void ReportSectionEnd(const ProgressSink* sink) {
  // The closing rule has the same 40-unit width as a centred title.
  ReportLine(sink, std::wstring(kTitleWidth, L'='));
}

void ReportProgress(const ProgressSink* sink, const std::wstring& stage, int percent) {
  if (sink && sink->onProgress) sink->onProgress(stage.c_str(), percent, sink->userData);
}

void ReportProgress(const ProgressSink* sink, const std::wstring& stage,
                    const std::wstring& englishStage, int percent) {
  // Without the stage callback, the Chinese stage name falls back to onProgress.
  if (sink && sink->onStageProgress)
    sink->onStageProgress(stage.c_str(), englishStage.c_str(), percent, sink->userData);
  else
    ReportProgress(sink, stage, percent);
}

HeldLines::HeldLines() {
  // The static callbacks find this object through userData. That is why the class cannot be
  // copied: a copy's sink would still point at the original.
  sink_.userData = this;
  sink_.onDetailPair = &HeldLines::OnDetail;
  sink_.onSummaryPair = &HeldLines::OnSummary;
  sink_.onStageProgress = &HeldLines::OnStage;
  // Lines told without their English (a mended folder's notice) are kept as well.
  sink_.onDetailLine = [](const wchar_t* line, void* self) { OnDetail(line, L"", self); };
  sink_.onSummaryLine = [](const wchar_t* line, void* self) { OnSummary(line, L"", self); };
  sink_.onProgress = [](const wchar_t* stage, int percent, void* self) { OnStage(stage, L"", percent, self); };
}

void HeldLines::OnDetail(const wchar_t* chinese, const wchar_t* english, void* self) {
  static_cast<HeldLines*>(self)->Keep(Kind::Detail, chinese, english, 0);
}
void HeldLines::OnSummary(const wchar_t* chinese, const wchar_t* english, void* self) {
  static_cast<HeldLines*>(self)->Keep(Kind::Summary, chinese, english, 0);
}
void HeldLines::OnStage(const wchar_t* chinese, const wchar_t* english, int percent, void* self) {
  static_cast<HeldLines*>(self)->Keep(Kind::Progress, chinese, english, percent);
}

void HeldLines::Keep(Kind kind, const wchar_t* chinese, const wchar_t* english, int percent) {
  std::lock_guard<std::mutex> guard(lock_);
  // Null texts are stored as empty strings, so Replay never passes null on.
  held_.push_back({kind, chinese ? chinese : L"", english ? english : L"", percent});
}

void HeldLines::Replay(const ProgressSink* target) {
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapping under the lock and replaying outside it lets the target's callbacks run without the
    // lock held. Lines kept during the replay wait for the next Replay.
    held.swap(held_);
  }
  // Straight to the target's callbacks: the lines were logged and observed when told.
  for (const Held& h : held) {
    switch (h.kind) {
      case Kind::Detail: ToDetail(target, h.chinese, h.english); break;
      case Kind::Summary: ToSummary(target, h.chinese, h.english); break;
      case Kind::Progress:
        // A stage kept without English goes back through the Chinese-only ReportProgress.
        if (h.english.empty()) ReportProgress(target, h.chinese, h.percent);
        else ReportProgress(target, h.chinese, h.english, h.percent);
        break;
    }
  }
}

}  // namespace mendaro
