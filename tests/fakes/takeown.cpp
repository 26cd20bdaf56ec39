// takeown stand-in: records its command line in C:\contract\fakes\takeown.calls and exits with the
// code in takeown.exit (default 0).
#include "tests/fakes/fake_config.h"

int wmain() { return fakes::RecordCall(L"takeown"); }
