// The five ways the tool starts a process: hidden with output captured, hidden with only the
// exit code, a program in a working folder, a visible console window, and itself elevated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"

namespace mendaro {

constexpr uint32_t kNotStarted = 0xFFFFFFFF;

// Absolute path of a program of the Windows system folder, as a process of this bitness sees
// the 64-bit system: "<Windows>\Sysnative\<name>" under WOW64, "<System32>\<name>" otherwise.
std::wstring SystemToolPath(const std::wstring& fileName);

// The command-interpreter wrapping: cmd.exe /c "<command>" (inner quotes are not escaped).
std::wstring CmdWrap(const std::wstring& command);

// One argument as CommandLineToArgvW reads it back: quoted when it holds a blank, a tab or a
// quote (or is empty), backslashes before a quote doubled.
std::wstring QuoteArgument(const std::wstring& argument);

// A program of the system folder (SystemToolPath) started directly with these arguments, its
// output (stdout and stderr) captured and decoded from `codePage` (0: the ANSI code page).
// No command interpreter is involved, so a path among the arguments is passed as it is: cmd
// would expand %NAME% in it before it looks at quotes. False when it could not be started.
bool RunSystemToolCaptured(const std::wstring& fileName, const std::vector<std::wstring>& arguments,
                           uint32_t codePage, std::wstring& output, uint32_t* exitCode);

// For commands made of fixed text only: a path or any other text from outside never goes
// through the command interpreter (use RunSystemToolCaptured).
bool N5ProExecuteCommand(const std::wstring& command, std::wstring& output);
// N5ProExecuteCommand for callers that need more: the output decoded from `codePage` (0 = the
// ANSI code page; a command that starts with chcp 936 writes code page 936) and the exit code
// (kNotStarted when the process could not be started).
bool N5ProExecuteCommandEx(const std::wstring& command, uint32_t codePage, std::wstring& output,
                           uint32_t* exitCode);
uint32_t RunCommandExitCode(const std::wstring& command);
bool RunProgram(const std::wstring& programPath, const std::wstring& arguments,
                const wchar_t* workingFolder, uint32_t* exitCode, const ProgressSink* sink,
                const char* tag);
bool RunInConsoleWindow(const std::wstring& command, const std::wstring& title,
                        const ProgressSink* sink);
bool RelaunchElevated();
bool IsUserAdmin();
bool IsProcessElevated();

// Output longer than this is logged as its first 3500 characters and "...".
constexpr size_t kLoggedOutputMax = 3500;

// The debug line of a pipe runner: the exit code with the output (cut as above), or
// "(empty output)".
void LogCapturedOutput(const char* tag, uint32_t exitCode, const std::wstring& output);

}  // namespace mendaro
