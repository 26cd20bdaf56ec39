/*
 * Checks that Fmt renders the printf conversions it is given into wide strings, and that wrong
 * kinds, too few arguments or a null string still give readable text.
 */
#include <gtest/gtest.h>

#include "core/format.h"

TEST(Format, PrintfConversionsUsedByTheProgram) {
  EXPECT_EQ(Fmt(L"[%04d-%02d-%02d %02d:%02d:%02d]", 2024, 1, 31, 9, 5, 7), L"[2024-01-31 09:05:07]");
  EXPECT_EQ(Fmt(L"%s (Win32=%lu)", L"msg", 5u), L"msg (Win32=5)");
  EXPECT_EQ(Fmt(L"%04X|%x|%X", 0x409, 255, 0x0804), L"0409|ff|804");
  EXPECT_EQ(Fmt(L"%d%%", 42), L"42%");
  EXPECT_EQ(Fmt(L"%lu", 0xFFFFFFFFu), L"4294967295");
  // A -1 int under %lu prints as its 32-bit unsigned value, 4294967295.
  EXPECT_EQ(Fmt(L"%lu", -1), L"4294967295");
  EXPECT_EQ(Fmt(L"%-5s|%5s", L"ab", L"cd"), L"ab   |   cd");
  EXPECT_EQ(Fmt(L"%.1f GB", 12.345), L"12.3 GB");
  EXPECT_EQ(Fmt(L"%lld", -1234567890123LL), L"-1234567890123");
  EXPECT_EQ(Fmt(L"%s", std::wstring(L"中文")), L"中文");
}

TEST(Format, MismatchesAreSafe) {
  // Each argument is printed by its own kind, so text under %d still prints as text.
  EXPECT_EQ(Fmt(L"%d %s", L"text", 7), L"text 7");
  EXPECT_EQ(Fmt(L"%s and %s", L"one"), L"one and (missing)");
  EXPECT_EQ(Fmt(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)");
}
