// Captured output decoded once, after the last read. Run in the zh_CN session too
// (tests/contract/wine/ui_language.sh), where the ANSI code page is GBK and the stand-in puts
// a double-byte character across the pipe runner's 4095-byte reads.
#include <gtest/gtest.h>

#include <string>

#include "core/process_runner.h"
#include "os/Os.h"

using namespace mendaro;

TEST(ContractCapture, ADoubleByteCharacterAcrossTwoReadsStaysWhole) {
  std::wstring output;
  ASSERT_TRUE(N5ProExecuteCommand(L"fakegbk", output));
  const std::string bytes = std::string(4094, 'a') + "\xD6\xD0\xCE\xC4\r\n";
  EXPECT_EQ(output, os::os().system().DecodeAnsi(bytes));
  if (os::os().system().AnsiCodePage() == 936)
    EXPECT_EQ(output, std::wstring(4094, L'a') + L"中文\r\n");
}
