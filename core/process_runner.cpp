/*
 * Starts processes for the repairs through the os layer and logs what they did. The two captured
 * runners resolve the program with SystemToolPath. They decode the collected bytes once in the
 * requested code page and log them through LogCapturedOutput. N5ProExecuteCommandEx passes its
 * text through cmd.exe /c, while RunSystemToolCaptured builds a quoted argument line and starts
 * the tool directly. RunProgram reports a start failure to the progress sink. RunInConsoleWindow
 * refuses to run without administrator rights. RelaunchElevated restarts the program's own
 * executable with elevation.
 */
#include "core/process_runner.h"

#include "core/repair_log.h"
#include "os/Os.h"
#include "core/ui_language.h"

namespace mendaro {

namespace {
constexpr const char* kTag = "N5ProExecuteCommand";
}

std::wstring SystemToolPath(const std::wstring& fileName) {
  auto& sys = os::os().system();
  // Tools started by absolute path: an elevated tool run from a downloads folder must not pick
  // up a planted cmd.exe or pnputil.exe from its own folder or the current folder.
  std::wstring folder = sys.IsWow64() ? sys.FolderPath(os::Folder::Windows) + L"\\Sysnative"
                                      : sys.FolderPath(os::Folder::System);
  return folder + L"\\" + fileName;
}

std::wstring CmdWrap(const std::wstring& command) { return L"cmd.exe /c \"" + command + L"\""; }

void LogCapturedOutput(const char* tag, uint32_t exitCode, const std::wstring& output) {
  if (output.empty()) {
    LogDebug(tag, L"exitCode=%lu (empty output)", exitCode);
    return;
  }
  std::wstring logged = output;
  if (logged.size() > kLoggedOutputMax) logged = logged.substr(0, kLoggedOutputMax) + L"...";
  LogDebug(tag, L"exitCode=%lu output=%s", exitCode, logged);
}

bool N5ProExecuteCommand(const std::wstring& command, std::wstring& output) {
  // Code page 0 means the ANSI code page; the exit code is not wanted.
  return N5ProExecuteCommandEx(command, 0, output, nullptr);
}

bool N5ProExecuteCommandEx(const std::wstring& command, uint32_t codePage, std::wstring& output,
                           uint32_t* exitCode) {
  // Set first so that every early return leaves the caller's exit code meaning "not started".
  if (exitCode) *exitCode = kNotStarted;
  output.clear();
  LogDebug(kTag, L"cmd=%s", command);
  auto run = os::os().processes().RunCaptured(SystemToolPath(L"cmd.exe"), CmdWrap(command), true);
  // Only these two stages count as failure to start. Any other stage goes on to decode whatever
  // output was collected.
  if (run.stage == os::CapturedRun::Stage::PipeFailed) {
    LogError(kTag, run.error, L"CreatePipe failed");
    return false;
  }
  if (run.stage == os::CapturedRun::Stage::CreateFailed) {
    LogError(kTag, run.error, L"CreateProcess failed, cmd=%s", command);
    return false;
  }
  // Decoded once, after the last read: a double-byte character may straddle two reads.
  auto& sys = os::os().system();
  output = codePage ? sys.DecodeFromCodePage(run.output, codePage) : sys.DecodeAnsi(run.output);
  if (exitCode) *exitCode = run.exitCode;
  LogCapturedOutput(kTag, run.exitCode, output);
  // A non-zero exit is logged as an error but still returns true: the result says the command ran,
  // not that it succeeded.
  if (run.exitCode != 0) LogError(kTag, run.exitCode, L"command exit non-zero, cmd=%s", command);
  return true;
}

std::wstring QuoteArgument(const std::wstring& argument) {
  // An empty argument takes the quoting path and comes out as "", so it still counts as one
  // argument.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  return out + L"\"";
}

bool RunSystemToolCaptured(const std::wstring& fileName, const std::vector<std::wstring>& arguments,
                           uint32_t codePage, std::wstring& output, uint32_t* exitCode) {
  if (exitCode) *exitCode = kNotStarted;
  output.clear();
  const std::wstring program = SystemToolPath(fileName);
  // The program path is quoted as well, because it is argv[0] of the new process.
  std::wstring commandLine = QuoteArgument(program);
  for (const auto& a : arguments) commandLine += L" " + QuoteArgument(a);
  LogDebug(kTag, L"cmd=%s", commandLine);
  auto run = os::os().processes().RunCaptured(program, commandLine, true);
  if (run.stage == os::CapturedRun::Stage::PipeFailed) {
    LogError(kTag, run.error, L"CreatePipe failed");
    return false;
  }
  if (run.stage == os::CapturedRun::Stage::CreateFailed) {
    LogError(kTag, run.error, L"CreateProcess failed, cmd=%s", commandLine);
    return false;
  }
  auto& sys = os::os().system();
  output = codePage ? sys.DecodeFromCodePage(run.output, codePage) : sys.DecodeAnsi(run.output);
  if (exitCode) *exitCode = run.exitCode;
  // Unlike N5ProExecuteCommandEx, a non-zero exit is not logged as an error here; the caller
  // judges the exit code.
  LogCapturedOutput(kTag, run.exitCode, output);
  return true;
}

uint32_t RunCommandExitCode(const std::wstring& command) {
  auto run = os::os().processes().RunCaptured(SystemToolPath(L"cmd.exe"), CmdWrap(command), false);
  // Any stage other than Done gives kNotStarted. Nothing is logged on this path.
  if (run.stage != os::CapturedRun::Stage::Done) return kNotStarted;
  return run.exitCode;
}

bool RunProgram(const std::wstring& programPath, const std::wstring& arguments,
                const wchar_t* workingFolder, uint32_t* exitCode, const ProgressSink* sink,
                const char* tag) {
  if (exitCode) *exitCode = kNotStarted;
  // Only the program path is quoted; the caller must quote `arguments` itself.
  const std::wstring commandLine = L"\"" + programPath + L"\" " + arguments;
  LogDebug(tag, L"cwd=%s cmd=%s", workingFolder ? workingFolder : L"(null)", commandLine);
  // A null working folder is passed as an empty string.
  auto run = os::os().processes().RunAndWait(programPath, commandLine,
                                             workingFolder ? workingFolder : L"");
  if (!run.started) {
    // A Chinese-only line, so the English interface shows its table translation.
    ReportLine(sink, Fmt(L"无法启动: %s，错误 %lu", programPath, run.error));
    LogError(tag, run.error, L"CreateProcess failed");
    return false;
  }
  if (exitCode) *exitCode = run.exitCode;
  LogDebug(tag, L"exitCode=%lu", run.exitCode);
  return true;
}

bool RunInConsoleWindow(const std::wstring& command, const std::wstring& title,
                        const ProgressSink* sink) {
  // Either an elevated token or membership of the administrators group is enough to go on.
  if (!IsProcessElevated() && !IsUserAdmin()) {
    ReportLine(sink, L"此操作需要管理员权限");
    return false;
  }
  // /k keeps the window open after the command. The title is set first, and && runs the command
  // only if that succeeds.
  const std::wstring commandLine = L"cmd.exe /k title \"" + title + L"\" && " + command;
  uint32_t e = 0;
  return os::os().processes().StartInNewConsole(SystemToolPath(L"cmd.exe"), commandLine, &e);
}

bool RelaunchElevated() {
  auto& procs = os::os().processes();
  uint32_t e = 0;
  auto self = procs.OwnExecutablePath(&e);
  // Without its own path, the program returns false without showing any prompt.
  if (!self || self->empty()) return false;
  // The program's folder stays "the current folder" of the elevated instance.
  const size_t slash = self->rfind(L'\\');
  const std::wstring folder = slash == std::wstring::npos ? L"" : self->substr(0, slash);
  // A declined prompt asks once whether to try again instead of prompting for ever.
  for (;;) {
    e = 0;
    if (os::os().security().RunElevated(*self, L"", folder, &e)) return true;
    // Only a cancelled prompt leads to the question; any other failure to elevate returns false at
    // once.
    if (e != os::err::kCancelled) return false;
    // Asked before the window decides the language: in both.
    int answer = ShowBoxInBoth(nullptr,
                               {L"需要管理员权限才能完成修复。是否重新请求管理员权限？",
                                L"Administrator rights are needed to complete the repair. Ask for them again?"},
                               {L"Mendaro", L"Mendaro"}, os::kMbRetryCancel | os::kMbIconWarning);
    // Retry goes back round the loop and prompts again, for as long as the user keeps choosing
    // Retry.
    if (answer != os::kIdRetry) return false;
  }
}

bool IsUserAdmin() { return os::os().processes().TokenIsAdminMember(); }

bool IsProcessElevated() {
  auto elevated = os::os().processes().TokenIsElevated();
  // An elevation state that cannot be read counts as not elevated.
  return elevated.value_or(false);
}

}  // namespace mendaro
