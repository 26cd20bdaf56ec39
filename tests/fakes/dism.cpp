// Stand-in for the system's dism.exe: records its command line in C:\contract\fakes\dism.calls
// and exits with the code in dism.exit (default 0).
#include "tests/fakes/fake_config.h"

int wmain() { return fakes::RecordCall(L"dism"); }
