// findstr [/i] <word>: the lines of standard input that hold the word (ASCII case folded
// with /i), exit code 1 when none does. Wine's own findstr prints nothing.
#include <windows.h>

#include <string>

#include "fake_config.h"

namespace {
std::string Folded(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool ignoreCase = false;
  std::string word;
  for (int i = 1; i < argc; ++i) {
    if (lstrcmpiW(argv[i], L"/i") == 0) {
      ignoreCase = true;
    } else if (argv[i][0] != L'/' && word.empty()) {
      char buf[256] = {};
      WideCharToMultiByte(CP_ACP, 0, argv[i], -1, buf, sizeof(buf) - 1, nullptr, nullptr);
      word = buf;
    }
  }
  std::string in;
  char buf[4096];
  DWORD n = 0;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0) in.append(buf, n);
  if (ignoreCase) word = Folded(word);
  std::string out;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t nl = in.find('\n', pos);
    std::string line = in.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? in.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string hay = ignoreCase ? Folded(line) : line;
    if (!word.empty() && hay.find(word) != std::string::npos) out += line + "\r\n";
  }
  fakes::Print(out);
  return out.empty() ? 1 : 0;
}
