// Runtime installation and security software detection on the simulated PC.
#include <gtest/gtest.h>

#include "core/file_ops.h"
#include "core/runtime_detect.h"
#include "core/security_software.h"
#include "os/sim/SimPc.h"

using namespace mendaro;

namespace {

const std::wstring kDefault = kKvDefaultInstallDir;
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kUninstall32 = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class DetectTest : public ::testing::Test {
 protected:
  void KvValue(const std::wstring& name, const std::wstring& value) {
    pc.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, name, value, os::RegView::Bits32);
  }
  void Installed64(const std::wstring& key, const std::wstring& displayName) {
    pc.reg().SetString(os::RegRoot::LocalMachine, kUninstall + key, L"DisplayName", displayName,
                       os::RegView::Bits64);
  }
  std::vector<std::wstring> Products() {
    std::vector<std::wstring> p{L"stale"};
    bool found = DetectSecuritySoftware(p);
    EXPECT_EQ(found, !p.empty());
    return p;
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

}  // namespace

TEST_F(DetectTest, InstalledBySeparateSources) {
  KvInstallation none = DetectKvInstallation();
  EXPECT_FALSE(none.installed);
  EXPECT_FALSE(none.versionKnown);
  EXPECT_TRUE(none.installDir.empty());

  {  // Only the service: the default folder is used for the component check.
    sim::SimPc other;
    os::ScopedOs use2(other);
    other.svc().Add(L"KvSvc", L"Korvel Service");
    other.fs().AddFile(kDefault + L"\\service\\kv_user_login_x64.dll");
    other.fs().AddFile(kDefault + L"\\service\\KLM_Control.DLL");
    KvInstallation r = DetectKvInstallation();
    EXPECT_TRUE(r.installed);
    EXPECT_TRUE(r.hasWebServer);
    EXPECT_TRUE(r.installDir.empty());
  }
  {  // Only the uninstaller, and one component that is a folder, not a dll.
    sim::SimPc other;
    os::ScopedOs use2(other);
    other.fs().AddFile(kDefault + L"\\uninstall.exe");
    other.fs().AddFile(kDefault + L"\\service\\kv_user_login.dll");
    other.fs().AddFolder(kDefault + L"\\service\\klm_control.dll");
    other.fs().AddFile(kDefault + L"\\service\\klm_control.txt");
    KvInstallation r = DetectKvInstallation();
    EXPECT_TRUE(r.installed);
    EXPECT_FALSE(r.hasWebServer);
  }
  {  // Only the registry folder (elsewhere, without service or uninstaller).
    sim::SimPc other;
    os::ScopedOs use2(other);
    other.reg().SetString(os::RegRoot::LocalMachine, kKvRegistryKey, kKvInstallDirValue, L"D:\\kv\\",
                          os::RegView::Bits32);
    bool flag = false;
    KvInstallation r = DetectKvInstallation(&flag);
    EXPECT_TRUE(r.installed);
    EXPECT_TRUE(flag);
    EXPECT_EQ(r.installDir, L"D:\\kv");
  }
}

TEST_F(DetectTest, VersionFromTheRegistryBeforeTheNewestLog) {
  KvValue(kKvInstallDirValue, L"D:\\kv");
  pc.fs().AddFile(L"D:\\kv\\log\\kv_20240101.csv", "x,[VERSION]2.3.0.1,y").writeTime = 100;
  pc.fs().AddFile(L"D:\\kv\\log\\kv_20240102.csv", "[VERSION]2.4.1.7\r\n").writeTime = 300;
  pc.fs().AddFile(L"D:\\kv\\log\\kv_20231231.csv", "[VERSION]1.0").writeTime = 200;
  pc.fs().AddFolder(L"D:\\kv\\log\\kv_newest.csv").writeTime = 900;  // a folder never counts

  KvInstallation fromLog = DetectKvInstallation();
  EXPECT_TRUE(fromLog.versionKnown);
  EXPECT_EQ(fromLog.version, L"2.4.1.7");
  EXPECT_EQ(fromLog.versionSource, L"日志文件");

  KvValue(L"Version", L"");  // empty: the next name is tried
  KvValue(L"ProductVersion", L"2.4.0.55305");
  bool flag = false;
  KvInstallation fromReg = DetectKvInstallation(&flag);
  EXPECT_EQ(fromReg.version, L"2.4.0.55305");
  EXPECT_EQ(fromReg.versionSource, L"注册表");
  EXPECT_TRUE(flag);
}

TEST_F(DetectTest, NewestCsvAndVersionMarker) {
  // Equal times: the first one enumerated wins.
  pc.fs().AddFile(L"C:\\log\\kv_b.csv", "[VERSION]2").writeTime = 5;
  pc.fs().AddFile(L"C:\\log\\kv_a.csv", "[VERSION]1").writeTime = 5;
  pc.fs().AddFile(L"C:\\log\\other.csv", "").writeTime = 99;
  EXPECT_EQ(FindNewestKvCsv(L"C:\\log"), L"C:\\log\\kv_a.csv");
  EXPECT_EQ(FindNewestKvCsv(L""), L"");
  EXPECT_EQ(FindNewestKvCsv(L"C:\\nolog"), L"");

  struct Case {
    std::string content;
    const wchar_t* version;  // null: none
  } cases[] = {{"a [VERSION]2.4.0.1;b", L"2.4.0.1"}, {"[VERSION] 2.4", nullptr},
               {"no marker", nullptr}, {"[VERSION]", nullptr}, {"[VERSION]3.x [VERSION]9", L"3."},
               // Only the first MiB is read: a marker ending at its last byte counts, one after not.
               {std::string(kCsvReadMax - 12, ' ') + "[VERSION]2.5", L"2.5"},
               {std::string(kCsvReadMax - 11, ' ') + "[VERSION]2.5", L"2."},
               {std::string(kCsvReadMax, ' ') + "[VERSION]2.5", nullptr}};
  for (auto& c : cases) {
    pc.fs().AddFile(L"C:\\v.csv", c.content);
    std::wstring v = L"stale";
    EXPECT_EQ(ReadVersionFromCsv(L"C:\\v.csv", v), c.version != nullptr) << c.content.substr(0, 40);
    EXPECT_EQ(v, c.version ? c.version : L"");
  }
}

TEST_F(DetectTest, SecurityProductsSortedByCodeUnitsEachOnce) {
  EXPECT_TRUE(Products().empty());
  Installed64(L"{A}", L"360安全卫士");
  pc.fs().AddFolder(L"C:\\Program Files (x86)\\Kaspersky Lab");
  // Matches row 15 by its keyword (any case) while row 14 matches by folder: one label.
  pc.reg().SetString(os::RegRoot::LocalMachine, kUninstall32 + L"kes", L"DisplayName",
                     L"KASPERSKY Endpoint Security", os::RegView::Bits32);
  EXPECT_EQ(Products(), (std::vector<std::wstring>{L"360安全卫士", L"卡巴斯基"}));
}

TEST_F(DetectTest, SecurityProductsFromBothViewsAndBothProgramFolders) {
  // The 32-bit product process on 64-bit Windows still sees the 64-bit uninstall list and
  // the 64-bit program folder.
  Installed64(L"mc", L"McAfee Total Protection");
  pc.fs().AddFolder(L"C:\\Program Files\\Avira");
  pc.reg().SetString(os::RegRoot::LocalMachine, kUninstall + L"hr", L"DisplayName", L"火绒安全",
                     os::RegView::Bits32);
  pc.reg().SetDword(os::RegRoot::LocalMachine, kUninstall + L"odd", L"DisplayName", 360,
                    os::RegView::Bits64);  // not a string: ignored
  EXPECT_EQ(Products(), (std::vector<std::wstring>{L"Avira 小红伞", L"McAfee 迈克菲", L"火绒安全软件"}));

  pc.sys().process64 = true;
  EXPECT_EQ(Products(), (std::vector<std::wstring>{L"Avira 小红伞", L"McAfee 迈克菲", L"火绒安全软件"}));
}
