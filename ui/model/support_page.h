// The support page: one self-contained HTML file (inline style, no script, nothing fetched)
// that sums up a findings record, the newest repair-log lines and the files beside it. It
// lies at the top of every log collection and is what --diagnose --html writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/progress.h"

namespace mendaro::ui {

constexpr const wchar_t* kSupportPageName = L"index.html";
constexpr size_t kSupportPageLogLines = 300;

struct RepairLogLine {
  std::string level;  // "info", "error" or "dbg": the file the line came from
  std::wstring text;  // the whole line, continuation lines joined with "\n"
  // The line's English as the window showed it (its "-en" twin in the log, under the line's
  // own tag), empty when the line came in Chinese only.
  std::wstring english;
};

// A log line as an English user reads it: its English twin, else the line with its message
// put through the translation tables (as the window renders a Chinese-only line).
std::wstring EnglishLogLine(const RepairLogLine& line);

struct SupportPageFile {
  std::wstring path;  // relative to the page, "\" between folders
  uint64_t size = 0;
};

struct SupportPageInput {
  nlohmann::json findings = nlohmann::json::object();  // the record of ui/model/findings.h
  std::wstring toolVersion;
  std::wstring ranAt;  // "YYYY-MM-DD hh:mm:ss", local
  std::wstring logDay;  // "YYYYMMDD" of the repair-log lines, empty when there are none
  std::vector<RepairLogLine> repairLog;
  bool listFiles = false;  // a collection lists its files; --diagnose --html has none
  std::vector<SupportPageFile> files;
  bool filesCut = false;  // the list stopped at kSupportPageFileLimit files
};

// The most files a page lists: a collection of a huge log tree stays a page one can open.
constexpr size_t kSupportPageFileLimit = 2000;

// The page, UTF-8. Every text of the input is escaped; a byte sequence that is not UTF-8 or
// a control character becomes U+FFFD.
std::string RenderSupportPage(const SupportPageInput& input, bool english);

// Text for an HTML text node or a quoted attribute value.
std::string HtmlEscape(const std::string& utf8);
// A relative path as a link: every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded, "/"
// between the folders, so no name can make a scheme, a query or a parent step of it.
std::string RelativeHref(const std::wstring& path);

// The newest day's lines of the repair log (info, error and dbg merged by their time, in
// file order within a second), at most `limit`, newest last.
std::vector<RepairLogLine> NewestRepairLogLines(size_t limit, std::wstring* day);
// The files under the folder with their sizes, folders walked in the order found, at most
// `limit` (*cut then says the walk stopped). Reparse points (junctions, links) are neither
// listed nor entered: the packer leaves them out too, and a junction loop has no end.
std::vector<SupportPageFile> FilesUnder(const std::wstring& folder, size_t limit = kSupportPageFileLimit,
                                        bool* cut = nullptr);

// "YYYY-MM-DD hh:mm:ss" of the local time now.
std::wstring PageTimeNow();

// Writes the page (create or truncate, no links followed).
bool WriteSupportPage(const std::wstring& path, const std::string& html, uint32_t* error);

// The page of a log collection: this PC's collection findings, the repair log and the
// folder's files, written as folder\index.html in the interface language.
bool WriteCollectionSupportPage(const std::wstring& folder, const ProgressSink* sink);

}  // namespace mendaro::ui
