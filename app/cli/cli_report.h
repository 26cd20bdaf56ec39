// What a command-line run prints: the progress lines of the engine operation as they come
// (text mode) or one JSON document at the end (--json) with the findings and every line.
// The document's shape is app/cli/report.schema.json; kReportSchemaVersion changes with it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/progress.h"

namespace mendaro::cli {

constexpr int kReportSchemaVersion = 2;

enum ExitCode : int {
  kExitOk = 0,
  kExitProblems = 1,
  kExitUsage = 2,
  kExitNeedsElevation = 3,
  kExitRepairBusy = 4,
  kExitRestartNeeded = 5,  // a repair mended the rest; one finding waits for a restart
};

// "ok", "problems", "usage", "needs-elevation", "busy", "restart-needed".
const char* ExitCodeName(int code);

struct ReportLineRecord {
  std::wstring time;     // "hh:mm:ss", local
  std::string level;     // "info", or "attention" for a line the window shows red
  std::wstring chinese;
  std::wstring english;
};

// Where the bytes go: standard output and standard error, UTF-8.
struct CliStreams {
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
};

class CliReport {
 public:
  CliReport(const CliStreams& streams, bool json, bool english, std::wstring verb);

  // A sink whose detail lines are the report's lines. Safe from any thread.
  ProgressSink Sink();
  // A line of the command line's own (a plan, a decision), in both languages.
  void Line(const TextPair& text);
  void Line(const std::wstring& chinese);

  nlohmann::json& findings() { return findings_; }
  const std::vector<ReportLineRecord>& lines() const { return lines_; }

  // Text mode: a last line (a path, a summary) printed as it is.
  void Print(const std::wstring& text);
  // Ends the run: the JSON document, or nothing more in text mode. Returns code.
  int Finish(int code);

 private:
  static void OnDetail(const wchar_t* line, void* self);
  static void OnDetailPair(const wchar_t* line, const wchar_t* english, void* self);
  void Add(const std::wstring& chinese, const std::wstring& english);

  CliStreams streams_;
  bool json_;
  bool english_;
  std::wstring verb_;
  std::mutex lock_;
  std::vector<ReportLineRecord> lines_;
  nlohmann::json findings_ = nlohmann::json::object();
  std::vector<std::wstring> printed_;
};

// UTF-8 of wide text for the JSON document.
std::string Utf8(const std::wstring& text);

}  // namespace mendaro::cli
