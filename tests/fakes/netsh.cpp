// netsh stand-in: records its command line in C:\contract\fakes\netsh.calls and exits with the
// code in netsh.exit (default 0).
#include "tests/fakes/fake_config.h"

int wmain() { return fakes::RecordCall(L"netsh"); }
