// A command-line run: the verb's engine operation with a sink that prints or collects, the
// exit code, and no window, prompt or message box at any point.
#pragma once

#include <string>
#include <vector>

#include "app/cli/cli_args.h"
#include "app/cli/cli_report.h"
#include "os/Os.h"

namespace mendaro::cli {

// Every message box an engine operation raises during a run is answered here instead of
// shown: OK boxes with OK, questions with No (Cancel), which never removes, downgrades or
// downloads more than asked. The question and its answer become lines of the report.
class AnsweringDialogs : public os::Dialogs {
 public:
  explicit AnsweringDialogs(CliReport& report) : report_(report) {}
  int ShowMessageBox(void* owner, const std::wstring& text, const std::wstring& caption,
                     uint32_t flags) override;
  // A question with buttons of its own is closed unanswered (-1): the command line's options
  // say what to do, never a question.
  int AskChoice(void* owner, const std::wstring& text, const std::wstring& caption,
                const std::vector<std::wstring>& buttons, uint32_t icon) override;
  int ShowBilingualMessageBox(bool english, void* owner, const std::wstring& text,
                              const std::wstring& textEnglish, const std::wstring& caption,
                              const std::wstring& captionEnglish, uint32_t flags) override;

 private:
  CliReport& report_;
};

// args: the arguments after the program name (none: the window runs instead, never this).
// Runs on the installed os::Os; returns the process exit code.
int RunCommandLine(const std::vector<std::wstring>& args, const CliStreams& streams);

// Whether the verb, with these options, changes or reads what only an administrator may.
bool NeedsElevation(const CliOptions& options);

}  // namespace mendaro::cli
