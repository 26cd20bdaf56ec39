#include "core/repair_log.h"

#include <mutex>
#include <optional>

#include "core/trust/safe_folders.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

constexpr size_t kPathMax = 259;
constexpr size_t kTagMax = 255;
constexpr size_t kLineMax = 8191;

// The one process-wide log lock. Never destroyed: a worker may still log while the process
// runs its exit-time destructors after WinMain has returned.
std::mutex& LogLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void Cut(std::wstring& s, size_t limit) {
  if (s.size() > limit) s.resize(limit);
}

// The first folder that was refused, told once to the views (under the log lock).
bool refusalSeen = false;
std::wstring refusalNotice;

// The log folder whose whole path was last found trusted, and which folder object its name
// named then (under the log lock). A line for the same folder whose name still names that
// very folder skips the walk over the path: a trusted folder's owner and ACL are not a
// standard user's to change, and the walk costs several milliseconds a line under Wine. A
// folder moved, replaced or made anew under that name has another identity and is walked.
struct VerifiedFolder {
  const os::Os* system = nullptr;
  std::wstring path;
  std::string identity;
} verified;

bool LogFolderTrusted(os::Os& sys, const std::wstring& dir, FolderRefusal* refusal) {
  uint32_t e = 0;
  const std::optional<std::string> before = sys.security().FolderIdentity(dir, &e);
  if (before && verified.system == &sys && verified.path == dir && verified.identity == *before) return true;
  verified = VerifiedFolder{};
  if (!EnsureTrustedFolderPath(dir, refusal)) return false;
  // Remembered only when the walk saw the folder the name names before and after it.
  const std::optional<std::string> after = sys.security().FolderIdentity(dir, &e);
  if (before && after && *before == *after) verified = VerifiedFolder{&sys, dir, *after};
  return true;
}

const wchar_t* LevelWord(int level) {
  switch (level) {
    case kLogError: return L"error";
    case kLogDebug: return L"dbg";
    default: return L"info";
  }
}

}  // namespace

bool WriteRepairLog(const wchar_t* folder, int level, const wchar_t* tag, const wchar_t* text,
                    const wchar_t* english) {
  if (!text) return false;
  std::lock_guard<std::mutex> guard(LogLock());
  auto& sys = os::os();
  const os::LocalTime t = sys.clock().Now();

  std::wstring sub = folder ? folder : L"";
  std::wstring dir = Fmt(L"%s\\%s", kRepairLogRoot, sub);
  Cut(dir, kPathMax);
  // The log is written elevated into a tree a standard user could have prepared: a folder
  // that is not a real folder of a trusted owner gets no line.
  FolderRefusal refusal;
  if (!LogFolderTrusted(sys, dir, &refusal)) {
    if (!refusalSeen) {
      refusalSeen = true;
      refusalNotice = Fmt(L"日志文件夹不可用，日志未写入: %s (%s)", refusal.folder,
                          FolderTrustText(refusal.trust));
    }
    return false;
  }
  while (!dir.empty() && dir.back() == L'\\') dir.pop_back();

  std::wstring file = Fmt(L"%s\\%s_%04d%02d%02d.log", dir, LevelWord(level), t.year, t.month, t.day);
  Cut(file, kPathMax);

  auto size = sys.files().Size(file);
  const bool needBom = !size.has_value() || *size == 0;

  std::wstring tagText = tag ? tag : L"";
  Cut(tagText, kTagMax);
  auto lineOf = [&](const std::wstring& tagged, const wchar_t* message) {
    std::wstring line;
    if (!tagged.empty()) {
      line = Fmt(L"[%04d-%02d-%02d %02d:%02d:%02d] [%s] %s\r\n", t.year, t.month, t.day, t.hour,
                 t.minute, t.second, tagged, message);
    } else {
      line = Fmt(L"[%04d-%02d-%02d %02d:%02d:%02d] %s\r\n", t.year, t.month, t.day, t.hour,
                 t.minute, t.second, message);
    }
    if (line.size() > kLineMax) {
      // Keep the line ending even when the message is cut.
      line.resize(kLineMax - 2);
      line += L"\r\n";
    }
    return line;
  };
  std::wstring line = lineOf(tagText, text);
  if (english && *english && std::wstring_view(english) != std::wstring_view(text))
    line += lineOf(tagText + kEnglishTagSuffix, english);

  std::string bytes;
  if (needBom) bytes = "\xEF\xBB\xBF";
  bytes += text::ToUtf8(line);
  uint32_t e = 0;
  return sys.security().WriteNoLinks(file, bytes, true, &e);
}

std::wstring TakeLogRefusalNotice() {
  std::lock_guard<std::mutex> guard(LogLock());
  std::wstring notice;
  notice.swap(refusalNotice);
  return notice;
}

void ResetLogRefusalForTest() {
  std::lock_guard<std::mutex> guard(LogLock());
  refusalSeen = false;
  refusalNotice.clear();
  verified = VerifiedFolder{};
  TakeFolderNotices();  // the mending lines of the test before
}

void LogInfoText(const wchar_t* folder, const char* tag, const std::wstring& message) {
  std::wstring m = message;
  Cut(m, kInfoMessageMax);
  std::wstring t = text::Widen(tag);
  WriteRepairLog(folder, kLogInfo, t.c_str(), m.c_str());
}

void LogUiLine(const std::wstring& chinese, const std::wstring& english) {
  std::wstring zh = chinese, en = english;
  Cut(zh, kInfoMessageMax);
  Cut(en, kInfoMessageMax);
  WriteRepairLog(kRepairLogSub, kLogInfo, L"UI", zh.c_str(), en.c_str());
}

void LogDebugText(const wchar_t* folder, const char* tag, const std::wstring& message) {
  std::wstring m = message;
  Cut(m, kDebugMessageMax);
  std::wstring t = text::Widen(tag);
  WriteRepairLog(folder, kLogDebug, t.c_str(), m.c_str());
}

void LogErrorText(const wchar_t* folder, const char* tag, uint32_t win32Error,
                  const std::wstring& message) {
  std::wstring m = message;
  Cut(m, kErrorMessageBeforeSuffixMax);
  if (win32Error != 0) m = Fmt(L"%s (Win32=%lu)", m, win32Error);
  Cut(m, kErrorMessageMax);
  std::wstring t = text::Widen(tag);
  WriteRepairLog(folder, kLogError, t.c_str(), m.c_str());
}

}  // namespace mendaro
