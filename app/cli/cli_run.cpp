/*
 * Drives a command-line run from the raw arguments to the exit code. RunCommandLine parses the
 * arguments, settles the language and builds the CliReport. Help is answered from the usage
 * tables. Every other verb runs with os::Os replaced by AnsweringOs, which forwards each facility
 * to the installed one except the dialogs. AnsweringDialogs answers each message box without
 * showing it and records the question and its answer as report lines. After the version shortcut
 * and the elevation check, the verb's Run function fills the report, and its exit code passes
 * through CliReport::Finish.
 */
#include "app/cli/cli_run.h"

#include "app/cli/cli_verbs.h"
#include "core/format.h"
#include "core/process_runner.h"
#include "core/repair_log.h"
#include "core/ui_language.h"
#include "net/self_update.h"
#include "os/Os.h"

namespace mendaro::cli {

namespace {

// Turns each CR and LF into a space, so a multi-line box text becomes a single report line.
std::wstring Flat(const std::wstring& text) {
  std::wstring flat;
  for (wchar_t c : text) flat += (c == L'\r' || c == L'\n') ? L' ' : c;
  return flat;
}

}  // namespace

int AnsweringDialogs::ShowMessageBox(void*, const std::wstring& text, const std::wstring& caption,
                                     uint32_t flags) {
  const std::wstring flat = Flat(text);
  // The low four bits of flags pick the button set: Yes/No is answered No, OK/Cancel and
  // Retry/Cancel are answered Cancel, and any other set gets OK.
  int answer = os::kIdOk;
  std::wstring zh = L"确定", en = L"OK";
  switch (flags & 0xF) {
    case os::kMbYesNo: answer = os::kIdNo; zh = L"否"; en = L"No"; break;
    case os::kMbOkCancel:
    case os::kMbRetryCancel: answer = os::kIdCancel; zh = L"取消"; en = L"Cancel"; break;
    default: break;
  }
  report_.Line(TextPair{Fmt(L"[提问] %s：%s —— 命令行自动回答：%s", caption, flat, zh),
                        // The question itself comes in Chinese only: quoted, as the box showed it.
                        Fmt(L"[Question] \"%s\": \"%s\" -- answered by the command line: %s", caption, flat,
                            en)});
  return answer;
}

int AnsweringDialogs::AskChoice(void*, const std::wstring& text, const std::wstring& caption,
                                const std::vector<std::wstring>&, uint32_t) {
  std::wstring flat;
  for (wchar_t c : text) flat += (c == L'\r' || c == L'\n') ? L' ' : c;
  // Such a question is written in the interface language already.
  report_.Line(TextPair{Fmt(L"[提问] %s：%s —— 命令行未作选择", caption, flat),
                        Fmt(L"[Question] \"%s\": \"%s\" -- left unanswered by the command line", caption,
                            flat)});
  return -1;
}

int AnsweringDialogs::ShowBilingualMessageBox(bool, void*, const std::wstring& text,
                                              const std::wstring& textEnglish, const std::wstring& caption,
                                              const std::wstring& captionEnglish, uint32_t flags) {
  // Same answer rule as ShowMessageBox. The english flag is not used, because the report line
  // carries both languages, with the English caption and text on its English side.
  const bool question = (flags & 0xF) == os::kMbYesNo;
  const bool cancel = (flags & 0xF) == os::kMbOkCancel || (flags & 0xF) == os::kMbRetryCancel;
  const int answer = question ? os::kIdNo : cancel ? os::kIdCancel : os::kIdOk;
  const wchar_t* zh = question ? L"否" : cancel ? L"取消" : L"确定";
  const wchar_t* en = question ? L"No" : cancel ? L"Cancel" : L"OK";
  report_.Line(TextPair{Fmt(L"[提问] %s：%s —— 命令行自动回答：%s", caption, Flat(text), zh),
                        Fmt(L"[Question] %s: %s -- answered by the command line: %s", captionEnglish,
                            Flat(textEnglish), en)});
  return answer;
}

namespace {

// The installed machine with its message boxes answered; everything else passes through.
class AnsweringOs : public os::Os {
 public:
  // Holds a reference to the installed Os, which must outlive this object. Only dialogs() returns
  // a member of its own.
  AnsweringOs(os::Os& inner, CliReport& report) : inner_(inner), dialogs_(report) {}
  os::Clock& clock() override { return inner_.clock(); }
  os::Files& files() override { return inner_.files(); }
  os::Registry& registry() override { return inner_.registry(); }
  os::Services& services() override { return inner_.services(); }
  os::Processes& processes() override { return inner_.processes(); }
  os::Http& http() override { return inner_.http(); }
  os::System& system() override { return inner_.system(); }
  os::Dialogs& dialogs() override { return dialogs_; }
  os::MachineFacts& machine() override { return inner_.machine(); }
  os::Security& security() override { return inner_.security(); }
  os::Launcher& launcher() override { return inner_.launcher(); }
  os::Handles& handles() override { return inner_.handles(); }
  os::Devices& devices() override { return inner_.devices(); }
  os::LockLibraries& lockLibraries() override { return inner_.lockLibraries(); }
  os::Streams& streams() override { return inner_.streams(); }
  os::Verification& verification() override { return inner_.verification(); }
  os::Scripts& scripts() override { return inner_.scripts(); }

 private:
  os::Os& inner_;
  AnsweringDialogs dialogs_;
};

bool Elevated() {
  // Where the token cannot say (no UAC), membership of Administrators is what counts.
  return os::os().processes().TokenIsElevated().value_or(IsUserAdmin());
}

// Sets the process-wide UI language first and then reads it back, so Automatic yields whatever
// DecideUiLanguage chose. Later engine text follows the same choice.
bool DecideEnglish(Language language) {
  switch (language) {
    case Language::Chinese: SetUiLanguage(UiLanguage::Chinese); break;
    case Language::English: SetUiLanguage(UiLanguage::English); break;
    case Language::Automatic: DecideUiLanguage(); break;
  }
  return IsEnglishUi();
}

}  // namespace

// A repair without --yes only reads and plans, so it runs unelevated. ListDongles, CheckNetwork,
// Help and Version never need elevation.
bool NeedsElevation(const CliOptions& o) {
  switch (o.verb) {
    case Verb::Diagnose:       // the examination reads the service's and the drivers' state
    case Verb::ScanOccupancy:  // other users' handles are only seen by an administrator
    case Verb::WaitRelease:
    case Verb::CollectLogs:    // the event logs and the other users' logs
      return true;
    case Verb::Repair: return o.yes;  // the plan alone changes nothing
    default: return false;
  }
}

int RunCommandLine(const std::vector<std::wstring>& args, const CliStreams& streams) {
  const CliParse parsed = ParseCommandLine(args);
  // A usage error writes nothing to standard output, even under --json. Standard error gets the
  // message followed by the English usage, and the exit code is 2.
  if (!parsed.ok) {
    // The fault is told in English (the options are English words): the usage with it too,
    // so the two lines are in one language.
    if (streams.err) streams.err(Utf8(L"Mendaro: " + parsed.error + L"\n" + UsageText(true)));
    return kExitUsage;
  }
  const CliOptions& o = parsed.options;
  // Settled before the report is built, because the report fixes its language at construction.
  const bool english = DecideEnglish(o.language);
  CliReport report(streams, o.json, english, VerbName(o.verb));
  // Help is served before AnsweringOs is put in place and before any elevation check. In text mode
  // it writes the usage directly and returns without Finish.
  if (o.verb == Verb::Help) {
    if (!o.json) {
      if (streams.out) streams.out(Utf8(UsageText(english)));
      return kExitOk;
    }
    // Under --json the usage goes out as the findings of a "help" document: the verb and exit-code
    // tables plus the rendered lines in the chosen language.
    nlohmann::json verbs = nlohmann::json::array(), codes = nlohmann::json::array(),
                   lines = nlohmann::json::array();
    for (const UsageVerb& v : UsageVerbs())
      verbs.push_back({{"verb", Utf8(v.name)}, {"synopsis", Utf8(v.synopsis)}, {"zh", Utf8(v.chinese)},
                       {"en", Utf8(v.english)}});
    for (const UsageExitCode& c : UsageExitCodes())
      codes.push_back({{"code", c.code}, {"zh", Utf8(c.chinese)}, {"en", Utf8(c.english)}});
    for (const std::wstring& line : UsageLines(english)) lines.push_back(Utf8(line));
    report.findings()["verbs"] = verbs;
    report.findings()["exitCodes"] = codes;
    report.findings()["usage"] = lines;
    return report.Finish(kExitOk);
  }
  // answering and use live until the function returns. report is declared earlier, so it outlives
  // the AnsweringOs and AnsweringDialogs that refer to it.
  AnsweringOs answering(os::os(), report);
  os::ScopedOs use(answering);

  // Version needs neither elevation nor the engine. Its text is printed in text mode and kept as a
  // finding for JSON.
  if (o.verb == Verb::Version) {
    report.findings()["version"] = Utf8(kLocalToolVersion);
    report.Print(std::wstring(L"Mendaro ") + kLocalToolVersion);
    return report.Finish(kExitOk);
  }
  // A refusal is a report line plus a needsElevation finding, so a JSON caller still gets a
  // complete document, with exit code 3.
  if (NeedsElevation(o) && !Elevated()) {
    const std::wstring verb = VerbName(o.verb);
    report.Line(TextPair{Fmt(L"--%s 需要以管理员身份运行的命令提示符（右键“以管理员身份运行”后重试）", verb),
                         Fmt(L"--%s needs an elevated console (Run as administrator) and was not run", verb)});
    report.findings()["needsElevation"] = Utf8(verb);
    return report.Finish(kExitNeedsElevation);
  }
  LogInfo("CLI", L"start --%s", std::wstring(VerbName(o.verb)));
  // Default for a verb with no case below. Help and Version have already returned by this point.
  int code = kExitProblems;
  switch (o.verb) {
    case Verb::Diagnose: code = RunDiagnose(o, report); break;
    case Verb::ListDongles: code = RunListDongles(o, report); break;
    case Verb::ScanOccupancy: code = RunScanOccupancy(o, report); break;
    case Verb::WaitRelease: code = RunWaitRelease(o, report); break;
    case Verb::CheckNetwork: code = RunCheckNetwork(o, report); break;
    case Verb::CollectLogs: code = RunCollectLogs(o, report); break;
    case Verb::Repair: code = RunRepair(o, report); break;
    default: break;
  }
  LogInfo("CLI", L"done --%s exit=%d", std::wstring(VerbName(o.verb)), code);
  return report.Finish(code);
}

}  // namespace mendaro::cli
