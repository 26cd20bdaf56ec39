// Stand-in for the system's wusa.exe: records its command line in C:\contract\fakes\wusa.calls
// and exits with the code in wusa.exit (default 0).
#include "tests/fakes/fake_config.h"

int wmain() { return fakes::RecordCall(L"wusa"); }
