/*
 * Collects what a command-line run says and emits it either as it comes or as one JSON document at
 * the end. Engine progress arrives through the ProgressSink from Sink, whose static callbacks turn
 * the userData pointer back into this CliReport and call Add. The run's own lines come through
 * Line, which also notifies the line observer and the UI log before calling Add. Add timestamps
 * each line, fills in its English and sets its level, then under the mutex prints it (text mode)
 * or only keeps it. Finish writes the document from the findings and the kept lines.
 */
#include "app/cli/cli_report.h"

#include "core/format.h"
#include "core/repair_log.h"
#include "net/self_update.h"
#include "os/Os.h"
#include "os/text.h"
#include "ui/model/log_model.h"

namespace mendaro::cli {

// Any code outside the ExitCode set is named "problems".
const char* ExitCodeName(int code) {
  switch (code) {
    case kExitOk: return "ok";
    case kExitProblems: return "problems";
    case kExitUsage: return "usage";
    case kExitNeedsElevation: return "needs-elevation";
    case kExitRepairBusy: return "busy";
    case kExitRestartNeeded: return "restart-needed";
    default: return "problems";
  }
}

std::string Utf8(const std::wstring& text) { return text::ToUtf8(text); }

CliReport::CliReport(const CliStreams& streams, bool json, bool english, std::wstring verb)
    : streams_(streams), json_(json), english_(english), verb_(std::move(verb)) {}

// Trampoline for the sink: self is the CliReport that Sink stored as userData. A null line or self
// is ignored.
void CliReport::OnDetail(const wchar_t* line, void* self) {
  if (!line || !self) return;
  static_cast<CliReport*>(self)->Add(line, L"");
}

void CliReport::OnDetailPair(const wchar_t* line, const wchar_t* english, void* self) {
  if (!line || !self) return;
  static_cast<CliReport*>(self)->Add(line, english ? english : L"");
}

// The returned sink points at this report, so it must not be used after the report is destroyed.
ProgressSink CliReport::Sink() {
  ProgressSink sink;
  // Only the detail callback: every line reaches it, the summary ones a second time would
  // only repeat them.
  sink.onDetailLine = &CliReport::OnDetail;
  sink.onDetailPair = &CliReport::OnDetailPair;
  sink.userData = this;
  sink.window = nullptr;  // no owner: the command line shows no message box
  return sink;
}

void CliReport::Add(const std::wstring& chinese, const std::wstring& english) {
  ReportLineRecord r;
  const os::LocalTime t = os::os().clock().Now();
  r.time = Fmt(L"%02d:%02d:%02d", t.hour, t.minute, t.second);
  r.chinese = ui::StripTrailingCrLf(chinese);
  // When the caller gives no English, EnglishOrTranslation supplies it from the Chinese text.
  r.english = ui::StripTrailingCrLf(ui::EnglishOrTranslation(r.chinese, english));
  r.level = ui::IsHighlightedText(r.chinese) || ui::IsHighlightedText(r.english) ? "attention" : "info";
  // Time, texts and level are worked out before the lock; only printing and appending are
  // serialized, so lines from several threads never interleave on output or in lines_.
  std::lock_guard<std::mutex> g(lock_);
  if (!json_ && streams_.out)
    streams_.out(Utf8(L"[" + r.time + L"] " + (english_ ? r.english : r.chinese) + L"\n"));
  lines_.push_back(std::move(r));
}

void CliReport::Line(const TextPair& text) {
  NotifyLineObserver(text.chinese, text.english);
  LogUiLine(text.chinese, text.english);
  Add(text.chinese, text.english);
}

void CliReport::Line(const std::wstring& chinese) { Line(TextPair{chinese, L""}); }

// printed_ keeps the text, but Finish does not put it into the JSON document. Under --json the
// verbs put such values, such as zipPath or version, into the findings instead.
void CliReport::Print(const std::wstring& text) {
  std::lock_guard<std::mutex> g(lock_);
  printed_.push_back(text);
  if (!json_ && streams_.out) streams_.out(Utf8(text + L"\n"));
}

int CliReport::Finish(int code) {
  if (!json_) return code;
  nlohmann::json doc;
  doc["schemaVersion"] = kReportSchemaVersion;
  doc["tool"] = "Mendaro";
  doc["toolVersion"] = Utf8(kLocalToolVersion);
  doc["verb"] = Utf8(verb_);
  doc["exitCode"] = code;
  doc["result"] = ExitCodeName(code);
  doc["language"] = english_ ? "en" : "zh";
  doc["findings"] = findings_;
  nlohmann::json lines = nlohmann::json::array();
  std::lock_guard<std::mutex> g(lock_);
  for (const ReportLineRecord& r : lines_)
    lines.push_back({{"time", Utf8(r.time)}, {"level", r.level}, {"zh", Utf8(r.chinese)},
                     {"en", Utf8(r.english)}});
  doc["lines"] = std::move(lines);
  // Text from the machine (a process name, a device id) may hold stray bytes: replaced, so
  // the document is always valid UTF-8 and writing it never throws.
  if (streams_.out) streams_.out(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return code;
}

}  // namespace mendaro::cli
