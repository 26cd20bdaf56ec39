/*
 * Reports, for each of three driver families, whether its INF sits in the driver store, a default
 * driver folder or the runtime install folder, and which DriverVer version it carries. ScanOemInfs
 * reads every oem*.inf in the Windows INF folder once per process. For each family it caches the
 * first file whose header names that family's source INF. DetectFamily joins that cached result
 * with direct checks of the folder files, and two text functions render the outcome in Chinese and
 * in English. ReadInfText and ParseDriverVer serve every lookup.
 */
#include "drivers/driver_inventory.h"

#include <memory>
#include <mutex>

#include "core/byte_text.h"
#include "core/file_ops.h"
#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

namespace {

// sourceInf is the name looked for in an oem INF's header. defaultFolderFile is relative to each
// default driver folder. runtimeFiles are relative to the install folder and are tried in order;
// the first existing file wins.
struct FamilyFiles {
  const wchar_t* sourceInf;
  const wchar_t* defaultFolderFile;
  std::vector<const wchar_t*> runtimeFiles;
};

// Pellin, and any value outside the first two cases, gets the pellin entry.
const FamilyFiles& FilesOf(DriverFamily family) {
  static const FamilyFiles norva5{
      L"norva5.inf", L"winlh\\norva5.inf",
      {L"Drivers\\obj\\higher_or_equal_win8.1\\norva5.inf", L"Drivers\\obj\\less_win8.1\\norva5.inf"}};
  static const FamilyFiles gen4{
      L"dkusb.inf", L"winlh\\dkusb.inf",
      {L"Drivers\\norva4drivers\\obj\\higher_or_equal_win8.1\\dkusb.inf"}};
  static const FamilyFiles pellin{L"pellin.inf", L"winlh\\pellin.inf", {}};
  switch (family) {
    case DriverFamily::Norva5: return norva5;
    case DriverFamily::Gen4: return gen4;
    case DriverFamily::Pellin: break;
  }
  return pellin;
}

// Listed in declaration order, so static_cast<int>(family) gives 0, 1 and 2, the indexes of
// OemCache::entries.
constexpr DriverFamily kFamilies[] = {DriverFamily::Norva5, DriverFamily::Gen4, DriverFamily::Pellin};

// The one-time scan: once_flag makes a second caller wait for the first one's scan instead
// of reading a half-filled cache.
struct OemCache {
  std::once_flag once;
  OemInfEntry entries[3];
};
// Held through a unique_ptr so that the test reset can replace the whole cache, once_flag
// included, since a once_flag cannot be reset in place.
std::unique_ptr<OemCache>& Cache() {
  static std::unique_ptr<OemCache> cache = std::make_unique<OemCache>();
  return cache;
}

bool ContainsWide(const std::wstring& s, const wchar_t* word) {
  return s.find(word) != std::wstring::npos;
}

// Whitespace as the ECMAScript \s class knows it.
bool IsSpace(wchar_t c) {
  switch (c) {
    case L'\t': case L'\n': case L'\v': case L'\f': case L'\r': case L' ':
    case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
      return true;
    default:
      // This covers the space characters U+2000 through U+200A.
      return c >= 0x2000 && c <= 0x200A;
  }
}
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// "DriverVer" \s* "=" \s* [^,\r\n]* "," \s* then 2-4 dotted numbers, from position p (just
// after the word). *stop caches the first ',', CR or LF at or after a position, so that many
// entries on one long line are not each scanned to its end.
bool VersionAfter(const std::wstring& t, size_t p, size_t* stop, std::wstring& version) {
  const size_t n = t.size();
  while (p < n && IsSpace(t[p])) ++p;
  if (p >= n || t[p] != L'=') return false;
  ++p;
  while (p < n && IsSpace(t[p])) ++p;
  // stop only moves forward. A stop computed from an earlier position had no delimiter between
  // that position and itself, so when it is already at or past p it is also the first delimiter
  // after p.
  if (*stop < p) {
    *stop = p;
    while (*stop < n && t[*stop] != L',' && t[*stop] != L'\r' && t[*stop] != L'\n') ++*stop;
  }
  p = *stop;
  if (p >= n || t[p] != L',') return false;
  ++p;
  while (p < n && IsSpace(t[p])) ++p;
  const size_t start = p;
  while (p < n && IsDigit(t[p])) ++p;
  if (p == start) return false;
  int groups = 0;
  // At most three more groups, so 1.2.3.4.5 yields 1.2.3.4. A dot needs a digit after it, so 1.2.
  // yields 1.2. A bare 10 has no groups and fails.
  while (groups < 3 && p + 1 < n && t[p] == L'.' && IsDigit(t[p + 1])) {
    ++p;
    while (p < n && IsDigit(t[p])) ++p;
    ++groups;
  }
  if (groups == 0) return false;
  version = t.substr(start, p - start);
  return true;
}

std::wstring FileNamePart(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// status is reset first so that fields from an earlier use do not carry over. The result is true
// when the INF was found in any of the three places.
bool DetectFamily(DriverFamily family, DriverFamilyStatus& status) {
  status = DriverFamilyStatus{};
  const FamilyFiles& files = FilesOf(family);
  OemInfEntry oem = OemInfOf(family);
  if (oem.found) {
    status.oemFound = true;
    status.oemPath = oem.path;
    status.oemVersion = oem.version;
  }
  for (const std::wstring& folder : DravikDriverFolders()) {
    std::wstring path = folder + L"\\" + files.defaultFolderFile, version;
    bool parsed = false;
    // This holds as soon as the file exists, even when no version was parsed. The empty version
    // then shows as files present in the status texts.
    if (InfDriverVersion(path, version, parsed)) {
      status.inDefaultFolder = true;
      status.defaultInfPath = path;
      status.defaultVersion = version;
      break;
    }
  }
  // Pellin lists no runtime files, so this step is skipped for it.
  if (!files.runtimeFiles.empty()) {
    const std::wstring runtime = GetKvInstallDirOrDefault();
    for (const wchar_t* file : files.runtimeFiles) {
      std::wstring path = runtime + L"\\" + file, version;
      bool parsed = false;
      if (InfDriverVersion(path, version, parsed)) {
        status.inRuntimeFolder = true;
        status.runtimeInfPath = path;
        status.runtimeVersion = version;
        break;
      }
    }
  }
  status.inDriverStore = status.oemFound;
  if (status.inDriverStore) {
    status.storeInfPath = status.oemPath;
    status.storeVersion = status.oemVersion;
    // False when the matching oem INF had no parsable DriverVer entry.
    status.storeVersionKnown = !status.storeVersion.empty();
    status.storeLocation = kDriverStoreLabel;
  }
  return status.inDriverStore || status.inDefaultFolder || status.inRuntimeFolder;
}

}  // namespace

std::wstring ReadInfText(const std::wstring& path) {
  auto& fs = os::os().files();
  auto size = fs.Size(path);
  // The size is checked before reading, so a missing, empty or oversized file is never read into
  // memory.
  if (!size || *size == 0 || *size > kInfMaxBytes) return {};
  uint32_t e = 0;
  auto bytes = fs.ReadAll(path, &e);
  // The file may have grown since its size was read: the bound holds for what was read.
  if (!bytes || bytes->empty() || bytes->size() > kInfMaxBytes) return {};
  const std::string& b = *bytes;
  // A UTF-16 LE byte-order mark means the rest is decoded as UTF-16 LE.
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
      static_cast<unsigned char>(b[1]) == 0xFE)
    return DecodeUtf16Le(std::string_view(b).substr(2));
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xEF &&
      static_cast<unsigned char>(b[1]) == 0xBB && static_cast<unsigned char>(b[2]) == 0xBF)
    return DecodeUtf8OrAnsi(b.substr(3));
  // Without a byte-order mark, the UTF-8-or-ANSI decoding is kept when it shows the keyword in
  // either of these two spellings. Otherwise the ANSI code page decoding is used, unless that
  // comes back empty.
  std::wstring t = DecodeUtf8OrAnsi(b);
  if (ContainsWide(t, L"DriverVer") || ContainsWide(t, L"driverver")) return t;
  std::wstring ansi = os::os().system().DecodeAnsi(b);
  return ansi.empty() ? t : ansi;
}

bool ParseDriverVer(const std::wstring& t, std::wstring& version) {
  version.clear();
  static const std::wstring kWord = L"DriverVer";
  // One pass: whether the text so far sits after a ';' on its line (a comment) is carried
  // along, as is the next stop of the date field.
  size_t scanned = 0, stop = 0;
  bool comment = false;
  // The search is case-sensitive. scanned only moves forward, so comment tracking over all
  // occurrences reads the text once.
  for (size_t pos = t.find(kWord); pos != std::wstring::npos; pos = t.find(kWord, pos + 1)) {
    for (; scanned < pos; ++scanned) {
      if (t[scanned] == L'\n' || t[scanned] == L'\r') comment = false;
      else if (t[scanned] == L';') comment = true;
    }
    // With "; DriverVer=1/1/2020,1.0" on one line and "DriverVer=2/2/2021,2.3" on the next, the
    // first occurrence is skipped and 2.3 is returned.
    if (comment) continue;
    if (VersionAfter(t, pos + kWord.size(), &stop, version)) return true;
  }
  version.clear();
  return false;
}

bool InfDriverVersion(const std::wstring& path, std::wstring& version, bool& parsed) {
  version.clear();
  parsed = false;
  if (!os::os().files().Exists(path)) return false;
  // An unreadable or oversized file reads as empty text, so parsed stays false while the result
  // stays true.
  parsed = ParseDriverVer(ReadInfText(path), version);
  return true;
}

// Both sides are lower-cased. The name counts only on a line after one containing "file name",
// since the check runs before that line sets on. The match is a substring match.
bool InfMentionsSourceName(const std::wstring& t, const std::wstring& sourceName) {
  const std::wstring name = text::Lower(sourceName);
  bool on = false;
  size_t p = 0;
  for (int line = 0; line < 20 && p <= t.size(); ++line) {
    size_t end = t.find_first_of(L"\r\n", p);
    if (end == std::wstring::npos) end = t.size();
    const std::wstring lower = text::Lower(t.substr(p, end - p));
    if (on && lower.find(name) != std::wstring::npos) return true;
    if (lower.find(L"file name") != std::wstring::npos) on = true;
    // The last line had no line end, so the text is exhausted.
    if (end >= t.size()) break;
    // CR LF ends one line.
    p = end + ((t[end] == L'\r' && end + 1 < t.size() && t[end + 1] == L'\n') ? 2 : 1);
  }
  return false;
}

// The fixed path comes first, then ProgramW6432 and ProgramFiles, each with \Dravik\Driver
// appended. A folder equal to one already listed, ignoring case, is not added again.
std::vector<std::wstring> DravikDriverFolders() {
  std::vector<std::wstring> folders{L"C:\\Program Files\\Dravik\\Driver"};
  auto add = [&](const std::wstring& folder) {
    for (const auto& f : folders)
      if (text::EqualsNoCase(f, folder)) return;
    folders.push_back(folder);
  };
  auto& sys = os::os().system();
  auto w6432 = sys.Environment(L"ProgramW6432");
  if (w6432 && !w6432->empty() && w6432->size() <= 259) add(*w6432 + L"\\Dravik\\Driver");
  auto pf = sys.Environment(L"ProgramFiles");
  if (pf && !pf->empty()) add(*pf + L"\\Dravik\\Driver");
  return folders;
}

void ScanOemInfs() {
  OemCache& cache = *Cache();
  std::call_once(cache.once, [&cache] {
    std::wstring windows = os::os().system().FolderPath(os::Folder::Windows);
    // If the Windows folder cannot be read, the usual default folder is assumed.
    if (windows.empty()) windows = L"C:\\Windows";
    const std::wstring infFolder = windows + L"\\INF\\";
    uint32_t e = 0;
    auto entries = os::os().files().Find(infFolder + L"oem*.inf", &e);
    // This return still completes call_once, so a failed listing leaves every family not found
    // until the test reset.
    if (!entries) return;
    // Counts the families still without a file, and the scan ends once all three have one.
    int missing = 3;
    for (const os::FileEntry& entry : *entries) {
      if (entry.isFolder) continue;
      const std::wstring path = infFolder + entry.name;
      const std::wstring t = ReadInfText(path);
      if (t.empty()) continue;
      for (DriverFamily family : kFamilies) {
        OemInfEntry& slot = cache.entries[static_cast<int>(family)];
        // The first oem file that mentions a family wins for that family. One file can fill
        // several families.
        if (slot.found || !InfMentionsSourceName(t, FilesOf(family).sourceInf)) continue;
        slot.found = true;
        slot.path = path;
        ParseDriverVer(t, slot.version);
        --missing;
      }
      if (missing == 0) break;
    }
  });
}

OemInfEntry OemInfOf(DriverFamily family) {
  ScanOemInfs();
  // The caller gets a copy, so later cache resets do not change it.
  return Cache()->entries[static_cast<int>(family)];
}

void ResetOemInfCacheForTest() { Cache() = std::make_unique<OemCache>(); }

bool DetectNorva5Driver(DriverFamilyStatus& status) { return DetectFamily(DriverFamily::Norva5, status); }
bool DetectGen4Driver(DriverFamilyStatus& status) { return DetectFamily(DriverFamily::Gen4, status); }
bool DetectPellinDriver(DriverFamilyStatus& status) { return DetectFamily(DriverFamily::Pellin, status); }

std::wstring DriverStatusText(const DriverFamilyStatus& s) {
  if (!s.inDriverStore && !s.inDefaultFolder && !s.inRuntimeFolder) return L"未安装";
  // The store part always leads. The default-folder and runtime-folder parts follow only when
  // found, and an empty version shows a placeholder. The wrapping prefix depends on store presence
  // alone.
  std::wstring details = kDriverStoreLabel;
  if (s.inDriverStore) {
    details += L"=" + (s.oemVersion.empty() ? std::wstring(L"版本未知") : s.oemVersion);
    // Only the file name is kept, so C:\Windows\INF\oem12.inf shows as (oem12.inf).
    if (!s.oemPath.empty()) details += L"(" + FileNamePart(s.oemPath) + L")";
  } else {
    details += L"=未检测到";
  }
  if (s.inDefaultFolder)
    details += L"；Dravik默认驱动路径=" + (s.defaultVersion.empty() ? std::wstring(L"有文件") : s.defaultVersion);
  if (s.inRuntimeFolder)
    details += L"；kv安装目录=" + (s.runtimeVersion.empty() ? std::wstring(L"有文件") : s.runtimeVersion);
  return (s.inDriverStore ? L"已安装（" : L"未在系统驱动库检测到（") + details + L"）";
}

std::wstring DriverStatusTextEnglish(const DriverFamilyStatus& s) {
  // With no store entry and version 1.2 in a default folder, the result is: Not found in the
  // driver store (driver store=not found; Dravik default driver folder=1.2).
  if (!s.inDriverStore && !s.inDefaultFolder && !s.inRuntimeFolder) return L"Not installed";
  std::wstring details = L"driver store";
  if (s.inDriverStore) {
    details += L"=" + (s.oemVersion.empty() ? std::wstring(L"version unknown") : s.oemVersion);
    if (!s.oemPath.empty()) details += L"(" + FileNamePart(s.oemPath) + L")";
  } else {
    details += L"=not found";
  }
  if (s.inDefaultFolder)
    details += L"; Dravik default driver folder=" + (s.defaultVersion.empty() ? std::wstring(L"files present") : s.defaultVersion);
  if (s.inRuntimeFolder)
    details += L"; kv install folder=" + (s.runtimeVersion.empty() ? std::wstring(L"files present") : s.runtimeVersion);
  return (s.inDriverStore ? L"Installed (" : L"Not found in the driver store (") + details + L")";
}

}  // namespace mendaro
