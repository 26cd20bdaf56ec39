// The text conversions every parser sits on: registry bytes (UTF-16LE) and UTF-8 from files
// and devices. Decoding never fails, stops where it says it stops, and UTF-8 made from any
// wide text decodes back to the same text.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "os/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::wstring fromUtf16 = text::FromUtf16LeBytes(bytes);
  FUZZ_CHECK(fromUtf16.find(L'\0') == std::wstring::npos);
  FUZZ_CHECK(fromUtf16.size() <= size / 2);

  const std::wstring fromUtf8 = text::FromUtf8(bytes);
  FUZZ_CHECK(fromUtf8.size() <= size);
  const std::string again = text::ToUtf8(fromUtf8);
  FUZZ_CHECK(text::FromUtf8(again) == fromUtf8);

  // Pattern and name split at the first zero byte, as FindFirstFile matches names.
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) {
    const std::wstring pattern = text::FromUtf8(bytes.substr(0, zero));
    const std::wstring name = text::FromUtf8(bytes.substr(zero + 1));
    const bool matched = text::WildcardMatch(pattern, name);
    if (pattern.find_first_of(L"*?") == std::wstring::npos && text::EqualsNoCase(pattern, name))
      FUZZ_CHECK(matched);
    FUZZ_CHECK(text::WildcardMatch(L"*", name));
  }
  return 0;
}
