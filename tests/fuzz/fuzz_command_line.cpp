// The command line, as a user or a deployment script types it: whatever the arguments, the
// parser either names the fault in one short line or gives one verb whose values come from
// the arguments themselves.
#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/cli_args.h"
#include "fuzz_support.h"

using namespace mendaro::cli;

namespace {

bool IsHelpSpelling(const std::wstring& a) {
  return a == L"--help" || a == L"-h" || a == L"-?" || a == L"/?";
}

const wchar_t* const kVerbOptions[] = {L"--diagnose", L"--list-dongles", L"--scan-occupancy",
                                       L"--check-network", L"--collect-logs", L"--repair",
                                       L"--version",    L"--wait-release"};

std::wstring NameOf(const std::wstring& a) { return a.substr(0, a.find(L'=')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 12) return 0;
  // Arguments separated by a zero code unit.
  const std::wstring all = fuzz::WideFromBytes(data, size);
  std::vector<std::wstring> args;
  size_t start = 0;
  for (size_t i = 0; i <= all.size(); ++i)
    if (i == all.size() || all[i] == 0) {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }

  const CliParse p = ParseCommandLine(args);
  const CliParse again = ParseCommandLine(args);
  FUZZ_CHECK(p.ok == again.ok && p.error == again.error && p.options.outFolder == again.options.outFolder);

  bool help = false;
  for (const auto& a : args) help = help || IsHelpSpelling(a);
  FUZZ_CHECK(!help || (p.ok && p.options.verb == Verb::Help));

  if (!p.ok) {
    FUZZ_CHECK(!p.error.empty());
    FUZZ_CHECK(p.error.size() < 300);
    for (wchar_t c : p.error) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    return 0;
  }
  FUZZ_CHECK(p.options.verb != Verb::None);
  if (p.options.verb == Verb::Help) return 0;

  // Exactly one verb option was given, and it is the verb.
  int verbs = 0;
  for (const auto& a : args)
    for (const wchar_t* v : kVerbOptions) verbs += NameOf(a) == v;
  FUZZ_CHECK(verbs == 1);
  FUZZ_CHECK(std::wstring(L"--") + VerbName(p.options.verb) == [&] {
    for (const auto& a : args)
      for (const wchar_t* v : kVerbOptions)
        if (NameOf(a) == v) return std::wstring(v);
    return std::wstring();
  }());

  // A folder is one argument as given, or what follows "--out=".
  if (!p.options.outFolder.empty()) {
    FUZZ_CHECK(p.options.verb == Verb::CollectLogs);
    bool found = false;
    for (const auto& a : args) found = found || a == p.options.outFolder || a == L"--out=" + p.options.outFolder;
    FUZZ_CHECK(found);
  }
  if (p.options.killGiven) {
    FUZZ_CHECK(p.options.verb == Verb::ScanOccupancy && p.options.killPid != 0);
    const std::wstring digits = std::to_wstring(p.options.killPid);
    bool found = false;
    for (const auto& a : args) found = found || a == digits || a == L"--kill=" + digits;
    FUZZ_CHECK(found);
  }
  // The other remedies: one at a time, of the scan, their values as typed.
  FUZZ_CHECK((p.options.killGiven ? 1 : 0) + (p.options.stopService.empty() ? 0 : 1) +
                 (p.options.closeHandleGiven ? 1 : 0) <= 1);
  if (!p.options.stopService.empty()) {
    FUZZ_CHECK(p.options.verb == Verb::ScanOccupancy);
    FUZZ_CHECK(p.options.stopService.find_first_of(L"\\/") == std::wstring::npos);
    bool found = false;
    for (const auto& a : args)
      found = found || a == p.options.stopService || a == L"--stop-service=" + p.options.stopService;
    FUZZ_CHECK(found);
  }
  if (p.options.closeHandleGiven)
    FUZZ_CHECK(p.options.verb == Verb::ScanOccupancy && p.options.closePid != 0 && p.options.closeHandle != 0);
  FUZZ_CHECK(p.options.timeoutSeconds >= 1 && p.options.timeoutSeconds <= kWaitReleaseMaxSeconds);
  if (p.options.yes) FUZZ_CHECK(p.options.verb == Verb::ScanOccupancy || p.options.verb == Verb::Repair);
  FUZZ_CHECK((p.options.verb == Verb::Repair) == (p.options.repair != RepairTarget::None));
  return 0;
}
