#include "core/repair_log.h"

#include <mutex>

#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

constexpr size_t kPathMax = 259;
constexpr size_t kTagMax = 255;
constexpr size_t kLineMax = 8191;

// The one process-wide log lock. A function-local static is initialised once, thread-safely,
// before the first line is written.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

void Cut(std::wstring& s, size_t limit) {
  if (s.size() > limit) s.resize(limit);
}

// Creates every prefix of the path that ends before a backslash, then the whole path.
// Errors (already exists, access denied) are ignored: a failed open reports them.
void CreateFolderChain(const std::wstring& path) {
  auto& files = os::os().files();
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == L'\\' && i > 0) {
      std::wstring prefix = path.substr(0, i);
      if (prefix.size() == 2 && prefix[1] == L':') continue;  // the drive itself
      uint32_t e = 0;
      files.CreateFolder(prefix, &e);
    }
  }
  uint32_t e = 0;
  files.CreateFolder(path, &e);
}

const wchar_t* LevelWord(int level) {
  switch (level) {
    case kLogError: return L"error";
    case kLogDebug: return L"dbg";
    default: return L"info";
  }
}

}  // namespace

bool WriteRepairLog(const wchar_t* folder, int level, const wchar_t* tag, const wchar_t* text) {
  if (!text) return false;
  std::lock_guard<std::mutex> guard(LogLock());
  auto& sys = os::os();
  const os::LocalTime t = sys.clock().Now();

  std::wstring sub = folder ? folder : L"";
  std::wstring dir = Fmt(L"%s\\%s", kRepairLogRoot, sub);
  Cut(dir, kPathMax);
  CreateFolderChain(kRepairLogRoot);
  CreateFolderChain(dir);

  std::wstring file = Fmt(L"%s\\%s_%04d%02d%02d.log", dir, LevelWord(level), t.year, t.month, t.day);
  Cut(file, kPathMax);

  auto size = sys.files().Size(file);
  const bool needBom = !size.has_value() || *size == 0;

  std::wstring tagText = tag ? tag : L"";
  Cut(tagText, kTagMax);
  std::wstring line;
  if (!tagText.empty()) {
    line = Fmt(L"[%04d-%02d-%02d %02d:%02d:%02d] [%s] %s\r\n", t.year, t.month, t.day, t.hour,
               t.minute, t.second, tagText, text);
  } else {
    line = Fmt(L"[%04d-%02d-%02d %02d:%02d:%02d] %s\r\n", t.year, t.month, t.day, t.hour,
               t.minute, t.second, text);
  }
  if (line.size() > kLineMax) {
    // Keep the line ending even when the message is cut.
    line.resize(kLineMax - 2);
    line += L"\r\n";
  }

  std::string bytes;
  if (needBom) bytes = "\xEF\xBB\xBF";
  bytes += text::ToUtf8(line);
  uint32_t e = 0;
  return sys.files().Append(file, bytes, &e);
}

void LogInfoText(const wchar_t* folder, const char* tag, const std::wstring& message) {
  std::wstring m = message;
  Cut(m, kInfoMessageMax);
  std::wstring t = text::Widen(tag);
  WriteRepairLog(folder, kLogInfo, t.c_str(), m.c_str());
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
