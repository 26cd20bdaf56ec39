/*
 * Checks bytes for strict UTF-8, turns UTF-16LE bytes into wide text, and picks UTF-8 or the ANSI
 * code page for 8-bit bytes. It also does a substring search that folds only ASCII letters.
 * DecodeUtf8OrAnsi relies on IsValidUtf8 to choose its decoder and reaches the ANSI decoder
 * through os::os().
 */
#include "core/byte_text.h"

#include "os/Os.h"
#include "os/text.h"

namespace mendaro {

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms, and 0xF5 and
    // above would go past U+10FFFF; for example "\xC3\xA9" builds cp = (0x03 << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
    else return false;
    // n - i counts the lead byte plus what follows it, so a sequence cut short at the end of the
    // input fails.
    if (n - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Three-byte values below 0x800 are overlong and 0xD800-0xDFFF are surrogates; four-byte
    // values must fall within 0x10000-0x10FFFF.
    if (extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::wstring DecodeUtf16Le(std::string_view bytes) {
  std::wstring out;
  // Integer division drops an odd trailing byte.
  const size_t units = bytes.size() / 2;
  out.reserve(units);
  auto unit = [&](size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < units; ++k) {
    char16_t u = unit(k);
    // With 2-byte wchar_t the units are copied as they are, lone surrogates included. With 4-byte
    // wchar_t, pairs are combined and lone halves become U+FFFD; for example D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if constexpr (sizeof(wchar_t) == 2) {
      out += static_cast<wchar_t>(u);
    } else {
      if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
        char16_t lo = unit(k + 1);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          ++k;
          continue;
        }
      }
      out += (u >= 0xD800 && u <= 0xDFFF) ? L'\xFFFD' : static_cast<wchar_t>(u);
    }
  }
  return out;
}

std::wstring DecodeUtf8OrAnsi(const std::string& bytes) {
  if (IsValidUtf8(bytes)) return text::FromUtf8(bytes);
  return os::os().system().DecodeAnsi(bytes);
}

bool ContainsAsciiNoCase(std::string_view h, std::string_view needle) {
  if (needle.empty()) return true;
  if (h.size() < needle.size()) return false;
  // Only A-Z are folded; bytes above 0x7F must match exactly.
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  const char first = fold(needle[0]);
  for (size_t i = 0; i + needle.size() <= h.size(); ++i) {
    if (fold(h[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && fold(h[i + k]) == fold(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace mendaro
