/*
 * Finds or fetches the maker's runtime installer and the Norva4 driver package. Disk lookups go
 * through FirstMatchIn, which returns the first non-folder match of a wildcard.
 * LocateRuntimeInstaller tries, in turn, the compatible installer, the current folder, the
 * program's folder and the data folder. A download fetches the tools page, scans its href links,
 * keeps the first link with an accepted host and takes a checked file name from it. It then clears
 * the target in the data folder and downloads there, whatever folder the caller named.
 */
#include "runtime/installer_source.h"

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/repair_log.h"
#include "net/http_client.h"
#include "os/Os.h"
#include "os/text.h"
#include "core/trust/download_folder.h"
#include "runtime/win7_strategy.h"

namespace mendaro {

namespace {

// Paths longer than this are not searched.
constexpr size_t kMaxPath = 260;

// mark is compared against the lowered entry name, so it must itself be lower case; an empty mark
// accepts any file. Returns empty when the folder is empty, the search fails or no file matches,
// and otherwise the first file in the order Find lists them.
std::wstring FirstMatchIn(const std::wstring& folder, const std::wstring& pattern,
                          const std::wstring& mark) {
  if (folder.empty()) return L"";
  uint32_t e = 0;
  auto found = os::os().files().Find(folder + L"\\" + pattern, &e);
  if (!found) return L"";
  for (auto& entry : *found) {
    if (entry.isFolder) continue;
    if (!mark.empty() && text::Lower(entry.name).find(mark) == std::wstring::npos) continue;
    return folder + L"\\" + entry.name;
  }
  return L"";
}

// ASCII letters, digits, dot, underscore and hyphen only: this leaves out separators, colons,
// spaces and every byte of a multi-byte UTF-8 character.
bool IsSafeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The wanted marker sits inside the address with at least one character on each side of it,
// and the address ends in the wanted extension (exact case, as the maker writes it).
bool LooksLikeWanted(const std::string& url, DownloadKind kind) {
  const std::string scheme = "https://";
  // The scheme, marker and extension are all matched with exact case.
  const std::string mark = kind == DownloadKind::RuntimeInstaller ? "windows" : "norvas4";
  const std::string ext = kind == DownloadKind::RuntimeInstaller ? ".exe" : ".zip";
  if (url.compare(0, scheme.size(), scheme) != 0 || !EndsWith(url, ext)) return false;
  size_t last = url.size() - ext.size();  // the marker must end before this, with a gap
  for (size_t at = url.find(mark, scheme.size() + 1); at != std::string::npos;
       at = url.find(mark, at + 1)) {
    if (at + mark.size() < last) return true;
  }
  return false;
}

const char* KindTag(DownloadKind kind) {
  return kind == DownloadKind::RuntimeInstaller ? "DownloadRuntimeInstaller" : "DownloadNorva4Package";
}

// How a download went, for the info log. Never standard output: the command line's --json
// promises one document there, and every caller reports the outcome as a line of its own.
void DownloadNote(DownloadKind kind, const std::wstring& text) { LogInfo(KindTag(kind), L"%s", text); }

// fileName is cleared first and set once a link is accepted. It therefore holds the chosen name
// even when the download fails, and stays empty when fetching the page or finding a link fails.
bool DownloadFromToolsPage(DownloadKind kind, std::string& fileName, const std::string& targetFolder) {
  const bool installer = kind == DownloadKind::RuntimeInstaller;
  fileName.clear();
  std::string page = FetchPage(EndpointHost(Endpoint::ToolsPage), kToolsPagePath);
  if (page.empty()) {
    DownloadNote(kind, L"获取页面失败");
    return false;
  }
  PageLink link;
  if (!FirstAcceptedLink(page, kind, link)) {
    DownloadNote(kind, installer ? L"未找到KV下载链接" : L"未找到N4下载链接");
    return false;
  }
  fileName = DownloadNameForUrl(link.url, kind);
  // Both downloads end up being run (the installer, the driver wizard inside the package),
  // so they go into the checked data folder only, whatever folder the caller names.
  std::wstring folder;
  // Widens byte by byte, each byte becoming the code point of the same value; the result is only
  // compared and logged, since the folder is replaced next.
  for (unsigned char c : targetFolder) folder += static_cast<wchar_t>(c);
  if (!folder.empty() && !text::EqualsNoCase(folder, kMendaroDataDir))
    LogDebug(KindTag(kind), L"download folder %s replaced by the data folder", folder);
  folder = kMendaroDataDir;
  bool ok = false;
  std::wstring target = folder + L"\\" + text::FromUtf8(fileName);
  std::wstring why;
  // target is built from a name that passed IsSafeDownloadName or is a fixed fall-back, so it is a
  // direct child of the data folder, as PrepareDownloadTarget requires. A refusal skips the
  // download and leaves ok false.
  if (!PrepareDownloadTarget(folder, target, &why)) {
    LogError(KindTag(kind), 0, L"download target refused: %s", why);
  } else {
    ok = DownloadFileByUrl(text::FromUtf8(link.url), target, kInstallerDownload);
  }
  if (installer) DownloadNote(kind, ok ? L"KV文件下载完成" : L"KV文件下载失败");
  else DownloadNote(kind, ok ? L"N4文件下载完成" : L"N4文件下载失败");
  return ok;
}

}  // namespace

bool FindInstallerInCurrentFolder(std::wstring& name) {
  name.clear();
  uint32_t e = 0;
  auto current = os::os().launcher().CurrentFolder(&e);
  if (!current) return false;
  std::wstring full = FirstMatchIn(*current, L"korvel_installer_pub_*.exe", L"");
  if (full.empty()) return false;
  // Keeps only the name after the last backslash; FirstMatchIn always returns folder\name.
  name = full.substr(full.find_last_of(L'\\') + 1);
  return true;
}

std::wstring FindRuntimeInstallerIn(const std::wstring& folder) {
  // The wildcard finds the candidates, and kInstallerNameMark must also appear in the lowered
  // name.
  return FirstMatchIn(folder, L"*korvel_installer_pub*.exe", kInstallerNameMark);
}

std::wstring FindNorva4PackageIn(const std::wstring& folder) {
  return FirstMatchIn(folder, L"*norva4*.zip", L"");
}

bool HasNorva4DriverFolder() { return os::os().files().IsFolder(kNorva4DriverFolder); }

std::wstring ProgramFolder() {
  uint32_t e = 0;
  auto path = os::os().processes().OwnExecutablePath(&e);
  // An unreadable path, one longer than kMaxPath, or one without any separator gives an empty
  // result.
  if (!path || path->size() > kMaxPath) return L"";
  size_t cut = path->find_last_of(L"\\/");
  return cut == std::wstring::npos ? L"" : path->substr(0, cut);
}

std::wstring LocateRuntimeInstaller() {
  auto& files = os::os().files();
  // Only when Win7RuntimeStrategy returns 2 does the fixed-name installer of the data folder come
  // first, and only if that file exists.
  if (Win7RuntimeStrategy() == 2) {
    std::wstring compatible = std::wstring(kMendaroDataDir) + L"\\" + kCompatibleInstallerName;
    if (files.Exists(compatible)) return compatible;
  }
  uint32_t e = 0;
  auto current = os::os().launcher().CurrentFolder(&e);
  if (current && current->size() < kMaxPath) {
    std::wstring r = FindRuntimeInstallerIn(*current);
    if (!r.empty()) return r;
  }
  // The program's own folder, where the instruction line asks the user to put it: from a
  // console the current folder is often another.
  const std::wstring program = ProgramFolder();
  // The program's folder is skipped when it equals the current folder, ignoring case, since that
  // was searched already.
  if (!program.empty() && program.size() < kMaxPath && !(current && text::EqualsNoCase(*current, program))) {
    std::wstring r = FindRuntimeInstallerIn(program);
    if (!r.empty()) return r;
  }
  // The last place tried, and the only one searched without a length check.
  return FindRuntimeInstallerIn(kMendaroDataDir);
}

std::wstring ToolsPageAddress() {
  return L"https://" + EndpointHost(Endpoint::ToolsPage) + kToolsPagePath;
}

std::vector<PageLink> ScanToolsPageLinks(const std::string& page, DownloadKind kind) {
  std::vector<PageLink> links;
  const std::string open = "href=\"";
  // Each href=" starts a candidate that ends at the next quote; an unterminated one ends the scan.
  // Candidates that fail LooksLikeWanted are skipped without a log entry.
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    size_t begin = at + open.size();
    size_t end = page.find('"', begin);
    if (end == std::string::npos) break;
    std::string url = page.substr(begin, end - begin);
    if (!LooksLikeWanted(url, kind)) continue;
    PageLink link;
    link.url = url;
    size_t hostBegin = 8;  // after "https://"
    size_t hostEnd = url.find_first_of("/?#", hostBegin);
    link.host = text::FromUtf8(url.substr(hostBegin, hostEnd - hostBegin));
    link.path = hostEnd == std::string::npos ? L"/" : text::FromUtf8(url.substr(hostEnd));
    links.push_back(std::move(link));
  }
  return links;
}

bool FirstAcceptedLink(const std::string& page, DownloadKind kind, PageLink& link) {
  // Candidates are tried in page order; each refused one is logged before the next is tried.
  for (auto& candidate : ScanToolsPageLinks(page, kind)) {
    // The host list holds bare names: a port, user name or other oddity never matches.
    if (IsMakerDownloadHost(candidate.host)) {
      link = candidate;
      return true;
    }
    LogError(KindTag(kind), 0, L"link refused, not a download host of the maker: %s",
             text::FromUtf8(candidate.url));
  }
  return false;
}

bool IsSafeDownloadName(const std::string& name, DownloadKind kind) {
  // The checks run in order: empty or dot names, then the characters, then the expected form,
  // tested against the lowered name.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!IsSafeChar(c)) return false;
  std::string lower = LowerAscii(name);
  if (kind == DownloadKind::RuntimeInstaller) {
    const std::string prefix = "korvel_installer_pub_";
    // The size test needs at least one character between the prefix and .exe. Example:
    // korvel_installer_pub_.exe is 25 characters (21 + 4) and fails, while
    // korvel_installer_pub_1.exe passes.
    return lower.size() > prefix.size() + 4 && lower.compare(0, prefix.size(), prefix) == 0 &&
           EndsWith(lower, ".exe");
  }
  // Accepts any name that contains norva4 and ends in .zip, norva4.zip itself included.
  return lower.find("norva4") != std::string::npos && EndsWith(lower, ".zip") &&
         lower.size() > 4;
}

std::string DownloadNameForUrl(const std::string& url, DownloadKind kind) {
  const char* fallback = kind == DownloadKind::RuntimeInstaller ? kFallbackInstallerName
                                                                : kFallbackNorva4Name;
  // Takes the last path component, so a query string or fragment stays part of it and fails the
  // character test, which leads to the fall-back. A URL with no slash also gets the fall-back,
  // without a log entry.
  size_t slash = url.find_last_of('/');
  if (slash == std::string::npos) return fallback;
  std::string name = url.substr(slash + 1);
  if (IsSafeDownloadName(name, kind)) return name;
  LogError(KindTag(kind), 0, L"file name of the link refused, using %s: %s",
           text::Widen(fallback), text::FromUtf8(url));
  return fallback;
}

bool DownloadRuntimeInstaller(std::string& fileName, const std::string& targetFolder) {
  return DownloadFromToolsPage(DownloadKind::RuntimeInstaller, fileName, targetFolder);
}

bool DownloadNorva4Package(std::string& fileName, const std::string& targetFolder) {
  return DownloadFromToolsPage(DownloadKind::Norva4Package, fileName, targetFolder);
}

std::string DataFolderAnsi() {
  std::string r;
  // Keeps only the low byte of each character, so the byte-by-byte widening in
  // DownloadFromToolsPage gives back the same text only when every character is below 256.
  for (const wchar_t* p = kMendaroDataDir; *p; ++p) r += static_cast<char>(*p & 0xFF);
  return r;
}

}  // namespace mendaro
