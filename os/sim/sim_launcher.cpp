#include "os/shell_start_notice.h"
#include "os/sim/SimPc.h"

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
uint32_t Next(std::deque<uint32_t>& queue) {
  if (queue.empty()) return 0;
  uint32_t v = queue.front();
  queue.pop_front();
  return v;
}
}  // namespace

std::optional<std::wstring> SimLauncher::CurrentFolder(uint32_t* error) {
  Guard g(pc_.lock());
  if (currentFolder.empty()) {
    if (error) *error = os::err::kFileNotFound;
    return std::nullopt;
  }
  return currentFolder;
}

os::ShellRun SimLauncher::ShellRunAndWait(const std::wstring& verb, const std::wstring& file,
                                          const std::wstring& parameters,
                                          const std::wstring& workingFolder, bool hidden) {
  os::ShellRun run;
  bool withProcess = false;
  {
    Guard g(pc_.lock());
    history.push_back({verb, file, parameters, workingFolder, hidden, false});
    if (uint32_t e = Next(shellRunErrors)) {
      run.error = e;
      return run;
    }
    if (!pc_.fs().Exists(file)) {
      run.error = os::err::kFileNotFound;
      return run;
    }
    withProcess = !noProcessHandle;
  }
  std::wstring commandLine = L"\"" + file + L"\"" + (parameters.empty() ? L"" : L" " + parameters);
  // The simulated program runs inside the wait: it has started once it is about to run. The
  // notice reports a line, which takes the log's lock before the PC's, so it is given outside
  // the PC's lock.
  if (withProcess) os::NotifyShellStarted();
  Guard g(pc_.lock());
  os::ProgramRun r = pc_.procs().RunAndWait(file, commandLine, workingFolder);
  if (!r.started) {
    run.error = r.error;
    return run;
  }
  run.started = true;
  run.hasProcess = withProcess;
  if (run.hasProcess) run.exitCode = r.exitCode;
  return run;
}

bool SimLauncher::OpenAsDesktopUser(const std::wstring& target, uint32_t* error) {
  Guard g(pc_.lock());
  history.push_back({L"open", target, L"", L"", false, true});
  uint32_t e = Next(desktopOpenErrors);
  if (error) *error = e;
  return e == 0;
}

}  // namespace sim
