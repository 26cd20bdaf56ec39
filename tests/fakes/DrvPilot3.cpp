// Stand-in of the maker's Norva4 driver wizard: records its command line in
// C:\contract\fakes\DrvPilot3.calls and exits with the code in DrvPilot3.exit (default 0).
#include "tests/fakes/fake_config.h"

int wmain() {
  CreateDirectoryW(L"C:\\contract", nullptr);
  CreateDirectoryW(L"C:\\contract\\fakes", nullptr);
  return fakes::RecordCall(L"DrvPilot3");
}
