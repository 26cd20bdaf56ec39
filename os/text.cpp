/*
 * Converts wide text (UTF-16 where wchar_t is two bytes, UTF-32 elsewhere) to and from UTF-8 and
 * UTF-16LE byte strings, and gives case mapping, case-insensitive comparison and wildcard matching
 * over wide text. Each converter is a loop that decodes one code point and then appends it:
 * NextWide reads wide input and advances the index, while AppendUtf8 and AppendWide encode.
 * Malformed input never throws; bad UTF-8 sequences and lone surrogates in wide input become
 * U+FFFD. The case helpers map ASCII by arithmetic and use towupper/towlower above 0x7F, so
 * non-ASCII results follow the C library's current locale.
 */
#include "os/text.h"

#include <cwctype>

namespace text {

namespace {
// Picks a 1 to 4 byte form by the code point's size. For example, U+00E9 is below 0x800, so it
// becomes 0xC0|(0xE9>>6)=0xC3 and then 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // For example, U+1F600 gives 0xF0, then 0x80|0x1F=0x9F, 0x80|0x18=0x98 and 0x80|0x00=0x80.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// With two-byte wchar_t, a code point above the BMP becomes a surrogate pair. For example, U+1F600
// minus 0x10000 is 0xF600, which gives 0xD800+0x3D=0xD83D and 0xDC00+0x200=0xDE00. In every other
// case one unit holds the whole code point.
void AppendWide(std::wstring& out, char32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
      return;
    }
  }
  out += static_cast<wchar_t>(cp);
}

// Next code point of wide text; lone surrogates become U+FFFD.
char32_t NextWide(const std::wstring& s, size_t& i) {
  // The caller must have i < s.size(). i moves past one unit, or past two when a high surrogate is
  // followed by a low one.
  char32_t c = static_cast<char32_t>(s[i++]);
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        char32_t lo = static_cast<char32_t>(s[i++]);
        // For example, D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = U+1F600.
        return 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      }
      return 0xFFFD;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return 0xFFFD;
  }
  return c;
}
}  // namespace

std::string ToUtf8(const std::wstring& wide) {
  std::string out;
  // A BMP unit needs at most three UTF-8 bytes and a surrogate pair needs four for two units, so
  // this reserve covers the output.
  out.reserve(wide.size() * 3);
  for (size_t i = 0; i < wide.size();) AppendUtf8(out, NextWide(wide, i));
  return out;
}

std::wstring FromUtf8(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int extra;
    // The lead byte's high bits set how many continuation bytes follow, and its low bits start the
    // code point.
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else { AppendWide(out, 0xFFFD); ++i; continue; }
    bool bad = false;
    for (int k = 1; k <= extra; ++k) {
      // A sequence cut off at the end of the input counts as bad, as does any byte in it that is
      // not of the form 10xxxxxx.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      // For example, C3 A9: cp starts as 0x03 and becomes (0x03<<6)|0x29 = 0xE9.
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Only the lead byte is skipped, so the continuation bytes after it are read again and each
    // becomes its own U+FFFD.
    if (bad) { AppendWide(out, 0xFFFD); ++i; continue; }
    i += extra + 1;
    AppendWide(out, cp);
  }
  return out;
}

// Writes each UTF-16 unit low byte first, and splits code points above 0xFFFF into surrogate
// pairs. The terminator adds two zero bytes.
std::string ToUtf16LeBytes(const std::wstring& wide, bool withTerminator) {
  std::string out;
  auto put = [&out](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < wide.size();) {
    char32_t cp = NextWide(wide, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  if (withTerminator) put(0);
  return out;
}

std::wstring FromUtf16LeBytes(const std::string& bytes) {
  std::wstring out;
  // A trailing odd byte never forms a unit and is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = static_cast<unsigned char>(bytes[i]) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u == 0) break;
    // The i + 3 check makes sure a complete second unit exists. The i += 2 below, together with
    // the loop's own step, skips both units of a pair.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t lo = static_cast<unsigned char>(bytes[i + 2]) |
                    (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendWide(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate that does not pair up is stored as it is, not replaced.
    AppendWide(out, u);
  }
  return out;
}

wchar_t UpperChar(wchar_t c) {
  // ASCII lowercase is shifted by 32 ('a' 0x61 to 'A' 0x41). Other ASCII stays unchanged, and only
  // code points from 0x80 up reach the locale-dependent towupper.
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 32);
  if (c < 0x80) return c;
  return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

std::wstring Upper(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) c = UpperChar(c);
  return r;
}

std::wstring Lower(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    else if (c >= 0x80) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  }
  return r;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  // Lengths are counted in code units, so strings of different length never compare equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(const std::wstring& s, const std::wstring& suffix) {
  return s.size() >= suffix.size() &&
         EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::wstring Widen(const char* ascii) {
  std::wstring r;
  if (!ascii) return r;
  // Going through unsigned char keeps bytes from 0x80 up from sign-extending. A null pointer gives
  // empty text.
  for (const char* p = ascii; *p; ++p) r += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return r;
}

bool WildcardMatch(const std::wstring& pattern, const std::wstring& name) {
  // These two patterns match any name, including an empty one.
  if (pattern == L"*.*" || pattern == L"*") return true;
  // Iterative match with backtracking on the last '*'.
  size_t p = 0, n = 0, star = std::wstring::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || UpperChar(pattern[p]) == UpperChar(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      // Records where the last '*' is and where in the name it began, so a later mismatch can let
      // the star absorb one more character.
      star = p++;
      mark = n;
    } else if (star != std::wstring::npos) {
      // For example, pattern "a*c" with name "abc": the mismatch of 'c' against 'b' resets p to 2
      // and n to 2, then 'c' matches 'c' and p ends at 3.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // "name.*" also matches "name" (a trailing ".*" may match nothing), as on Windows.
  if (p + 2 == pattern.size() && pattern[p] == L'.' && pattern[p + 1] == L'*') return true;
  // The match succeeds only when the whole pattern is used up, apart from any trailing '*'
  // characters skipped above.
  return p == pattern.size();
}

size_t Utf16Length(const std::wstring& s) {
  // Two-byte wchar_t already holds UTF-16 units. Otherwise each code point above 0xFFFF counts as
  // a pair.
  if constexpr (sizeof(wchar_t) == 2) return s.size();
  size_t n = 0;
  for (wchar_t c : s) n += (static_cast<char32_t>(c) >= 0x10000) ? 2 : 1;
  return n;
}

}  // namespace text
