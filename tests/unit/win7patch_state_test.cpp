// The OS record, component-store states, the patch map and the history read from earlier
// win7log files, on the simulated PC.
#include <gtest/gtest.h>

#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/unit/win7_pc.h"
#include "win7patch/sha2_patch.h"

using namespace mendaro;

// Each row sets the version, the product type (1 client, 3 server), the R2 flag, and whether the
// OS and the process are 64-bit, then checks what DetectOsEnvironment derives. On 6.1 and 6.0 the
// build decides the service pack: 7601 with an SP field of 0 still reads SP1, and 6002 reads SP2.
// The first row shows that a 32-bit process on a 64-bit OS still gets the x64 key. Rows with an
// empty key, such as Vista SP1 and Windows 10, can't be patched directly.
TEST(Win7PatchState, OsRecordForEachFamily) {
  struct Case {
    uint32_t major, minor, build, sp;
    uint16_t productType;
    bool r2, windows64, process64;
    const wchar_t* key;
    const wchar_t* display;
    bool affected, direct;
  } cases[] = {
      {6, 1, 7601, 1, 1, false, true, false, L"Windows 7 x64 SP1", L"Windows 6.1 SP1 x64 Client", true, true},
      {6, 1, 7601, 0, 1, false, true, true, L"Windows 7 x64 SP1", L"Windows 6.1 SP1 x64 Client", true, true},
      {6, 1, 7601, 1, 3, true, true, true, L"Windows Server 2008 R2 x64 SP1", L"Windows 6.1 SP1 x64 ServerR2", true, true},
      {6, 1, 7600, 0, 1, false, false, false, L"Windows 7 x86 SP0", L"Windows 6.1 SP0 x86 Client", true, false},
      {6, 1, 7600, 0, 3, true, true, true, L"Windows Server 2008 R2 SP0", L"Windows 6.1 SP0 x64 ServerR2", true, false},
      {6, 0, 6001, 0, 1, false, false, false, L"", L"Windows 6.0 SP1 x86 Client", true, false},
      {6, 0, 6002, 0, 3, false, true, true, L"Windows Server 2008 x64 SP2", L"Windows 6.0 SP2 x64 Server", true, true},
      {6, 0, 6002, 2, 1, false, false, false, L"Windows Vista x86 SP2", L"Windows 6.0 SP2 x86 Client", true, true},
      {10, 0, 19045, 0, 1, false, true, false, L"", L"Windows 10.0 SP0 x64 Client", false, false},
  };
  for (const Case& c : cases) {
    // Each row gets its own simulated PC, so no setting carries over from an earlier row.
    sim::SimPc pc;
    os::ScopedOs use(pc);
    pc.sys().version = {c.major, c.minor, c.build, c.sp, c.productType, L""};
    pc.sys().serverR2 = c.r2;
    pc.sys().windows64 = c.windows64;
    pc.sys().process64 = c.process64;
    OsEnvironment env;
    ASSERT_TRUE(DetectOsEnvironment(env));
    EXPECT_EQ(env.patchMapKey, c.key) << c.display;
    EXPECT_EQ(env.displayName, c.display);
    EXPECT_EQ(env.affectedFamily, c.affected) << c.display;
    EXPECT_EQ(env.canPatchDirectly, c.direct) << c.display;
    EXPECT_EQ(env.is64, c.windows64) << c.display;
  }
}

// The work folder and the log path both come from the Win7Pc setup. The log starts with a UTF-8
// byte order mark, and each line carries a timestamp. An empty patch map key is logged as
// "(none)". Copies also go to debug output.
TEST(Win7PatchState, CheckLogsTheRecordAndAnUnreadableVersionStops) {
  win7test::Win7Pc w;
  w.pc.sys().version = {6, 0, 6001, 0, 1, L""};
  Sha2PatchEngine engine;
  EXPECT_EQ(engine.workDir, w.workDir);
  EXPECT_EQ(engine.logPath, L"C:\\ProgramData\\korvel\\RepairLog\\win7log_20240131.txt");
  OsEnvironment env;
  ASSERT_TRUE(engine.CheckSystemEnvironment(env));
  std::string raw = w.pc.fs().Contents(engine.logPath);
  EXPECT_EQ(raw.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(w.Logged(L"[2024-01-31 10:00:00] ======== 系统环境检查 ========\r\n"));
  EXPECT_TRUE(w.Logged(L"版本: 6.0  SP: 1  x64=1  Server=0  ServerR2=0\r\n"));
  EXPECT_TRUE(w.Logged(L"受影响OS家族: 1  可直接装补丁: 0  PatchMapKey: (none)\r\n"));
  EXPECT_FALSE(w.pc.sys().debugOutput.empty());

  // When the version can't be read, the check fails and logs the error, and a full repair then
  // ends Failed.
  w.pc.sys().versionUnreadable = true;
  EXPECT_FALSE(engine.CheckSystemEnvironment(env));
  EXPECT_TRUE(w.Logged(L"CheckSystemEnvironment: 获取系统版本失败 win32=87"));
  EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::Failed);
}

// When several packages share the KB, 0x70 (Installed) wins over 0x50, and 0x60 (PendingReboot)
// wins over 0x40 in either order. A lone 0x80 counts as NotFound with current set to 0. The name
// match ignores case, so the lowercase package alone reads Staged at 0x50. A package of another KB
// doesn't count.
TEST(Win7PatchState, ComponentStorePrecedenceAndViews) {
  struct Case {
    std::vector<std::pair<const wchar_t*, uint32_t>> packages;
    PatchState state;
    uint32_t current;
  } cases[] = {
      {{{L"Package_for_KB4474419~a", 0x50}, {L"Package_for_KB4474419~b", 0x70}}, PatchState::Installed, 0x70},
      {{{L"Package_for_KB4474419~a", 0x60}, {L"Package_for_KB4474419~b", 0x40}}, PatchState::PendingReboot, 0x60},
      {{{L"Package_for_KB4474419~a", 0x40}, {L"Package_for_KB4474419~b", 0x60}}, PatchState::PendingReboot, 0x60},
      {{{L"Package_for_KB4474419~a", 0x80}}, PatchState::NotFound, 0},
      {{{L"package_for_kb4474419~a", 0x50}}, PatchState::Staged, 0x50},
      {{{L"Package_for_KB4490628~a", 0x70}}, PatchState::NotFound, 0},
  };
  for (const Case& c : cases) {
    win7test::Win7Pc w;
    for (auto& [name, value] : c.packages) w.Cbs(name, value);
    // Starting at 99 shows that NotFound still writes 0 to current, rather than leaving it as it
    // was.
    uint32_t current = 99;
    EXPECT_EQ(QueryCbsPackageState(L"KB4474419", &current), c.state);
    EXPECT_EQ(current, c.current);
  }
  win7test::Win7Pc w;
  // A package key without CurrentState, and one with a value of the wrong type.
  w.pc.reg().CreateKey(os::RegRoot::LocalMachine, std::wstring(win7test::kCbs) + L"\\Package_for_KB4474419~x",
                       os::RegView::Bits64, nullptr);
  w.pc.reg().SetString(os::RegRoot::LocalMachine, std::wstring(win7test::kCbs) + L"\\Package_for_KB4474419~y",
                       L"CurrentState", L"112", os::RegView::Bits64);
  uint32_t current = 0;
  EXPECT_EQ(QueryCbsPackageState(L"KB4474419", &current), PatchState::NotFound);
  // An empty KB name matches no package.
  EXPECT_EQ(QueryCbsPackageState(L"", &current), PatchState::NotFound);
  // The 32-bit view alone does not count when the 64-bit view answers.
  w.pc.reg().SetDword(os::RegRoot::LocalMachine, std::wstring(win7test::kCbs) + L"\\Package_for_KB4490628~z",
                      L"CurrentState", 0x70, os::RegView::Bits32);
  EXPECT_EQ(QueryCbsPackageState(L"KB4490628", &current), PatchState::NotFound);
}

// KB4490628 at 0x70 and KB4474419 at 0x60 give found, two updates and a pending one, with nothing
// missing and not all installed. The summary and the log show each KB's state in Chinese, and the
// log line adds the raw value in hex.
TEST(Win7PatchState, StatusSummaryOfTheCurrentSet) {
  win7test::Win7Pc w;
  SetPatchSetTableForTest(nullptr);  // the fixed table
  w.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
  w.Cbs(L"Package_for_KB4474419~31bf3856ad364e35~amd64~~6.1.3.0", 0x60);
  Sha2PatchEngine engine;
  PatchStatus s;
  ASSERT_TRUE(engine.QueryCurrentOsPatchStatus(s));
  EXPECT_TRUE(s.found);
  EXPECT_FALSE(s.allInstalled);
  EXPECT_TRUE(s.anyPending);
  EXPECT_FALSE(s.anyMissing);
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.summary, L"补丁查询结果：KB4490628=已安装；KB4474419=已提交、待重启生效");
  EXPECT_TRUE(w.Logged(L"  KB4474419 => 已提交、待重启生效 (CurrentState=0x60)\r\n"));
}

// The JSON must match byte for byte. It starts with a BOM and uses two-space indentation, and it
// holds seven keys in table order, each with KB4474419 first and its servicing-stack update
// second. Each third column already holds the second key, its closing quote and the separator, so
// the loop only adds the outer quotes.
TEST(Win7PatchState, PatchMapIsByteExact) {
  win7test::Win7Pc w;
  SetPatchSetTableForTest(nullptr);
  Sha2PatchEngine engine;
  ASSERT_TRUE(engine.WritePatchMapJson());
  const char* rows[][3] = {
      {"Windows 7 x86 SP1", "windows6.1-kb4474419-v3-x86_0f687d50402790f340087c576886501b3223bec6.msu",
       "KB4490628\": \"windows6.1-kb4490628-x86_3cdb3df55b9cd7ef7fcb24fc4e237ea287ad0992.msu"},
      {"Windows 7 x64 SP1", "windows6.1-kb4474419-v3-x64_b5614c6cea5cb4e198717789633dca16308ef79c.msu",
       "KB4490628\": \"windows6.1-kb4490628-x64_d3de52d6987f7c8bdc2c015dca69eac96047c76e.msu"},
      {"Windows Server 2008 R2 x64 SP1", "windows6.1-kb4474419-v3-x64_b5614c6cea5cb4e198717789633dca16308ef79c.msu",
       "KB4490628\": \"windows6.1-kb4490628-x64_d3de52d6987f7c8bdc2c015dca69eac96047c76e.msu"},
      {"Windows Server 2008 x86 SP2", "windows6.0-kb4474419-v4-x86_fd568cb47870cd8ed5ba10e1dd3c49061894030e.msu",
       "KB4493730\": \"windows6.0-kb4493730-x86_ab4368f19db796680ff445a7769886c4cdc009a0.msu"},
      {"Windows Server 2008 x64 SP2", "windows6.0-kb4474419-v4-x64_09cb148f6ef10779d7352b7269d66a7f23019207.msu",
       "KB4493730\": \"windows6.0-kb4493730-x64_5cb91f4e9000383f061b80f88feffdf228c2443c.msu"},
      {"Windows Vista x86 SP2", "windows6.0-kb4474419-v4-x86_fd568cb47870cd8ed5ba10e1dd3c49061894030e.msu",
       "KB4493730\": \"windows6.0-kb4493730-x86_ab4368f19db796680ff445a7769886c4cdc009a0.msu"},
      {"Windows Vista x64 SP2", "windows6.0-kb4474419-v4-x64_09cb148f6ef10779d7352b7269d66a7f23019207.msu",
       "KB4493730\": \"windows6.0-kb4493730-x64_5cb91f4e9000383f061b80f88feffdf228c2443c.msu"},
  };
  std::string expected = "\xEF\xBB\xBF{\n  \"PatchList\": {\n";
  for (int i = 0; i < 7; ++i) {
    expected += std::string("    \"") + rows[i][0] + "\": {\n";
    expected += std::string("      \"KB4474419\": \"") + rows[i][1] + "\",\n";
    expected += std::string("      \"") + rows[i][2] + "\"\n";
    // Only the seventh entry, at i == 6, closes without a trailing comma.
    expected += i < 6 ? "    },\n" : "    }\n";
  }
  expected += "  }\n}\n";
  EXPECT_EQ(w.pc.fs().Contents(w.workDir + L"\\PatchMap.json"), expected);
}

// A standard user who can write the work folder leaves hard links to system files at the
// names the tool writes: PatchMap.json and the day's win7log.
TEST(Win7PatchState, PatchMapAndWin7LogAreNotWrittenThroughHardLinks) {
  win7test::Win7Pc w;
  const std::wstring sam = L"C:\\Windows\\System32\\config\\SAM";
  w.pc.fs().AddFile(sam, "secret hive");
  Sha2PatchEngine engine;
  ASSERT_TRUE(engine.EnsureWorkDir());
  // The links are planted after EnsureWorkDir, so they sit at the exact names that the writes
  // below target.
  w.pc.fs().AddHardLink(w.workDir + L"\\PatchMap.json", sam);
  w.pc.fs().AddHardLink(engine.logPath, sam);
  ASSERT_TRUE(engine.WritePatchMapJson());
  // The linked system file keeps its bytes. PatchMap.json becomes a separate file of its own with
  // a link count of 1, and it holds the new JSON.
  EXPECT_EQ(w.pc.fs().Contents(sam), "secret hive");
  EXPECT_EQ(w.pc.fs().Contents(w.workDir + L"\\PatchMap.json").rfind("\xEF\xBB\xBF{", 0), 0u);
  EXPECT_EQ(w.pc.fs().Node(w.workDir + L"\\PatchMap.json")->links, 1u);
}

// Every table file name ends with 40 hash characters and then ".msu". The slice that stops 4
// characters from the end must therefore equal the pinned SHA-1, and KbNumberOf must read the
// row's update name out of the file name.
TEST(Win7PatchState, TablePinsTheHashItsFileNamesCarry) {
  for (const PatchSetRow& row : PatchSetTable())
    for (const PatchUpdate& u : row.updates) {
      std::wstring file = u.file;
      ASSERT_GT(file.size(), 44u);
      EXPECT_EQ(text::ToUtf8(file.substr(file.size() - 44, 40)), u.sha1) << file;
      EXPECT_EQ(KbNumberOf(file), u.name);
    }
  for (bool is64 : {true, false}) {
    std::wstring file = Sp1InstallerFile(is64);
    EXPECT_EQ(text::ToUtf8(file.substr(file.size() - 44, 40)), PinnedSha1Of(file));
  }
  // Each architecture gets its own installer: the other one refuses to run on it.
  EXPECT_EQ(std::wstring(Sp1InstallerFile(true)).rfind(L"windows6.1-kb976932-x64_", 0), 0u);
  EXPECT_EQ(std::wstring(Sp1InstallerFile(false)).rfind(L"windows6.1-kb976932-x86_", 0), 0u);
  // A file that isn't in the table has no pinned hash.
  EXPECT_EQ(PinnedSha1Of(L"other.msu"), "");
  // FindPatchSet ignores case, so this key finds the second row. An empty or unknown key finds
  // nothing.
  EXPECT_EQ(FindPatchSet(L"windows 7 X64 sp1"), &PatchSetTable()[1]);
  EXPECT_EQ(FindPatchSet(L""), nullptr);
  EXPECT_EQ(FindPatchSet(L"Windows 7 x64 SP0"), nullptr);
}

// The log lines test lenient parsing. Spaces before '=' are allowed, the value may be in any case
// and have trailing spaces, and junk bytes before [STATE] are skipped. DONE, SHA2_RESULT and a
// line without '=' add nothing, and "FAILEDzzz…" is not a known value. Values map INSTALLED to 1,
// NEED_REBOOT to 2 and FAILED to 3.
TEST(Win7PatchState, HistoryFromEarlierLogsWithBadInput) {
  win7test::Win7Pc w;
  const std::wstring dir = L"C:\\ProgramData\\korvel\\RepairLog\\";
  std::string older = "\xEF\xBB\xBF[2024-01-01 09:00:00] [STATE] KB4490628=FAILED\r\n"
                      "[2024-01-01 09:00:01] [STATE] KB4474419 \t=INSTALLED\r\n"
                      "[2024-01-01 09:00:02] [STATE] SHA2_RESULT=OK\r\n"
                      "\xFF\xFE broken bytes [STATE] KB4499999=need_reboot  \r\n"
                      "[2024-01-01 09:00:03] [STATE] KB4411111=DONE\r\n"
                      "[2024-01-01 09:00:04] [STATE] no equals sign\r\n";
  // Lines longer than any fixed buffer: read whole, and a tail is never a line of its own.
  older += std::string(5000, 'x') + " [STATE] KB4422222=FAILED\r\n";
  older += "[STATE] KB4444444=FAILED" + std::string(2000, 'z') + " [STATE] KB4455555=INSTALLED\r\n";
  w.pc.fs().AddFile(dir + L"win7log_20240101.txt", older);
  w.pc.fs().AddFile(dir + L"win7log_20240115.txt", "[x] [STATE] KB4490628=installed\n");
  // The folder that happens to match the log name pattern is skipped, so only two files are read.
  w.pc.fs().AddFolder(dir + L"win7log_folder.txt");
  Sha2PatchEngine engine;
  engine.LoadHistoryState();
  std::map<std::wstring, int> expected{{L"KB4490628", 1}, {L"KB4474419", 1}, {L"KB4499999", 2},
                                       {L"KB4422222", 3}};
  EXPECT_EQ(engine.history, expected);
  // A KB with no history reads 0.
  EXPECT_EQ(engine.HistoryState(L"KB4411111"), 0);
  EXPECT_TRUE(w.Logged(L"已从 win7log 加载历史状态 5 条（文件数=2）"));
  EXPECT_TRUE(w.Logged(L"  历史 KB4499999 => NEED_REBOOT\r\n"));

  // With no earlier logs, history stays empty and the run is logged as a fresh repair.
  win7test::Win7Pc fresh;
  Sha2PatchEngine none;
  none.LoadHistoryState();
  EXPECT_TRUE(none.history.empty());
  EXPECT_TRUE(fresh.Logged(L"未找到既有 win7log 文件，按全新修复流程执行"));
}

// EnsureWorkDir creates the work folder when it is missing.
TEST(Win7PatchState, WorkFolderIsCreatedAndALinkRefused) {
  win7test::Win7Pc w;
  Sha2PatchEngine engine;
  EXPECT_FALSE(w.pc.fs().Exists(w.workDir));
  EXPECT_TRUE(engine.EnsureWorkDir());
  EXPECT_TRUE(w.pc.fs().IsFolder(w.workDir));

  // In the protected work area a planted junction is taken away and the folder made anew.
  w.pc.fs().Node(w.workDir)->attributes |= os::kAttrReparsePoint;
  EXPECT_TRUE(engine.EnsureWorkDir());
  uint32_t e = 0;
  // After the planted reparse point is replaced, the folder check accepts the new folder.
  EXPECT_EQ(w.pc.sec().CheckFolder(w.workDir, &e), os::FolderTrust::Trusted);

  // A work folder given elsewhere that is a junction is refused.
  const std::wstring given = L"C:\\Users\\user\\Mendaro\\temp";
  w.pc.sec().PlantJunction(given, L"C:\\Windows\\System32");
  // This engine is given its own work folder, and because that folder is a junction it is refused.
  // The refusal also blocks WritePatchMapJson.
  Sha2PatchEngine elsewhere(given);
  EXPECT_FALSE(elsewhere.EnsureWorkDir());
  EXPECT_FALSE(elsewhere.WritePatchMapJson());
  EXPECT_TRUE(w.Logged(L"工作目录是重解析点（链接），拒绝使用: " + given));

  // Wide text end to end: a Chinese user name in the program folder.
  win7test::Win7Pc zh;
  // A Chinese user name in the path must survive all the way into the file name and the log.
  Sha2PatchEngine named(L"C:\\Users\\张三\\Mendaro\\temp");
  EXPECT_TRUE(named.WritePatchMapJson());
  EXPECT_TRUE(zh.pc.fs().Exists(L"C:\\Users\\张三\\Mendaro\\temp\\PatchMap.json"));
  EXPECT_TRUE(zh.Logged(L"已写入 PatchMap.json: C:\\Users\\张三\\Mendaro\\temp\\PatchMap.json"));
}
