// Windows identification and the environment texts on a seeded simulated PC.
#include <gtest/gtest.h>

#include "os/sim/SimPc.h"
#include "os/text.h"
#include "sysinfo/system_environment.h"

using namespace mendaro;

namespace {

// The registry paths the readers consult. Every helper below writes under the local-machine root
// in the 64-bit view, which is the only view the reader looks at.
const std::wstring kCv = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::wstring kBios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";

class EnvironmentTest : public ::testing::Test {
 protected:
  void Str(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    pc.reg().SetString(os::RegRoot::LocalMachine, key, name, value, os::RegView::Bits64);
  }
  void Dword(const std::wstring& key, const std::wstring& name, uint32_t value) {
    pc.reg().SetDword(os::RegRoot::LocalMachine, key, name, value, os::RegView::Bits64);
  }
  void Raw(const std::wstring& key, const std::wstring& name, uint32_t type, const std::string& data) {
    pc.reg().SetRaw(os::RegRoot::LocalMachine, key, name, os::RegValue{type, data}, os::RegView::Bits64);
  }
  // Sets what the simulated version call reports. When servicePackMajor stays 0, the pre-10 cases
  // below take the service pack from the build or from the CSDVersion text.
  void Version(uint32_t major, uint32_t minor, uint32_t build, uint32_t sp = 0) {
    pc.sys().version.major = major;
    pc.sys().version.minor = minor;
    pc.sys().version.build = build;
    pc.sys().version.servicePackMajor = sp;
  }
  // Runs only the Windows identification on a fresh record, so nothing from an earlier case can
  // carry over.
  SystemEnvironment Describe() {
    SystemEnvironment env;
    DescribeWindowsVersion(env);
    return env;
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

}  // namespace

// The cases probe each threshold. At 26100 and above the result is "24H2及以上". 22631 is still 22H2
// and 25992 is already 23H2. 22000 to 22620 give 21H2. 19045 to 21999 give 22H2. The Windows 10
// names step down to 10240, and below that the result is "未知版本号".
TEST_F(EnvironmentTest, ReleaseNamesByBuild) {
  struct Case {
    uint32_t build;
    const wchar_t* name;
  } cases[] = {{26100, L"24H2及以上"}, {30000, L"24H2及以上"}, {26099, L"23H2"}, {25992, L"23H2"},
               {22631, L"22H2"},      {22621, L"22H2"},      {22620, L"21H2"}, {22000, L"21H2"},
               {19045, L"22H2"},      {21999, L"22H2"},      {19044, L"21H2"}, {19043, L"21H1"},
               {19042, L"20H2"},      {19041, L"2004"},      {19040, L"1909"}, {18363, L"1909"},
               {18362, L"1903"},      {17763, L"1809"},      {17134, L"1803"}, {16299, L"1709"},
               {15063, L"1703"},      {14393, L"1607"},      {10586, L"1511"}, {10240, L"1507"},
               {10239, L"未知版本号"}, {0, L"未知版本号"}};
  for (const auto& c : cases) EXPECT_EQ(ReleaseNameOfBuild(c.build), c.name) << c.build;
}

// Major 6 with minor 0 names Vista and minor 1 names Windows 7, with the SP number taken from the
// build (7601 gives 1, 6002 gives 2, the first build gives 0). CSDVersion text overrides the
// build. Minors 2 and 3 name 8 and 8.1, with no SP text and an unknown release. On major 10, a
// build of 22000 or above names Windows 11. Before 10, the release is the SP text.
TEST_F(EnvironmentTest, WindowsNamesServicePacksAndReleases) {
  struct Case {
    uint32_t major, minor, build, sp;
    const wchar_t* csd;
    const wchar_t *osName, *spText, *release;
  } cases[] = {
      {6, 1, 7601, 0, L"", L"Windows 7 SP1", L"Service Pack 1", L"Service Pack 1"},
      {6, 1, 7600, 0, L"", L"Windows 7 SP0", L"Service Pack 0", L"Service Pack 0"},
      {6, 0, 6002, 0, L"", L"Windows Vista SP2", L"Service Pack 2", L"Service Pack 2"},
      {6, 0, 6001, 0, L"", L"Windows Vista SP1", L"Service Pack 1", L"Service Pack 1"},
      {6, 0, 6000, 0, L"", L"Windows Vista SP0", L"Service Pack 0", L"Service Pack 0"},
      {6, 2, 9200, 0, L"", L"Windows 8", L"", L"未知版本号"},
      {6, 3, 9600, 0, L"", L"Windows 8.1", L"", L"未知版本号"},
      {6, 1, 7601, 0, L"Service Pack 3", L"Windows 7 SP3", L"Service Pack 3", L"Service Pack 3"},
      {6, 1, 7601, 1, L"", L"Windows 7 SP1", L"Service Pack 1", L"Service Pack 1"},
      {10, 0, 19045, 0, L"", L"Windows 10", L"", L"22H2"},
      {10, 0, 22631, 0, L"", L"Windows 11", L"", L"22H2"},
      // The boundaries of the build numbers that name Windows 10 and 11.
      {10, 0, 10240, 0, L"", L"Windows 10", L"", L"1507"},
      {10, 0, 21999, 0, L"", L"Windows 10", L"", L"22H2"},
      {10, 0, 22000, 0, L"", L"Windows 11", L"", L"21H2"},
      {5, 1, 2600, 3, L"", L"未知Windows版本 SP3", L"Service Pack 3", L"Service Pack 3"},
  };
  for (const auto& c : cases) {
    Version(c.major, c.minor, c.build, c.sp);
    Str(kCv, L"CSDVersion", c.csd);
    SystemEnvironment env = Describe();
    EXPECT_EQ(env.osName, c.osName) << c.build;
    EXPECT_EQ(env.spText, c.spText) << c.build;
    EXPECT_EQ(env.release, c.release) << c.build;
  }
}

// The build text is the build number, a dot, and the UBR value. The registry's CurrentBuildNumber
// is used only when the version call fails.
TEST_F(EnvironmentTest, BuildTextFromTheVersionCallOrTheRegistry) {
  Version(10, 0, 19045);
  Str(kCv, L"CurrentBuildNumber", L"99999");  // the version call wins
  Dword(kCv, L"UBR", 3803);
  EXPECT_EQ(Describe().build, L"19045.3803");

  pc.facts().rtlVersionFails = true;
  EXPECT_EQ(Describe().build, L"99999.3803");
  Str(kCv, L"CurrentBuildNumber", L"");
  pc.reg().RemoveValue(os::RegRoot::LocalMachine, kCv, L"UBR", os::RegView::Bits64);
  SystemEnvironment env = Describe();
  // With no number from either source, the build is "0.0" and both the OS name and the release are
  // unknown.
  EXPECT_EQ(env.build, L"0.0");
  EXPECT_EQ(env.osName, L"未知Windows版本");
  EXPECT_EQ(env.release, L"未知版本号");
}

TEST_F(EnvironmentTest, InstallDateInLocalTime) {
  Dword(kCv, L"InstallDate", 1700000000);  // 2023-11-14 22:13:20 UTC
  pc.facts().utcOffsetMinutes = 0;
  EXPECT_EQ(Describe().installDate, L"2023/11/14");
  pc.facts().utcOffsetMinutes = 480;  // the next day in UTC+8
  EXPECT_EQ(Describe().installDate, L"2023/11/15");
  // A failed local-time conversion leaves the date unknown, even though the value is valid.
  pc.facts().localTimeFails = true;
  EXPECT_EQ(Describe().installDate, L"未知");
  pc.facts().localTimeFails = false;
  Str(kCv, L"InstallDate", L"1700000000");  // only a DWORD counts
  EXPECT_EQ(Describe().installDate, L"未知");
  // A zero timestamp counts as absent.
  Dword(kCv, L"InstallDate", 0);
  EXPECT_EQ(Describe().installDate, L"未知");
  // Besides filling the record, the call returns a text. Here it runs on the simulated default
  // version, with no UBR and the zero InstallDate set above, which gives "19045.0" and an unknown
  // date. The OS name and the SP text are joined by a full-width semicolon, so an empty SP text
  // leaves the semicolon at the end of the line.
  const std::wstring text = DescribeWindowsVersion(*std::make_unique<SystemEnvironment>());
  EXPECT_EQ(text, L"版本：Windows 10；\r\n版本号：22H2\r\n安装日期：未知\r\n操作系统内部版本：19045.0");
}

// Only REG_SZ and REG_EXPAND_SZ are read, and the latter is not expanded. Surrounding blanks and
// tabs are trimmed, and reading stops at the first zero character. A missing terminator or a stray
// odd byte is tolerated. Exactly 512 characters still fit, but 2000 do not. An empty or blank-only
// value, or any other type, gives false and clears the output.
TEST_F(EnvironmentTest, RegistryTextReading) {
  const std::wstring key = L"SOFTWARE\\Test";
  std::wstring v = L"stale";
  struct Case {
    const char* what;
    uint32_t type;
    std::string data;
    bool ok;
    std::wstring value;
  } cases[] = {
      {"plain", os::kRegSz, text::ToUtf16LeBytes(L"  Contoso\t "), true, L"Contoso"},
      {"expand", os::kRegExpandSz, text::ToUtf16LeBytes(L"%X%"), true, L"%X%"},
      {"no terminator", os::kRegSz, text::ToUtf16LeBytes(L"ABC", false), true, L"ABC"},
      {"odd byte count", os::kRegSz, text::ToUtf16LeBytes(L"ABC", false) + "D", true, L"ABC"},
      {"stops at the first zero", os::kRegSz, text::ToUtf16LeBytes(L"AB") + text::ToUtf16LeBytes(L"CD"), true, L"AB"},
      {"blanks only", os::kRegSz, text::ToUtf16LeBytes(L" \t "), false, L""},
      {"empty", os::kRegSz, "", false, L""},
      {"dword", os::kRegDword, std::string("\x01\x00\x00\x00", 4), false, L""},
      {"binary text", os::kRegBinary, text::ToUtf16LeBytes(L"ABC"), false, L""},
      {"multi-string", os::kRegMultiSz, text::ToUtf16LeBytes(L"ABC") + std::string(2, '\0'), false, L""},
      {"fills the buffer exactly", os::kRegSz, text::ToUtf16LeBytes(std::wstring(512, L'x'), false), true, std::wstring(512, L'x')},
      {"2000 characters do not fit", os::kRegSz, text::ToUtf16LeBytes(std::wstring(2000, L'y')), false, L""},
  };
  for (const auto& c : cases) {
    Raw(key, L"V", c.type, c.data);
    // Reset each round so that both the true and the false cases prove the output is overwritten.
    v = L"stale";
    EXPECT_EQ(ReadRegistryText(key, L"V", v), c.ok) << c.what;
    EXPECT_EQ(v, c.value) << c.what;
  }
  // The 64-bit view only.
  pc.reg().SetString(os::RegRoot::LocalMachine, key, L"W", L"32-bit", os::RegView::Bits32);
  // A value present only in the 32-bit view is not seen.
  EXPECT_FALSE(ReadRegistryText(key, L"W", v));
  EXPECT_FALSE(ReadRegistryText(L"SOFTWARE\\Missing", L"V", v));
}

// The build says Windows 11, so "Windows 10 Pro" in ProductName becomes "Windows 11 Pro".
// DisplayVersion "23H2" is preferred over the build-derived name, which for 22631 would be 22H2.
// With the simulated default UTC offset, the install timestamp falls on the next calendar day.
TEST_F(EnvironmentTest, WholeRecordFromASeededPc) {
  Version(10, 0, 22631);
  Dword(kCv, L"UBR", 2861);
  Dword(kCv, L"InstallDate", 1700000000);
  Dword(kCv, L"CurrentMajorVersionNumber", 10);
  Dword(kCv, L"CurrentMinorVersionNumber", 0);
  Str(kCv, L"ProductName", L"Windows 10 Pro");
  Str(kCv, L"DisplayVersion", L"23H2");
  Str(kCv, L"ProductId", L"00330-80000-00000-AA123");
  Str(kBios, L"SystemManufacturer", L"Contoso Ltd.");
  Str(kBios, L"SystemProductName", L"");  // empty: the second key has it
  Str(L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation", L"SystemProductName", L"Model 7");
  Str(kBios, L"SystemFamily", L"Family X");
  Str(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString",
      L"  Simulated CPU @ 3.00GHz");
  // The braces around MachineId are stripped to form the device ID.
  Str(L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId", L"{11111111-2222-3333-4444-555555555555}");
  // 30 of 400 GiB is 7.5 percent. It is stored as 7, which is below 10, so lowDisk is set.
  pc.fs().freeBytes = 30ull << 30;
  pc.fs().totalBytes = 400ull << 30;
  // A non-zero digitizer value with 10 maximum touches yields the touch-support text naming 10
  // points.
  pc.facts().metrics[os::kSmDigitizer] = 0x1;
  pc.facts().metrics[os::kSmMaximumTouches] = 10;
  // The experience-pack version is taken from the Version attribute of the Identity element in
  // this manifest.
  pc.fs().AddFile(L"C:\\Windows\\SystemApps\\MicrosoftWindows.Client.CBS_cw5n1h2txyewy\\AppxManifest.xml",
                  text::ToUtf8(L"<Package><Identity Name=\"MicrosoftWindows.Client.CBS\" Version=\"1000.22677.1000.0\" "
                               L"ProcessorArchitecture=\"x64\"/><Dependencies MinVersion=\"1.2\"/></Package>"));

  SystemEnvironment env;
  // The second argument ends up as networkState; passing 1 yields online.
  CollectEnvironment(env, 1);
  EXPECT_EQ(env.osName, L"Windows 11");
  EXPECT_EQ(env.release, L"23H2");
  EXPECT_EQ(env.installDate, L"2023/11/15");
  EXPECT_EQ(env.build, L"22631.2861");
  EXPECT_EQ(env.kernelVersion, L"10.0");
  EXPECT_EQ(env.architecture, L"x64");
  EXPECT_EQ(env.networkState, 1);
  EXPECT_EQ(env.diskTotal, 400ull << 30);
  EXPECT_EQ(env.diskFree, 30ull << 30);
  EXPECT_EQ(env.diskFreePercent, 7u);
  EXPECT_TRUE(env.lowDisk);
  EXPECT_EQ(env.manufacturer, L"Contoso Ltd.");
  EXPECT_EQ(env.model, L"Model 7");
  EXPECT_EQ(env.family, L"Family X");
  EXPECT_EQ(env.deviceName, L"DESKTOP-SIM");
  EXPECT_EQ(env.deviceFullName, L"DESKTOP-SIM.corp.example");
  EXPECT_EQ(env.processor, L"Simulated CPU @ 3.00GHz");
  EXPECT_EQ(env.ramTotal, 16ull << 30);
  EXPECT_EQ(env.ramAvailable, 9ull << 30);
  EXPECT_EQ(env.deviceId, L"11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(env.productId, L"00330-80000-00000-AA123");
  EXPECT_EQ(env.systemType, L"64 位操作系统，基于 x64 的处理器");
  EXPECT_EQ(env.penAndTouch, L"为 10 触摸点提供触控支持");
  EXPECT_EQ(env.edition, L"Windows 11 Pro");
  EXPECT_EQ(env.experiencePack, L"1000.22677.1000.0");
  EXPECT_EQ(env.spMajor, 0u);
  EXPECT_EQ(env.spText, L"");
}

// The version call fails and no CurrentVersion value is set, yet the kernel version still reads
// "10.0". An unknown architecture code gives "未知" in both fields. A missing DNS host name falls
// back to the NetBIOS name, and an empty full name falls back to the short name. Missing memory
// data leaves the total at 0.
TEST_F(EnvironmentTest, FactsWhenTheSourcesAreMissing) {
  pc.facts().rtlVersionFails = true;
  pc.facts().architecture = 5;
  pc.facts().dnsHostName = std::nullopt;
  pc.facts().dnsFullName = L"";
  pc.facts().memory = std::nullopt;
  pc.fs().freeBytes = 60ull << 30;
  // 60 of 600 GiB is exactly 10 percent. The low flag needs strictly less, so no warning text is
  // produced.
  pc.fs().totalBytes = 600ull << 30;  // exactly 10%: not low
  SystemEnvironment env;
  CollectEnvironment(env, 0);
  EXPECT_EQ(env.kernelVersion, L"10.0");
  EXPECT_EQ(env.architecture, L"未知");
  EXPECT_EQ(env.systemType, L"系统架构：未知");
  EXPECT_EQ(env.deviceName, L"DESKTOP-SIM");  // the NetBIOS name
  EXPECT_EQ(env.deviceFullName, L"DESKTOP-SIM");
  EXPECT_EQ(env.ramTotal, 0u);
  EXPECT_EQ(env.penAndTouch, L"没有可用于此显示器的笔或触控输入");
  EXPECT_EQ(env.manufacturer, L"");
  EXPECT_EQ(env.edition, L"未知Windows版本");
  EXPECT_EQ(env.experiencePack, L"");
  EXPECT_EQ(env.diskFreePercent, 10u);
  EXPECT_FALSE(env.lowDisk);
  EXPECT_EQ(LowDiskWarningText(env, false), L"");

  // Once the registry holds CurrentVersion, that text becomes the kernel version.
  Str(kCv, L"CurrentVersion", L"6.1");
  CollectEnvironment(env, 2);
  EXPECT_EQ(env.kernelVersion, L"6.1");
}

// A "Windows 10" product name on a Windows 11 build is renamed. The SP text is appended unless the
// product name already contains it. An empty product name is built from the OS name and the
// release, and an unknown release is not appended, as 9600 shows.
TEST_F(EnvironmentTest, EditionRules) {
  struct Case {
    uint32_t build, sp;
    const wchar_t* productName;
    const wchar_t* edition;
  } cases[] = {
      {22631, 0, L"Windows 10 Pro", L"Windows 11 Pro"},
      {19045, 0, L"Windows 10 Pro", L"Windows 10 Pro"},
      {7601, 1, L"Windows 7 Ultimate", L"Windows 7 Ultimate Service Pack 1"},
      {7601, 1, L"Windows 7 Service Pack 1 Ultimate", L"Windows 7 Service Pack 1 Ultimate"},
      {19045, 0, L"", L"Windows 10 22H2"},
      {7600, 0, L"", L"Windows 7 SP0 Service Pack 0"},
      {9600, 0, L"", L"Windows 8.1"},
  };
  for (const auto& c : cases) {
    Version(10, 0, c.build, c.sp);
    Str(kCv, L"ProductName", c.productName);
    SystemEnvironment env;
    CollectEnvironment(env, 0);
    EXPECT_EQ(env.edition, c.edition) << c.build;
  }
}

// CPUID is all zero by default, so virtualization is off and memory integrity is unsupported for
// hardware reasons. A CPU capability bit alone reports "supported but not enabled in firmware".
// The hypervisor bit or the firmware-enabled processor feature reports it on.
TEST_F(EnvironmentTest, VirtualizationAndMemoryIntegrity) {
  const std::wstring guard = L"SYSTEM\\CurrentControlSet\\Control\\DeviceGuard";
  const std::wstring hvci = guard + L"\\Scenarios\\HypervisorEnforcedCodeIntegrity";
  auto run = [&] {
    SystemEnvironment env;
    CollectVirtualizationState(env);
    return env;
  };
  Version(10, 0, 19045);
  SystemEnvironment env = run();
  EXPECT_EQ(env.virtualizationText, L"未开启");
  EXPECT_EQ(env.hvciText, L"不支持（硬件/固件不满足要求）");
  EXPECT_FALSE(env.hvciSupported);

  pc.facts().cpuid[1].ecx = 1u << 5;  // VMX
  env = run();
  EXPECT_EQ(env.virtualizationText, L"未开启（CPU 支持，固件/BIOS 可能未启用）");
  EXPECT_FALSE(env.virtualizationEnabled);
  EXPECT_EQ(env.hvciText, L"支持，未开启");

  pc.facts().cpuid[1].ecx = 0;
  // The SVM bit in the extended leaf counts only while leaf 0x80000000 reports that leaf
  // 0x80000001 exists.
  pc.facts().cpuid[0x80000000u].eax = 0x80000008u;
  pc.facts().cpuid[0x80000001u].ecx = 1u << 2;  // SVM
  EXPECT_EQ(run().virtualizationText, L"未开启（CPU 支持，固件/BIOS 可能未启用）");
  pc.facts().cpuid[0x80000000u].eax = 0x80000000u;  // the extended leaf is not there
  EXPECT_EQ(run().virtualizationText, L"未开启");

  pc.facts().cpuid[1].ecx = 1u << 31;  // running under a hypervisor
  env = run();
  EXPECT_TRUE(env.virtualizationEnabled);
  EXPECT_EQ(env.virtualizationText, L"已开启");
  EXPECT_EQ(env.hvciText, L"支持，未开启");
  pc.facts().cpuid[1].ecx = 0;

  pc.facts().processorFeatures.insert(os::kPfVirtFirmwareEnabled);
  EXPECT_EQ(run().virtualizationText, L"已开启");
  pc.facts().processorFeatures.clear();

  // The mere presence of the scenario key makes memory integrity supported. It is enabled by an
  // Enabled DWORD of 1, or by codeIntegrityOptions 0x400 even when the value is a string.
  pc.reg().CreateKey(os::RegRoot::LocalMachine, hvci, os::RegView::Bits64, nullptr);
  env = run();
  EXPECT_TRUE(env.hvciSupported);
  EXPECT_EQ(env.hvciText, L"支持，未开启");
  Dword(hvci, L"Enabled", 1);
  env = run();
  EXPECT_TRUE(env.hvciEnabled);
  EXPECT_EQ(env.hvciText, L"支持，已开启");
  Str(hvci, L"Enabled", L"1");  // not a DWORD: not enabled
  EXPECT_EQ(run().hvciText, L"支持，未开启");
  pc.facts().codeIntegrityOptions = 0x400;
  EXPECT_EQ(run().hvciText, L"支持，已开启");

  // A build below 14393 on version 10, any pre-10 version, or a failed version call all report the
  // OS as too old.
  Version(10, 0, 14392);
  EXPECT_EQ(run().hvciText, L"不支持（当前系统版本过低）");
  Version(6, 1, 7601);
  EXPECT_EQ(run().hvciText, L"不支持（当前系统版本过低）");
  Version(10, 0, 19045);
  pc.facts().rtlVersionFails = true;
  EXPECT_EQ(run().hvciText, L"不支持（当前系统版本过低）");
}

TEST_F(EnvironmentTest, GigabytesAndWidths) {
  // 150 GiB prints without a decimal, while 99.5 and 0 keep one decimal place.
  EXPECT_EQ(FormatGigabytes(150ull << 30), L"150GB");
  EXPECT_EQ(FormatGigabytes(static_cast<uint64_t>(99.5 * (1ull << 30))), L"99.5GB");
  EXPECT_EQ(FormatGigabytes(0), L"0.0GB");
  // CJK characters count as width 2, so "OS: " (4) plus two characters (4) gives 8.
  EXPECT_EQ(DisplayWidth(L"OS: 中文"), 8u);
  // Padding uses U+3000, which has width 2, plus one space for an odd remainder: "ab" padded to 7
  // is 2 + 4 + 1. Text already wider is returned unchanged. The true flag pads with spaces only.
  EXPECT_EQ(PadToWidth(L"ab", 7), L"ab\x3000\x3000 ");
  EXPECT_EQ(PadToWidth(L"ab", 6), L"ab\x3000\x3000");
  EXPECT_EQ(PadToWidth(L"abcdef", 3), L"abcdef");
  EXPECT_EQ(PadToWidth(L"ab", 7, true), L"ab     ");
}

// The build cell shows only the part before the dot. A zero disk total drops both C: cells.
// networkState 0 reads "检测中..." in Chinese, unlike the log's "未知". lowDisk does not appear in the
// summary.
TEST_F(EnvironmentTest, SummaryTextsInBothLanguages) {
  SystemEnvironment env;
  env.osName = L"Windows 10";
  env.architecture = L"x64";
  env.kernelVersion = L"10.0";
  env.build = L"19045.3803";
  env.networkState = 1;
  env.diskTotal = 400ull << 30;
  env.diskFree = 30ull << 30;
  env.diskFreePercent = 7;
  env.lowDisk = true;
  // Cells padded to the widest of their column: in Chinese U+3000 for two missing columns, a
  // blank for one; in English blanks only (a Latin font draws U+3000 as a box).
  EXPECT_EQ(EnvironmentSummaryText(env, true),
            L"OS: Windows 10 | Kernel: 10.0    | Build: 19045  \r\n"
            L"Arch: x64      | Network: Online | C: Total 400GB | C: Free 30.0GB");
  const std::wstring zh = EnvironmentSummaryText(env, false);
  EXPECT_EQ(zh, L"操作系统：Windows 10 | 内核版本：10.0 | 内部版本号：19045\r\n"
                L"系统架构：x64\x3000\x3000\x3000  | 当前网络：在线 | C盘总容量：400GB  | C盘剩余：30.0GB");
  // The separators of both lines sit at the same display columns.
  auto columns = [](const std::wstring& line) {
    std::vector<size_t> at;
    for (size_t p = line.find(L" | "); p != std::wstring::npos; p = line.find(L" | ", p + 3))
      at.push_back(DisplayWidth(line.substr(0, p)));
    return at;
  };
  for (bool english : {true, false}) {
    const std::wstring t = EnvironmentSummaryText(env, english);
    const size_t cut = t.find(L"\r\n");
    std::vector<size_t> c1 = columns(t.substr(0, cut)), c2 = columns(t.substr(cut + 2));
    ASSERT_EQ(c1.size(), 2u);
    ASSERT_EQ(c2.size(), 3u);
    EXPECT_EQ(c1[0], c2[0]);
    EXPECT_EQ(c1[1], c2[1]);
  }

  env.networkState = 2;
  env.diskTotal = 0;
  EXPECT_EQ(EnvironmentSummaryText(env, true),
            L"OS: Windows 10 | Kernel: 10.0     | Build: 19045\r\nArch: x64      | Network: Offline");
  env.networkState = 0;
  EXPECT_EQ(EnvironmentSummaryText(env, false),
            L"操作系统：Windows 10 | 内核版本：10.0\x3000\x3000  | 内部版本号：19045\r\n"
            L"系统架构：x64\x3000\x3000\x3000  | 当前网络：检测中...");

  // Without a disk total there is no warning, even though lowDisk is set.
  EXPECT_EQ(LowDiskWarningText(env, true), L"");  // no disk data
  env.diskTotal = 400ull << 30;
  EXPECT_EQ(LowDiskWarningText(env, true),
            L"C: drive free space below 10% (total 400GB, free 30.0GB, ~7%). Please free disk space.");
  EXPECT_EQ(LowDiskWarningText(env, false), L"C盘剩余空间不足10%（总容量400GB，剩余30.0GB，约7%），请及时清理磁盘");
  env.lowDisk = false;
  EXPECT_EQ(LowDiskWarningText(env, false), L"");
}
