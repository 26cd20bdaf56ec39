// The daily repair log under the program-data folder: one file per level and day,
// UTF-8 with a byte-order mark, one time-stamped line per call.
#pragma once

#include <cstdint>
#include <string>

#include "core/format.h"

namespace mendaro {

constexpr const wchar_t* kRepairLogRoot = L"C:\\ProgramData\\korvel\\RepairLog";
constexpr const wchar_t* kRepairLogSub = L"N5";

enum LogLevel { kLogInfo = 0, kLogError = 1, kLogDebug = 2 };

// The core writer. folder is the sub-folder under the root (null counts as empty); tag may
// be null or empty. Returns false without writing when text is null or the file cannot be
// opened.
// english, when given and not the same text, follows as a line of its own with the same time
// and the tag + "-en" ("[UI-en]"), written in the same append: a reader of the log (the
// support page) shows an English user the line as the window did.
bool WriteRepairLog(const wchar_t* folder, int level, const wchar_t* tag, const wchar_t* text,
                    const wchar_t* english = nullptr);
constexpr const wchar_t* kEnglishTagSuffix = L"-en";

// Folders of the log that fail the trust check (core/safe_folders.h) get no line. The first
// refusal of the process is kept as a line for the views; this hands it over once (empty
// before a refusal and after it was taken).
std::wstring TakeLogRefusalNotice();
// Lets a test see a first refusal again.
void ResetLogRefusalForTest();

// The message limits of one line, in characters.
constexpr size_t kInfoMessageMax = 2047;
constexpr size_t kErrorMessageBeforeSuffixMax = 1535;
constexpr size_t kErrorMessageMax = 2047;
constexpr size_t kDebugMessageMax = 4095;

// A line the user saw, with the English the English interface showed (tag "UI").
void LogUiLine(const std::wstring& chinese, const std::wstring& english);

void LogInfoText(const wchar_t* folder, const char* tag, const std::wstring& message);
void LogDebugText(const wchar_t* folder, const char* tag, const std::wstring& message);
void LogErrorText(const wchar_t* folder, const char* tag, uint32_t win32Error,
                  const std::wstring& message);

template <class... A>
void LogInfoTo(const wchar_t* folder, const char* tag, std::wstring_view format, const A&... a) {
  LogInfoText(folder, tag, Fmt(format, a...));
}
template <class... A>
void LogDebugTo(const wchar_t* folder, const char* tag, std::wstring_view format, const A&... a) {
  LogDebugText(folder, tag, Fmt(format, a...));
}
template <class... A>
void LogErrorTo(const wchar_t* folder, const char* tag, uint32_t win32Error,
                std::wstring_view format, const A&... a) {
  LogErrorText(folder, tag, win32Error, Fmt(format, a...));
}

// What the rest of the program calls: the same in the sub-folder "N5", the message first
// formatted into a buffer of 2047 (info, error) or 4095 (debug) characters.
template <class... A>
void LogInfo(const char* tag, std::wstring_view format, const A&... a) {
  std::wstring m = Fmt(format, a...);
  if (m.size() > kInfoMessageMax) m.resize(kInfoMessageMax);
  LogInfoText(kRepairLogSub, tag, m);
}
template <class... A>
void LogError(const char* tag, uint32_t win32Error, std::wstring_view format, const A&... a) {
  std::wstring m = Fmt(format, a...);
  if (m.size() > kErrorMessageMax) m.resize(kErrorMessageMax);
  LogErrorText(kRepairLogSub, tag, win32Error, m);
}
template <class... A>
void LogDebug(const char* tag, std::wstring_view format, const A&... a) {
  std::wstring m = Fmt(format, a...);
  if (m.size() > kDebugMessageMax) m.resize(kDebugMessageMax);
  LogDebugText(kRepairLogSub, tag, m);
}

}  // namespace mendaro
