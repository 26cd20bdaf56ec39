// Text conversions, in one place. Wide text is UTF-16 on Windows and UTF-32 on Linux;
// both convert losslessly to and from UTF-8.
#pragma once

#include <string>

namespace text {

std::string ToUtf8(const std::wstring& wide);
std::wstring FromUtf8(const std::string& utf8);

// Registry string bytes (UTF-16LE, as stored) to and from wide text. Decoding stops at the
// first zero character.
std::string ToUtf16LeBytes(const std::wstring& wide, bool withTerminator = true);
std::wstring FromUtf16LeBytes(const std::string& bytes);

// Windows file-name comparison: case-insensitive, ASCII and the common Latin letters.
wchar_t UpperChar(wchar_t c);
std::wstring Upper(const std::wstring& s);
std::wstring Lower(const std::wstring& s);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix);
bool EndsWithNoCase(const std::wstring& s, const std::wstring& suffix);

// Wide text of an ASCII string (tags, constants).
std::wstring Widen(const char* ascii);

// Wildcard match as FindFirstFile does it for names: '*' any run, '?' one character,
// case-insensitive. "*.*" matches every name.
bool WildcardMatch(const std::wstring& pattern, const std::wstring& name);

// Number of UTF-16 code units of the text (the length Windows sees).
size_t Utf16Length(const std::wstring& s);

}  // namespace text
