// The environment record on both backends: every field against what the machine was seeded
// with (tests/contract/wine/environment.sh under Wine, sim_environment.cpp natively).
#include <gtest/gtest.h>

#include "os/Os.h"
#include "os/text.h"
#include "sysinfo/system_environment.h"
#include "tests/contract/machine.h"

using namespace mendaro;

TEST(ContractEnvironment, RecordFromTheSeededMachine) {
  // The contract machine is a fresh Windows 7 SP1 (as a new Wine prefix reports itself).
  auto version = os::os().machine().RtlVersion();
  ASSERT_TRUE(version);
  ASSERT_EQ(version->build, 7601u);

  SystemEnvironment env;
  CollectEnvironment(env, 2);
  EXPECT_EQ(env.osName, L"Windows 7 SP1");
  EXPECT_EQ(env.spMajor, 1u);
  EXPECT_EQ(env.spText, L"Service Pack 1");
  EXPECT_EQ(env.release, L"22H2");  // DisplayVersion wins over the Service Pack text
  EXPECT_EQ(env.installDate, L"2023/11/15");
  EXPECT_EQ(env.build, L"7601.24544");
  EXPECT_EQ(env.kernelVersion, L"6.1");
  // 64-bit Windows, unless the run is the i686 suite on 32-bit Windows (MENDARO_PROCESS=x86).
  const bool x86 = os::os().system().Environment(L"MENDARO_PROCESS").value_or(L"") == L"x86";
  EXPECT_EQ(env.architecture, x86 ? L"x86" : L"x64");
  EXPECT_EQ(env.networkState, 2);
  EXPECT_GT(env.diskTotal, 0u);
  EXPECT_LE(env.diskFree, env.diskTotal);
  EXPECT_EQ(env.diskFreePercent, static_cast<uint32_t>(env.diskFree * 100 / env.diskTotal));
  EXPECT_EQ(env.lowDisk, env.diskFreePercent < 10);
  EXPECT_EQ(env.manufacturer, L"Mendaro Test Maker");
  EXPECT_EQ(env.model, L"Contract Model 15");
  EXPECT_EQ(env.family, L"Contract Family");
  EXPECT_EQ(env.processor, L"Mendaro Test CPU @ 1.00GHz");
  EXPECT_EQ(env.deviceId, L"5A1E1A1E-0000-4000-8000-00000000C0DE");
  EXPECT_EQ(env.productId, L"00371-CONTRACT-15");
  EXPECT_EQ(env.edition, L"Windows 7 Professional Service Pack 1");
  EXPECT_EQ(env.systemType, x86 ? L"32 位操作系统，基于 x86 的处理器" : L"64 位操作系统，基于 x64 的处理器");
  EXPECT_EQ(env.penAndTouch, L"没有可用于此显示器的笔或触控输入");
  EXPECT_EQ(env.experiencePack, L"");
  EXPECT_EQ(env.hvciText, L"不支持（当前系统版本过低）");
  EXPECT_FALSE(env.hvciSupported);
  EXPECT_FALSE(env.virtualizationText.empty());
  EXPECT_NE(env.virtualizationText, L"未知");

  // The names come from the system: the NetBIOS name is a prefix of the DNS host name.
  const std::wstring netbios = os::os().machine().ComputerNameOf(os::NameKind::NetBios).value_or(L"");
  ASSERT_FALSE(netbios.empty());
  EXPECT_TRUE(text::StartsWithNoCase(env.deviceName, netbios.substr(0, 15)))
      << text::ToUtf8(env.deviceName) << " / " << text::ToUtf8(netbios);
  EXPECT_TRUE(text::StartsWithNoCase(env.deviceFullName, env.deviceName));
  EXPECT_GT(env.ramTotal, 0u);
  EXPECT_LE(env.ramAvailable, env.ramTotal);
}

TEST(ContractEnvironment, RegistryTextsOfOddValues) {
  const std::wstring key = L"SOFTWARE\\MendaroContract\\Environment";
  std::wstring v;
  EXPECT_TRUE(ReadRegistryText(key, L"Padded", v));
  EXPECT_EQ(v, L"padded value");
  EXPECT_FALSE(ReadRegistryText(key, L"Number", v));        // a DWORD
  EXPECT_FALSE(ReadRegistryText(key, L"Long", v));          // 2,000 characters
  EXPECT_FALSE(ReadRegistryText(key, L"Blanks", v));
  EXPECT_TRUE(ReadRegistryText(key, L"Unterminated", v));   // REG_SZ stored without its zero
  EXPECT_EQ(v, L"ABCD");
  EXPECT_FALSE(ReadRegistryText(key, L"Missing", v));
  EXPECT_FALSE(ReadRegistryText(key, L"ThirtyTwoBitOnly", v));
}
