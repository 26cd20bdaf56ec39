// Exact encoding of batch text in a code page, on both backends: no look-alike or "?" ever
// stands in for a character of a path.
#include <gtest/gtest.h>

#include "os/Os.h"

namespace {

TEST(ContractScripts, ExactEncodingInCodePages) {
  auto& s = os::os().scripts();
  EXPECT_EQ(s.EncodeExactly(L"C:\\a b\\x.exe", 437), std::optional<std::string>("C:\\a b\\x.exe"));
  EXPECT_EQ(s.EncodeExactly(L"中文", 936), std::optional<std::string>("\xD6\xD0\xCE\xC4"));
  EXPECT_FALSE(s.EncodeExactly(L"中文", 437).has_value());
  EXPECT_FALSE(s.EncodeExactly(L"\xFF41", 1252).has_value()) << "no look-alike for a full-width a";
}

}  // namespace
