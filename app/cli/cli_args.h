// The command line of support and fleet use: which verb to run and its options, read from
// the wide arguments Windows hands the program (CommandLineToArgvW), so a Chinese folder name
// arrives whole. Free of Win32 so the parser is tested and fuzzed natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mendaro::cli {

enum class Verb {
  None,
  Help,
  Version,
  Diagnose,
  ListDongles,
  ScanOccupancy,
  CheckNetwork,
  CollectLogs,
  Repair,
  WaitRelease,
};

enum class RepairTarget { None, Norva5, Norva4 };
enum class Language { Automatic, Chinese, English };
enum class Win7Strategy { Compatible, Latest };

struct CliOptions {
  Verb verb = Verb::None;
  bool json = false;
  bool yes = false;
  Language language = Language::Automatic;
  std::wstring outFolder;  // empty: next to the program
  std::wstring htmlFile;   // --diagnose --html: where the support page goes; empty: none
  bool killGiven = false;
  uint32_t killPid = 0;
  // --scan-occupancy's other remedies: stop a service of a holder, close one handle of one.
  std::wstring stopService;  // empty: none
  bool closeHandleGiven = false;
  uint32_t closePid = 0;
  uint64_t closeHandle = 0;
  // --wait-release: how long to wait for the dongle to be free.
  uint32_t timeoutSeconds = 30;
  RepairTarget repair = RepairTarget::None;
  // The Windows 7 questions a repair would ask: the window's recommended answers unless given.
  Win7Strategy win7Strategy = Win7Strategy::Compatible;
  bool installSp1 = false;
};

struct CliParse {
  bool ok = false;
  CliOptions options;
  std::wstring error;  // one line, set when !ok
};

// args: the arguments after the program name. Exactly one verb; every option belongs to the
// verbs it is listed with; "--name value" and "--name=value" both work.
CliParse ParseCommandLine(const std::vector<std::wstring>& args);

// The verb's own spelling ("list-dongles"), as the JSON document names it.
const wchar_t* VerbName(Verb verb);

constexpr uint32_t kWaitReleaseDefaultSeconds = 30;
constexpr uint32_t kWaitReleaseMaxSeconds = 600;

// The usage, one table rendered as text (lines ending in "\n") or, under --json, as the
// findings of a "help" document.
struct UsageVerb {
  const wchar_t* name;      // as VerbName spells it
  const wchar_t* synopsis;  // the verb with its options
  const wchar_t* chinese;
  const wchar_t* english;
};
struct UsageExitCode {
  int code;
  const wchar_t* chinese;
  const wchar_t* english;
};
const std::vector<UsageVerb>& UsageVerbs();
const std::vector<UsageExitCode>& UsageExitCodes();
std::vector<std::wstring> UsageLines(bool english);
std::wstring UsageText(bool english);

}  // namespace mendaro::cli
