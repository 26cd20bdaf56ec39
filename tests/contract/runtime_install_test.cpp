// The maker's runtime from the tools page to the uninstall, on both backends: the page on the
// local HTTPS server (simulated natively), the stand-in installer signed by the test signer
// downloaded into the data folder, run, and its uninstaller waited for until its file is gone.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/file_ops.h"
#include "core/service_control.h"
#include "os/Os.h"
#include "os/text.h"
#include "runtime/installer_source.h"
#include "runtime/runtime_install.h"
#include "tests/contract/machine.h"

using namespace mendaro;

namespace {

struct Lines {
  std::vector<std::wstring> all;
  ProgressSink sink;
  Lines() {
    sink.userData = &all;
    sink.onDetailLine = [](const wchar_t* line, void* user) {
      static_cast<std::vector<std::wstring>*>(user)->push_back(line);
    };
  }
  bool Has(const std::wstring& line) const { return std::find(all.begin(), all.end(), line) != all.end(); }
  bool HasPrefix(const std::wstring& prefix) const {
    return std::any_of(all.begin(), all.end(), [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
  }
};

std::wstring LogText(const wchar_t* level) {
  auto t = os::os().clock().Now();
  wchar_t name[64];
  swprintf(name, 64, L"%ls_%04d%02d%02d.log", level, t.year, t.month, t.day);
  uint32_t e = 0;
  auto bytes = os::os().files().ReadAll(std::wstring(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\") + name, &e);
  return bytes ? text::FromUtf8(*bytes) : L"";
}

// The runtime's registry value as it was, put back afterwards: other areas read it.
class ContractRuntimeInstall : public ::testing::Test {
 protected:
  void SetUp() override { ReadKvInstallDirValue(saved_); }
  void TearDown() override {
    uint32_t e = 0;
    os::RegValue v{os::kRegSz, text::ToUtf16LeBytes(saved_ + L"\\")};
    os::os().registry().WriteValue(os::RegRoot::LocalMachine, kKvRegistryKey, kKvInstallDirValue, v,
                                   os::RegView::Bits32, &e);
    for (int i = 0; i < 100; ++i) {
      auto s = os::os().services().QueryState(kKorvelServiceName, &e);
      if (!s || *s == os::kServiceStopped) break;
      os::os().clock().Sleep(100);
    }
  }
  std::wstring saved_;
};

}  // namespace

TEST_F(ContractRuntimeInstall, ToolsPageDownloadInstallAndUninstall) {
  const std::wstring installer = std::wstring(kMendaroDataDir) + L"\\korvel_installer_pub_2.8.0.1.exe";
  auto& files = os::os().files();
  std::string name;
  ASSERT_TRUE(DownloadRuntimeInstaller(name, DataFolderAnsi()));
  EXPECT_EQ(name, "korvel_installer_pub_2.8.0.1.exe");
  ASSERT_TRUE(files.Exists(installer));
  EXPECT_NE(LogText(L"error").find(L"link refused, not a download host of the maker: "
                                   L"https://downloads.example.invalid/windows/korvel_installer_pub_6.6.6.6.exe"),
            std::wstring::npos);

  // An unsigned build of the same program is not started.
  Lines refused;
  const std::wstring unsigned_ = L"C:\\contract\\kvunsigned\\korvel_installer_pub_2.8.0.9.exe";
  InstallResult bad = N5ProRunInstaller(unsigned_, L"/S", &refused.sink, 1);
  EXPECT_EQ(bad.code, -1);
  EXPECT_FALSE(bad.succeeded);
  // (Which reason the system gives for an unsigned file differs between Windows and Wine.)
  EXPECT_TRUE(refused.HasPrefix(L"拒绝运行未通过校验的程序: " + unsigned_ + L"（")) << text::ToUtf8(refused.all.empty() ? L"" : refused.all.back());

  Lines lines;
  InstallResult r = N5ProRunInstaller(installer, L"/S", &lines.sink, 1);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.succeeded);
  EXPECT_TRUE(lines.Has(L"安装程序已启动，等待安装完成..."));
  EXPECT_TRUE(lines.Has(L"Tessium用户工具安装成功！"));
  std::wstring folder;
  EXPECT_FALSE(GetKvInstallDir(folder));
  EXPECT_EQ(folder, L"C:\\contract\\kvinstall");
  EXPECT_TRUE(files.Exists(L"C:\\contract\\kvinstall\\uninstall.exe"));
  EXPECT_TRUE(N5ProEnsureKorvelServiceRunning(&lines.sink));
  EXPECT_NE(LogText(L"info").find(L"[CheckMakerProgram] ok " + installer), std::wstring::npos);

  Lines gone;
  EXPECT_TRUE(N5ProRunKVUninstaller(L"", &gone.sink));
  EXPECT_TRUE(gone.Has(L"卸载程序进程已退出"));
  EXPECT_TRUE(gone.Has(L"卸载完成"));
  EXPECT_FALSE(files.Exists(L"C:\\contract\\kvinstall\\uninstall.exe"));
  EXPECT_FALSE(files.Exists(L"C:\\contract\\kvinstall\\Drivers\\kvdrv.inf"));
}
