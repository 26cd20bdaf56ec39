// Process entry of Mendaro: the window, or with arguments the command line of support and
// fleet use (no window, no prompt, an exit code).
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/cli/cli_run.h"
#include "app/mendaro_app.h"
#include "core/ui_language.h"
#include "ui/model/close_rule.h"
#include "os/text.h"
#include "os/win32/Win32Os.h"

namespace {

// One of the standard streams of a command-line run: the handle the parent gave (a file or
// a pipe of "> report.json"), else the console of the parent the program attached to. A
// console gets UTF-16 (so Chinese shows whatever its code page); anything else UTF-8 bytes.
class StdStream {
 public:
  explicit StdStream(DWORD which) : which_(which) {}
  void Open(bool attached) {
    handle_ = GetStdHandle(which_);
    if ((!handle_ || handle_ == INVALID_HANDLE_VALUE) && attached) {
      handle_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
      owned_ = handle_ != INVALID_HANDLE_VALUE;
    }
    DWORD mode = 0;
    console_ = Usable() && GetConsoleMode(handle_, &mode);
  }
  bool Usable() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
  void Write(const std::string& utf8) {
    if (!Usable() || utf8.empty()) return;
    if (console_) {
      const std::wstring wide = text::FromUtf8(utf8);
      size_t at = 0;
      while (at < wide.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
        if (!WriteConsoleW(handle_, wide.data() + at, chunk, &n, nullptr) || n == 0) return;
        at += n;
      }
      return;
    }
    size_t at = 0;
    while (at < utf8.size()) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(utf8.size() - at, 1 << 20));
      if (!WriteFile(handle_, utf8.data() + at, chunk, &n, nullptr) || n == 0) return;
      at += n;
    }
  }
  // Nothing is buffered here; a file on disk is committed before the process ends. A pipe
  // is not flushed: that would wait for its reader.
  void Flush() {
    if (Usable() && !console_ && GetFileType(handle_) == FILE_TYPE_DISK) FlushFileBuffers(handle_);
  }
  ~StdStream() {
    if (owned_) CloseHandle(handle_);
  }

 private:
  DWORD which_;
  HANDLE handle_ = nullptr;
  bool owned_ = false;
  bool console_ = false;
};

// The console's signals follow the window's close rule: a repair run from the command line
// is not cut off half-way by Ctrl+C, and the console closing waits for its end.
std::atomic<int> g_commandRunning{0};
HANDLE g_commandDone = nullptr;  // set once the run has ended and its output is written
StdStream* g_errStream = nullptr;

BOOL WINAPI OnConsoleSignal(DWORD signal) {
  const bool interrupt = signal == CTRL_C_EVENT || signal == CTRL_BREAK_EVENT;
  const mendaro::ui::WayOut way =
      interrupt ? mendaro::ui::WayOut::ConsoleInterrupt : mendaro::ui::WayOut::ConsoleClose;
  switch (mendaro::ui::DecideWayOut(way, g_commandRunning.load())) {
    case mendaro::ui::ExitStep::Refuse: {
      const mendaro::TextPair why = mendaro::ui::RefusalText(way);
      if (g_errStream)
        g_errStream->Write(text::ToUtf8((mendaro::IsEnglishUi() ? why.english : why.chinese) + L"\n"));
      return TRUE;  // handled: the run goes on
    }
    case mendaro::ui::ExitStep::WaitThenEnd:
      // The system ends the process when this returns (or after its own time limit).
      if (g_commandDone) WaitForSingleObject(g_commandDone, INFINITE);
      return TRUE;
    default:
      return FALSE;  // nothing runs: the default handling ends the process
  }
}

int RunCommandLineMode(const std::vector<std::wstring>& args) {
  StdStream out(STD_OUTPUT_HANDLE), err(STD_ERROR_HANDLE);
  out.Open(false);
  err.Open(false);
  // A GUI program has no console of its own: the one of the cmd or PowerShell it was started
  // from shows what was not redirected.
  if (!out.Usable() || !err.Usable()) {
    const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
    if (!out.Usable()) out.Open(attached);
    if (!err.Usable()) err.Open(attached);
  }
  mendaro::cli::CliStreams streams;
  streams.out = [&out](const std::string& s) { out.Write(s); };
  streams.err = [&err](const std::string& s) { err.Write(s); };
  g_commandDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_errStream = &err;
  g_commandRunning.store(1);
  SetConsoleCtrlHandler(&OnConsoleSignal, TRUE);
  const int code = mendaro::cli::RunCommandLine(args, streams);
  out.Flush();
  err.Flush();
  g_commandRunning.store(0);
  if (g_commandDone) SetEvent(g_commandDone);
  return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  win32::HardenProcess();
  static win32::Win32Os machine;
  os::InstallOs(&machine);

  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args;
  for (int i = 1; argv && i < argc; ++i) args.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  if (!args.empty()) return RunCommandLineMode(args);

  mendaro::CMendaroApp app;
  app.InitInstance();
  return 0;
}
