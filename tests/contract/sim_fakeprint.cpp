// The simulated twin of tests/fakes/fakeprint.cpp: same arguments, same output, same exit.
#include <string>

#include "os/sim/SimPc.h"
#include "tests/contract/sim_setup.h"

namespace {

contract::SimSetupStep fakeprint([](sim::SimPc& pc) {
  // fakeprint <bytes> [exit code]: prints lines of 63 'x' and a CR LF until <bytes> are out.
  pc.procs().Add(L"fakeprint", [](sim::ProgramCall& call) -> uint32_t {
    size_t bytes = call.args.empty() ? 0 : std::stoul(call.args[0]);
    std::string out;
    while (out.size() < bytes) out += std::string(63, 'x') + "\r\n";
    out.resize(bytes);
    call.output += out;
    return call.args.size() > 1 ? static_cast<uint32_t>(std::stoul(call.args[1])) : 0;
  });
});

contract::SimSetupStep fakecwd([](sim::SimPc& pc) {
  // fakecwd <exit code>: records its working folder in C:\contract\fakes\fakecwd.txt.
  pc.procs().Add(L"fakecwd", [&pc](sim::ProgramCall& call) -> uint32_t {
    std::wstring folder = call.workingFolder;
    std::string utf8;
    for (wchar_t c : folder) utf8 += static_cast<char>(c);  // the test folders are ASCII
    uint32_t e = 0;
    pc.fs().WriteAll(L"C:\\contract\\fakes\\fakecwd.txt", utf8 + "\r\n", &e);
    return call.args.empty() ? 0 : static_cast<uint32_t>(std::stoul(call.args[0]));
  });
});

contract::SimSetupStep fakegbk([](sim::SimPc& pc) {
  // fakegbk: 4094 'a', then "中文" in GBK and CR LF (the simulated pipe hands it over whole).
  pc.procs().Add(L"fakegbk", [](sim::ProgramCall& call) -> uint32_t {
    call.output += std::string(4094, 'a') + "\xD6\xD0\xCE\xC4\r\n";
    return 0;
  });
});

}  // namespace
