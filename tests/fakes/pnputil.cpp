// pnputil stand-in: "-e" prints C:\contract\fakes\pnputil.listing as it stands (the bytes of
// a captured listing); "-f -d <name>" appends the name to pnputil.deleted and exits with the
// code in pnputil_<name>.exit (default 0); pnputil.calls records every command line.
#include <cwchar>

#include "tests/fakes/fake_config.h"

int wmain(int argc, wchar_t** argv) {
  fakes::AppendLine(fakes::Dir() + L"pnputil.calls", GetCommandLineW());
  if (argc == 2 && _wcsicmp(argv[1], L"-e") == 0) {
    std::string listing;
    fakes::ReadFileBytes(fakes::Dir() + L"pnputil.listing", listing);
    fakes::Print(listing);
    return 0;
  }
  if (argc == 4 && _wcsicmp(argv[1], L"-f") == 0 && _wcsicmp(argv[2], L"-d") == 0) {
    int code = fakes::ExitCode(std::wstring(L"pnputil_") + argv[3], 0);
    if (code == 0 || code == 3010) fakes::AppendLine(fakes::Dir() + L"pnputil.deleted", argv[3]);
    fakes::Print(code == 0 ? "Driver package deleted successfully.\r\n"
                           : "Deleting the driver package failed.\r\n");
    return code;
  }
  fakes::Print("Microsoft PnP Utility\r\n");
  return 87;
}
