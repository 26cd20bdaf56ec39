// Behaviour that depends on the Windows version, on a machine set to the version the run
// means (MENDARO_WINDOWS: "win7" or "win10"; tests/contract/wine/windows_version.sh).
#include <gtest/gtest.h>

#include <string>

#include "net/http_client.h"
#include "os/Os.h"

using namespace mendaro;

namespace {
const wchar_t* kTls12Client =
    L"SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Client";

uint32_t Dword(const std::wstring& key, const wchar_t* name) {
  uint32_t e = 0;
  auto v = os::os().registry().ReadValue(os::RegRoot::LocalMachine, key, name, os::RegView::Default, &e);
  if (!v || v->data.size() < 4) return 0xFFFFFFFF;
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v->data[i]);
  return n;
}
}  // namespace

TEST(ContractWindowsVersion, TlsSwitchOnOnlyOnWindows8AndOlder) {
  const std::wstring want = os::os().system().Environment(L"MENDARO_WINDOWS").value_or(L"win10");
  const os::WindowsVersion v = os::os().system().Version();
  const bool win7 = want == L"win7";
  // The machine is the Windows the run means (a fresh Wine prefix reports Windows 7 SP1).
  if (win7) {
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.servicePackMajor, 1u);
  } else {
    EXPECT_EQ(v.major, 10u);
  }
  // A marker value that only the switch-on overwrites.
  uint32_t e = 0;
  auto& reg = os::os().registry();
  ASSERT_TRUE(reg.CreateKey(os::RegRoot::LocalMachine, kTls12Client, os::RegView::Default, &e)) << e;
  os::RegValue marker{os::kRegDword, std::string("\x07\x00\x00\x00", 4)};
  ASSERT_TRUE(reg.WriteValue(os::RegRoot::LocalMachine, kTls12Client, L"Enabled", marker,
                             os::RegView::Default, &e)) << e;
  ResetModernTlsOnceFlag();
  EnableModernTlsOnOldWindows();
  EXPECT_EQ(Dword(kTls12Client, L"Enabled"), win7 ? 1u : 7u);
  if (win7) EXPECT_EQ(Dword(kTls12Client, L"DisabledByDefault"), 0u);
}
