// What the English interface must never show: a Chinese character or full-width punctuation.
// Text inside double quotes and Windows paths are names the user or the PC chose, and are
// shown as they are.
#pragma once

#include <string>

namespace mendaro::testing {

inline bool IsChineseOrFullWidth(wchar_t c) {
  return (c >= 0x3000 && c <= 0x303F) ||  // CJK punctuation: 、。「」【】
         (c >= 0x3400 && c <= 0x4DBF) ||  // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK unified ideographs
         (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
         (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width forms: ，：（）！；
         c == 0x201C || c == 0x201D;      // the Chinese quotation marks “ ”
}

// The first offending character's position, or npos.
inline size_t FindChineseOutsideNames(const std::wstring& text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    // A path: from "X:\" or "\\" to the next blank.
    const bool drive = i + 2 < text.size() && iswalpha(c) && text[i + 1] == L':' &&
                       text[i + 2] == L'\\' && (i == 0 || !iswalnum(text[i - 1]));
    const bool unc = c == L'\\' && i + 1 < text.size() && text[i + 1] == L'\\';
    if (drive || unc) {
      while (i < text.size() && text[i] != L' ') ++i;
      continue;
    }
    if (IsChineseOrFullWidth(c)) return i;
  }
  return std::wstring::npos;
}

inline bool HasChineseOutsideNames(const std::wstring& text) {
  return FindChineseOutsideNames(text) != std::wstring::npos;
}

}  // namespace mendaro::testing
