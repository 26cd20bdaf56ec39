// Driver-store removal, program-data repair and Winsock reset against the stand-ins of
// pnputil, takeown, icacls and netsh (tests/fakes under Wine, their twins natively): the
// command lines the repairs start and how they read the tools' answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/progress.h"
#include "drivers/driver_store.h"
#include "drivers/programdata_access.h"
#include "os/Os.h"
#include "os/text.h"
#ifndef _WIN32
#include "os/sim/SimPc.h"
#endif
#include "runtime/system_repairs.h"
#include "tests/contract/machine.h"

using namespace mendaro;

namespace {

const std::wstring kFakes = L"C:\\contract\\fakes\\";

// The sink's userData is this object, so a Lines must stay where it was built while its sink is in
// use.
struct Lines {
  std::vector<std::wstring> all;
  ProgressSink sink;
  Lines() {
    sink.userData = this;
    sink.onDetailLine = [](const wchar_t* l, void* u) { static_cast<Lines*>(u)->all.push_back(l); };
  }
  bool Has(const std::wstring& l) const { return std::find(all.begin(), all.end(), l) != all.end(); }
};

// Returns the UTF-8 record split at CR LF, for example "a\r\nb\r\n" gives {a, b}.
std::vector<std::wstring> RecordedLines(const std::wstring& file) {
  uint32_t e = 0;
  auto bytes = os::os().files().ReadAll(kFakes + file, &e);
  std::vector<std::wstring> lines;
  // A record that was never written gives no lines.
  if (!bytes) return lines;
  std::wstring t = text::FromUtf8(*bytes);
  size_t start = 0;
  // Text after the last CR LF is not returned as a line.
  for (size_t lf; (lf = t.find(L"\r\n", start)) != std::wstring::npos; start = lf + 2)
    lines.push_back(t.substr(start, lf - start));
  return lines;
}

void Forget(const std::wstring& file) {
  uint32_t e = 0;
  // The delete result is ignored: a file that is already gone is fine.
  os::os().files().Delete(kFakes + file, &e);
}

void SetExit(const std::wstring& name, uint32_t code) {
  uint32_t e = 0;
  ASSERT_TRUE(os::os().files().WriteAll(kFakes + name + L".exit", std::to_string(code), &e)) << e;
}

// The program of a recorded command line ends with <tool>.exe in the system folder (through
// Sysnative for a WOW64 process, MENDARO_PROCESS=wow64); the rest must be exactly the arguments.
void ExpectCall(const std::wstring& recorded, const std::wstring& tool, const std::wstring& arguments) {
  const bool wow64 = os::os().system().Environment(L"MENDARO_PROCESS").value_or(L"") == L"wow64";
  // The closing quote and the space after .exe are part of what is searched for. They mark where
  // the program ends and the arguments begin.
  const std::wstring program = (wow64 ? L"\\sysnative\\" : L"\\system32\\") + tool + L".exe\" ";
  // The search is made on a lower-cased copy, so SYSTEM32 or PNPUTIL.EXE still match.
  size_t at = text::Lower(recorded).find(program);
  ASSERT_NE(at, std::wstring::npos) << text::ToUtf8(recorded);
  // The arguments come from the recorded line in its own case. For "...\system32\pnputil.exe" -f
  // -d OEM12.INF, the rest is "-f -d OEM12.INF".
  EXPECT_EQ(recorded.substr(at + program.size()), arguments);
}

class ContractSystemTools : public ::testing::Test {
 protected:
  // Deletes each record and .exit file, so every test starts with empty records and exit 0
  // everywhere. pnputil.listing is kept.
  void SetUp() override {
    uint32_t e = 0;
    os::os().files().CreateFolder(L"C:\\contract\\fakes", &e);
    for (const wchar_t* f : {L"pnputil.calls", L"pnputil.deleted", L"pnputil_oem7.inf.exit",
                             L"takeown.calls", L"icacls.calls", L"netsh.calls", L"netsh.exit",
                             L"takeown.exit"})
      Forget(f);
  }
};

}  // namespace

TEST_F(ContractSystemTools, DriverStoreRemovalReadsTheListingAndTheExitCodes) {
  // oem7.inf is refused with 5, and the delete is not recorded.
  SetExit(L"pnputil_oem7.inf", 5);  // refused: the package is in use
  Lines korvel;
  EXPECT_FALSE(N5ProDeleteKorvelDrivers(&korvel.sink));
  EXPECT_EQ(RecordedLines(L"pnputil.deleted"), (std::vector<std::wstring>{L"OEM12.INF", L"oem21.inf"}));
  EXPECT_TRUE(korvel.Has(L"删除驱动失败: oem7.inf (退出码 5)"));
  EXPECT_TRUE(korvel.Has(L"卸载Norva5驱动失败"));
  auto calls = RecordedLines(L"pnputil.calls");
  // Four calls: one -e, then three deletes. calls[2], the refused oem7.inf, is not checked.
  ASSERT_EQ(calls.size(), 4u);
  ExpectCall(calls[0], L"pnputil", L"-e");
  ExpectCall(calls[1], L"pnputil", L"-f -d OEM12.INF");
  ExpectCall(calls[3], L"pnputil", L"-f -d oem21.inf");

  // The Norva4 run is unaffected by oem7.inf's exit file and still succeeds.
  Lines dravik;
  EXPECT_TRUE(N5ProDeleteDravikDrivers(&dravik.sink));
  EXPECT_TRUE(dravik.Has(L"准备卸载Norva4驱动: oem3.inf"));
  EXPECT_TRUE(dravik.Has(L"Norva4驱动卸载完成"));
}

TEST_F(ContractSystemTools, ProgramDataRepairCommandLines) {
  // takeown fails with 1, yet the repair still reports success.
  SetExit(L"takeown", 1);
  const std::wstring folder = ProgramDataFolder();
  EXPECT_TRUE(text::EqualsNoCase(folder, L"C:\\ProgramData")) << text::ToUtf8(folder);
  // Clears the once flag, so this call really runs the tools.
  ResetProgramDataRepairOnceFlag();
  EXPECT_TRUE(N5ProRepairProgramDataPermissions(nullptr));
  auto takeown = RecordedLines(L"takeown.calls");
  auto icacls = RecordedLines(L"icacls.calls");
  // The maker's tree exists on both machines (the repair log lives in it).
  ASSERT_EQ(takeown.size(), 2u);
  ASSERT_EQ(icacls.size(), 2u);
  // The first pair works on the folder itself. The second pair works recursively on its korvel
  // subfolder.
  ExpectCall(takeown[0], L"takeown", L"/f \"" + folder + L"\" /a");
  ExpectCall(icacls[0], L"icacls", L"\"" + folder + L"\" /grant *S-1-5-32-544:(OI)(CI)F /c");
  ExpectCall(takeown[1], L"takeown", L"/f \"" + folder + L"\\korvel\" /a /r /d y");
  ExpectCall(icacls[1], L"icacls", L"\"" + folder + L"\\korvel\" /grant *S-1-5-32-544:(OI)(CI)F /t /c /l");
}

TEST_F(ContractSystemTools, WinsockResetReportsNetshExitCode) {
  Lines ok;
  // No netsh.exit has been written yet, so this first call exits 0.
  EXPECT_TRUE(N5ProResetWinsock(&ok.sink));
  EXPECT_EQ(ok.all, (std::vector<std::wstring>{L"netsh winsock reset 执行完成"}));
  SetExit(L"netsh", 1);
  Lines failed;
  EXPECT_FALSE(N5ProResetWinsock(&failed.sink));
  EXPECT_EQ(failed.all, (std::vector<std::wstring>{L"netsh winsock reset 执行失败，退出码 1"}));
  auto calls = RecordedLines(L"netsh.calls");
  // Both runs are recorded. Only the first is compared, since they have the same command line.
  ASSERT_EQ(calls.size(), 2u);
  ExpectCall(calls[0], L"netsh", L"winsock reset");
}

TEST_F(ContractSystemTools, TrustedInstallerPathIsWrittenUnexpanded) {
  Lines lines;
  EXPECT_TRUE(N5ProRepairTrustedInstaller(&lines.sink));
  EXPECT_EQ(lines.all, (std::vector<std::wstring>{L"TrustedInstaller服务修复完成"}));
#ifndef _WIN32  // the simulated PC keeps service configurations outside its registry
  // On the simulated PC the path is read from the service table.
  EXPECT_EQ(contract::Sim()->svc().Get(L"TrustedInstaller")->binaryPath, kTrustedInstallerBinaryPath);
#else
  {
    uint32_t e = 0;
    // Under Wine or Windows the path is read back as ImagePath from the service's registry key.
    auto v = os::os().registry().ReadValue(os::RegRoot::LocalMachine,
                                           L"SYSTEM\\CurrentControlSet\\Services\\TrustedInstaller",
                                           L"ImagePath", os::RegView::Default, &e);
    ASSERT_TRUE(v) << e;
    // Windows stores ImagePath as REG_EXPAND_SZ, Wine 8 as REG_SZ: the text is what counts.
    EXPECT_TRUE(v->type == os::kRegExpandSz || v->type == os::kRegSz) << v->type;
    // The value is compared as UTF-16LE text.
    EXPECT_EQ(text::FromUtf16LeBytes(v->data), kTrustedInstallerBinaryPath);
  }
#endif
}
