// The simulated twin of tests/contract/wine/win7patch.sh and the wusa, expand and dism
// stand-ins: the same package keys, packages, list file and records.
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/contract/sim_setup.h"

namespace {

const std::wstring kFakes = L"C:\\contract\\fakes\\";
const std::wstring kCbs =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages\\";

// A missing or empty .exit file means exit 0.
uint32_t ExitCode(sim::SimPc& pc, const std::wstring& name) {
  std::string t = pc.fs().Contents(kFakes + name + L".exit");
  return t.empty() ? 0 : static_cast<uint32_t>(std::stoul(t));
}

contract::SimSetupStep win7([](sim::SimPc& pc) {
  // KB9000001 to KB9000004 each get one of these CurrentState values, in order.
  const uint32_t states[] = {0x70, 0x60, 0x40, 0x80};
  for (int i = 0; i < 4; ++i)
    pc.reg().SetDword(os::RegRoot::LocalMachine,
                      kCbs + L"Package_for_KB900000" + std::to_wstring(i + 1) +
                          L"~31bf3856ad364e35~amd64~~6.1.1.0",
                      L"CurrentState", states[i], os::RegView::Bits64);
  // KB9000005 has a package key, but only InstallName and no CurrentState.
  pc.reg().SetString(os::RegRoot::LocalMachine,
                     kCbs + L"Package_for_KB9000005~31bf3856ad364e35~amd64~~6.1.1.0",
                     L"InstallName", L"no state", os::RegView::Bits64);

  std::string list;
  auto package = [&](const char* kind, const char* kb, const char* prefix, const std::string& named,
                     const std::string& served) {
    // The file name carries Sha1Hex of the named text.
    std::string file = std::string(prefix) + "_" + sim::Sha1Hex(named) + ".msu";
    sim::SimHttpReply r;
    // For the "good" packages the served body equals that text. The "tampered" one serves a
    // different body under the name of the "signed" text.
    r.body = served;
    // KB4490628 is served from one folder, and every other KB from another.
    const char* folder = std::string(kb) == "KB4490628" ? "/c/msdownload/update/software/secu/2019/03/"
                                                        : "/c/msdownload/update/software/secu/2019/09/";
    pc.net().Serve(L"localhost", text::FromUtf8(std::string(folder) + file), r);
    list += std::string(kind) + " " + kb + " " + file + "\r\n";
  };
  package("good", "KB4490628", "windows6.1-kb4490628-x64", "MSCF contract package KB4490628",
          "MSCF contract package KB4490628");
  package("good", "KB4474419", "windows6.1-kb4474419-v3-x64", "MSCF contract package KB4474419",
          "MSCF contract package KB4474419");
  package("tampered", "KB4474419", "windows6.1-kb4474419-v3-x64",
          "MSCF contract package KB4474419 signed", "MSCF contract package KB4474419 altered");
  // The list holds three lines, since KB4474419 is listed twice, once good and once tampered.
  pc.fs().AddFile(L"C:\\contract\\win7\\packages.txt", list);

  for (const wchar_t* name : {L"wusa", L"dism", L"expand"}) {
    std::wstring n = name;
    pc.procs().Add(n, [&pc, n](sim::ProgramCall& call) -> uint32_t {
      uint32_t e = 0;
      pc.fs().Append(kFakes + n + L".calls", text::ToUtf8(call.commandLine + L"\r\n"), &e);
      // When called with arguments, expand creates one file for each line of expand.cabs, in the
      // folder given as its last argument.
      if (n == L"expand" && !call.args.empty()) {
        std::string names = pc.fs().Contents(kFakes + L"expand.cabs");
        size_t start = 0;
        while (start < names.size()) {
          // With no further newline, the rest is the last name, and start jumps to the end to stop
          // the loop.
          size_t end = names.find('\n', start);
          std::string cab = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
          start = end == std::string::npos ? names.size() : end + 1;
          while (!cab.empty() && (cab.back() == '\r' || cab.back() == ' ')) cab.pop_back();
          if (!cab.empty()) pc.fs().AddFile(call.args.back() + L"\\" + text::FromUtf8(cab), "MSCF");
        }
      }
      return ExitCode(pc, n);
    });
  }
});

}  // namespace
