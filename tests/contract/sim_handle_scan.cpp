// The simulated twin of tests/contract/wine/handle_scan.sh: two dongles by DOS name, each
// held by a running program.
#include "os/sim/SimPc.h"
#include "tests/contract/sim_setup.h"

namespace {

// Each device name maps to a file under C:\contract\dongle, which is also created so the mapped
// path exists.
contract::SimSetupStep handleScan([](sim::SimPc& pc) {
  const std::string n5 = "\\??\\C:\\contract\\dongle\\n5.bin";
  const std::string n4 = "\\??\\C:\\contract\\dongle\\n4.bin";
  pc.dev().AddDosDevice("USB#VID_2E7B&PID_0055#contract5#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", {n5});
  pc.dev().AddDosDevice("USB#VID_0471&PID_6E01#contract4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", {n4});
  pc.fs().AddFile(L"C:\\contract\\dongle\\n5.bin");
  pc.fs().AddFile(L"C:\\contract\\dongle\\n4.bin");

  sim::SimProcess& fast = pc.hnd().AddProcess(1340, L"\\Device\\HarddiskVolume1\\contract\\bin\\EVoucherClient.exe");
  // Fifty unnamed Event handles come before the disk handle, so the n5.bin handle is this
  // process's 51st.
  for (int i = 0; i < 50; ++i) fast.AddHandle(L"", sim::SimHandle::Kind::Other, L"Event");
  fast.AddHandle(L"\\??\\C:\\contract\\dongle\\n5.bin", sim::SimHandle::Kind::Disk);
  // The pid is written to a file, so a test can learn which process holds n5.bin.
  pc.fs().AddFile(L"C:\\contract\\holder_fast.pid", "1340");

  // Process 1352 holds a single handle, the one on n4.bin.
  sim::SimProcess& full = pc.hnd().AddProcess(1352, L"\\Device\\HarddiskVolume1\\contract\\bin\\lockreader.exe");
  full.AddHandle(L"\\??\\C:\\contract\\dongle\\n4.bin", sim::SimHandle::Kind::Disk);
  pc.fs().AddFile(L"C:\\contract\\holder_full.pid", "1352");

  // Other programs of a session: events, keys, files, a pipe.
  for (uint32_t pid = 200; pid < 230; ++pid) {
    sim::SimProcess& p = pc.hnd().AddProcess(pid, L"services.exe");
    for (int i = 0; i < 12; ++i) p.AddHandle(L"", sim::SimHandle::Kind::Other, L"Event");
    p.AddHandle(L"\\REGISTRY\\MACHINE", sim::SimHandle::Kind::Other, L"Key");
    p.AddHandle(L"\\Device\\NamedPipe\\wine", sim::SimHandle::Kind::Pipe);
  }
});

}  // namespace
