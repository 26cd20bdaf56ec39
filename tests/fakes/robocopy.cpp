// robocopy <source> <destination> [options]: copies a folder tree and exits with robocopy's
// code bits (1 copied, 2 extras in the destination, 8 failed copies, 16 fatal). Knows /E /S
// /XJ /XD /XF /R:n /W:n; the listing options are accepted and ignored. Stands in for Wine's
// robocopy, which always fails.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

// Defaults apply when no /R: or /W: switch is given: up to 1000000 retries of a failed copy, 30
// seconds apart.
struct Options {
  bool subfolders = false, skipJunctions = false;
  DWORD retries = 1000000, waitSeconds = 30;
  std::vector<std::wstring> excludedFolders, excludedFiles;
};
struct Tally {
  unsigned copied = 0, failed = 0, extras = 0;
};

std::wstring Upper(std::wstring s) {
  CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

// Backtracking wildcard match: on a mismatch it returns to just after the last '*' and lets that
// star take one more character. For example, "*.TMP" against "a.tmp": the star first takes
// nothing, '.' fails against 'A', so the star takes "A" and the rest matches to the end, giving
// true.
bool Match(const std::wstring& pattern, const std::wstring& name) {
  // '*' and '?' wildcards, case-insensitive.
  std::wstring p = Upper(pattern), n = Upper(name);
  size_t pi = 0, ni = 0, star = std::wstring::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == L'?' || p[pi] == n[ni])) { ++pi; ++ni; }
    else if (pi < p.size() && p[pi] == L'*') { star = pi++; mark = ni; }
    else if (star != std::wstring::npos) { pi = star + 1; ni = ++mark; }
    else return false;
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  return pi == p.size();
}

// A pattern with a backslash is compared whole, case-insensitively, with the full path; any other
// is matched as a wildcard against the bare name. Trailing backslashes are trimmed, but never
// below three characters, so "C:\" keeps its own.
bool Excluded(const std::vector<std::wstring>& patterns, const std::wstring& name, const std::wstring& full) {
  for (auto& p : patterns) {
    std::wstring q = p;
    while (q.size() > 3 && q.back() == L'\\') q.pop_back();
    if (q.find(L'\\') != std::wstring::npos ? Upper(q) == Upper(full) : Match(q, name)) return true;
  }
  return false;
}

// Returns an empty list when the folder cannot be opened; "." and ".." are left out.
std::vector<WIN32_FIND_DATAW> List(const std::wstring& folder) {
  std::vector<WIN32_FIND_DATAW> out;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (wcscmp(d.cFileName, L".") && wcscmp(d.cFileName, L"..")) out.push_back(d);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return out;
}

// Every source name is recorded before any skip or exclusion, so an excluded or skipped entry that
// already exists in the destination is not counted as an extra. A subfolder that cannot be created
// counts as one failure, and its contents are not visited.
void CopyTree(const Options& opt, const std::wstring& src, const std::wstring& dst, Tally& t) {
  std::set<std::wstring> names;
  for (auto& e : List(src)) {
    std::wstring name = e.cFileName, from = src + L"\\" + name, to = dst + L"\\" + name;
    names.insert(Upper(name));
    if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!opt.subfolders) continue;
      if (opt.skipJunctions && (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      if (Excluded(opt.excludedFolders, name, from)) continue;
      if (!CreateDirectoryW(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        ++t.failed;
        continue;
      }
      CopyTree(opt, from, to, t);
      continue;
    }
    if (Excluded(opt.excludedFiles, name, from)) continue;
    WIN32_FILE_ATTRIBUTE_DATA have;
    // A destination file with the same size and last write time is left alone and counts as
    // neither copied nor failed.
    if (GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &have) &&
        have.nFileSizeLow == e.nFileSizeLow && have.nFileSizeHigh == e.nFileSizeHigh &&
        CompareFileTime(&have.ftLastWriteTime, &e.ftLastWriteTime) == 0)
      continue;  // the same file: skipped
    bool ok = false;
    // A file gets up to retries + 1 attempts: with /R:2 /W:0 at most three copies, and /R:0 gives
    // one attempt with no retry message.
    for (DWORD attempt = 0;; ++attempt) {
      if (CopyFileW(from.c_str(), to.c_str(), FALSE)) { ok = true; break; }
      if (attempt >= opt.retries) break;
      std::printf("ERROR %lu Copying File\r\nWaiting %lu seconds... Retrying...\r\n", GetLastError(), opt.waitSeconds);
      Sleep(opt.waitSeconds * 1000);
    }
    if (ok) ++t.copied;
    else ++t.failed;
  }
  // Extras are destination entries, files or folders, whose upper-cased name is missing from this
  // source folder.
  for (auto& e : List(dst))
    if (!names.count(Upper(e.cFileName))) ++t.extras;
}

// Creates missing parents first; recursion stops at a cut at index 2 or lower, so "C:\" itself is
// never created.
bool CreateChain(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  size_t cut = path.find_last_of(L'\\');
  if (cut != std::wstring::npos && cut > 2 && !CreateChain(path.substr(0, cut))) return false;
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options opt;
  std::vector<std::wstring> positional;
  // After /XD or /XF, every following argument that is not a switch joins that list until the next
  // switch.
  std::vector<std::wstring>* list = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (!a.empty() && a[0] == L'/') {
      std::wstring u = Upper(a);
      list = nullptr;
      if (u == L"/E" || u == L"/S") opt.subfolders = true;
      else if (u == L"/XJ" || u == L"/XJD") opt.skipJunctions = true;
      else if (u == L"/XD") list = &opt.excludedFolders;
      else if (u == L"/XF") list = &opt.excludedFiles;
      else if (u.rfind(L"/R:", 0) == 0) opt.retries = wcstoul(u.c_str() + 3, nullptr, 10);
      else if (u.rfind(L"/W:", 0) == 0) opt.waitSeconds = wcstoul(u.c_str() + 3, nullptr, 10);
      continue;
    }
    (list ? *list : positional).push_back(a);
  }
  std::printf("\r\n   ROBOCOPY     ::     Robust File Copy for Windows\r\n\r\n");
  if (positional.size() < 2) {
    std::printf("ERROR : No Destination Directory Specified.\r\n");
    return 16;
  }
  // Trailing backslashes are trimmed so that joined paths do not double them, keeping a drive root
  // such as "C:\".
  std::wstring src = positional[0], dst = positional[1];
  while (src.size() > 3 && src.back() == L'\\') src.pop_back();
  while (dst.size() > 3 && dst.back() == L'\\') dst.pop_back();
  DWORD a = GetFileAttributesW(src.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    std::printf("ERROR 2 (0x00000002) Accessing Source Directory\r\n");
    return 16;
  }
  if (!CreateChain(dst)) {
    std::printf("ERROR %lu Creating Destination Directory\r\n", GetLastError());
    return 16;
  }
  Tally t;
  CopyTree(opt, src, dst, t);
  std::printf("    Files : copied %u, failed %u, extras %u\r\n", t.copied, t.failed, t.extras);
  // For example, 3 copied and 1 extra give 1 | 2 = 3; a run that copied nothing and failed nothing
  // returns 0.
  return (t.copied ? 1 : 0) | (t.extras ? 2 : 0) | (t.failed ? 8 : 0);
}
