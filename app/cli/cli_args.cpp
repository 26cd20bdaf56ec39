/*
 * Turns the arguments after the program name into one CliOptions or a one-line error, and renders
 * the usage text. ParseCommandLine first looks for any help spelling. Otherwise it walks the
 * arguments left to right against the kOptions table, rejecting unknown names, repeats, malformed
 * values and a second verb. Only after the whole list is read does it check that a verb was given,
 * that at most one remedy was asked for, and that each option belongs to the chosen verb, so
 * options may come before their verb. UsageVerbs and UsageExitCodes hold the tables that
 * UsageLines lays out in two columns and UsageText joins.
 */
#include "app/cli/cli_args.h"
#include "dongle/holder_release.h"

#include <optional>

namespace mendaro::cli {

namespace {

// VerbFlag and VerbValue rows select the verb, and the latter also carries a value, as in --repair
// n5. Flag and Value rows are plain options, and a Value row needs a value.
enum class Kind { VerbFlag, VerbValue, Flag, Value };

// Which verbs an option belongs to; 0 = every verb.
constexpr unsigned Bit(Verb v) { return 1u << static_cast<unsigned>(v); }

// One row per accepted option. FindOption hands out pointers into kOptions, and the parser
// compares those pointers to catch an option given twice.
struct OptionRow {
  const wchar_t* name;
  Kind kind;
  Verb verb;        // the verb a verb option selects
  unsigned verbs;   // the verbs a plain option is for (0: all)
  // Shown in the "needs a value" and "is not one of" messages. It is nullptr only on rows that
  // take no value, and those rows never reach either message.
  const wchar_t* valueHint;
};

// Names are matched exactly and case-sensitively against the part before any '='. A verbs mask is
// an OR of Bit values: for --yes it is Bit(ScanOccupancy) | Bit(Repair) = (1<<5) | (1<<8) = 288,
// so --yes together with --diagnose (bit 3) is refused once parsing ends.
const OptionRow kOptions[] = {
    {L"--diagnose", Kind::VerbFlag, Verb::Diagnose, 0, nullptr},
    {L"--list-dongles", Kind::VerbFlag, Verb::ListDongles, 0, nullptr},
    {L"--scan-occupancy", Kind::VerbFlag, Verb::ScanOccupancy, 0, nullptr},
    {L"--check-network", Kind::VerbFlag, Verb::CheckNetwork, 0, nullptr},
    {L"--collect-logs", Kind::VerbFlag, Verb::CollectLogs, 0, nullptr},
    {L"--wait-release", Kind::VerbFlag, Verb::WaitRelease, 0, nullptr},
    {L"--repair", Kind::VerbValue, Verb::Repair, 0, L"n5|n4"},
    {L"--version", Kind::VerbFlag, Verb::Version, 0, nullptr},
    {L"--json", Kind::Flag, Verb::None, 0, nullptr},
    {L"--lang", Kind::Value, Verb::None, 0, L"zh|en"},
    {L"--yes", Kind::Flag, Verb::None, Bit(Verb::ScanOccupancy) | Bit(Verb::Repair), nullptr},
    {L"--kill", Kind::Value, Verb::None, Bit(Verb::ScanOccupancy), L"PID"},
    {L"--stop-service", Kind::Value, Verb::None, Bit(Verb::ScanOccupancy), L"NAME"},
    {L"--close-handle", Kind::Value, Verb::None, Bit(Verb::ScanOccupancy), L"PID:HANDLE"},
    {L"--timeout", Kind::Value, Verb::None, Bit(Verb::WaitRelease), L"SECONDS"},
    {L"--out", Kind::Value, Verb::None, Bit(Verb::CollectLogs), L"FOLDER"},
    {L"--html", Kind::Value, Verb::None, Bit(Verb::Diagnose), L"FILE"},
    {L"--win7-strategy", Kind::Value, Verb::None, Bit(Verb::Repair), L"latest|compatible"},
    {L"--sp1", Kind::Value, Verb::None, Bit(Verb::Repair), L"yes|no"},
};

// Any of these spellings anywhere in the list, even where it would be the value of another option,
// turns the run into help.
bool IsHelp(const std::wstring& a) {
  return a == L"--help" || a == L"-h" || a == L"-?" || a == L"/?";
}

// Linear search over the table. A name that is not listed gives nullptr, which the caller reports
// as an unknown option.
const OptionRow* FindOption(const std::wstring& name) {
  for (const OptionRow& row : kOptions)
    if (name == row.name) return &row;
  return nullptr;
}

// Decimal 1..4294967295 as a pid is written: digits only, no sign, space, leading zero or
// hexadecimal, so the pid ended is exactly the one typed.
std::optional<uint32_t> ParsePid(const std::wstring& s) {
  // More than ten digits can never fit in 32 bits. A leading '0' rejects both "0" and padded forms
  // such as "0123". Ten digits fit in uint64_t, so the accumulation below cannot overflow.
  if (s.empty() || s.size() > 10 || s[0] == L'0') return std::nullopt;
  uint64_t v = 0;
  for (wchar_t c : s) {
    if (c < L'0' || c > L'9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - L'0');
  }
  // "4294967296" passes the length test but exceeds 0xFFFFFFFF, so it is refused here.
  if (v == 0 || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// A message is one line whatever the input held: control characters become '?'.
std::wstring Shown(const std::wstring& s) {
  // At most the first 80 characters are kept, so a 200-character argument shows as its first 80
  // followed by "...".
  std::wstring out;
  for (wchar_t c : s.substr(0, 80)) out += (c < 0x20 || c == 0x7F) ? L'?' : c;
  if (s.size() > 80) out += L"...";
  return out;
}

// Every parse failure goes through here: ok is false, the options are defaults, and the message is
// what RunCommandLine prints before the usage.
CliParse Fail(std::wstring message) {
  CliParse p;
  p.ok = false;
  p.error = std::move(message);
  return p;
}

}  // namespace

// Returns the spelling without the leading "--", which callers add themselves. Verb::None yields
// an empty string.
const wchar_t* VerbName(Verb verb) {
  switch (verb) {
    case Verb::Help: return L"help";
    case Verb::Version: return L"version";
    case Verb::Diagnose: return L"diagnose";
    case Verb::ListDongles: return L"list-dongles";
    case Verb::ScanOccupancy: return L"scan-occupancy";
    case Verb::CheckNetwork: return L"check-network";
    case Verb::CollectLogs: return L"collect-logs";
    case Verb::Repair: return L"repair";
    case Verb::WaitRelease: return L"wait-release";
    case Verb::None: break;
  }
  return L"";
}

// On failure the options built so far are discarded, so a caller never sees a partly filled
// CliOptions.
CliParse ParseCommandLine(const std::vector<std::wstring>& args) {
  for (const std::wstring& a : args)
    if (IsHelp(a)) {
      // Help wins over every fault of the rest; only how to print it is taken from there.
      CliParse p;
      p.ok = true;
      p.options.verb = Verb::Help;
      // Only --json and --lang are honoured here, in either the "--lang=xx" or the "--lang xx"
      // form. An unknown language value is ignored rather than reported, leaving Automatic, and a
      // later --lang overrides an earlier one.
      for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--json") p.options.json = true;
        std::wstring lang;
        if (args[i].rfind(L"--lang=", 0) == 0) lang = args[i].substr(7);
        else if (args[i] == L"--lang" && i + 1 < args.size()) lang = args[i + 1];
        if (lang == L"zh") p.options.language = Language::Chinese;
        if (lang == L"en") p.options.language = Language::English;
      }
      return p;
    }

  // o collects values as they are read. seen records each row once, in order, for the duplicate
  // check and for the verb-applicability check after the loop.
  CliOptions o;
  std::vector<const OptionRow*> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    // The name is everything before the first '='. For example, "--out=C:\a=b" gives the name
    // "--out" and the value "C:\a=b".
    const size_t eq = arg.find(L'=');
    const std::wstring name = arg.substr(0, eq);
    // Only arguments starting with "--" are looked up. Single-dash text such as "-x" is an unknown
    // option, and anything else, like a stray "n5", is an unexpected argument.
    const OptionRow* row = arg.rfind(L"--", 0) == 0 ? FindOption(name) : nullptr;
    if (!row) {
      if (arg.rfind(L"-", 0) == 0) return Fail(L"unknown option " + Shown(name));
      return Fail(L"unexpected argument " + Shown(arg));
    }
    // Duplicates are detected by row, so "--lang zh --lang=en" fails just as a repeated flag does.
    for (const OptionRow* s : seen)
      if (s == row) return Fail(std::wstring(L"option ") + row->name + L" given twice");
    seen.push_back(row);

    const bool takesValue = row->kind == Kind::VerbValue || row->kind == Kind::Value;
    std::wstring value;
    if (!takesValue) {
      // A flag written as "--json=1" is refused rather than having its value silently dropped.
      if (eq != std::wstring::npos) return Fail(std::wstring(L"option ") + row->name + L" takes no value");
    } else if (eq != std::wstring::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size() && args[i + 1].rfind(L"--", 0) != 0) {
      value = args[++i];
    } else {
      return Fail(std::wstring(L"option ") + row->name + L" needs a value (" + row->valueHint + L")");
    }
    // Both "--out=" and an empty next argument end here, so no Value option ever stores an empty
    // string.
    if (takesValue && value.empty())
      return Fail(std::wstring(L"option ") + row->name + L" needs a value (" + row->valueHint + L")");

    // Captures row and value by reference, so the message names the option and value currently
    // being checked.
    auto bad = [&] {
      return Fail(std::wstring(L"option ") + row->name + L": " + Shown(value) + L" is not one of " +
                  row->valueHint);
    };
    // A second verb-selecting option fails at once and names the verb already chosen: "--diagnose
    // --repair n5" reports both.
    if (row->kind == Kind::VerbFlag || row->kind == Kind::VerbValue) {
      if (o.verb != Verb::None)
        return Fail(std::wstring(L"one verb at a time: --") + VerbName(o.verb) + L" and " + row->name);
      o.verb = row->verb;
    }
    // Dispatch by name. Verb flags such as --diagnose match no branch, because setting the verb
    // above is all they do.
    const std::wstring n = row->name;
    if (n == L"--repair") {
      if (value == L"n5") o.repair = RepairTarget::Norva5;
      else if (value == L"n4") o.repair = RepairTarget::Norva4;
      else return bad();
    } else if (n == L"--json") {
      o.json = true;
    } else if (n == L"--yes") {
      o.yes = true;
    } else if (n == L"--lang") {
      if (value == L"zh") o.language = Language::Chinese;
      else if (value == L"en") o.language = Language::English;
      else return bad();
    } else if (n == L"--kill") {
      // The pid is checked only for its form here; RunScanOccupancy decides whether it belongs to
      // a holder.
      std::optional<uint32_t> pid = ParsePid(value);
      if (!pid) return Fail(L"option --kill: " + Shown(value) + L" is not a process id (1 to 4294967295)");
      o.killGiven = true;
      o.killPid = *pid;
    } else if (n == L"--stop-service") {
      // A service's key name: no path, nothing a shell would read.
      if (value.size() > 256 || value.find_first_of(L"\\/") != std::wstring::npos)
        return Fail(L"option --stop-service: " + Shown(value) + L" is not a service name");
      // After the length and slash tests above, control characters are refused. Spaces and other
      // punctuation pass.
      for (wchar_t c : value)
        if (c < 0x20 || c == 0x7F) return Fail(L"option --stop-service: " + Shown(value) + L" is not a service name");
      o.stopService = value;
    } else if (n == L"--close-handle") {
      // Splits at the first colon: "1234:0x1A4" gives the pid text "1234" and the handle text
      // "0x1A4". A missing colon, or either half failing its parser, produces the single error
      // below.
      const size_t colon = value.find(L':');
      const std::optional<uint32_t> pid =
          colon == std::wstring::npos ? std::nullopt : ParsePid(value.substr(0, colon));
      const std::optional<uint64_t> handle =
          colon == std::wstring::npos ? std::nullopt : ParseHandleValue(value.substr(colon + 1));
      if (!pid || !handle)
        return Fail(L"option --close-handle: " + Shown(value) +
                    L" is not PID:HANDLE (a process id and the handle in hexadecimal, as the scan prints it: 1234:0x1A4)");
      o.closeHandleGiven = true;
      o.closePid = *pid;
      o.closeHandle = *handle;
    } else if (n == L"--timeout") {
      // Seconds use the same strict decimal form as a pid and are then capped at
      // kWaitReleaseMaxSeconds: "600" passes, while "601" and "0" fail.
      const std::optional<uint32_t> seconds = ParsePid(value);
      if (!seconds || *seconds > kWaitReleaseMaxSeconds)
        return Fail(L"option --timeout: " + Shown(value) + L" is not a number of seconds (1 to 600)");
      o.timeoutSeconds = *seconds;
    } else if (n == L"--out") {
      // Stored as typed. RunCollectLogs resolves a relative folder and creates it.
      o.outFolder = value;
    } else if (n == L"--html") {
      if (value.empty()) return bad();
      o.htmlFile = value;
    } else if (n == L"--win7-strategy") {
      if (value == L"latest") o.win7Strategy = Win7Strategy::Latest;
      else if (value == L"compatible") o.win7Strategy = Win7Strategy::Compatible;
      else return bad();
    } else if (n == L"--sp1") {
      if (value == L"yes") o.installSp1 = true;
      else if (value == L"no") o.installSp1 = false;
      else return bad();
    }
  }
  // Checked after the loop, so a run of options alone, such as "--json", is still a usage error.
  if (o.verb == Verb::None) return Fail(L"no verb given");
  // At most one of the three remedies may be given. They are counted after the loop because each
  // may appear anywhere in the list.
  if ((o.killGiven ? 1 : 0) + (o.stopService.empty() ? 0 : 1) + (o.closeHandleGiven ? 1 : 0) > 1)
    return Fail(L"one remedy at a time: --kill, --stop-service or --close-handle");
  // Done last because the verb may follow its options: "--timeout 5 --wait-release" passes, while
  // "--timeout 5 --diagnose" fails. Rows with mask 0, the verb rows among them, apply to every
  // verb.
  for (const OptionRow* row : seen)
    if (row->verbs && !(row->verbs & Bit(o.verb)))
      return Fail(std::wstring(L"option ") + row->name + L" does not apply to --" + VerbName(o.verb));

  CliParse p;
  p.ok = true;
  p.options = o;
  return p;
}

// Built once on first use. The order here is the order of the usage lines and of the verbs in the
// JSON help document.
const std::vector<UsageVerb>& UsageVerbs() {
  static const std::vector<UsageVerb> verbs = {
      {L"diagnose", L"--diagnose [--html FILE]",
       L"检查本机（不修复、不提问）；--html 把检查结果写成支持页面 FILE",
       L"examine the PC (no repair, no question); the support page of the findings into FILE"},
      {L"list-dongles", L"--list-dongles", L"列出已插入的加密狗及每把锁报告的信息",
       L"plugged-in dongles and what each lock reports"},
      {L"scan-occupancy",
       L"--scan-occupancy [--stop-service NAME | --close-handle PID:HANDLE | --kill PID] [--yes]",
       L"查找占用加密狗的进程（用户、启动时间、服务、句柄值）；加 --yes 执行一项处理后再扫描一次：停止占用进程中的服务、只关闭该加密狗句柄（十六进制，同扫描输出）或结束进程",
       L"processes holding a dongle (user, start, services, handle values); with --yes one remedy, "
       L"then a re-scan: stop a service running in a holder, close only that dongle handle (hex, as "
       L"printed), or end a holder"},
      {L"wait-release", L"--wait-release [--timeout S]",
       L"等待直到没有进程占用加密狗（默认 30 秒，最多 600 秒）：0 已释放，1 到时仍被占用",
       L"wait until no process holds a dongle (default 30 s, at most 600): 0 released, 1 still held at the limit"},
      {L"check-network", L"--check-network", L"检查云端域名能否访问", L"reachability of the cloud endpoints"},
      {L"collect-logs", L"--collect-logs [--out FOLDER]", L"把日志收集成 zip（顶层有 index.html），输出其路径",
       L"collect the logs into a zip (index.html on top), print its path"},
      {L"repair", L"--repair n5|n4 [--yes] [--win7-strategy latest|compatible] [--sp1 yes|no]",
       L"一键修复；不加 --yes 只列出修复步骤", L"one-click repair; without --yes only the plan"},
      {L"help", L"--help", L"本说明", L"this text"},
      {L"version", L"--version", L"程序版本", L"the program's version"},
  };
  return verbs;
}

// The numbers match the ExitCode values that a run returns.
const std::vector<UsageExitCode>& UsageExitCodes() {
  static const std::vector<UsageExitCode> codes = {
      {0, L"无异常，或已完成", L"nothing wrong / done"},
      {1, L"发现问题，或修复后仍有问题未修复", L"problems found, or a repair left one not fixed"},
      {2, L"用法错误", L"bad usage"},
      {3, L"需要以管理员身份运行的命令提示符", L"needs an elevated console"},
      {4, L"另一项修复正在进行", L"another repair is running"},
      {5, L"已修复，其中一项需重启电脑后生效", L"repaired, one finding needs a restart to take effect"},
  };
  return codes;
}

std::vector<std::wstring> UsageLines(bool english) {
  std::vector<std::wstring> lines;
  lines.push_back(english ? L"Usage: Mendaro_x86_v3.627.exe VERB [--json] [--lang zh|en]"
                          : L"用法：Mendaro_x86_v3.627.exe 命令 [--json] [--lang zh|en]");
  lines.push_back(english ? L"Verbs:" : L"命令：");
  // Descriptions start at column 37. For example, "  --diagnose [--html FILE]" is 26 characters
  // and is padded with 11 spaces.
  constexpr size_t kColumn = 37;
  for (const UsageVerb& v : UsageVerbs()) {
    const std::wstring head = L"  " + std::wstring(v.synopsis);
    const wchar_t* what = english ? v.english : v.chinese;
    // A head of up to 35 characters is padded, leaving at least two spaces. From 36 characters on,
    // the head takes its own line and the description follows on the next, indented 37 spaces.
    if (head.size() + 1 < kColumn) {
      lines.push_back(head + std::wstring(kColumn - head.size(), L' ') + what);
    } else {
      lines.push_back(head);
      lines.push_back(std::wstring(kColumn, L' ') + what);
    }
  }
  lines.push_back(english ? L"Exit codes:" : L"退出码：");
  for (const UsageExitCode& c : UsageExitCodes())
    lines.push_back(L"  " + std::to_wstring(c.code) + L" " + (english ? c.english : c.chinese));
  return lines;
}

// Every line ends in "\n", the last one included.
std::wstring UsageText(bool english) {
  std::wstring text;
  for (const std::wstring& line : UsageLines(english)) text += line + L"\n";
  return text;
}

}  // namespace mendaro::cli
