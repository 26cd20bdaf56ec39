// The simulated twin of tests/contract/wine/log_collection.sh and of the wevtutil stand-in
// (tests/fakes/wevtutil.cpp): the runtime's log files in C:\contract\kvroot, repair logs
// with an installer folder, and C:\contract\fakes\wevtutil.exit.
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/contract/sim_setup.h"

namespace {

contract::SimSetupStep logCollection([](sim::SimPc& pc) {
  const std::wstring kv = L"C:\\contract\\kvroot";
  pc.fs().AddFile(kv + L"\\install.log", "install ok\r\n");
  pc.fs().AddFile(kv + L"\\changelog.txt", "changes\r\n");
  // Sizes differ per file: 300000, 150000, 200000 and 10000 bytes.
  pc.fs().AddFile(kv + L"\\kv_log.log", std::string(300000, 'k'));
  pc.fs().AddFile(kv + L"\\log\\kv_20241215.csv", std::string(150000, 'c'));
  pc.fs().AddFile(kv + L"\\log\\服务日志\\运行日志.log", std::string(200000, 'r'));
  std::wstring longName;
  // Ten repeats of six characters give a 60-character name.
  for (int i = 0; i < 10; ++i) longName += L"很长的文件名";  // 180 bytes in UTF-8: Linux allows 255
  pc.fs().AddFile(kv + L"\\log\\" + longName + L".log", std::string(10000, 'l'));
  // An empty folder, which gives the collection a folder with no files in it.
  pc.fs().AddFolder(kv + L"\\log\\empty");
  pc.fs().AddFile(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\info_20241214.log", "earlier run\r\n");
  pc.fs().AddFile(L"C:\\ProgramData\\korvel\\RepairLog\\N5\\Mendaro\\kv_setup.exe", "MZ");
  pc.fs().AddFolder(L"C:\\contract\\collect");

  // Every call is first appended to wevtutil.calls, even one that then fails.
  pc.procs().Add(L"wevtutil", [&pc](sim::ProgramCall& call) -> uint32_t {
    uint32_t e = 0;
    pc.fs().Append(L"C:\\contract\\fakes\\wevtutil.calls", text::ToUtf8(call.commandLine + L"\r\n"), &e);
    // Anything but "epl" with at least two further arguments is rejected with exit 87. For
    // example, wevtutil epl System C:\out.evtx gives args[1] System and args[2] the target file.
    if (call.args.size() < 3 || !text::EqualsNoCase(call.args[0], L"epl")) {
      call.Print(L"The parameter is incorrect.\r\n");
      return 87;
    }
    std::string t = pc.fs().Contents(L"C:\\contract\\fakes\\wevtutil.exit");
    // A missing or empty wevtutil.exit means success. Any other number becomes the exit code,
    // along with a failure message.
    uint32_t code = t.empty() ? 0 : static_cast<uint32_t>(std::stoul(t));
    if (code != 0) {
      call.Print(L"Failed to export log. Access is denied.\r\n");
      return code;
    }
    // The export never overwrites a file. The new file holds the eight bytes "ElfFile\0" and then
    // the log name in UTF-8.
    if (!pc.fs().CreateExclusive(call.args[2], std::string("ElfFile\0", 8) + text::ToUtf8(call.args[1]), &e)) {
      call.Print(L"Failed to export log. The file exists.\r\n");
      // The exit code is the error CreateExclusive reported.
      return e;
    }
    return 0;
  });
});

}  // namespace
