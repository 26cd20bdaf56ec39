// Contract suite main on the real Win32 backend (run under wine64 by tools/test.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include "os/win32/Win32Os.h"
#include "tests/contract/machine.h"

namespace contract {
std::wstring Scratch() { return L"C:\\contract"; }
sim::SimPc* Sim() { return nullptr; }
}  // namespace contract

int main(int argc, char** argv) {
  win32::HardenProcess();
  testing::InitGoogleTest(&argc, argv);
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  CreateDirectoryW(contract::Scratch().c_str(), nullptr);
  return RUN_ALL_TESTS();
}
