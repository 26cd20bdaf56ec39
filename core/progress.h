// Progress lines: what engine operations show the user. Each line goes to the sink's detail
// callback, to its summary callback when the summary rule says so, and to the repair log.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace mendaro {

// Built on the stack by the caller and never kept beyond the call. Null fields are skipped.
struct ProgressSink {
  void (*onDetailLine)(const wchar_t* line, void* userData) = nullptr;
  void (*onSummaryLine)(const wchar_t* line, void* userData) = nullptr;
  void* userData = nullptr;
  void* window = nullptr;  // owner of engine message boxes; may be null
  void (*onProgress)(const wchar_t* stage, int percent, void* userData) = nullptr;
  // The same lines with their English form (empty when the line comes in Chinese only). A
  // sink that sets one of these gets its lines there instead of through the plain callback.
  void (*onDetailPair)(const wchar_t* chinese, const wchar_t* english, void* userData) = nullptr;
  void (*onSummaryPair)(const wchar_t* chinese, const wchar_t* english, void* userData) = nullptr;
  // A named stage with its English name; without it, onProgress gets the Chinese name.
  void (*onStageProgress)(const wchar_t* chinese, const wchar_t* english, int percent,
                          void* userData) = nullptr;
};

// Payload of the dialog's messages; heap-allocated by the sender, deleted by the receiver
// (or by the sender when the send fails).
struct TextPair {
  std::wstring chinese;
  std::wstring english;
};

// A line in Chinese only: the English interface shows its table translation. Kept for text
// that comes from elsewhere (command output, the maker's texts).
void ReportLine(const ProgressSink* sink, const std::wstring& text);
// A line of this program's own, with the English the English interface shows.
void ReportLine(const ProgressSink* sink, const std::wstring& chinese, const std::wstring& english);
void ReportLine(const ProgressSink* sink, const TextPair& line);
void ReportSectionTitle(const ProgressSink* sink, const std::wstring& title);
void ReportSectionTitle(const ProgressSink* sink, const std::wstring& title,
                        const std::wstring& englishTitle);
void ReportSectionEnd(const ProgressSink* sink);
void ReportProgress(const ProgressSink* sink, const std::wstring& stage, int percent);
void ReportProgress(const ProgressSink* sink, const std::wstring& stage,
                    const std::wstring& englishStage, int percent);

// Sees every line a sink is given (ReportLine and the command line's own lines), with the
// English it came with; lets the tests check the English of everything the engine says.
// One at a time, process-wide; null removes it. Called on the reporting thread.
using LineObserver = void (*)(const std::wstring& chinese, const std::wstring& english);
void SetLineObserver(LineObserver observer);
void NotifyLineObserver(const std::wstring& chinese, const std::wstring& english);

// A sink that keeps what it is given (lines and progress, from any thread) until Replay hands
// it on, in the order given: a step that runs beside others tells its lines at its place in
// the sequence, not as they come.
class HeldLines {
 public:
  HeldLines();
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
  const ProgressSink* sink() const { return &sink_; }
  // Hands everything kept so far to target, then forgets it.
  void Replay(const ProgressSink* target);

 private:
  enum class Kind { Detail, Summary, Progress };
  struct Held {
    Kind kind;
    std::wstring chinese, english;
    int percent;
  };
  static void OnDetail(const wchar_t* chinese, const wchar_t* english, void* self);
  static void OnSummary(const wchar_t* chinese, const wchar_t* english, void* self);
  static void OnStage(const wchar_t* chinese, const wchar_t* english, int percent, void* self);
  void Keep(Kind kind, const wchar_t* chinese, const wchar_t* english, int percent);

  ProgressSink sink_;
  std::mutex lock_;
  std::vector<Held> held_;
};

std::wstring CenterTitle(const std::wstring& title);
bool IsSummaryLine(const std::wstring& text);

}  // namespace mendaro
