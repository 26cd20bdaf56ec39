// Download, verification and silent installation of the SHA-2 updates on the simulated PC.
#include <gtest/gtest.h>

#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/unit/win7_pc.h"
#include "win7patch/sha2_patch.h"

using namespace mendaro;
using win7test::Win7Pc;

namespace {
const std::wstring kSysnative = L"\"C:\\Windows\\Sysnative\\";
}

// On a version 10.0 system the engine returns Skipped before it sends any request or starts wusa,
// yet it still writes the SHA2_RESULT state line to the log.
TEST(Win7PatchInstall, Windows10HasNothingToDo) {
  Win7Pc w;
  // The version fields follow the state test's order: major, minor, build, service pack, product
  // type. In that table, product type 1 is the client kind and 3 the server kind.
  w.pc.sys().version = {10, 0, 19045, 0, 1, L""};
  Sha2PatchEngine engine;
  EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::Skipped);
  EXPECT_TRUE(w.pc.net().requests.empty());
  EXPECT_TRUE(w.Runs(L"wusa").empty());
  EXPECT_TRUE(w.Logged(L"[STATE] SHA2_RESULT=SKIPPED\r\n"));
}

// Neither update is in the component store. Each package is downloaded once and passes its SHA-1
// check, and wusa takes the KB4490628 package before KB4474419. Without wusaInstalls set, the
// simulated wusa leaves both updates at NEED_REBOOT, so the overall result is NeedReboot.
TEST(Win7PatchInstall, BothMissingAreDownloadedVerifiedAndInstalledInOrder) {
  Win7Pc w;
  Sha2PatchEngine engine;
  EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::NeedReboot);
  EXPECT_EQ(w.Downloads(w.ssu), 1u);
  EXPECT_EQ(w.Downloads(w.sha2), 1u);
  // From Sysnative: the tool is a 32-bit process on 64-bit Windows.
  EXPECT_EQ(w.Runs(L"wusa"),
            (std::vector<std::wstring>{
                kSysnative + L"wusa.exe\" \"" + w.PathOf(w.ssu) + L"\" /quiet /norestart",
                kSysnative + L"wusa.exe\" \"" + w.PathOf(w.sha2) + L"\" /quiet /norestart"}));
  // The last process in the history is the second wusa run, and it must start in the engine's work
  // folder.
  EXPECT_EQ(w.pc.procs().history.back().workingFolder, w.workDir);
  EXPECT_TRUE(w.Logged(L"[STATE] KB4490628=NEED_REBOOT\r\n"));
  EXPECT_TRUE(w.Logged(L"[STATE] KB4474419=NEED_REBOOT\r\n"));
  EXPECT_TRUE(w.Logged(L"[STATE] SHA2_RESULT=NEED_REBOOT\r\n"));
  EXPECT_TRUE(w.Logged(L"SHA-1 校验通过: " + w.PathOf(w.ssu)));
  // The engine writes the outcome of its own run into history, using the value 2 that the history
  // test gives to NEED_REBOOT.
  EXPECT_EQ(engine.history[L"KB4474419"], 2);

  // The next run, after the restart, finds both in the store: nothing is downloaded again.
  w.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
  w.Cbs(L"Package_for_KB4474419~31bf3856ad364e35~amd64~~6.1.3.0", 0x70);
  // This is a new engine on the same PC. Both packages now read 0x70 (Installed in the state
  // test's table), so it ends Ok. The download and wusa counts, which add up over the whole PC,
  // stay at 1 and 2.
  Sha2PatchEngine after;
  EXPECT_EQ(after.RunSha2PatchRepair(), Sha2Result::Ok);
  EXPECT_EQ(w.Downloads(w.ssu), 1u);
  EXPECT_EQ(w.Runs(L"wusa").size(), 2u);
}

// The first block lets wusa finish the install, so the states read INSTALLED and the result is Ok.
// The second block leaves KB4474419 at 0x60 (PendingReboot). That is reported as NeedReboot
// without a request or a wusa run, so a pending update is never installed a second time.
TEST(Win7PatchInstall, VisibleInstallEndsOkAndPendingUpdateIsNotRepeated) {
  {
    Win7Pc w;
    w.wusaInstalls = true;
    Sha2PatchEngine engine;
    EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::Ok);
    EXPECT_TRUE(w.Logged(L"[STATE] KB4474419=INSTALLED\r\n"));
    EXPECT_TRUE(w.Logged(L"[STATE] SHA2_RESULT=OK\r\n"));
  }
  Win7Pc w;
  w.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
  w.Cbs(L"Package_for_KB4474419~31bf3856ad364e35~amd64~~6.1.3.0", 0x60);
  Sha2PatchEngine engine;
  EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::NeedReboot);
  EXPECT_TRUE(w.pc.net().requests.empty());
  EXPECT_TRUE(w.Runs(L"wusa").empty());
}

// A log from an earlier run says INSTALLED, but the store holds neither package. The store
// decides: both packages go through wusa again, and the log records the mismatch for KB4474419.
TEST(Win7PatchInstall, HistoryNeverStandsInForTheComponentStore) {
  Win7Pc w;
  // An earlier run installed both; since then a system restore took them away.
  w.pc.fs().AddFile(L"C:\\ProgramData\\korvel\\RepairLog\\win7log_20231201.txt",
                    "[2023-12-01 10:00:00] [STATE] KB4490628=INSTALLED\r\n"
                    "[2023-12-01 10:00:01] [STATE] KB4474419=INSTALLED\r\n");
  w.wusaInstalls = true;
  Sha2PatchEngine engine;
  EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::Ok);
  EXPECT_EQ(w.Runs(L"wusa").size(), 2u);
  EXPECT_TRUE(w.Logged(L"KB4474419 的 win7log 历史状态为 INSTALLED，但组件存储中未见"));
}

TEST(Win7PatchInstall, Sp0DeclinedNeedsTheServicePackAndAcceptedInstallsIt) {
  Win7Pc w;
  w.pc.sys().version = {6, 1, 7600, 0, 1, L""};
  // ServeSp1Installer returns the installer's file name. The engine downloads it into the work
  // folder and runs it from there.
  const std::wstring file = w.ServeSp1Installer("MZ sp1 installer");
  std::vector<std::wstring> installerRuns;
  // This handler stands in for the installer. It records the command line and checks that the
  // downloaded file can't be overwritten while it runs. Its exit code of 3010 comes back from
  // InstallWin7Sp1 as NeedReboot.
  w.pc.procs().Add(file, [&](sim::ProgramCall& call) {
    installerRuns.push_back(call.commandLine);
    // What runs is what was checked: nobody can rewrite the file meanwhile.
    uint32_t e = 0;
    EXPECT_FALSE(w.pc.fs().WriteAll(w.workDir + L"\\" + file, "evil", &e));
    return 3010u;
  });

  // On build 7600 with SP0, the repair alone stops at NeedSp without touching the network. The
  // service pack is installed only by the separate InstallWin7Sp1 call below.
  Sha2PatchEngine declined;
  EXPECT_EQ(declined.RunSha2PatchRepair(), Sha2Result::NeedSp);
  EXPECT_TRUE(w.pc.net().requests.empty());
  EXPECT_TRUE(w.Logged(L"[STATE] SHA2_RESULT=NEED_SP\r\n"));

  Sha2PatchEngine accepted;
  // The callback receives a percentage and a stage name. The first report is (0, "download") and
  // the last is (100, "install").
  std::vector<std::pair<int, std::wstring>> progress;
  EXPECT_EQ(accepted.InstallWin7Sp1([&](int p, const std::wstring& s) { progress.push_back({p, s}); }),
            Sha2Result::NeedReboot);
  EXPECT_EQ(installerRuns, (std::vector<std::wstring>{L"\"" + w.workDir + L"\\" + file + L"\" /quiet /norestart"}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (std::pair<int, std::wstring>{0, L"download"}));
  EXPECT_EQ(progress.back(), (std::pair<int, std::wstring>{100, L"install"}));

  // Once the version reads build 7601 SP1, InstallWin7Sp1 returns Skipped, even with an empty
  // callback.
  w.pc.sys().version = {6, 1, 7601, 1, 1, L""};
  Sha2PatchEngine onSp1;
  EXPECT_EQ(onSp1.InstallWin7Sp1({}), Sha2Result::Skipped);
  SetSp1InstallerForTest(nullptr, nullptr);
}

// KB4490628 is already at 0x70, so the first wusa run is always the KB4474419 package. It returns
// c.first, and any later wusa run returns ssuThenOk. The check passes only if each piece in
// expectRuns appears in that order among the commands that follow the first wusa.
TEST(Win7PatchInstall, WusaCodesTriggerTheirRepairs) {
  const uint32_t ssuThenOk = 0;
  struct Case {
    const char* what;
    uint32_t first;
    std::vector<std::wstring> expectRuns;  // pieces of the programs run after the first wusa
    bool ok;
  } cases[] = {
      {"services stopped", 0x80070422, {L"sc.exe start \"wscsvc\"", L"wusa.exe"}, true},
      {"component store", 0x8007000D, {L"/cleanup-image /restorehealth", L"/cleanup-image /checkhealth", L"wusa.exe"}, true},
      {"needs the cab", 0x80240037, {L"expand.exe\" -F:*", L"/add-package /packagepath:"}, true},
      {"not applicable", 0x80240017, {L"expand.exe\" -F:*", L"/add-package /packagepath:"}, true},
      {"unknown", 0x80070005, {}, false},
  };
  for (const Case& c : cases) {
    Win7Pc w;
    w.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
    w.wusaCodes = {c.first, ssuThenOk};
    // The simulated expand produces these files. This KB's cab is among them, so the cab fallback
    // has something to add.
    w.cabsToExtract = {L"Windows6.1-KB4474419-v3-x64.cab", L"WSUSSCAN.cab"};
    // Only the services case starts with wscsvc stopped and disabled. After the repair it must be
    // running and set to start automatically.
    if (c.first == 0x80070422) {
      w.pc.svc().Get(L"wscsvc")->state = os::kServiceStopped;
      w.pc.svc().Get(L"wscsvc")->startType = os::kStartDisabled;
    }
    Sha2PatchEngine engine;
    Sha2Result result = engine.RunSha2PatchRepair();
    std::vector<std::wstring> after;
    bool seenFirst = false;
    // This loop skips everything up to and including the first wusa command line, then collects
    // every command that follows it.
    for (const auto& h : w.pc.procs().history) {
      if (h.commandLine.find(L"wusa.exe") != std::wstring::npos && !seenFirst) {
        seenFirst = true;
        continue;
      }
      if (seenFirst) after.push_back(h.commandLine);
    }
    // The index only moves forward, so the pieces must match in order. For example, the
    // component-store case needs restorehealth, then checkhealth, then wusa. A missing piece
    // pushes the index to after.size() and fails the check.
    size_t at = 0;
    for (const std::wstring& piece : c.expectRuns) {
      while (at < after.size() && after[at].find(piece) == std::wstring::npos) ++at;
      EXPECT_LT(at, after.size()) << c.what << ": " << text::ToUtf8(piece);
    }
    // Only 0x80070005, the case with no repair, fails. Its lastError points the user at installing
    // the package from the temp folder by hand.
    EXPECT_EQ(result != Sha2Result::Failed, c.ok) << c.what;
    if (c.first == 0x80070422) {
      EXPECT_EQ(w.pc.svc().Get(L"wscsvc")->state, os::kServiceRunning);
      EXPECT_EQ(w.pc.svc().Get(L"wscsvc")->startType, os::kStartAuto);
      EXPECT_TRUE(w.Logged(L"服务 wscsvc 当前为禁用，正在改为自动启动"));
    }
    if (!c.ok) {
      EXPECT_EQ(engine.lastError, L"需要手动安装当前目录下的temp/" + w.sha2.file + L"（KB4474419）");
      EXPECT_TRUE(w.Logged(L"[STATE] KB4474419=FAILED\r\n")) << c.what;
      EXPECT_TRUE(w.Logged(L"[STATE] SHA2_RESULT=FAILED\r\n")) << c.what;
    }
  }
}

// wusa returns 0x80240037, so the engine expands the MSU into a folder named after the KB and
// passes only this KB's cab to DISM. It finds that cab by name, even though WSUSSCAN.cab is listed
// first. The stale KB4490628 cab in that folder must be gone afterwards.
TEST(Win7PatchInstall, CabFallBackTakesThisPackagesCabFromAFreshFolder) {
  Win7Pc w;
  w.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
  // A stale cab of another update from an earlier run, in both the old shared folder and the
  // package's own one.
  w.pc.fs().AddFile(w.workDir + L"\\_msu_extract\\Windows6.1-KB4490628-x64.cab", "old");
  w.pc.fs().AddFile(w.workDir + L"\\_msu_extract\\KB4474419\\Windows6.1-KB4490628-x64.cab", "old");
  w.wusaCodes = {0x80240037};
  w.cabsToExtract = {L"WSUSSCAN.cab", L"Windows6.1-KB4474419-v3-x64.cab"};
  Sha2PatchEngine engine;
  EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::NeedReboot);
  const std::wstring folder = w.workDir + L"\\_msu_extract\\KB4474419";
  EXPECT_FALSE(w.pc.fs().Exists(folder + L"\\Windows6.1-KB4490628-x64.cab"));
  EXPECT_EQ(w.Runs(L"expand"), (std::vector<std::wstring>{kSysnative + L"expand.exe\" -F:* \"" +
                                                          w.PathOf(w.sha2) + L"\" \"" + folder + L"\""}));
  EXPECT_EQ(w.Runs(L"dism"), (std::vector<std::wstring>{
                                 kSysnative + L"dism.exe\" /online /add-package /packagepath:\"" + folder +
                                 L"\\Windows6.1-KB4474419-v3-x64.cab\" /norestart"}));

  // expand failing, or leaving no cab of this KB, stops before DISM.
  for (uint32_t expandCode : {1u, 0u}) {
    // expandCode 1 makes expand fail. With 0, expand succeeds but produces no cab for KB4474419.
    // Either way DISM never runs, and lastError gives the wusa code, the help page and the manual
    // step.
    Win7Pc f;
    f.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
    f.wusaCodes = {0x80240037};
    f.expandCode = expandCode;
    f.cabsToExtract = {L"WSUSSCAN.cab", L"Windows6.1-KB4490628-x64.cab"};
    Sha2PatchEngine e;
    EXPECT_EQ(e.RunSha2PatchRepair(), Sha2Result::Failed);
    EXPECT_TRUE(f.Runs(L"dism").empty());
    EXPECT_EQ(e.lastError, L"错误码 0x80240037，请参考 " + Win7PatchHelpPage() + L"；需要手动安装当前目录下的temp/" +
                               f.sha2.file + L"（KB4474419）");
  }

  // A package whose name carries no KB number, given no update name either.
  Win7Pc n;
  // EnsureWorkDir runs first so the folder exists. With no KB in the file name and no update name
  // passed, InstallMsuViaCab gives up before expand.
  Sha2PatchEngine e;
  ASSERT_TRUE(e.EnsureWorkDir());
  n.pc.fs().AddFile(n.workDir + L"\\update.msu", "x");
  EXPECT_FALSE(e.InstallMsuViaCab(n.workDir + L"\\update.msu"));
  EXPECT_TRUE(n.Runs(L"expand").empty());
}

// The served bytes don't match the pinned SHA-1. The engine downloads them twice, deletes the
// file, never passes it to wusa, and logs the expected and actual hashes.
TEST(Win7PatchInstall, TamperedPackageIsRefusedAndAGoodCopyReplacesIt) {
  {
    Win7Pc w;
    w.Serve(w.sha2, "tampered bytes");
    Sha2PatchEngine engine;
    EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::Failed);
    EXPECT_EQ(w.Downloads(w.sha2), 2u);  // once more after the mismatch, then given up
    EXPECT_FALSE(w.pc.fs().Exists(w.PathOf(w.sha2)));
    for (const std::wstring& run : w.Runs(L"wusa")) EXPECT_EQ(run.find(w.sha2.file), std::wstring::npos);
    EXPECT_TRUE(w.Logged(L"下载文件 SHA-1 校验失败 期望 " + text::FromUtf8(w.sha2.sha1) + L" 实际 " +
                         text::FromUtf8(sim::Sha1Hex("tampered bytes"))));
  }
  // A large but wrong file already in the work folder is not reused; a verified one is.
  Win7Pc w;
  // 2 << 20 is 2,097,152 bytes of 'x'. Its size alone doesn't get it reused: it fails the hash, is
  // downloaded once and is replaced by the correct bytes. The KB4474419 file already holds the
  // right bytes, so it is downloaded zero times.
  w.pc.fs().AddFile(w.PathOf(w.ssu), std::string(2 << 20, 'x'));
  w.pc.fs().AddFile(w.PathOf(w.sha2), w.sha2.bytes);
  Sha2PatchEngine engine;
  EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::NeedReboot);
  EXPECT_EQ(w.Downloads(w.ssu), 1u);
  EXPECT_EQ(w.Downloads(w.sha2), 0u);
  EXPECT_EQ(w.pc.fs().Contents(w.PathOf(w.ssu)), w.ssu.bytes);
}

// A 404, and a 200 whose body is shorter than its Content-Length, both end Failed. Neither the
// final file nor its .downloading temporary file is left behind.
TEST(Win7PatchInstall, BrokenDownloadsFail) {
  struct Case {
    const char* what;
    uint32_t status;
    bool truncated;
  } cases[] = {{"404", 404, false}, {"truncated", 200, true}};
  for (const Case& c : cases) {
    Win7Pc w;
    sim::SimHttpReply r;
    r.status = c.status;
    r.body = c.truncated ? w.sha2.bytes.substr(0, 100) : "not found";
    // The header declares the full size while only 100 bytes arrive, and that gap is how the short
    // download is told apart from a complete one.
    if (c.truncated) r.contentLengthOverride = w.sha2.bytes.size();
    w.pc.net().Serve(L"localhost", w.sha2.urlPath + w.sha2.file, r);
    Sha2PatchEngine engine;
    EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::Failed) << c.what;
    EXPECT_FALSE(w.pc.fs().Exists(w.PathOf(w.sha2))) << c.what;
    EXPECT_FALSE(w.pc.fs().Exists(w.PathOf(w.sha2) + L".downloading")) << c.what;
    EXPECT_TRUE(w.Logged(L"当前系统补丁下载失败")) << c.what;
  }
}

TEST(Win7PatchInstall, TimedOutServicingToolIsLeftRunning) {
  Win7Pc w;
  // 2 × 60 × 60 × 1000 = 7,200,000 ms on the simulated clock.
  w.wusaRunsForMs = 2ull * 60 * 60 * 1000;  // longer than the 90-minute limit
  Sha2PatchEngine engine;
  uint64_t start = w.pc.clock().TickCount64();
  EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::Failed);
  EXPECT_EQ(w.pc.procs().stillRunning.size(), 1u);
  EXPECT_TRUE(engine.servicingToolStillRunning());
  // Nothing else is started while it runs: no repair, no second package, no DISM.
  EXPECT_EQ(w.Runs(L"wusa").size(), 1u);
  EXPECT_TRUE(w.Runs(L"dism").empty());
  // The engine waits at least the full kWusaMs limit. It then returns Failed without ending the
  // process, and servicingToolStillRunning stays true.
  EXPECT_GE(w.pc.clock().TickCount64() - start, uint64_t(sha2limits::kWusaMs));
  EXPECT_NE(engine.lastError.find(L"wusa.exe 仍在运行"), std::wstring::npos);
  EXPECT_TRUE(w.Logged(L"进程仍在运行，未终止"));
}
