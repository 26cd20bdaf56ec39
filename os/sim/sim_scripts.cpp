#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

uint32_t SimScripts::OemCodePage() { return oemCodePage; }

std::optional<std::string> SimScripts::EncodeExactly(const std::wstring& text, uint32_t codePage) {
  // Exact when the bytes decode back to the same text (no '?' or transliteration crept in).
  std::string bytes = SimSystem::EncodeCodePage(text, codePage);
  if (SimSystem::DecodeCodePage(bytes, codePage) != text) return std::nullopt;
  return bytes;
}

std::optional<std::wstring> SimScripts::ShortPath(const std::wstring& path) {
  std::lock_guard<std::recursive_mutex> g(pc_.lock());
  auto it = shortPaths.find(text::Upper(path));
  if (it == shortPaths.end()) return std::nullopt;
  return it->second;
}

bool SimScripts::StartDetached(const std::wstring& application, const std::wstring& commandLine,
                               const std::wstring& workingFolder, uint32_t* error) {
  std::lock_guard<std::recursive_mutex> g(pc_.lock());
  if (startError) {
    if (error) *error = startError;
    return false;
  }
  DetachedStart s{application, commandLine, workingFolder, {}};
  // The batch a "cmd /c" line names, read now: a test sees what cmd would have read.
  size_t open = commandLine.find(L"\"\"");
  if (open != std::wstring::npos) {
    size_t close = commandLine.find(L'"', open + 2);
    if (close != std::wstring::npos) {
      uint32_t e = 0;
      auto bytes = pc_.fs().ReadAll(commandLine.substr(open + 2, close - open - 2), &e);
      if (bytes) s.scriptBytes = *bytes;
    }
  }
  started.push_back(std::move(s));
  return true;
}

}  // namespace sim
