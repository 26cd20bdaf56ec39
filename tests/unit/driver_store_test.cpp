/*
 * Tests the driver store code that runs pnputil on the simulated PC, splits its "-e" listing into
 * package blocks, picks the packages of one provider and force-deletes them. Each DriverStoreTest
 * owns a SimPc made current by ScopedOs and a CollectedLines sink that receives the reported
 * lines. The PC's tools are set up either with a fixture listing decoded by a code page or with a
 * driverStore list of package and provider pairs, plus per-package exit codes for deletions. The
 * tests then read back the process history, the deleted list, the simulated clock and the repair
 * log.
 */
#include <gtest/gtest.h>
#include "tests/source_paths.h"

#include <fstream>
#include <functional>
#include <sstream>

#include "drivers/driver_store.h"
#include "os/sim/SimPc.h"
#include "os/sim/programs/system_tools.h"
#include "tests/unit/collected_lines.h"

using namespace mendaro;

namespace {

// Binary mode keeps the CR LF endings and the code-page bytes exactly as stored in the fixture.
std::string Fixture(const char* name) {
  std::ifstream in(std::string(testpaths::TestDataDir()) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DriverStoreTest : public ::testing::Test {
 protected:
  // The fixture's bytes as pnputil writes them, decoded by the PC's code page.
  void ListingFromFixture(const char* name, uint32_t codePage) {
    pc.sys().codePage = codePage;
    // The fixture is decoded with the same code page the PC now reports, and the override stands
    // in for the output of every following pnputil -e.
    pc.tools().listingOverride = sim::SimSystem::DecodeCodePage(Fixture(name), codePage);
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  // Collects the lines the code under test reports, which the tests query with Has.
  CollectedLines lines;
};

using Names = std::vector<std::wstring>;

}  // namespace

// ExtractOemInfName keeps the case of the name. In the fifth case the first "oem" is followed by a
// distant ".inf" and is passed over, so the later "oem4.inf" is found; a bare "oem" gives nothing.
TEST(ExtractOemInfName, Cases) {
  struct Case {
    const wchar_t* line;
    const wchar_t* name;
  } cases[] = {
      {L"Published name :            oem3.inf", L"oem3.inf"},
      {L"发布名称:            OEM12.INF", L"OEM12.INF"},  // case kept
      {L"  oem7.inf\t", L"oem7.inf"},
      {L"oem signing authority, not a file name, see vendor.inf", L""},  // ".inf" too far away
      {L"oem is far from here ......................... x.inf then oem4.inf", L"oem4.inf"},
      {L"Driver package provider :   Beijing Korvel Corp", L""},
      {L"oem", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractOemInfName(c.line), c.name) << c.line;
}

TEST_F(DriverStoreTest, CapturedListingsInEnglishAndChinese) {
  struct Case {
    const char* fixture;
    uint32_t codePage;
  } cases[] = {{"pnputil_e_en.txt", 1252}, {"pnputil_e_zh_cp936.txt", 936},
               // Windows 10 and later: an "Original Name" line after each published name.
               {"pnputil_e_win10_en.txt", 1252}, {"pnputil_e_win10_zh_cp936.txt", 936}};
  for (const auto& c : cases) {
    // Tags every failure in this iteration with the fixture's name.
    SCOPED_TRACE(c.fixture);
    ListingFromFixture(c.fixture, c.codePage);
    Names names;
    // OEM12.INF in capitals, oem7.inf whose signer line has a far-away ".inf", and the last
    // block that no blank line ends; the Intel and Realtek blocks are someone else's.
    ASSERT_TRUE(FindDriverPackagesByProvider(kKorvelProvider, "T", names, &lines));
    EXPECT_EQ(names, (Names{L"OEM12.INF", L"oem7.inf", L"oem21.inf"}));
    ASSERT_TRUE(FindDriverPackagesByProvider(kDravikProvider, "T", names, &lines));
    EXPECT_EQ(names, (Names{L"oem3.inf"}));
    // An unknown provider gives false and also empties names, so the previous call's result does
    // not linger.
    EXPECT_FALSE(FindDriverPackagesByProvider(L"Nobody Corp", "T", names, &lines));
    EXPECT_TRUE(names.empty());
  }
}

TEST(ParseDriverPackages, BlockRules) {
  // A provider named in any line of a block claims it; a published value that is not an
  // "oemNN.inf" but ends in .inf is taken as it stands; a block without a name is dropped.
  std::wstring listing =
      L"Published name : vendor_x.inf\r\nDriver package provider : Beijing Korvel Corp\r\n\r\n"
      L"Published name : oem2.inf\r\nClass : USB\r\nSigner name : Beijing Korvel Corp\r\n\r\n\r\n"
      L"Driver package provider : Beijing Korvel Corp\r\n\r\n"
      L"Published name : oem8.inf\nDriver package provider : Contoso\n";
  // vendor_x.inf is claimed through its provider line and oem2.inf through its signer line. The
  // block with only a provider line has no name and is dropped, and the run of blank lines makes
  // no extra block.
  EXPECT_EQ(ParseDriverPackages(listing, kKorvelProvider), (Names{L"vendor_x.inf", L"oem2.inf"}));
  // The last block uses LF-only endings and ends at the end of the text, yet it is still read.
  EXPECT_EQ(ParseDriverPackages(listing, L"Contoso"), (Names{L"oem8.inf"}));

  // A name becomes an argument of the force delete: one with a blank, a stray carriage
  // return or a quote is never taken (found by fuzzing the listing).
  std::wstring odd =
      L"Published name : \u00efem3.inf\r@\r\nDriver package provider : Beijing Korvel Corp\r\n\r\n"
      L"Published name : x.inf -i -a evil.inf\r\nDriver package provider : Beijing Korvel Corp\r\n\r\n"
      L"Published name : \"oem4.inf\"\r\nDriver package provider : Beijing Korvel Corp\r\n";
  // Only the third block gives a name, and it comes back without its quotes; the stray carriage
  // return and the blanks drop the other two.
  EXPECT_EQ(ParseDriverPackages(odd, kKorvelProvider), (Names{L"oem4.inf"}));
}

TEST_F(DriverStoreTest, PnputilPathAndFailures) {
  std::wstring out;
  ASSERT_TRUE(RunPnputil(L"-e", out, &lines, "T"));
  // On 64-bit Windows a 32-bit process, the simulation's default, goes through Sysnative to reach
  // the native System32 past file system redirection.
  EXPECT_EQ(pc.procs().history.back().application, L"C:\\Windows\\Sysnative\\pnputil.exe");
  EXPECT_EQ(pc.procs().history.back().commandLine, L"\"C:\\Windows\\Sysnative\\pnputil.exe\" -e");
  pc.sys().windows64 = false;
  // On 32-bit Windows, and for a 64-bit process, System32 is used directly.
  EXPECT_EQ(PnputilPath(), L"C:\\Windows\\System32\\pnputil.exe");
  pc.sys().windows64 = true;
  pc.sys().process64 = true;
  EXPECT_EQ(PnputilPath(), L"C:\\Windows\\System32\\pnputil.exe");

  pc.tools().listingOverride = L"";
  Names names;
  // An empty listing is a failure, reported with its own line rather than as "no driver".
  EXPECT_FALSE(FindDriverPackagesByProvider(kKorvelProvider, "T", names, &lines));
  EXPECT_TRUE(lines.Has(L"pnputil -e 无输出"));

  // Process creation fails at the pipe, and the error log gets the tag and Win32 code 8.
  pc.procs().failPipe = true;
  EXPECT_FALSE(FindDriverPackagesByProvider(kKorvelProvider, "T", names, &lines));
  EXPECT_TRUE(lines.Has(L"执行 pnputil -e 失败"));
  EXPECT_NE(pc.RepairLogText(L"error").find(L"[T] CreatePipe failed (Win32=8)"), std::wstring::npos);
}

TEST_F(DriverStoreTest, DeletesEveryKorvelPackageOneSecondApart) {
  pc.sys().codePage = 936;
  pc.tools().driverStore = {{L"oem3.inf", L"Beijing Korvel Corp"},
                            {L"oem4.inf", L"Intel Corporation"},
                            {L"oem5.inf", L"Beijing Korvel Corp"},
                            {L"oem6.inf", L"Beijing Korvel Corp"}};
  pc.tools().deleteExitCodes[L"oem6.inf"] = 3010;  // deleted, reboot needed: still success
  uint64_t t0 = pc.simClock().TickCount64();
  // Three Korvel packages take at least 3000 ms of simulated time, one second per package. The
  // simulated clock means the test itself does not wait.
  ASSERT_TRUE(N5ProDeleteKorvelDrivers(&lines));
  EXPECT_GE(pc.simClock().TickCount64() - t0, 3000u);
  // Exit code 3010 still counts as success, but only the packages that exited with 0 appear in
  // deleted. The last command run shows that oem6.inf was still attempted.
  EXPECT_EQ(pc.tools().deleted, (Names{L"oem3.inf", L"oem5.inf"}));
  EXPECT_EQ(pc.procs().history.back().commandLine, L"\"C:\\Windows\\Sysnative\\pnputil.exe\" -f -d oem6.inf");
  EXPECT_TRUE(lines.Has(L"准备卸载Norva5驱动: oem3.inf"));
  EXPECT_TRUE(lines.Has(L"准备卸载Norva5驱动: oem6.inf"));
  EXPECT_TRUE(lines.Has(L"Norva5驱动卸载完成"));
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[N5ProDeleteKorvelDrivers] start"), std::wstring::npos);
}

TEST_F(DriverStoreTest, RefusedDeletionIsAFailureWithItsExitCode) {
  pc.tools().driverStore = {{L"oem3.inf", L"Beijing Dravik Corp"}, {L"oem8.inf", L"Beijing Dravik Corp"}};
  pc.tools().deleteExitCodes[L"oem3.inf"] = 5;  // access denied: the package stays
  // Exit code 5 makes the whole call fail, and the failure line carries the code.
  EXPECT_FALSE(N5ProDeleteDravikDrivers(&lines));
  EXPECT_TRUE(lines.Has(L"删除驱动失败: oem3.inf (退出码 5)"));
  EXPECT_TRUE(lines.Has(L"卸载Norva4驱动失败"));
  EXPECT_FALSE(lines.Has(L"Norva4驱动卸载完成"));
  EXPECT_EQ(pc.tools().deleted, (Names{L"oem8.inf"}));  // the next one is still tried
  EXPECT_NE(pc.RepairLogText(L"error").find(L"pnputil exit non-zero, args=-f -d oem3.inf (Win32=5)"),
            std::wstring::npos);

  // A fresh sink, so the checks below see only the lines of the second call.
  CollectedLines again;
  pc.tools().driverStore.clear();
  EXPECT_FALSE(N5ProDeleteDravikDrivers(&again));
  EXPECT_TRUE(again.Has(L"未找到 Beijing Dravik Corp（Norva4）相关的驱动"));
  // An empty list of packages has nothing to fail on and gives true.
  EXPECT_TRUE(ForceDeleteDriverPackages({}, &again));
}

// Only NoneFound reports the not-found line. A failed listing is kept apart from a store that
// simply holds no Korvel package.
TEST_F(DriverStoreTest, AnUninstallTellsAFailedListingFromNoDriver) {
  struct Case {
    const char* name;
    std::function<void(sim::SimPc&)> setUp;
    DriverRemoval outcome;
    bool saysNotFound;
  } cases[] = {
      {"listing empty", [](sim::SimPc& p) { p.tools().listingOverride = L""; }, DriverRemoval::ListingFailed, false},
      {"pnputil not run", [](sim::SimPc& p) { p.procs().failPipe = true; }, DriverRemoval::ListingFailed, false},
      {"no such driver", [](sim::SimPc& p) { p.tools().driverStore = {{L"oem4.inf", L"Intel Corporation"}}; },
       DriverRemoval::NoneFound, true},
      {"one package",
       [](sim::SimPc& p) { p.tools().driverStore = {{L"oem3.inf", L"Beijing Korvel Corp"}}; },
       DriverRemoval::Removed, false},
      {"deletion refused",
       [](sim::SimPc& p) {
         p.tools().driverStore = {{L"oem3.inf", L"Beijing Korvel Corp"}};
         p.tools().deleteExitCodes[L"oem3.inf"] = 5;
       },
       DriverRemoval::Failed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own PC and makes it current, so the setup of one case never reaches the
    // next.
    sim::SimPc p;
    os::ScopedOs u{p};
    c.setUp(p);
    CollectedLines l;
    EXPECT_EQ(RemoveKorvelDrivers(&l), c.outcome);
    EXPECT_EQ(l.Has(L"未找到 Beijing Korvel Corp（Norva5）相关的驱动"), c.saysNotFound);
  }
}
