// The simulated twin of tests/contract/wine/environment.sh: the same seeded registry values.
// The Windows version follows the run (sim_windows_version.cpp); the record is compared in
// the Windows 7 SP1 run.
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "tests/contract/sim_setup.h"

namespace {

contract::SimSetupStep environment([](sim::SimPc& pc) {
  // The same name is given as both the DNS host name and the full name.
  pc.facts().dnsHostName = L"desktop-sim";
  pc.facts().dnsFullName = L"desktop-sim";
  auto& reg = pc.reg();
  // Shortcuts for the root and the 64-bit view that most of the values below use.
  const auto lm = os::RegRoot::LocalMachine;
  const auto v64 = os::RegView::Bits64;
  const std::wstring cv = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // These CurrentVersion values describe Windows 7 SP1. The record is compared in the Windows 7
  // SP1 run.
  reg.SetString(lm, cv, L"CSDVersion", L"Service Pack 1", v64);
  reg.SetString(lm, cv, L"CurrentVersion", L"6.1", v64);
  reg.SetString(lm, cv, L"CurrentBuildNumber", L"7601", v64);
  reg.SetString(lm, cv, L"DisplayVersion", L"22H2", v64);
  reg.SetDword(lm, cv, L"InstallDate", 1700049600, v64);
  reg.SetDword(lm, cv, L"UBR", 24544, v64);
  reg.SetString(lm, cv, L"ProductName", L"Windows 7 Professional", v64);
  reg.SetString(lm, cv, L"ProductId", L"00371-CONTRACT-15", v64);
  const std::wstring bios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
  reg.SetString(lm, bios, L"SystemManufacturer", L"Mendaro Test Maker", v64);
  reg.SetString(lm, bios, L"SystemProductName", L"Contract Model 15", v64);
  reg.SetString(lm, bios, L"SystemFamily", L"Contract Family", v64);
  reg.SetString(lm, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString",
                L"  Mendaro Test CPU @ 1.00GHz ", v64);
  reg.SetString(lm, L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId",
                L"{5A1E1A1E-0000-4000-8000-00000000C0DE}", v64);

  // Edge-case values: padding of spaces and tabs, a DWORD, 2000 characters, blanks only, and a raw
  // REG_SZ.
  const std::wstring odd = L"SOFTWARE\\MendaroContract\\Environment";
  reg.SetString(lm, odd, L"Padded", L" \tpadded value\t ", v64);
  reg.SetDword(lm, odd, L"Number", 7, v64);
  reg.SetString(lm, odd, L"Long", std::wstring(2000, L'L'), v64);
  reg.SetString(lm, odd, L"Blanks", L"   ", v64);
  // Set through SetRaw from bytes, not through SetString, so the stored data is exactly those
  // bytes.
  reg.SetRaw(lm, odd, L"Unterminated", os::RegValue{os::kRegSz, text::ToUtf16LeBytes(L"ABCD", false)}, v64);
  // Written in the 32-bit view only, so a read in the 64-bit view does not find it.
  reg.SetString(lm, odd, L"ThirtyTwoBitOnly", L"x", os::RegView::Bits32);
});

}  // namespace
