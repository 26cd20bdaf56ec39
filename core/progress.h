// Progress lines: what engine operations show the user. Each line goes to the sink's detail
// callback, to its summary callback when the summary rule says so, and to the repair log.
#pragma once

#include <string>

namespace mendaro {

// Built on the stack by the caller and never kept beyond the call. Null fields are skipped.
struct ProgressSink {
  void (*onDetailLine)(const wchar_t* line, void* userData) = nullptr;
  void (*onSummaryLine)(const wchar_t* line, void* userData) = nullptr;
  void* userData = nullptr;
  void* window = nullptr;  // owner of engine message boxes; may be null
  void (*onProgress)(const wchar_t* stage, int percent, void* userData) = nullptr;
};

// Payload of the dialog's messages; heap-allocated by the sender, deleted by the receiver
// (or by the sender when the send fails).
struct TextPair {
  std::wstring chinese;
  std::wstring english;
};

void ReportLine(const ProgressSink* sink, const std::wstring& text);
void ReportSectionTitle(const ProgressSink* sink, const std::wstring& title);
void ReportSectionEnd(const ProgressSink* sink);
void ReportProgress(const ProgressSink* sink, const std::wstring& stage, int percent);

std::wstring CenterTitle(const std::wstring& title);
bool IsSummaryLine(const std::wstring& text);

}  // namespace mendaro
