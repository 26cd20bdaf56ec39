// A simulated Windows 7 SP1 x64 PC for the SHA-2 update scenarios: the 32-bit tool in its
// program folder, the Windows Update related services, stand-ins for wusa, expand and DISM,
// and packages of the tests' own making served by the catalogue host, each named after its
// own SHA-1 as the catalogue names its files.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/endpoints.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "win7patch/sha2_patch.h"

namespace win7test {

inline const wchar_t* kCbs =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages";

struct TestPackage {
  std::wstring name, file, urlPath;
  std::string sha1, bytes;
};

inline TestPackage MakePackage(const std::wstring& kb, const std::wstring& prefix,
                               const std::wstring& urlPath) {
  TestPackage p;
  p.name = kb;
  p.bytes = "MSCF test package " + text::ToUtf8(kb) + std::string(3000, 'p');
  p.sha1 = sim::Sha1Hex(p.bytes);
  p.file = prefix + L"_" + text::FromUtf8(p.sha1) + L".msu";
  p.urlPath = urlPath;
  return p;
}

class Win7Pc {
 public:
  sim::SimPc pc;
  os::ScopedOs use{pc};
  TestPackage ssu = MakePackage(L"KB4490628", L"windows6.1-kb4490628-x64",
                                L"/c/msdownload/update/software/secu/2019/03/");
  TestPackage sha2 = MakePackage(L"KB4474419", L"windows6.1-kb4474419-v3-x64",
                                 L"/c/msdownload/update/software/secu/2019/09/");
  std::vector<mendaro::PatchSetRow> table;
  std::deque<uint32_t> wusaCodes;   // exit codes of the next wusa runs (empty: 0)
  std::deque<uint32_t> dismCodes;   // of the next DISM runs
  uint32_t expandCode = 0;
  std::vector<std::wstring> cabsToExtract;  // names expand writes into its target folder
  bool wusaInstalls = false;  // a successful wusa run makes the package show as installed
  uint64_t wusaRunsForMs = 0;

  const std::wstring exeFolder = L"C:\\Program Files (x86)\\Mendaro";
  const std::wstring workDir = mendaro::kSha2WorkFolder;
  // Copies for a manual install go beside the program.
  const std::wstring manualCopies = exeFolder + L"\\temp";

  Win7Pc() {
    auto& sys = pc.sys();
    sys.version = {6, 1, 7601, 1, 1, L"Service Pack 1"};
    sys.windows64 = true;
    sys.process64 = false;
    pc.procs().exePath = exeFolder + L"\\Mendaro_x86_v3.627.exe";
    pc.fs().AddFile(pc.procs().exePath, "MZ");
    for (const wchar_t* s : {L"wuauserv", L"MpsSvc", L"wscsvc"})
      pc.svc().Add(s, s, os::kServiceRunning, os::kStartAuto);
    table = {{L"Windows 7 x64 SP1",
              {{ssu.name.c_str(), ssu.file.c_str(), ssu.urlPath.c_str(), ssu.sha1.c_str()},
               {sha2.name.c_str(), sha2.file.c_str(), sha2.urlPath.c_str(), sha2.sha1.c_str()}}}};
    mendaro::SetPatchSetTableForTest(&table);
    Serve(ssu);
    Serve(sha2);
    pc.procs().Add(L"wusa", [this](sim::ProgramCall& call) {
      uint32_t code = 0;
      if (!wusaCodes.empty()) {
        code = wusaCodes.front();
        wusaCodes.pop_front();
      }
      call.runsForMs = wusaRunsForMs;
      if (wusaInstalls && (code == 0 || code == 3010) && !call.args.empty())
        for (const TestPackage* p : {&ssu, &sha2})
          if (text::EndsWithNoCase(call.args[0], p->file))
            Cbs(L"Package_for_" + p->name + L"~31bf3856ad364e35~amd64~~6.1.1.0", code == 0 ? 0x70 : 0x60);
      return code;
    });
    pc.procs().Add(L"expand", [this](sim::ProgramCall& call) {
      if (call.args.size() >= 3)
        for (const std::wstring& cab : cabsToExtract) pc.fs().AddFile(call.args[2] + L"\\" + cab, "cab");
      return expandCode;
    });
    pc.procs().Add(L"dism", [this](sim::ProgramCall&) {
      uint32_t code = 0;
      if (!dismCodes.empty()) {
        code = dismCodes.front();
        dismCodes.pop_front();
      }
      return code;
    });
    pc.procs().Add(L"sfc", [](sim::ProgramCall&) { return 0u; });
  }
  ~Win7Pc() { mendaro::SetPatchSetTableForTest(nullptr); }

  void Serve(const TestPackage& p, const std::string& bytes) {
    sim::SimHttpReply r;
    r.body = bytes;
    pc.net().Serve(L"localhost", p.urlPath + p.file, r);
  }
  void Serve(const TestPackage& p) { Serve(p, p.bytes); }

  // The SP1 installer on the catalogue host, named after its own SHA-1 and pinned to it in
  // the tool (undone with SetSp1InstallerForTest(nullptr, nullptr)). Returns its file name.
  const std::wstring& ServeSp1Installer(const std::string& bytes) {
    sp1Sha1 = sim::Sha1Hex(bytes);
    sp1File = L"windows6.1-kb976932-x64_" + text::FromUtf8(sp1Sha1) + L".exe";
    mendaro::SetSp1InstallerForTest(sp1File.c_str(), sp1Sha1.c_str());
    sim::SimHttpReply r;
    r.body = bytes;
    pc.net().Serve(L"localhost", L"/msdownload/update/software/svpk/2011/02/" + sp1File, r);
    return sp1File;
  }
  std::string sp1Sha1;
  std::wstring sp1File;

  void Cbs(const std::wstring& package, uint32_t state) {
    pc.reg().SetDword(os::RegRoot::LocalMachine, std::wstring(kCbs) + L"\\" + package,
                      L"CurrentState", state, os::RegView::Bits64);
  }

  std::wstring Log() {
    std::wstring all;
    for (const std::wstring& path : pc.fs().ListAll())
      if (text::StartsWithNoCase(path, L"C:\\ProgramData\\korvel\\RepairLog\\win7log"))
        all += text::FromUtf8(pc.fs().Contents(path));
    return all;
  }
  bool Logged(const std::wstring& piece) { return Log().find(piece) != std::wstring::npos; }

  std::vector<std::wstring> Runs(const std::wstring& program) {
    std::vector<std::wstring> r;
    for (const auto& h : pc.procs().history)
      if (sim::SimProcesses::BaseName(h.application) == program) r.push_back(h.commandLine);
    return r;
  }
  size_t Downloads(const TestPackage& p) {
    size_t n = 0;
    for (const std::wstring& r : pc.net().requests)
      if (r.find(p.file) != std::wstring::npos) ++n;
    return n;
  }
  std::wstring PathOf(const TestPackage& p) { return workDir + L"\\" + p.file; }
};

}  // namespace win7test
