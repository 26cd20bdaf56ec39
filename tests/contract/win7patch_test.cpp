// The SHA-2 update subsystem on both backends: under Wine a prefix set to Windows 7 with
// seeded component-store keys, the local HTTPS server as the update catalogue and stand-ins
// for wusa, expand and DISM; natively the simulated twin (sim_win7patch.cpp).
#include <gtest/gtest.h>

#include <sstream>

#include "core/process_runner.h"
#include "os/Os.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/contract/machine.h"
#include "win7patch/sha2_patch.h"

using namespace mendaro;

namespace {

// The simulated PC answers like the prefix: Windows 7 SP1 x64, this suite a 64-bit process.
class Win7Machine {
 public:
  // On the simulated backend, saves the version and process bitness, then sets Windows 7 SP1 with
  // a 64-bit process. When Sim() yields no PC, the machine is left as it is.
  Win7Machine() {
    if (auto* pc = contract::Sim()) {
      saved_ = pc->sys().version;
      savedProcess64_ = pc->sys().process64;
      pc->sys().version = {6, 1, 7601, 1, 1, L"Service Pack 1"};
      pc->sys().process64 = true;
    }
  }
  // Restores the saved values and clears any test patch-set table. Because this runs from the
  // destructor, a failed ASSERT in the test still leaves no override behind.
  ~Win7Machine() {
    if (auto* pc = contract::Sim()) {
      pc->sys().version = saved_;
      pc->sys().process64 = savedProcess64_;
    }
    SetPatchSetTableForTest(nullptr);
  }

 private:
  os::WindowsVersion saved_;
  bool savedProcess64_ = false;
};

// The i686 suite on 32-bit Windows 7 (MENDARO_PROCESS=x86) means the x86 packages; every
// other run a 64-bit Windows 7.
bool X86Windows() { return os::os().system().Environment(L"MENDARO_PROCESS").value_or(L"") == L"x86"; }
// The key picks the patch-map section that matches the bitness this run stands for.
const wchar_t* PatchMapKey() { return X86Windows() ? L"Windows 7 x86 SP1" : L"Windows 7 x64 SP1"; }

std::string Read(const std::wstring& path) {
  uint32_t e = 0;
  return os::os().files().ReadAll(path, &e).value_or("");
}

struct ListedPackage {
  std::wstring kind, name, file;
  std::string sha1;
};

// Reads whitespace-separated triples of kind, KB and file name. Each file name must end in a
// 40-character hash and a 4-character extension, because the hash is taken as the 40 characters
// just before the last 4.
std::vector<ListedPackage> Packages() {
  std::vector<ListedPackage> out;
  std::istringstream in(Read(L"C:\\contract\\win7\\packages.txt"));
  std::string kind, kb, file;
  while (in >> kind >> kb >> file) {
    ListedPackage p{text::FromUtf8(kind), text::FromUtf8(kb), text::FromUtf8(file), ""};
    p.sha1 = file.substr(file.size() - 44, 40);  // the name carries the pinned hash
    out.push_back(p);
  }
  return out;
}

// Reads the command lines a fake tool logged, one per line, stripping a trailing CR and skipping
// blank lines.
std::vector<std::wstring> Calls(const std::wstring& fake) {
  std::vector<std::wstring> out;
  std::istringstream in(Read(L"C:\\contract\\fakes\\" + fake + L".calls"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(text::FromUtf8(line));
  }
  return out;
}

// The delete error is ignored, so removing a log that does not exist is harmless.
void Remove(const std::wstring& path) {
  uint32_t e = 0;
  os::os().files().Delete(path, &e);
}

}  // namespace

TEST(ContractWin7Patch, OsRecordOfAWindows7Machine) {
  Win7Machine machine;
  OsEnvironment env;
  ASSERT_TRUE(DetectOsEnvironment(env));
  EXPECT_EQ(env.major, 6u);
  EXPECT_EQ(env.minor, 1u);
  EXPECT_EQ(env.servicePack, 1u);
  EXPECT_EQ(env.is64, !X86Windows());
  EXPECT_FALSE(env.isServer);
  EXPECT_TRUE(env.affectedFamily);
  EXPECT_TRUE(env.canPatchDirectly);
  EXPECT_EQ(env.patchMapKey, PatchMapKey());
  EXPECT_EQ(env.displayName, X86Windows() ? L"Windows 6.1 SP1 x86 Client" : L"Windows 6.1 SP1 x64 Client");
}

TEST(ContractWin7Patch, ComponentStoreStatesFromTheRegistry) {
  Win7Machine machine;
  struct Case {
    const wchar_t* kb;
    PatchState state;
    uint32_t current;
  } cases[] = {{L"KB9000001", PatchState::Installed, 0x70},
               {L"KB9000002", PatchState::PendingReboot, 0x60},
               {L"KB9000003", PatchState::Staged, 0x40},
               {L"KB9000004", PatchState::NotFound, 0},
               {L"KB9000005", PatchState::NotFound, 0},
               {L"kb9000001", PatchState::Installed, 0x70},
               {L"KB9999999", PatchState::NotFound, 0}};
  // current is preset to 99, so a NotFound case must actually write 0. The lower-case kb9000001
  // row shows the lookup ignores case.
  for (const Case& c : cases) {
    uint32_t current = 99;
    EXPECT_EQ(QueryCbsPackageState(c.kb, &current), c.state) << text::ToUtf8(c.kb);
    EXPECT_EQ(current, c.current) << text::ToUtf8(c.kb);
  }
}

TEST(ContractWin7Patch, PatchMapBytes) {
  Win7Machine machine;
  Sha2PatchEngine engine(contract::Scratch() + L"\\win7\\map");
  ASSERT_TRUE(engine.WritePatchMapJson());
  std::string json = Read(contract::Scratch() + L"\\win7\\map\\PatchMap.json");
  ASSERT_GT(json.size(), 3u);
  // The file must start with a UTF-8 byte order mark and use LF line endings only, with the x86
  // section written first.
  EXPECT_EQ(json.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(json.find('\r'), std::string::npos);
  const std::string begin =
            "{\n  \"PatchList\": {\n    \"Windows 7 x86 SP1\": {\n      \"KB4474419\": "
            "\"windows6.1-kb4474419-v3-x86_0f687d50402790f340087c576886501b3223bec6.msu\",\n      "
            "\"KB4490628\": \"windows6.1-kb4490628-x86_3cdb3df55b9cd7ef7fcb24fc4e237ea287ad0992.msu\"\n";
  EXPECT_EQ(json.substr(3, begin.size()), begin);
  size_t entries = 0;
  // Counts each occurrence of .msu followed by a quote, one per file name value. The search
  // resumes one byte past each hit, so every entry is counted once.
  for (size_t at = json.find(".msu\""); at != std::string::npos; at = json.find(".msu\"", at + 1)) ++entries;
  EXPECT_EQ(entries, 14u);
  // The last 14 bytes are the closing quote of the final entry, then the three closing braces on
  // their own indented lines.
  EXPECT_EQ(json.substr(json.size() - 14), "\"\n    }\n  }\n}\n");
}

TEST(ContractWin7Patch, DownloadVerifyInstallAgainstTheCatalogue) {
  Win7Machine machine;
  std::vector<ListedPackage> listed = Packages();
  ASSERT_EQ(listed.size(), 3u);
  const ListedPackage& ssu = listed[0];
  const ListedPackage& sha2 = listed[1];
  const ListedPackage& tampered = listed[2];
  Remove(L"C:\\contract\\fakes\\wusa.calls");
  Remove(L"C:\\contract\\fakes\\dism.calls");

  const wchar_t* ssuPath = L"/c/msdownload/update/software/secu/2019/03/";
  const wchar_t* sha2Path = L"/c/msdownload/update/software/secu/2019/09/";
  // Both updates point at the local catalogue with the hashes taken from packages.txt. The engine
  // is expected to download them into the work folder and pass them to wusa in table order.
  std::vector<PatchSetRow> table = {
      {PatchMapKey(),
       {{ssu.name.c_str(), ssu.file.c_str(), ssuPath, ssu.sha1.c_str()},
        {sha2.name.c_str(), sha2.file.c_str(), sha2Path, sha2.sha1.c_str()}}}};
  SetPatchSetTableForTest(&table);
  // A work folder whose path is not ASCII, as under a Chinese user name.
  const std::wstring work = contract::Scratch() + L"\\win7\\张三\\temp";
  Sha2PatchEngine engine(work);
  EXPECT_EQ(engine.RunSha2PatchRepair(), Sha2Result::NeedReboot) << text::ToUtf8(engine.lastError);
  // Each downloaded file holds the catalogue's bytes for its package. The exact comparison shows
  // the file was stored unchanged under its listed name.
  EXPECT_EQ(Read(work + L"\\" + ssu.file), "MSCF contract package KB4490628");
  EXPECT_EQ(Read(work + L"\\" + sha2.file), "MSCF contract package KB4474419");
  const std::wstring wusa = L"\"" + SystemToolPath(L"wusa.exe") + L"\"";
  EXPECT_EQ(Calls(L"wusa"),
            (std::vector<std::wstring>{wusa + L" \"" + work + L"\\" + ssu.file + L"\" /quiet /norestart",
                                       wusa + L" \"" + work + L"\\" + sha2.file + L"\" /quiet /norestart"}));
  std::string log = Read(engine.logPath);
  EXPECT_NE(log.find("[STATE] KB4474419=NEED_REBOOT\r\n"), std::string::npos);
  EXPECT_NE(log.find("[STATE] SHA2_RESULT=NEED_REBOOT\r\n"), std::string::npos);

  // The package whose bytes do not match its name: refused after a second download, never run.
  Remove(L"C:\\contract\\fakes\\wusa.calls");
  // The second update is swapped for the listed package whose hash does not match its bytes.
  // Expected outcome: Failed, no file left behind, and no wusa call.
  table[0].updates[1] = {tampered.name.c_str(), tampered.file.c_str(), sha2Path, tampered.sha1.c_str()};
  Sha2PatchEngine refused(work);
  EXPECT_EQ(refused.RunSha2PatchRepair(), Sha2Result::Failed);
  EXPECT_FALSE(os::os().files().Exists(work + L"\\" + tampered.file));
  EXPECT_TRUE(Calls(L"wusa").empty());
  log = Read(refused.logPath);
  // Read returns raw bytes, so these log lines are matched as UTF-8 text.
  EXPECT_NE(log.find("SHA-1 校验失败"), std::string::npos);
  EXPECT_NE(log.find("当前系统补丁下载失败"), std::string::npos);
  EXPECT_NE(log.find("[STATE] SHA2_RESULT=FAILED\r\n"), std::string::npos);
}
