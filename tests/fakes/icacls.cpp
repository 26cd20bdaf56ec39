// icacls stand-in: records its command line in C:\contract\fakes\icacls.calls and exits with the
// code in icacls.exit (default 0).
#include "tests/fakes/fake_config.h"

int wmain() { return fakes::RecordCall(L"icacls"); }
