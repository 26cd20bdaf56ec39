#include "net/page_scan.h"

namespace mendaro {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool LinkCharacter(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '"': case '\'': case '<': case '>':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string FindHrefUrl(const std::string& page, const std::string& keyword,
                        const std::string& extension) {
  const std::string opener = "href=\"https://";
  for (size_t at = page.find(opener); at != std::string::npos; at = page.find(opener, at + 1)) {
    const size_t begin = at + opener.size();
    const size_t quote = page.find('"', begin);
    // No closing quote: no later opener can have one either.
    if (quote == std::string::npos) return {};
    const std::string rest = page.substr(begin, quote - begin);
    if (rest.size() < keyword.size() + extension.size() + 2 || !EndsWith(rest, extension)) continue;
    // The last index at which the keyword may start and still leave one character before the
    // extension; the size test above keeps this from wrapping. For "a.com/foo1.exe" with "foo" and
    // ".exe": 14 - 4 - 1 - 3 = 6, and "foo" at 6 passes.
    const size_t lastStart = rest.size() - extension.size() - 1 - keyword.size();
    // Searching from 1 keeps a character before the keyword. Only the first hit is tested, because
    // any later hit starts further right.
    for (size_t k = rest.find(keyword, 1); k != std::string::npos && k <= lastStart;
         k = rest.find(keyword, k + 1))
      return "https://" + rest;
  }
  return {};
}

std::vector<std::string> FindSiteDownloadPaths(const std::string& page, const std::string& stem,
                                               const std::string& extension) {
  std::vector<std::string> found;
  const std::string prefixes[] = {"/downloads/" + stem, "/assets/files/" + stem};
  size_t from = 0;
  while (from < page.size()) {
    size_t at = std::string::npos, prefixSize = 0;
    for (const std::string& p : prefixes) {
      const size_t f = page.find(p, from);
      if (f < at) {
        at = f;
        prefixSize = p.size();
      }
    }
    if (at == std::string::npos) break;
    size_t runEnd = at + prefixSize;
    while (runEnd < page.size() && LinkCharacter(page[runEnd])) ++runEnd;
    const size_t tailBegin = at + prefixSize;
    // The last extension of the run with at least one character before it.
    size_t ext = runEnd - tailBegin >= extension.size() + 1
                     ? page.rfind(extension, runEnd - extension.size())
                     : std::string::npos;
    if (ext != std::string::npos && ext >= tailBegin + 1) {
      found.push_back(page.substr(at, ext + extension.size() - at));
      // After a hit the scan resumes past its extension, so each link is reported once. A miss
      // moves on by one byte only.
      from = ext + extension.size();
    } else {
      from = at + 1;
    }
  }
  return found;
}

}  // namespace mendaro
