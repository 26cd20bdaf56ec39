/*
 * Tests how the runtime installer and the Norva4 package are found, named and fetched. Tools-page
 * links are filtered by scheme, host and path. A file name that fails the safe-name rule is
 * replaced by a fall-back name, and the file is written only into the data folder. Further tests
 * cover the search order between the current, program and data folders, the once-per-run Windows 7
 * questions that steer that order, reuse of the compatible installer, the maker host and signer
 * checks, and English forms of log lines. Every test runs on a simulated PC installed through
 * ScopedOs.
 */
#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/ui_language.h"
#include "os/text.h"
#include "os/sim/SimPc.h"
#include "core/trust/download_folder.h"
#include "runtime/installer_source.h"
#include "runtime/win7_strategy.h"
#include "tests/unit/collected_lines.h"
#include "tests/unit/no_chinese.h"

using namespace mendaro;

namespace {

class InstallerSourceTest : public ::testing::Test {
 protected:
  // The Windows 7 answers are stored for the whole run, so they are cleared on entry and on exit;
  // otherwise one test's box answer would decide the next test's installer choice.
  InstallerSourceTest() { ResetWin7AnswersForTest(); }
  ~InstallerSourceTest() override { ResetWin7AnswersForTest(); }
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
  const std::wstring data = kMendaroDataDir;

  // Serves the tools page that FirstAcceptedLink and the downloads read; status lets a test answer
  // with an error page instead.
  void ServePage(const std::string& body, uint32_t status = 200) {
    sim::SimHttpReply r;
    r.status = status;
    r.body = body;
    pc.net().Serve(L"localhost", L"/tools.html", r);
  }
  // Serves the file that a page link points at, under the given path on the same host.
  void ServeFile(const std::wstring& path, const std::string& body, uint32_t status = 200) {
    sim::SimHttpReply r;
    r.status = status;
    r.body = body;
    pc.net().Serve(L"localhost", path, r);
  }
};

// Wraps a URL in a single anchor line, the only link form these test pages use.
std::string Link(const std::string& url) { return "<a href=\"" + url + "\">download</a>\n"; }

}  // namespace

TEST_F(InstallerSourceTest, ToolsPageLinksAreTakenOnlyFromTheMakersHostsWithSafeNames) {
  struct Case {
    const char* what;
    std::string page;
    bool found;
    std::string url;   // the accepted link
    std::string name;  // the file name it gives
  } cases[] = {
      {"no link", "<html>nothing</html>", false, "", ""},
      {"not the windows build", Link("https://localhost/mac/korvel_installer_pub_2.8.0.1.exe"), false, "", ""},
      {"upper-case extension is not the pattern", Link("https://localhost/windows/korvel_installer_pub_2.8.0.1.EXE"), false, "", ""},
      {"plain http", Link("http://localhost/windows/korvel_installer_pub_2.8.0.1.exe"), false, "", ""},
      {"two links: the first wins",
       Link("https://localhost/windows/korvel_installer_pub_2.8.0.1.exe") +
           Link("https://localhost/windows/korvel_installer_pub_2.9.0.1.exe"),
       true, "https://localhost/windows/korvel_installer_pub_2.8.0.1.exe", "korvel_installer_pub_2.8.0.1.exe"},
      {"another host is skipped",
       Link("https://evil.example/windows/korvel_installer_pub_6.6.6.6.exe") +
           Link("https://localhost/dl/windows/korvel_installer_pub_2.8.0.2.exe"),
       true, "https://localhost/dl/windows/korvel_installer_pub_2.8.0.2.exe", "korvel_installer_pub_2.8.0.2.exe"},
      {"a look-alike host with a user name", Link("https://localhost@evil.example/windows/korvel_installer_pub_1.exe"), false, "", ""},
      {"a port is not a maker host", Link("https://localhost:8443/windows/korvel_installer_pub_2.8.0.1.exe"), false, "", ""},
      {"a folder in the name falls back",
       Link("https://localhost/windows/korvel_installer_pub_..\\..\\x.exe"), true,
       "https://localhost/windows/korvel_installer_pub_..\\..\\x.exe", kFallbackInstallerName},
      {"an unexpected name falls back", Link("https://localhost/windows/setup.exe"), true,
       "https://localhost/windows/setup.exe", kFallbackInstallerName},
  };
  // Each page goes through FirstAcceptedLink. A link needs https, exactly the maker host with no
  // port or user name, a path in a windows folder, and a lower-case .exe. A refused host is logged
  // and the scan moves on, and the first accepted link wins. DownloadNameForUrl then falls back to
  // kFallbackInstallerName when the last part of the URL fails the safe-name rule.
  for (auto& c : cases) {
    PageLink link;
    bool found = FirstAcceptedLink(c.page, DownloadKind::RuntimeInstaller, link);
    EXPECT_EQ(found, c.found) << c.what;
    if (!found) continue;
    EXPECT_EQ(link.url, c.url) << c.what;
    EXPECT_EQ(link.host, L"localhost") << c.what;
    EXPECT_EQ(DownloadNameForUrl(link.url, DownloadKind::RuntimeInstaller), c.name) << c.what;
  }
  // The evil.example link was skipped in the "another host" case, and its refusal is written to
  // the error log with the full URL.
  EXPECT_NE(pc.RepairLogText(L"error").find(L"link refused, not a download host of the maker: "
                                            L"https://evil.example/windows/korvel_installer_pub_6.6.6.6.exe"),
            std::wstring::npos);

  // The package kind has its own name rule: pkg_norva4_1.2.zip keeps its name, while norvas4.zip
  // gets kFallbackNorva4Name.
  PageLink n4;
  ASSERT_TRUE(FirstAcceptedLink(Link("https://localhost/norvas4/pkg_norva4_1.2.zip"),
                                DownloadKind::Norva4Package, n4));
  EXPECT_EQ(DownloadNameForUrl(n4.url, DownloadKind::Norva4Package), "pkg_norva4_1.2.zip");
  EXPECT_EQ(DownloadNameForUrl("https://localhost/norvas4/norvas4.zip", DownloadKind::Norva4Package),
            kFallbackNorva4Name);
}

TEST_F(InstallerSourceTest, SafeDownloadNames) {
  struct Case {
    const char* name;
    DownloadKind kind;
    bool safe;
  } cases[] = {
      {"korvel_installer_pub_2.8.0.1.exe", DownloadKind::RuntimeInstaller, true},
      {"KORVEL_INSTALLER_PUB_2.8.0.1.EXE", DownloadKind::RuntimeInstaller, true},
      {"korvel_installer_pub_.exe", DownloadKind::RuntimeInstaller, false},
      {"korvel_installer_pub_..\\x.exe", DownloadKind::RuntimeInstaller, false},
      {"korvel_installer_pub_a/b.exe", DownloadKind::RuntimeInstaller, false},
      {"korvel_installer_pub_2 8.exe", DownloadKind::RuntimeInstaller, false},
      {"korvel_installer_pub_x.exe:stream", DownloadKind::RuntimeInstaller, false},
      {"korvel_installer_pub_x.zip", DownloadKind::RuntimeInstaller, false},
      {"kv_norva4_drivers.zip", DownloadKind::Norva4Package, true},
      {"norva4.exe", DownloadKind::Norva4Package, false},
      {"..", DownloadKind::Norva4Package, false},
      {"", DownloadKind::RuntimeInstaller, false},
  };
  // IsSafeDownloadName ignores case. It needs a non-empty part after the installer prefix that
  // holds no slash, backslash, space or colon (a colon would name an NTFS alternate stream). The
  // extension must also fit the kind, so a .zip is no runtime installer.
  for (auto& c : cases) EXPECT_EQ(IsSafeDownloadName(c.name, c.kind), c.safe) << c.name;
}

TEST_F(InstallerSourceTest, DownloadLandsInTheDataFolderAsAFreshFile) {
  ServePage(Link("https://localhost/windows/korvel_installer_pub_2.8.0.1.exe"));
  ServeFile(L"/windows/korvel_installer_pub_2.8.0.1.exe", "MZ new installer");
  pc.fs().AddFile(data + L"\\korvel_installer_pub_2.8.0.1.exe", "MZ old");
  // The folder argument does not decide where the file goes: it lands in the data folder,
  // replacing the old file there with the new content.
  std::string name;
  // A caller's folder other than the data folder is not where a program to run goes.
  EXPECT_TRUE(DownloadRuntimeInstaller(name, "C:\\Users\\user\\Downloads"));
  EXPECT_EQ(name, "korvel_installer_pub_2.8.0.1.exe");
  EXPECT_EQ(pc.fs().Contents(data + L"\\korvel_installer_pub_2.8.0.1.exe"), "MZ new installer");
  EXPECT_FALSE(pc.fs().Exists(L"C:\\Users\\user\\Downloads\\korvel_installer_pub_2.8.0.1.exe"));

  // An old file that cannot be deleted is not written over.
  pc.fs().Node(data + L"\\korvel_installer_pub_2.8.0.1.exe")->locked = true;
  // With the old file locked the delete fails, so the download returns false and the content from
  // the previous download stays.
  EXPECT_FALSE(DownloadRuntimeInstaller(name, DataFolderAnsi()));
  EXPECT_EQ(pc.fs().Contents(data + L"\\korvel_installer_pub_2.8.0.1.exe"), "MZ new installer");
  EXPECT_NE(pc.RepairLogText(L"error").find(L"cannot delete the old file"), std::wstring::npos);
}

TEST_F(InstallerSourceTest, DownloadFailures) {
  std::string name;
  // A failed page fetch returns false before any name is chosen, so name stays empty.
  ServePage("<html>not found</html>", 404);
  EXPECT_FALSE(DownloadRuntimeInstaller(name, ""));
  EXPECT_EQ(name, "");

  // The link's file is missing on the server: no file is left behind under its name.
  ServePage(Link("https://localhost/windows/korvel_installer_pub_2.8.0.1.exe"));
  // Here the name is chosen before the file fetch fails, so name is set but nothing is written
  // under it.
  ServeFile(L"/windows/korvel_installer_pub_2.8.0.1.exe", "<html>404</html>", 404);
  EXPECT_FALSE(DownloadRuntimeInstaller(name, ""));
  EXPECT_EQ(name, "korvel_installer_pub_2.8.0.1.exe");
  EXPECT_FALSE(pc.fs().Exists(data + L"\\korvel_installer_pub_2.8.0.1.exe"));

  // A name with folders in it is saved under the fall-back name, in the data folder.
  ServePage(Link("https://localhost/windows/korvel_installer_pub_..\\..\\x.exe"));
  // The backslashes in the link's name fail the safe-name rule, so the file lands in the data
  // folder as kFallbackInstallerName, and no x.exe appears two folders up.
  ServeFile(L"/windows/korvel_installer_pub_..\\..\\x.exe", "MZ");
  EXPECT_TRUE(DownloadRuntimeInstaller(name, ""));
  EXPECT_EQ(name, kFallbackInstallerName);
  EXPECT_EQ(pc.fs().Contents(data + L"\\" + text::Widen(kFallbackInstallerName)), "MZ");
  EXPECT_FALSE(pc.fs().Exists(L"C:\\ProgramData\\korvel\\RepairLog\\x.exe"));
}

TEST_F(InstallerSourceTest, ADownloadSavedUnderTheFallBackNameIsFoundByTheRepairs) {
  // The page's names fail the safe-name rule; what is saved must still be what a later
  // repair looks for, or the download was for nothing.
  ServePage(Link("https://localhost/windows/setup.exe"));
  ServeFile(L"/windows/setup.exe", "MZ installer");
  std::string name;
  // LocateRuntimeInstaller must find the fall-back name, and FindNorva4PackageIn the package's
  // fall-back name; otherwise a download with an odd name would be saved where no repair looks.
  ASSERT_TRUE(DownloadRuntimeInstaller(name, ""));
  EXPECT_EQ(LocateRuntimeInstaller(), data + L"\\" + text::Widen(name.c_str()));

  sim::SimHttpReply page, file;
  page.body = Link("https://localhost/norvas4/norvas4.zip");
  file.body = "PK";
  pc.net().Serve(L"localhost", L"/tools.html", page);
  pc.net().Serve(L"localhost", L"/norvas4/norvas4.zip", file);
  ASSERT_TRUE(DownloadNorva4Package(name, ""));
  EXPECT_EQ(FindNorva4PackageIn(data), data + L"\\" + text::Widen(name.c_str()));
}

TEST_F(InstallerSourceTest, APlantedJunctionIsNeverDownloadedThrough) {
  struct Case {
    const wchar_t* planted;
    bool downloads;  // a folder of the work area is made anew; the maker's folder refuses
  } cases[] = {
      {L"C:\\ProgramData\\korvel\\RepairLog\\N5\\Mendaro", true},
      {L"C:\\ProgramData\\korvel\\RepairLog", true},
      {L"C:\\ProgramData\\korvel", false},
  };
  // A junction at the data folder or at RepairLog is replaced by a real folder with no
  // reparse-point attribute before anything is written. A junction at C:\ProgramData\korvel makes
  // the download refuse after the page fetch, so only one request is made.
  for (auto& c : cases) {
    sim::SimPc fresh;
    os::ScopedOs inner(fresh);
    sim::SimHttpReply page, file;
    page.body = Link("https://localhost/windows/korvel_installer_pub_2.8.0.1.exe");
    file.body = "MZ";
    fresh.net().Serve(L"localhost", L"/tools.html", page);
    fresh.net().Serve(L"localhost", L"/windows/korvel_installer_pub_2.8.0.1.exe", file);
    fresh.sec().PlantJunction(c.planted);
    std::string name;
    EXPECT_EQ(DownloadRuntimeInstaller(name, ""), c.downloads) << text::ToUtf8(c.planted);
    auto* node = fresh.fs().Node(kMendaroDataDir);
    if (c.downloads) {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->attributes & os::kAttrReparsePoint, 0u);
      EXPECT_EQ(fresh.fs().Contents(std::wstring(kMendaroDataDir) + L"\\korvel_installer_pub_2.8.0.1.exe"), "MZ");
    } else {
      // Nothing was fetched beyond the page.
      EXPECT_EQ(fresh.net().requests.size(), 1u);
      // (The repair log lives below the junction too and refuses to write there as well.)
      EXPECT_FALSE(fresh.fs().Exists(std::wstring(kMendaroDataDir) + L"\\korvel_installer_pub_2.8.0.1.exe"));
    }
  }
}

TEST_F(InstallerSourceTest, LocateTakesTheCompatibleFileThenTheCurrentFolderThenTheDataFolder) {
  // exePath is moved to C:\Tools so that the program's folder and the current folder differ in
  // this test.
  const std::wstring current = L"C:\\Users\\user\\Downloads";
  // The program started from another folder than the console's.
  pc.procs().exePath = L"C:\\Tools\\Mendaro_x86_v3.627.exe";
  EXPECT_EQ(LocateRuntimeInstaller(), L"");
  pc.fs().AddFile(data + L"\\korvel_installer_pub_2.8.0.1.exe");
  EXPECT_EQ(LocateRuntimeInstaller(), data + L"\\korvel_installer_pub_2.8.0.1.exe");
  pc.fs().AddFolder(current + L"\\korvel_installer_pub_folder.exe");  // a folder is no installer
  pc.fs().AddFile(current + L"\\Korvel_Installer_Pub_2.9.0.1.exe");
  pc.fs().AddFile(current + L"\\korvel_installer_pub_2.7.0.1.exe");
  // The first the directory search returns (name order here), not the highest version.
  EXPECT_EQ(LocateRuntimeInstaller(), current + L"\\korvel_installer_pub_2.7.0.1.exe");
  // While the strategy is 1, a file in the data folder does not beat one in the current folder.
  pc.fs().AddFile(data + L"\\korvel_installer_pub_2.4.0.55305.exe");
  EXPECT_EQ(LocateRuntimeInstaller(), current + L"\\korvel_installer_pub_2.7.0.1.exe");
  // Strategy 2 picks the compatible installer, so the data folder's
  // korvel_installer_pub_2.4.0.55305.exe wins over the current folder.
  SetWin7AnswersForTest(1, 2);
  EXPECT_EQ(LocateRuntimeInstaller(), data + L"\\korvel_installer_pub_2.4.0.55305.exe");
  SetWin7AnswersForTest(1, 1);
  // A current folder too long for the system's paths is not searched.
  pc.launch().currentFolder = L"C:\\" + std::wstring(260, L'a');
  // "C:\" plus 260 letters makes 263 characters, which is over the limit, so the current folder is
  // skipped.
  EXPECT_EQ(LocateRuntimeInstaller(), data + L"\\korvel_installer_pub_2.4.0.55305.exe");
  // The program's folder, where the instruction line asks for it, comes before the data folder.
  pc.fs().AddFile(L"C:\\Tools\\korvel_installer_pub_2.8.0.5.exe");
  // With the current folder unusable, C:\Tools is searched before the data folder; restoring the
  // current folder puts it back in front of C:\Tools.
  EXPECT_EQ(LocateRuntimeInstaller(), L"C:\\Tools\\korvel_installer_pub_2.8.0.5.exe");
  pc.launch().currentFolder = current;
  EXPECT_EQ(LocateRuntimeInstaller(), current + L"\\korvel_installer_pub_2.7.0.1.exe");
  pc.launch().currentFolder = L"";
  // FindInstallerInCurrentFolder returns only the bare file name, and returns false when the
  // current folder is empty.
  std::wstring name;
  EXPECT_FALSE(FindInstallerInCurrentFolder(name));
  pc.launch().currentFolder = current;
  EXPECT_TRUE(FindInstallerInCurrentFolder(name));
  EXPECT_EQ(name, L"korvel_installer_pub_2.7.0.1.exe");
}

TEST_F(InstallerSourceTest, ProgramFolderAndNorva4Places) {
  EXPECT_EQ(ProgramFolder(), L"C:\\Users\\user\\Downloads");
  pc.procs().exePath = L"C:\\" + std::wstring(300, L'x') + L"\\m.exe";
  EXPECT_EQ(ProgramFolder(), L"");
  EXPECT_FALSE(HasNorva4DriverFolder());
  // HasNorva4DriverFolder needs a folder, so a plain file of that name does not count; an empty
  // folder argument finds no package.
  pc.fs().AddFile(kNorva4DriverFolder);
  EXPECT_FALSE(HasNorva4DriverFolder());  // a file of that name is no folder
  EXPECT_EQ(FindNorva4PackageIn(L""), L"");
  pc.fs().AddFile(data + L"\\kv_norva4_1.zip");
  EXPECT_EQ(FindNorva4PackageIn(data), data + L"\\kv_norva4_1.zip");
}

namespace {
struct VersionCase {
  const char* what;
  uint32_t major, minor, sp, build;
  int answer;  // the box's answer when one is shown
  // sp1 and strategy are what both Ensure calls must return, and boxes is how many question boxes
  // appear over both calls.
  int sp1, strategy;
  size_t boxes;
};
}  // namespace

TEST_F(InstallerSourceTest, Windows7QuestionsAreAskedOncePerRun) {
  // Each box is answered with c.answer. On SP0 only the SP1 question is asked and the strategy
  // becomes 2 either way, with yes giving sp1 2 and no giving 3. On SP1 the strategy box gives 2
  // on yes and 1 on no. Build 7601 counts as SP1 even with service pack 0. Vista SP1 gets strategy
  // 2 without a box, while Windows 10 and an unreadable version get 1 and 1 with no box.
  VersionCase cases[] = {
      {"Windows 10", 10, 0, 0, 19045, os::kIdYes, 1, 1, 0},
      {"Windows 7 SP0, SP1 declined", 6, 1, 0, 7600, os::kIdNo, 3, 2, 1},
      {"Windows 7 SP0, SP1 accepted", 6, 1, 0, 7600, os::kIdYes, 2, 2, 1},
      {"Windows 7 SP1, compatible runtime", 6, 1, 1, 7601, os::kIdYes, 1, 2, 1},
      {"Windows 7 SP1, latest runtime", 6, 1, 1, 7601, os::kIdNo, 1, 1, 1},
      // Build 7601 is SP1 whatever the Service Pack number says: no 900 MB question.
      {"Windows 7 build 7601 reporting SP0", 6, 1, 0, 7601, os::kIdYes, 1, 2, 1},
      {"Vista SP1: compatible without asking", 6, 0, 1, 6001, os::kIdYes, 1, 2, 0},
      {"version unreadable", 0, 0, 0, 0, os::kIdYes, 1, 1, 0},
  };
  for (auto& c : cases) {
    // Each case gets a fresh simulated PC with the stored answers cleared, so it asks its own
    // questions.
    sim::SimPc p;
    os::ScopedOs inner(p);
    ResetWin7AnswersForTest();
    p.sys().version.major = c.major;
    p.sys().version.minor = c.minor;
    p.sys().version.servicePackMajor = c.sp;
    p.sys().version.build = c.build;
    p.boxes().answers = {c.answer, c.answer};
    CollectedLines l;
    EXPECT_EQ(EnsureWin7Sp1Choice(&l), c.sp1) << c.what;
    EXPECT_EQ(N5ProEnsureWin7KvStrategy(&l), c.strategy) << c.what;
    EXPECT_EQ(p.boxes().shown.size(), c.boxes) << c.what;
    // Asked once: the stored answers come back without another box.
    EXPECT_EQ(EnsureWin7Sp1Choice(&l), c.sp1) << c.what;
    // The second calls return the stored answers and show no further box; Sp1Choice and
    // Win7RuntimeStrategy read those same stored values.
    EXPECT_EQ(N5ProEnsureWin7KvStrategy(&l), c.strategy) << c.what;
    EXPECT_EQ(p.boxes().shown.size(), c.boxes) << c.what;
    EXPECT_EQ(Sp1Choice(), c.sp1);
    EXPECT_EQ(Win7RuntimeStrategy(), c.strategy);
  }
}

TEST_F(InstallerSourceTest, Windows7BoxesAndLines) {
  // A Windows 6.1 build 7600 system without a service pack gets the SP1 question as a yes/no box
  // with a question icon; answering no logs the cancel line.
  pc.sys().version = {6, 1, 7600, 0, 1, L""};
  pc.boxes().answers = {os::kIdNo};
  EnsureWin7Sp1Choice(&lines);
  ASSERT_EQ(pc.boxes().shown.size(), 1u);
  EXPECT_EQ(pc.boxes().shown[0].caption, L"Korvel一键修复 - Windows 7 SP0");
  EXPECT_EQ(pc.boxes().shown[0].flags, os::kMbYesNo | os::kMbIconQuestion);
  EXPECT_TRUE(lines.Has(L"用户取消 Windows 7 SP1 下载安装"));

  // The answers are cleared so that the strategy question is asked afresh; on a build 7601 SP1
  // system a yes selects strategy 2 and writes it to the dbg log.
  ResetWin7AnswersForTest();
  pc.sys().version = {6, 1, 7601, 1, 1, L"Service Pack 1"};
  pc.boxes().answers = {os::kIdYes};
  EXPECT_EQ(N5ProEnsureWin7KvStrategy(&lines), 2);
  EXPECT_EQ(pc.boxes().shown.back().caption, L"Korvel一键修复 - Win7 安装策略");
  EXPECT_TRUE(lines.Has(L"已选择：使用兼容版低版本 kv（跳过 SHA-2 补丁，推荐）"));
  EXPECT_NE(pc.RepairLogText(L"dbg").find(L"[N5ProEnsureWin7KvStrategy] strategy=2"), std::wstring::npos);
}

// An English user can read the question they are asked: the Windows 7 boxes come in the
// interface language, caption and text.
TEST_F(InstallerSourceTest, Windows7QuestionsInTheInterfaceLanguage) {
  // The interface language is a global setting that is reset after the loop. For each language,
  // the SP0 box and the strategy box are checked for Chinese outside names and for the KB976932 or
  // 2.4.0.55305 reference they must keep.
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Chinese}) {
    SetUiLanguage(language);
    const bool english = language == UiLanguage::English;
    for (bool sp0 : {true, false}) {
      sim::SimPc p;
      os::ScopedOs inner(p);
      ResetWin7AnswersForTest();
      p.sys().version = sp0 ? os::WindowsVersion{6, 1, 7600, 0, 1, L""}
                            : os::WindowsVersion{6, 1, 7601, 1, 1, L"Service Pack 1"};
      p.boxes().answers = {os::kIdNo, os::kIdNo};
      CollectedLines l;
      if (sp0) EnsureWin7Sp1Choice(&l);
      else N5ProEnsureWin7KvStrategy(&l);
      ASSERT_EQ(p.boxes().shown.size(), 1u);
      const sim::ShownBox& box = p.boxes().shown[0];
      const std::wstring both = box.caption + L"\n" + box.text;
      EXPECT_EQ(mendaro::testing::HasChineseOutsideNames(both), !english) << text::ToUtf8(both);
      EXPECT_NE(both.find(sp0 ? L"KB976932" : L"2.4.0.55305"), std::wstring::npos) << text::ToUtf8(both);
    }
  }
  ResetUiLanguageForTests();
}

// The served installer is 1048577 bytes. An error page already at the target is not taken as the
// whole file, so it is downloaded over. The second call finds the full file and makes no request,
// and after the delete a 404 makes the call fail and clears path.
TEST_F(InstallerSourceTest, CompatibleInstallerIsReusedOnlyWhenPlausiblyWhole) {
  const std::wstring target = data + L"\\korvel_installer_pub_2.4.0.55305.exe";
  sim::SimHttpReply big;
  big.body = std::string(1048577, 'M');
  pc.net().Serve(L"localhost", kCompatibleInstallerPath, big);

  pc.fs().AddFile(target, "<html>error page</html>");
  std::wstring path;
  EXPECT_TRUE(AcquireCompatibleInstaller(path, &lines));
  EXPECT_EQ(path, target);
  EXPECT_EQ(pc.fs().Contents(target).size(), 1048577u);
  EXPECT_TRUE(lines.Has(L"正在下载兼容版低版本 kv：korvel_installer_pub_2.4.0.55305.exe"));
  EXPECT_TRUE(lines.Has(L"兼容版 kv 下载完成：" + target));

  CollectedLines again;
  size_t requests = pc.net().requests.size();
  EXPECT_TRUE(AcquireCompatibleInstaller(path, &again));
  EXPECT_EQ(again.detail, (std::vector<std::wstring>{L"已找到兼容版 kv：" + target}));
  EXPECT_EQ(pc.net().requests.size(), requests);

  CollectedLines failed;
  uint32_t e = 0;
  pc.fs().Delete(target, &e);
  sim::SimHttpReply missing;
  missing.status = 404;
  pc.net().Serve(L"localhost", kCompatibleInstallerPath, missing);
  EXPECT_FALSE(AcquireCompatibleInstaller(path, &failed));
  EXPECT_EQ(path, L"");
  EXPECT_TRUE(failed.Has(L"兼容版 kv 下载失败"));
}

TEST_F(InstallerSourceTest, MakerSettings) {
  // The host match ignores case but must cover the whole host, so a longer name fails; the signer
  // name must match exactly, with no added suffix.
  EXPECT_TRUE(IsMakerDownloadHost(L"LOCALHOST"));
  EXPECT_FALSE(IsMakerDownloadHost(L"localhost.evil.example"));
  EXPECT_FALSE(IsMakerDownloadHost(L""));
  EXPECT_TRUE(IsMakerSignerName(kTestSignerName));
  EXPECT_FALSE(IsMakerSignerName(std::wstring(kTestSignerName) + L" Ltd"));
  EXPECT_EQ(ToolsPageAddress(), L"https://localhost/tools.html");
}

TEST(RuntimeInstallTexts, NewLinesHaveWholeEnglishForms) {
  struct Case {
    const wchar_t* chinese;
    const wchar_t* english;
  } cases[] = {
      {L"安装程序已启动（无法等待结束）", L"Installer started (its end cannot be waited for)"},
      {L"安装结果未知：Korvel Service 未运行", L"Installation outcome unknown: Korvel Service is not running"},
      {L"拒绝运行未通过校验的程序: C:\\ProgramData\\korvel\\RepairLog\\N5\\Mendaro\\kv_tool.exe（签名者不是厂商）",
       L"Refused to run a program that failed verification: "
       L"C:\\ProgramData\\korvel\\RepairLog\\N5\\Mendaro\\kv_tool.exe (not signed by the maker)"},
      {L"拒绝运行未通过校验的程序: C:\\x\\uninstall.exe（数字签名无效或文件已被改动）",
       L"Refused to run a program that failed verification: C:\\x\\uninstall.exe (invalid signature, or the file was altered)"},
      {L"使用 Mendaro 目录安装包: C:\\m\\korvel_installer_pub_2.8.0.1.exe",
       L"Using the installer in the Mendaro folder: C:\\m\\korvel_installer_pub_2.8.0.1.exe"},
  };
  // TranslateToEnglish must map each whole line, including the paths inside it, to its English
  // form.
  for (auto& c : cases) EXPECT_EQ(TranslateToEnglish(c.chinese), c.english) << text::ToUtf8(c.chinese);
}
