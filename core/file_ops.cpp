#include "core/file_ops.h"

#include "core/process_runner.h"
#include "core/repair_log.h"
#include "core/progress.h"
#include "core/trust/safe_files.h"
#include "core/trust/safe_folders.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

bool IsDots(const std::wstring& name) { return name == L"." || name == L".."; }

bool IsValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (n == 9 || (n == 1 && c < 0xC2) || i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Bytes an 8-bit read needs for the text: one per ASCII character, two for any other (the
// double-byte ANSI code pages the runtime's users have).
size_t AnsiBytes(const std::wstring& s) {
  size_t n = 0;
  for (wchar_t c : s) n += c < 0x80 ? 1 : 2;
  return n;
}

}  // namespace

void CreateDirectoryPath(const std::wstring& path) {
  auto& files = os::os().files();
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != L'\\') continue;
    if (path[i - 1] == L'\\') continue;  // an empty component ("\\"): nothing new to create
    uint32_t e = 0;
    files.CreateFolder(path.substr(0, i), &e);
  }
  if (!path.empty()) {
    uint32_t e = 0;
    files.CreateFolder(path, &e);
  }
}

bool N5ProEnsureMendaroDataDir() {
  const char* tag = "N5ProEnsureMendaroDataDir";
  // Downloads land here and are run elevated: the folder is only used when the tool made it
  // (or it passes the same check); anything else standing there is replaced.
  FolderRefusal refusal;
  if (RecreateUntrustedFolder(kMendaroDataDir, &refusal)) {
    LogInfo(tag, L"ok %s", kMendaroDataDir);
    return true;
  }
  LogError(tag, refusal.error, L"create failed: %s (%s)", refusal.folder,
           FolderTrustText(refusal.trust));
  return false;
}

void N5ProDeleteFilesByPattern(const std::wstring& pattern, const ProgressSink* sink) {
  const char* tag = "N5ProDeleteFilesByPattern";
  size_t cut = pattern.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return;
  const std::wstring folder = pattern.substr(0, cut);
  PatternDeletion done = DeleteFilesInTrustedFolder(folder, pattern.substr(cut + 1));
  if (!done.folderTrusted) {
    ReportLine(sink, done.refusal);
    LogError(tag, 0, L"%s", done.refusal);
    return;
  }
  for (const std::wstring& path : done.failed) LogDebug(tag, L"无法删除文件: %s", path);
}

bool FolderHasEntries(const std::wstring& folder) {
  auto& files = os::os().files();
  if (!files.IsFolder(folder)) return false;
  uint32_t e = 0;
  auto found = files.Find(folder + L"\\*.*", &e);
  if (!found) return false;
  for (auto& entry : *found)
    if (!IsDots(entry.name)) return true;
  return false;
}

uint32_t CountFilesRecursive(const std::wstring& folder) {
  auto& files = os::os().files();
  if (folder.empty() || !files.IsFolder(folder)) return 0;
  uint32_t e = 0;
  auto found = files.Find(folder + L"\\*", &e);
  if (!found) return 0;
  uint32_t count = 0;
  for (auto& entry : *found) {
    if (IsDots(entry.name)) continue;
    if (entry.isFolder) {
      // A junction can point at its own parent; following it never ends.
      if (entry.attributes & os::kAttrReparsePoint) continue;
      count += CountFilesRecursive(folder + L"\\" + entry.name);
    } else {
      ++count;
    }
  }
  return count;
}

namespace {
// A backslash before the closing quote escapes the quote on robocopy's command line
// ("D:\" "E:\x" reads as one argument): trailing backslashes go, and a drive root keeps
// its meaning as "D:\.".
std::wstring RobocopyPath(std::wstring path) {
  while (path.size() > 1 && path.back() == L'\\') {
    if (path.size() == 3 && path[1] == L':') return path + L".";
    path.pop_back();
  }
  return path;
}
}  // namespace

std::wstring RobocopyCommand(const std::wstring& sourceIn, const std::wstring& destinationIn,
                             const std::vector<std::wstring>& excludedFolders) {
  const std::wstring source = RobocopyPath(sourceIn), destination = RobocopyPath(destinationIn);
  std::wstring cmd = L"robocopy \"" + source + L"\" \"" + destination + L"\"" +
                     L" /E /COPY:DAT /DCOPY:DAT /R:2 /W:2 /NFL /NDL /NP /NS /NC /XJ";
  for (auto& x : excludedFolders)
    if (!x.empty()) cmd += L" /XD \"" + RobocopyPath(x) + L"\"";
  return cmd;
}

bool RobocopyFolder(const std::wstring& source, const std::wstring& destination,
                    uint32_t* exitCode, const std::vector<std::wstring>& excludedFolders) {
  if (exitCode) *exitCode = kNotStarted;
  auto& files = os::os().files();
  if (source.empty() || destination.empty() || !files.IsFolder(source)) return false;
  uint32_t e = 0;
  files.CreateFolder(destination, &e);
  // Started directly, not through cmd: cmd would expand %NAME% inside the quoted paths.
  auto run = os::os().processes().RunCaptured(SystemToolPath(L"robocopy.exe"),
                                              RobocopyCommand(source, destination, excludedFolders), false);
  const uint32_t code = run.stage == os::CapturedRun::Stage::Done ? run.exitCode : kNotStarted;
  if (exitCode) *exitCode = code;
  // 0-7: done, with or without copies or extras; 8 and above: failures; 0xFFFFFFFF: not run.
  return code < 8;
}

bool CopyFileIfExists(const std::wstring& source, const std::wstring& destination,
                      uint32_t* win32Error) {
  if (win32Error) *win32Error = 0;
  if (!os::os().files().Exists(source)) return false;
  uint32_t e = 0;
  // One handle on the source that refuses links, into a new file: never CopyFile's by-name
  // read, which follows a hard link to a file the user may not read.
  if (CopyUserFileToNew(source, destination, &e)) return true;
  if (win32Error) *win32Error = e;
  return false;
}

void AppendLineUtf8(const std::wstring& filePath, const std::wstring& line) {
  auto& files = os::os().files();
  std::string bytes;
  auto size = files.Size(filePath);
  if (!size || *size == 0) bytes = "\xEF\xBB\xBF";
  // Text mode: every line feed is written as CR LF.
  for (char c : text::ToUtf8(line + L"\n")) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  uint32_t e = 0;
  WriteLogFileNoLinks(filePath, bytes, true, &e);
}

bool PathHasReparsePoint(const std::wstring& path) {
  auto& files = os::os().files();
  // Every folder below the drive root, then the file itself when it exists.
  size_t start = path.size() > 2 && path[1] == L':' ? 3 : 0;
  for (size_t i = start; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
    if (i == 0 || path[i - 1] == L'\\') continue;
    auto a = files.Attributes(path.substr(0, i));
    if (a && (*a & os::kAttrReparsePoint)) return true;
  }
  return false;
}

bool WriteLogFileNoLinks(const std::wstring& path, const std::string& bytes, bool append,
                         uint32_t* error) {
  if (error) *error = 0;
  if (PathHasReparsePoint(path)) {
    if (error) *error = kErrorCantAccessFile;
    return false;
  }
  return os::os().security().WriteNoLinks(path, bytes, append, error);
}

std::string Utf8TextModeBytes(const std::wstring& text, bool withBom) {
  std::string out = withBom ? "\xEF\xBB\xBF" : "";
  std::string u = text::ToUtf8(text);
  out.reserve(out.size() + u.size() + u.size() / 16);
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i] == '\r' && i + 1 < u.size() && u[i + 1] == '\n') continue;  // the LF writes it
    if (u[i] == '\n') out += '\r';
    out += u[i];
  }
  return out;
}

bool ReadRegistryText(const std::wstring& key, const std::wstring& name, size_t bufferBytes,
                      bool utf8First, std::wstring& value) {
  value.clear();
  auto& sys = os::os().system();
  uint32_t e = 0;
  auto v = os::os().registry().ReadValue(os::RegRoot::LocalMachine, key, name,
                                         os::RegView::Bits32, &e);
  if (!v) return false;
  if (v->type == os::kRegSz || v->type == os::kRegExpandSz || v->type == os::kRegMultiSz) {
    // Strings are read as the registry stores them (UTF-16), which keeps characters the
    // ANSI code page cannot hold; the buffer limit is what an 8-bit read would need.
    std::wstring t = text::FromUtf16LeBytes(v->data);
    if (AnsiBytes(t) + 1 > bufferBytes) return false;
    value = t;
    return true;
  }
  std::string bytes = v->data;
  if (bytes.size() > bufferBytes) return false;
  size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  value = utf8First && IsValidUtf8(bytes) ? text::FromUtf8(bytes) : sys.DecodeAnsi(bytes);
  return true;
}

bool GetKvInstallDir(std::wstring& folder) {
  folder.clear();
  if (!os::os().registry().KeyExists(os::RegRoot::LocalMachine, kKvRegistryKey,
                                     os::RegView::Bits32))
    return false;
  ReadRegistryText(kKvRegistryKey, kKvInstallDirValue, 260, false, folder);
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return text::EqualsNoCase(folder, kKvDefaultInstallDir);
}

bool ReadKvInstallDirValue(std::wstring& folder) {
  if (!ReadRegistryText(kKvRegistryKey, kKvInstallDirValue, 260, true, folder)) return false;
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return !folder.empty();
}

std::wstring KvInstallDirOrDefault(const std::wstring& given) {
  if (!given.empty()) return given;
  std::wstring folder;
  if (ReadKvInstallDirValue(folder)) return folder;
  return kKvDefaultInstallDir;
}

std::wstring GetKvInstallDirOrDefault() {
  std::wstring folder;
  GetKvInstallDir(folder);
  return folder.empty() ? std::wstring(kKvDefaultInstallDir) : folder;
}

}  // namespace mendaro
