// The repair log lands in the fixed folder, UTF-8 with one byte-order mark.
#include <gtest/gtest.h>

#include "core/repair_log.h"
#include "os/Os.h"
#include "os/text.h"

using namespace mendaro;

namespace {
// Each search restarts one byte past the last hit, so every mark is counted, e.g. two marks back
// to back give 2.
size_t CountBoms(const std::string& bytes) {
  size_t n = 0;
  for (size_t pos = bytes.find("\xEF\xBB\xBF"); pos != std::string::npos;
       pos = bytes.find("\xEF\xBB\xBF", pos + 1))
    ++n;
  return n;
}
}  // namespace

TEST(ContractRepairLog, FileUnderProgramDataWithOneBom) {
  LogInfo("ContractTest", L"first line %d", 1);
  LogInfo("ContractTest", L"second line 中文 %s", L"ok");
  auto t = os::os().clock().Now();
  wchar_t name[64];
  // The name comes from the seam's clock, so on either backend it matches the day the log file was
  // written, e.g. info_20241214.log.
  swprintf(name, 64, L"info_%04d%02d%02d.log", t.year, t.month, t.day);
  std::wstring path = std::wstring(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\") + name;
  ASSERT_TRUE(os::os().files().IsFolder(L"C:\\ProgramData\\korvel\\RepairLog\\N5"));
  uint32_t e = 0;
  auto bytes = os::os().files().ReadAll(path, &e);
  ASSERT_TRUE(bytes.has_value()) << "error " << e;
  // A position of 0 from rfind means the mark opens the file; the next check rules out any further
  // mark appended later.
  EXPECT_EQ(bytes->rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(CountBoms(*bytes), 1u);
  EXPECT_NE(bytes->find(text::ToUtf8(L"] [ContractTest] second line 中文 ok\r\n")), std::string::npos);
}
