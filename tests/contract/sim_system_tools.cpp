// The simulated twins of tests/fakes/{pnputil,takeown,icacls,netsh}.cpp: the same files under
// C:\contract\fakes, the same records and exit codes. Also seeds what
// tests/contract/wine/system_tools.sh puts into the prefix: the captured listing and a
// TrustedInstaller service with a wrong binary path.
#include <fstream>
#include <sstream>

#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/source_paths.h"
#include "tests/contract/sim_setup.h"

namespace {

const std::wstring kDir = L"C:\\contract\\fakes\\";

void AppendLine(sim::SimPc& pc, const std::wstring& file, const std::wstring& line) {
  uint32_t e = 0;
  pc.fs().Append(kDir + file, text::ToUtf8(line + L"\r\n"), &e);
}

uint32_t ExitCode(sim::SimPc& pc, const std::wstring& name, uint32_t fallback) {
  std::string t = pc.fs().Contents(kDir + name + L".exit");
  return t.empty() ? fallback : static_cast<uint32_t>(std::stoul(t));
}

contract::SimSetupStep tools([](sim::SimPc& pc) {
  std::ifstream in(std::string(mendaro::testpaths::TestDataDir()) + "/pnputil_e_en.txt", std::ios::binary);
  std::stringstream listing;
  listing << in.rdbuf();
  pc.fs().AddFile(kDir + L"pnputil.listing", listing.str());
  // The stand-in's file in the system folder, as the prefix has it.
  pc.fs().AddFile(L"C:\\Windows\\System32\\pnputil.exe", "MZ");

  pc.procs().Add(L"pnputil", [&pc](sim::ProgramCall& call) -> uint32_t {
    AppendLine(pc, L"pnputil.calls", call.commandLine);
    const auto& a = call.args;
    if (a.size() == 1 && text::EqualsNoCase(a[0], L"-e")) {
      call.output += pc.fs().Contents(kDir + L"pnputil.listing");
      return 0;
    }
    if (a.size() == 3 && text::EqualsNoCase(a[0], L"-f") && text::EqualsNoCase(a[1], L"-d")) {
      uint32_t code = ExitCode(pc, L"pnputil_" + a[2], 0);
      if (code == 0 || code == 3010) AppendLine(pc, L"pnputil.deleted", a[2]);
      call.output += code == 0 ? "Driver package deleted successfully.\r\n"
                               : "Deleting the driver package failed.\r\n";
      return code;
    }
    call.output += "Microsoft PnP Utility\r\n";
    return 87;
  });
  pc.svc().Add(L"TrustedInstaller", L"").binaryPath = L"C:\\windows\\system32\\fakeprint.exe";
  for (const wchar_t* name : {L"takeown", L"icacls", L"netsh"}) {
    std::wstring n = name;
    pc.procs().Add(n, [&pc, n](sim::ProgramCall& call) -> uint32_t {
      AppendLine(pc, n + L".calls", call.commandLine);
      return ExitCode(pc, n, 0);
    });
  }
});

}  // namespace
