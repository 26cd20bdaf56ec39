// Decoding 8-bit and UTF-16 bytes that come from files and servers, and plain searches in
// them (no regular expressions on outside text: a scan is linear whatever the input).
#pragma once

#include <string>
#include <string_view>

namespace mendaro {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool IsValidUtf8(std::string_view bytes);
// UTF-16 little-endian bytes to wide text; an odd trailing byte is dropped, zeros are kept.
std::wstring DecodeUtf16Le(std::string_view bytes);
// UTF-8 when the bytes are valid UTF-8, otherwise the system's ANSI code page.
std::wstring DecodeUtf8OrAnsi(const std::string& bytes);
// Case-insensitive search for an ASCII word, folding ASCII letters only.
bool ContainsAsciiNoCase(std::string_view haystack, std::string_view needle);

}  // namespace mendaro
