/*
 * Runs registered programs on the simulated PC in place of real processes, and interprets a small
 * part of cmd's command-line syntax when no program named cmd is registered. Programs are stored
 * under their lower-case base name. RunCaptured, RunAndWait and RunAndWaitFor build a ProgramCall,
 * record the run in history, then invoke the program or RunCmdText. RunCmdText expands %NAME%
 * variables, splits the text at &, && and ||, then at pipes, removes redirections, and sends each
 * stage's output to the next stage, to a file or to the caller. The run entry points take the PC's
 * recursive lock, and Invoke and RunCmdText rely on their callers holding it.
 */
#include <cwctype>

#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}
// Strips only spaces and tabs, from both ends.
std::wstring TrimBlanks(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == L' ' || s[b] == L'\t')) ++b;
  while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t')) --e;
  return s.substr(b, e - b);
}
}  // namespace

void ProgramCall::Print(const std::wstring& text) {
  // The call's console code page comes first, then the PC's ANSI code page, and UTF-8 only when
  // the call has no PC. output holds bytes in the chosen code page.
  uint32_t cp = consoleCodePage ? consoleCodePage : pc ? pc->sys().codePage : 65001;
  output += SimSystem::EncodeCodePage(text, cp);
}

std::wstring SimProcesses::BaseName(const std::wstring& path) {
  std::wstring p = path;
  size_t pos = p.find_last_of(L"\\/");
  if (pos != std::wstring::npos) p = p.substr(pos + 1);
  // Example: C:\Tools\Foo.EXE becomes foo, the key used by Add, Has, Remove and Invoke.
  if (text::EndsWithNoCase(p, L".exe")) p.resize(p.size() - 4);
  return text::Lower(p);
}

std::pair<std::wstring, std::wstring> SimProcesses::FirstToken(const std::wstring& text) {
  std::wstring t = TrimBlanks(text);
  std::wstring token, rest;
  if (!t.empty() && t[0] == L'"') {
    size_t close = t.find(L'"', 1);
    // An unclosed quote makes the rest of the text the token.
    if (close == std::wstring::npos) return {t.substr(1), L""};
    token = t.substr(1, close - 1);
    rest = t.substr(close + 1);
  } else {
    size_t sp = t.find_first_of(L" \t");
    token = t.substr(0, sp);
    rest = sp == std::wstring::npos ? L"" : t.substr(sp);
  }
  // Only one separating blank is dropped: foo  bar gives token foo and rest " bar", and "C:\a
  // b\x.exe" -y gives token C:\a b\x.exe and rest -y.
  if (!rest.empty() && (rest[0] == L' ' || rest[0] == L'\t')) rest = rest.substr(1);
  return {token, rest};
}

std::vector<std::wstring> SimProcesses::SplitArgs(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::wstring cur;
  bool inQuote = false, have = false;
  for (wchar_t c : text) {
    // Quotes only toggle grouping and are dropped, and have keeps an empty quoted argument.
    // Example: a "b c" "" gives a, b c and an empty string. Backslashes have no special meaning.
    if (c == L'"') {
      inQuote = !inQuote;
      have = true;
    } else if ((c == L' ' || c == L'\t') && !inQuote) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

void SimProcesses::Add(const std::wstring& name, Program program) {
  Guard g(pc_.lock());
  // Registering a name again replaces the earlier program.
  programs_[BaseName(name)] = std::move(program);
}

void SimProcesses::Remove(const std::wstring& name) {
  Guard g(pc_.lock());
  programs_.erase(BaseName(name));
}

bool SimProcesses::Has(const std::wstring& name) const {
  // No lock is taken here, unlike Add and Remove.
  return programs_.count(BaseName(name)) != 0;
}

std::vector<std::wstring> SimProcesses::CommandLines(ProcessRecord::Kind kind) const {
  std::vector<std::wstring> r;
  // Command lines come back in the order the runs were recorded.
  for (auto& h : history)
    if (h.kind == kind) r.push_back(h.commandLine);
  return r;
}

ProgramCall SimProcesses::MakeCall(const std::wstring& application, const std::wstring& commandLine,
                                   const std::wstring& arguments, const std::wstring& workingFolder) {
  ProgramCall call;
  call.pc = &pc_;
  call.application = application;
  call.commandLine = commandLine;
  call.arguments = arguments;
  // args is parsed from arguments alone, so it holds the program name only if arguments does.
  call.args = SplitArgs(arguments);
  call.workingFolder = workingFolder;
  return call;
}

uint32_t SimProcesses::Invoke(const std::wstring& name, ProgramCall& call, bool* found) {
  auto it = programs_.find(BaseName(name));
  if (it == programs_.end()) {
    *found = false;
    return 0;
  }
  *found = true;
  Program program = it->second;  // a copy: the program may add programs
  uint32_t code = program(call);
  // The program's own figure for how long it runs is kept so that RunAndWaitFor can charge it to
  // the clock.
  lastRunsForMs_ = call.runsForMs;
  return code;
}

namespace {

// One command of a pipeline with its redirections taken out. cmd keeps the text around a
// redirection as it stands, so "echo abc > f" echoes "abc " with its blank.
struct Redirected {
  std::wstring text;
  // Where stdout goes: on to the pipe or the caller, nowhere, or into file.
  enum class Out { Pipe, Null, File } out = Out::Pipe;
  bool append = false;
  std::wstring file;
};

Redirected TakeRedirections(const std::wstring& in) {
  Redirected r;
  bool inQuote = false;
  for (size_t i = 0; i < in.size(); ++i) {
    wchar_t c = in[i];
    if (c == L'"') inQuote = !inQuote;
    if (inQuote || c != L'>') {
      r.text += c;
      continue;
    }
    // A handle number right before '>' ("2>nul") belongs to the redirection.
    wchar_t handle = L'1';
    // A 1 or 2 counts as a handle only when it stands alone, so abc2>f keeps abc2 in the text and
    // redirects stdout.
    if (!r.text.empty() && (r.text.back() == L'1' || r.text.back() == L'2') &&
        (r.text.size() == 1 || r.text[r.text.size() - 2] == L' ')) {
      handle = r.text.back();
      r.text.pop_back();
    }
    bool append = i + 1 < in.size() && in[i + 1] == L'>';
    if (append) ++i;
    if (i + 1 < in.size() && in[i + 1] == L'&') {  // 2>&1: stdout and stderr are one stream here
      // Skips the '&' and the handle digit after it, so the loop resumes just past 2>&1.
      i += 2;
      continue;
    }
    size_t j = i + 1;
    while (j < in.size() && in[j] == L' ') ++j;
    std::wstring target;
    if (j < in.size() && in[j] == L'"') {
      size_t close = in.find(L'"', j + 1);
      // An unclosed quote takes the rest of the text as the file name.
      if (close == std::wstring::npos) close = in.size();
      target = in.substr(j + 1, close - j - 1);
      i = close;
    } else {
      size_t k = j;
      while (k < in.size() && in[k] != L' ' && in[k] != L'>' && in[k] != L'<') ++k;
      target = in.substr(j, k - j);
      // Set one before the end of the target, so the loop's ++i resumes at the character that
      // ended it.
      i = k - 1;
    }
    if (handle == L'2') continue;  // stderr is not kept apart from stdout on this PC
    // With several stdout redirections the last one wins. Example: dir >>log.txt sets File, append
    // and log.txt, while dir 2>nul leaves out at Pipe.
    if (text::EqualsNoCase(target, L"nul")) {
      r.out = Redirected::Out::Null;
    } else {
      r.out = Redirected::Out::File;
      r.file = target;
      r.append = append;
    }
  }
  return r;
}

// Splits at an unquoted single '|' (not "||").
std::vector<std::wstring> SplitPipeline(const std::wstring& t) {
  // Called only after RunCmdText has split off ||, so only single bars reach here; quoted bars
  // stay in the text.
  std::vector<std::wstring> parts;
  std::wstring cur;
  bool inQuote = false;
  for (size_t i = 0; i < t.size(); ++i) {
    wchar_t c = t[i];
    if (c == L'"') inQuote = !inQuote;
    if (!inQuote && c == L'|') {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // The last part is always pushed, so text with no bar gives one part and a trailing bar gives an
  // empty last part.
  parts.push_back(cur);
  return parts;
}

}  // namespace

// cmd expands %NAME% on its command line before it looks at quotes or operators; a name
// the environment does not hold stays as written.
std::wstring SimProcesses::ExpandCmdVariables(const std::wstring& textIn) {
  std::wstring out;
  for (size_t i = 0; i < textIn.size(); ++i) {
    size_t close = textIn[i] == L'%' ? textIn.find(L'%', i + 1) : std::wstring::npos;
    // close > i + 1 leaves %% as written. Example: %FOO%TEMP% with FOO unset keeps %FOO and
    // expands %TEMP%, because scanning resumes right after the unmatched %.
    if (close != std::wstring::npos && close > i + 1) {
      auto value = pc_.sys().Environment(textIn.substr(i + 1, close - i - 1));
      if (value) {
        out += *value;
        i = close;
        continue;
      }
    }
    out += textIn[i];
  }
  return out;
}

uint32_t SimProcesses::RunCmdText(const std::wstring& textIn, ProgramCall& cmdCall) {
  std::wstring t = TrimBlanks(ExpandCmdVariables(textIn));
  // One outer pair of quotes is removed, as cmd /c does for a quoted command line.
  if (t.size() >= 2 && t.front() == L'"' && t.back() == L'"') t = t.substr(1, t.size() - 2);
  struct Segment {
    std::wstring text;
    std::wstring op;  // operator before this segment
  };
  std::vector<Segment> segments;
  std::wstring cur, op;
  bool inQuote = false;
  for (size_t i = 0; i < t.size(); ++i) {
    wchar_t c = t[i];
    if (c == L'"') inQuote = !inQuote;
    bool dup = c == L'&' && i > 0 && t[i - 1] == L'>';  // the '&' of 2>&1
    // Unquoted &, && and || split the text; a single | is left for SplitPipeline.
    if (!inQuote && !dup && (c == L'&' || (c == L'|' && i + 1 < t.size() && t[i + 1] == L'|'))) {
      // op belongs to the segment after the operator, so the first segment's op is empty.
      segments.push_back({cur, op});
      cur.clear();
      if (i + 1 < t.size() && t[i + 1] == c) {
        op = std::wstring(2, c);
        ++i;
      } else {
        op = L"&";
      }
      continue;
    }
    cur += c;
  }
  segments.push_back({cur, op});

  uint32_t code = 0;
  for (auto& seg : segments) {
    // A skipped segment leaves code unchanged: in a && b || c, a failing a skips b, and c still
    // runs.
    if (seg.op == L"&&" && code != 0) continue;
    if (seg.op == L"||" && code == 0) continue;
    if (TrimBlanks(seg.text).empty()) continue;
    std::string piped;
    auto stages = SplitPipeline(seg.text);
    for (size_t s = 0; s < stages.size(); ++s) {
      Redirected red = TakeRedirections(stages[s]);
      std::wstring line = TrimBlanks(red.text);
      ProgramCall call = MakeCall(L"", line, L"", cmdCall.workingFolder);
      // The previous stage's output becomes this stage's input; the first stage starts with none.
      call.input = std::move(piped);
      piped.clear();
      call.consoleCodePage = cmdCall.consoleCodePage;
      if (line.empty()) {
        code = 0;
      } else {
        auto [name, rest] = FirstToken(line);
        std::wstring lower = text::Lower(name);
        if (lower == L"echo") {
          // cmd echoes everything up to the operator or redirection, trailing blanks included.
          std::wstring raw = red.text;
          size_t b = raw.find_first_not_of(L" \t");
          // Cuts the word echo and one separator. echo abc > f has red.text "echo abc ", so it
          // prints "abc " with its trailing blank.
          raw = raw.substr(b + 4);
          if (!raw.empty()) raw = raw.substr(1);
          call.Print(raw + L"\r\n");
          code = 0;
        } else if (lower == L"exit") {
          auto args = SplitArgs(rest);
          std::wstring n = args.empty() ? L"0" : args.back();
          // exit ends the whole text at once, skipping later stages and segments. The last
          // argument is the code and non-numeric text gives 0, so exit /b 3 returns 3.
          return static_cast<uint32_t>(std::wcstoul(n.c_str(), nullptr, 10));
        } else if (lower == L"cmd" && !Has(L"cmd")) {
          std::wstring r = rest;
          // With no cmd program registered, a nested cmd runs its text recursively, and its output
          // collects in call like any other stage.
          if (text::StartsWithNoCase(r, L"/c ") || text::StartsWithNoCase(r, L"/k ")) r = r.substr(3);
          history.push_back({ProcessRecord::Kind::Captured, name, line, cmdCall.workingFolder});
          code = RunCmdText(r, call);
        } else {
          call.application = name;
          call.arguments = rest;
          call.args = SplitArgs(rest);
          bool found = false;
          code = Invoke(name, call, &found);
          history.push_back({ProcessRecord::Kind::Captured, name, line, cmdCall.workingFolder});
          // The output is cleared, and an unknown program gets cmd's message and code 9009.
          if (!found) {
            call.output.clear();
            call.Print(L"'" + name + L"' is not recognized as an internal or external command,\r\n"
                                    L"operable program or batch file.\r\n");
            code = 9009;
          }
        }
      }
      // A code page that a program sets on its call carries over to the commands after it.
      cmdCall.consoleCodePage = call.consoleCodePage;
      // Discarded output goes nowhere, and a redirected stage passes nothing down the pipe.
      if (red.out == Redirected::Out::Null) continue;
      if (red.out == Redirected::Out::File) {
        uint32_t e = 0;
        bool ok = red.append ? pc_.fs().Append(red.file, call.output, &e)
                             : pc_.fs().WriteAll(red.file, call.output, &e);
        // A failed write prints cmd's message to the caller and sets code 1.
        if (!ok) {
          cmdCall.Print(e == os::err::kAccessDenied ? L"Access is denied.\r\n"
                                                    : L"The system cannot find the path specified.\r\n");
          code = 1;
        }
        continue;
      }
      if (s + 1 < stages.size()) piped = std::move(call.output);
      else cmdCall.output += call.output;
    }
  }
  return code;
}

os::CapturedRun SimProcesses::RunCaptured(const std::wstring& application,
                                          const std::wstring& commandLine, bool keepOutput) {
  Guard g(pc_.lock());
  os::CapturedRun run;
  // failPipe fails before anything is recorded in history.
  if (failPipe) {
    run.stage = os::CapturedRun::Stage::PipeFailed;
    run.error = 8;  // ERROR_NOT_ENOUGH_MEMORY
    return run;
  }
  history.push_back({ProcessRecord::Kind::Captured, application, commandLine, L""});
  auto [token, rest] = FirstToken(commandLine);
  // The program comes from application, or from the first token of commandLine when application is
  // empty. The arguments are the rest after the first token either way.
  std::wstring name = application.empty() ? token : application;
  ProgramCall call = MakeCall(name, commandLine, rest, L"");
  bool found = false;
  uint32_t code;
  // cmd is interpreted only when no program named cmd is registered. found is set by hand because
  // no registered program runs.
  if (BaseName(name) == L"cmd" && !Has(L"cmd")) {
    found = true;
    std::wstring r = rest;
    if (text::StartsWithNoCase(r, L"/c ")) r = r.substr(3);
    else if (text::StartsWithNoCase(r, L"/k ")) r = r.substr(3);
    code = RunCmdText(r, call);
  } else {
    code = Invoke(name, call, &found);
  }
  if (!found) {
    run.stage = os::CapturedRun::Stage::CreateFailed;
    run.error = os::err::kFileNotFound;
    return run;
  }
  run.stage = os::CapturedRun::Stage::Done;
  run.exitCode = code;
  // Output is kept only when asked for; the exit code is kept either way.
  if (keepOutput) run.output = call.output;
  return run;
}

os::ProgramRun SimProcesses::RunAndWait(const std::wstring& application,
                                        const std::wstring& commandLine,
                                        const std::wstring& workingFolder) {
  Guard g(pc_.lock());
  os::ProgramRun run;
  // Recorded before any check, so failed runs show up in history too.
  history.push_back({ProcessRecord::Kind::Waited, application, commandLine, workingFolder});
  if (!workingFolder.empty() && !pc_.fs().IsFolder(workingFolder)) {
    run.error = 267;  // ERROR_DIRECTORY
    return run;
  }
  // A program with a folder in its path must exist as a file, as CreateProcess requires;
  // the system's own programs are taken as present.
  bool hasFolder = application.find(L'\\') != std::wstring::npos;
  bool systemProgram = text::StartsWithNoCase(application, L"C:\\Windows\\");
  bool builtinCmd = BaseName(application) == L"cmd" && !Has(L"cmd");
  // Example: C:\Tools\x.exe registered as x but absent from the file system fails.
  // C:\Windows\System32\x.exe skips the file check but must still be registered.
  if ((hasFolder && !systemProgram && !pc_.fs().Exists(application)) ||
      (!Has(application) && !builtinCmd)) {
    run.error = os::err::kFileNotFound;
    return run;
  }
  auto [token, rest] = FirstToken(commandLine);
  ProgramCall call = MakeCall(application, commandLine, rest, workingFolder);
  bool found = false;
  if (builtinCmd) {
    std::wstring r = rest;
    if (text::StartsWithNoCase(r, L"/c ") || text::StartsWithNoCase(r, L"/k ")) r = r.substr(3);
    run.exitCode = RunCmdText(r, call);
  } else {
    run.exitCode = Invoke(application, call, &found);
  }
  // started is set whenever the checks pass, even when the program returns a nonzero code.
  run.started = true;
  return run;
}

bool SimProcesses::StartInNewConsole(const std::wstring& application,
                                     const std::wstring& commandLine, uint32_t* error) {
  Guard g(pc_.lock());
  // Only records the request; no program is run.
  history.push_back({ProcessRecord::Kind::Console, application, commandLine, L""});
  if (failConsole) {
    SetErr(error, os::err::kFileNotFound);
    return false;
  }
  return true;
}

bool SimProcesses::ShellExecute(const std::wstring& verb, const std::wstring& file,
                                const std::wstring& parameters, uint32_t* error) {
  Guard g(pc_.lock());
  // History keeps the verb, file and parameters as one line.
  history.push_back({ProcessRecord::Kind::ShellExecute, file,
                     verb + L" " + file + (parameters.empty() ? L"" : L" " + parameters), L""});
  uint32_t result = 0;
  // Queued results are used oldest first, and an empty queue means success.
  if (!shellExecuteResults.empty()) {
    result = shellExecuteResults.front();
    shellExecuteResults.pop_front();
  }
  SetErr(error, result);
  return result == 0;
}

std::optional<std::wstring> SimProcesses::OwnExecutablePath(uint32_t* error) {
  // An unset exePath is reported as too small a buffer.
  if (exePath.empty()) {
    SetErr(error, os::err::kInsufficientBuffer);
    return std::nullopt;
  }
  return exePath;
}


os::ProgramRun SimProcesses::RunAndWaitFor(const std::wstring& application,
                                           const std::wstring& commandLine,
                                           const std::wstring& workingFolder,
                                           uint32_t timeoutMs) {
  Guard g(pc_.lock());
  // The program's effects happen at once; what it costs is virtual time, capped at the limit.
  lastRunsForMs_ = 0;
  os::ProgramRun run = RunAndWait(application, commandLine, workingFolder);
  uint64_t runsFor = lastRunsForMs_;
  if (!run.started) return run;
  // Example: runsForMs 5000 with timeoutMs 3000 advances the clock 3000, reports the run as still
  // active and adds the command line to stillRunning, while 2000 advances it 2000. An equal value
  // does not time out.
  if (runsFor > timeoutMs) {
    pc_.simClock().Advance(timeoutMs);
    run.timedOut = true;
    run.exitCode = os::err::kStillActive;
    stillRunning.push_back(commandLine);
    return run;
  }
  pc_.simClock().Advance(runsFor);
  return run;
}

}  // namespace sim
